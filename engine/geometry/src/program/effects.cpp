/*
 * Moves recorded effects between sets and drops those of abandoned work, keeping the recording
 * order throughout.
 */
#include "program/effects.hpp"

#include <algorithm>
#include <iterator>

namespace tessik::geometry::program::effects {

// The effects are moved, so `other` is cleared to leave it empty instead of holding moved-from
// entries.
void EffectSet::append(EffectSet&& other) {
    effects_.insert(effects_.end(), std::make_move_iterator(other.effects_.begin()),
                    std::make_move_iterator(other.effects_.end()));
    other.effects_.clear();
}

void EffectSet::truncate(std::size_t mark) {
    if (mark < effects_.size())
        effects_.erase(effects_.begin() + static_cast<std::ptrdiff_t>(mark), effects_.end());
}

EffectSet EffectSet::keep_host_failures() && {
    std::erase_if(effects_,
                  [](const Effect& e) { return !std::holds_alternative<HostFailures>(e.payload); });
    return std::move(*this);
}

// With five effects and mark 3, the new set gets the last two and this one keeps three; mark 9 is
// clamped to 5 and gives an empty set.
EffectSet EffectSet::split_off(std::size_t mark) {
    const std::size_t from = std::min(mark, effects_.size());
    EffectSet tail;
    tail.effects_.reserve(effects_.size() - from);
    tail.effects_.insert(
        tail.effects_.end(),
        std::make_move_iterator(effects_.begin() + static_cast<std::ptrdiff_t>(from)),
        std::make_move_iterator(effects_.end()));
    // The tail's entries are moved-from by now and must go.
    truncate(from);
    return tail;
}

} // namespace tessik::geometry::program::effects
