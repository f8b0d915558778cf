/*
 * Remembers which cancel flags were marked as braked, in one list for the process guarded by a
 * mutex. Marks go by the identity of the flag, and its value is neither read nor changed here.
 * Marking twice leaves one entry, and a null flag is never marked.
 */
#include "viewer/native_renderer/load/brake_mark.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace quovix::native_renderer::load {
namespace {

std::mutex MARKS_MUTEX;
// Weak, so a mark never keeps a finished load's flag alive; expired ones are swept on marking.
std::vector<std::weak_ptr<std::atomic<bool>>> MARKS;

bool same(const std::weak_ptr<std::atomic<bool>>& mark,
          const std::shared_ptr<std::atomic<bool>>& flag) {
    // Neither ordering before the other means shared ownership, which can be tested without
    // locking the weak pointer.
    return !mark.owner_before(flag) && !flag.owner_before(mark);
}

} // namespace

void mark_braked(const std::shared_ptr<std::atomic<bool>>& cancel) {
    if (!cancel) return;
    std::lock_guard lock(MARKS_MUTEX);
    std::erase_if(MARKS, [](const auto& mark) { return mark.expired(); });
    if (std::none_of(MARKS.begin(), MARKS.end(),
                     [&](const auto& mark) { return same(mark, cancel); }))
        MARKS.emplace_back(cancel);
}

bool braked(const std::shared_ptr<std::atomic<bool>>& cancel) {
    if (!cancel) return false;
    std::lock_guard lock(MARKS_MUTEX);
    return std::any_of(MARKS.begin(), MARKS.end(),
                       [&](const auto& mark) { return !mark.expired() && same(mark, cancel); });
}

} // namespace quovix::native_renderer::load
