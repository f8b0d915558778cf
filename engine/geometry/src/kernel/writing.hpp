// How an implicit point is written (its line and plane, or its three planes, as the exact bytes
// of their doubles): two points written alike are the same point, with the same boxes and
// lambdas, so whatever is made from the writing alone can be made once and found again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "kernel.hpp"
#include "kernel/lazy_slots.hpp"
#include "tessik/geometry/flat_map.hpp"

namespace tessik::geometry::kernel::writing {

// The words of a writing folded by a multiply and a fold of the high half per word: every
// memo look-up of a point's boxes and lambdas hashes its 15 or 27 words. The fold brings each
// word's high bits (a double's sign, exponent and leading mantissa; round coordinates have
// nothing else) down to the low bits the memo's slot is taken from, before the next word.
template <class Writing>
std::uint64_t fold_words(const Writing& writing) {
    std::uint64_t w[sizeof(Writing) / 8];
    std::memcpy(w, &writing, sizeof(Writing));
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    for (const std::uint64_t word : w) {
        h = (h ^ word) * 0xbf58476d1ce4e5b9ull;
        h ^= h >> 32;
    }
    h *= 0x94d049bb133111ebull;
    return h ^ (h >> 29);
}

// A hash of the writing of an implicit point, never 0; 0 for an explicit point. Only the identity
// of a writing is ever read from it.
inline std::uint64_t hash(const ImplicitPoint& p) {
    switch (p.index()) {
    case 1:
        return fold_words(std::get<Lpi>(p)) | 1;
    case 2:
        return fold_words(std::get<Tpi>(p)) | 1;
    default:
        return 0;
    }
}

// The slot of a memo of `slots` slots that the point's writing takes. The hash of an implicit
// point is odd, so its lowest bit would leave half the slots unused.
inline std::size_t slot_of(const ImplicitPoint& p, std::size_t slots) {
    return static_cast<std::size_t>((hash(p) >> 1) % slots);
}

// Whether two implicit points are written alike, byte for byte; false for explicit points.
inline bool same(const ImplicitPoint& a, const ImplicitPoint& b) {
    if (a.index() != b.index()) return false;
    if (a.index() == 1) return std::memcmp(&std::get<Lpi>(a), &std::get<Lpi>(b), sizeof(Lpi)) == 0;
    if (a.index() == 2) return std::memcmp(&std::get<Tpi>(a), &std::get<Tpi>(b), sizeof(Tpi)) == 0;
    return false;
}

// What a pure function made last of implicit points: the hash of a point's writing picks a set of
// two slots, and a point written as one in its set finds its value there. A miss takes a slot
// never filled, else the one of the two asked for less recently. For values that cost far more to
// make than a hash and a comparison of the writing, asked for again and again.
template <class Value, std::size_t SLOTS>
class Memo {
    static_assert(SLOTS % 2 == 0);

public:
    template <class Make>
    const Value& find_or_make(const ImplicitPoint& p, const Make& make) {
        const std::size_t set = slot_of(p, SLOTS / 2);
        const std::size_t first = 2 * set;
        std::uint64_t& word = last_[set / 64];
        const std::uint64_t bit = std::uint64_t{1} << (set % 64);
        const auto asked = [&](bool second_way) { word = second_way ? word | bit : word & ~bit; };
        Slot* a = slots_.find(first);
        if (a && same(a->point, p)) {
            asked(false);
            return a->value;
        }
        Slot* b = slots_.find(first + 1);
        if (b && same(b->point, p)) {
            asked(true);
            return b->value;
        }
        // The way to take: an empty one first, else the one not asked for last.
        const bool second = a && (!b || (word & bit) == 0);
        asked(second);
        Slot*& slot = second ? b : a;
        // A slot takes the point before its value is made.
        if (!slot) {
            slot = &slots_.fill(first + (second ? 1 : 0), p, Value{});
        } else {
            slot->point = p;
        }
        slot->value = make(p);
        return slot->value;
    }

private:
    struct Slot {
        ImplicitPoint point;
        Value value;
    };
    LazySlots<Slot, SLOTS> slots_;
    // Per set, whether its second slot was the one asked for last.
    std::array<std::uint64_t, (SLOTS / 2 + 63) / 64> last_{};
};

// The slots of the memos of what is made of implicit points. A cut of a wall by 40 windows asks
// again and again for the lambdas and boxes of more intersection points than 256 slots hold, and
// each was made anew whenever its slot had changed hands in between. With 4096 the largest memo
// (of fixed-width lambdas) is about 1.5 MB on a thread that cuts, the three together under 3 MB,
// of which only the slots filled are ever written.
inline constexpr std::size_t POINT_MEMO_SLOTS = 4096;

// `MAKE` of an implicit point through this thread's memo of it (one per function, made on first
// use so that threads that never ask hold none).
template <auto MAKE, std::size_t SLOTS>
const auto& remembered(const ImplicitPoint& p) {
    using Value = std::remove_cvref_t<decltype(MAKE(p))>;
    thread_local std::unique_ptr<Memo<Value, SLOTS>> memo;
    if (!memo) memo = std::make_unique<Memo<Value, SLOTS>>();
    return memo->find_or_make(p, MAKE);
}

} // namespace tessik::geometry::kernel::writing
