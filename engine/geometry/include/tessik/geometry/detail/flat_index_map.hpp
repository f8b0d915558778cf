// A hash map from a fixed-size integer key to a u32 index, with open addressing and linear probing
// in one flat array. Clearing keeps the storage, so a map reused across calls allocates only when
// it must grow. The hash is the caller's and should mix every key bit.
#pragma once

#include "tessik/geometry/math/int128.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace tessik::geometry::detail {

template <class Key, class Hash>
class FlatIndexMap {
public:
    // Entries the map can hold without growing, those it holds included.
    std::size_t capacity() const { return slots_.size() - slots_.size() / 4; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Removes every entry and keeps the storage.
    void clear() {
        if (size_ == 0) return;
        for (Slot& s : slots_) s.value = EMPTY;
        size_ = 0;
    }

    // Makes room for n entries in all.
    void reserve(std::size_t n) {
        if (n <= capacity()) return;
        // Slots are a power of two at least 4/3 of n, so that the load stays at most 3/4.
        std::size_t slots = std::bit_ceil(std::max<std::size_t>(16, n + n / 3 + 1));
        rehash(slots);
    }

    // The value stored under `key`, or inserts `value` there: (stored value, inserted).
    std::pair<std::uint32_t, bool> try_emplace(const Key& key, std::uint32_t value) {
        const auto [slot, inserted] = slot_for(key, value);
        return {*slot, inserted};
    }

    // The stored value itself, inserting `value` first when the key is absent; the reference is
    // valid until the next insertion. The value must stay below the largest u32.
    std::pair<std::uint32_t*, bool> slot_for(const Key& key, std::uint32_t value) {
        if (size_ + 1 > capacity()) reserve(size_ + 1 > 8 ? 2 * (size_ + 1) : 16);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = Hash{}(key) & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.value == EMPTY) {
                s.key = key;
                s.value = value;
                ++size_;
                return {&s.value, true};
            }
            if (s.key == key) return {&s.value, false};
        }
    }

    // Calls f(key, value) for every entry, in storage order.
    template <class F>
    void for_each(F&& f) const {
        for (const Slot& s : slots_)
            if (s.value != EMPTY) f(s.key, s.value);
    }

    // The value stored under `key`, if any.
    const std::uint32_t* find(const Key& key) const {
        if (size_ == 0) return nullptr;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = Hash{}(key) & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.value == EMPTY) return nullptr;
            if (s.key == key) return &s.value;
        }
    }

    // The storage, for callers that check that a reused map did not reallocate.
    const void* storage() const { return slots_.data(); }

private:
    // Values are vertex or cell numbers, which never reach the largest u32.
    static constexpr std::uint32_t EMPTY = std::numeric_limits<std::uint32_t>::max();

    struct Slot {
        Key key{};
        std::uint32_t value = EMPTY;
    };

    void rehash(std::size_t slots) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(slots, Slot{});
        size_ = 0;
        const std::size_t mask = slots - 1;
        for (const Slot& s : old) {
            if (s.value == EMPTY) continue;
            std::size_t i = Hash{}(s.key) & mask;
            while (slots_[i].value != EMPTY) i = (i + 1) & mask;
            slots_[i] = s;
            ++size_;
        }
    }

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

// Mixes 64-bit words into one hash (multiply and fold; every input bit reaches the low bits that
// pick the slot).
inline std::uint64_t mix_words(const std::uint64_t* words, std::size_t count) {
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    for (std::size_t i = 0; i < count; ++i) {
        const u128 p = static_cast<u128>(h ^ words[i]) * 0xbf58476d1ce4e5b9ull;
        h = static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
    }
    h ^= h >> 29;
    h *= 0x94d049bb133111ebull;
    h ^= h >> 32;
    return h;
}

// A cell of an integer grid, a quantised point.
using GridKey = std::array<std::int64_t, 3>;

struct GridKeyHash {
    std::size_t operator()(const GridKey& k) const {
        const std::uint64_t words[3] = {std::uint64_t(k[0]), std::uint64_t(k[1]),
                                        std::uint64_t(k[2])};
        return static_cast<std::size_t>(mix_words(words, 3));
    }
};

struct U64Hash {
    std::size_t operator()(std::uint64_t key) const {
        return static_cast<std::size_t>(mix_words(&key, 1));
    }
};

// The key of the undirected edge between two vertex ids: smaller id high, larger id low.
inline std::uint64_t undirected_edge_key(std::uint32_t a, std::uint32_t b) {
    return (std::uint64_t(std::min(a, b)) << 32) | std::max(a, b);
}

} // namespace tessik::geometry::detail
