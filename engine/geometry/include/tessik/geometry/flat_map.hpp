// An open-addressing hash map for small trivially copyable keys (vertex and edge keys), with
// linear probing over a power-of-two table. `clear` keeps the table, so a map reused call after
// call allocates nothing once it has grown. Never erases single entries.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessik::geometry {

// A fast non-cryptographic mix of 64-bit words (a multiply-xorshift finaliser per word).
inline std::uint64_t hash_words(const std::uint64_t* w, std::size_t n) {
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= w[i] + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        h *= 0xbf58476d1ce4e5b9ull;
        h ^= h >> 31;
    }
    h ^= h >> 29;
    h *= 0x94d049bb133111ebull;
    h ^= h >> 32;
    return h;
}

// The hash of every map unless one is given: `hash_words` over the key's words.
struct WordsHash {
    template <class Key>
    std::uint64_t operator()(const Key& key) const {
        std::uint64_t w[sizeof(Key) / 8];
        std::memcpy(w, &key, sizeof(Key));
        return hash_words(w, sizeof(Key) / 8);
    }
};

// A hash of a multiply per word and one mixing round at the end, so that every bit of the key
// reaches the low bits a table reads (the bits of doubles made from floats end in 29 zeros): a
// few instructions against the words hash's dozens, for maps whose users never read their
// order (counts, flags and lookups).
struct MultiplyHash {
    // The multiplies alone: every bit of the key reaches the high bits of the product, not the
    // low ones, so a table that takes the high bits needs no mixing round.
    template <class Key>
    static std::uint64_t product(const Key& key) {
        std::uint64_t w[sizeof(Key) / 8];
        std::memcpy(w, &key, sizeof(Key));
        std::uint64_t h = 0;
        for (std::size_t i = 0; i < sizeof(Key) / 8; ++i) h = (h ^ w[i]) * 0x9e3779b97f4a7c15ull;
        return h;
    }
    template <class Key>
    std::uint64_t operator()(const Key& key) const {
        std::uint64_t h = product(key);
        h ^= h >> 32;
        h *= 0xbf58476d1ce4e5b9ull;
        return h ^ (h >> 29);
    }
};

// `Hash` gives a key's 64-bit hash, of which the table takes the low bits (the high bits of the
// multiply hash's product). The order of `for_each` depends on it, so a map whose users read
// that order keeps the default.
template <class Key, class Value, class Hash = WordsHash>
class FlatMap {
    static_assert(std::is_trivially_copyable_v<Key> && sizeof(Key) % 8 == 0);

    // Key, value and occupancy side by side: one cache line per probe.
    struct Slot {
        Key key;
        Value value;
        bool used;
    };

public:
    FlatMap() = default;
    FlatMap(const FlatMap&) = default;
    FlatMap& operator=(const FlatMap&) = default;
    // A map moved from is left empty, with no table, as a new one: its kept mask and growth
    // point must not outlive the table they describe.
    FlatMap(FlatMap&& other) noexcept
        : slots_(std::move(other.slots_)), size_(std::exchange(other.size_, 0)),
          mask_(std::exchange(other.mask_, 0)), grow_at_(std::exchange(other.grow_at_, 0)),
          shift_(std::exchange(other.shift_, 64)) {
        other.slots_.clear();
    }
    FlatMap& operator=(FlatMap&& other) noexcept {
        if (this != &other) {
            slots_ = std::move(other.slots_);
            other.slots_.clear();
            size_ = std::exchange(other.size_, 0);
            mask_ = std::exchange(other.mask_, 0);
            grow_at_ = std::exchange(other.grow_at_, 0);
            shift_ = std::exchange(other.shift_, 64);
        }
        return *this;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Number of slots in the table.
    std::size_t capacity() const { return slots_.size(); }
    // The table's bytes.
    std::size_t bytes() const { return slots_.capacity() * sizeof(Slot); }

    void clear() {
        if (size_ != 0)
            for (Slot& s : slots_) s.used = false;
        size_ = 0;
    }

    // Makes room for n entries without growing.
    void reserve(std::size_t n) {
        std::size_t want = 16;
        while (want * 7 / 10 < n) want *= 2;
        if (want > slots_.size()) rehash(want);
    }

    // The value of `key`, inserted value-initialised when absent; `inserted` tells which. The
    // reference is valid until the next insertion.
    Value& find_or_insert(const Key& key, bool& inserted) {
        // Grows when one more entry would fill the table past seven tenths.
        if (size_ >= grow_at_) rehash(slots_.empty() ? 16 : slots_.size() * 2);
        const std::size_t mask = mask_;
        std::size_t i = slot_of(key, mask, shift_);
        while (slots_[i].used) {
            if (same_key(slots_[i].key, key)) {
                inserted = false;
                return slots_[i].value;
            }
            i = (i + 1) & mask;
        }
        Slot& s = slots_[i];
        s.used = true;
        s.key = key;
        s.value = Value{};
        ++size_;
        inserted = true;
        return s.value;
    }

    Value& operator[](const Key& key) {
        bool inserted;
        return find_or_insert(key, inserted);
    }

    // The value of `key`, or null when absent; never inserts.
    const Value* find(const Key& key) const {
        const std::size_t i = index_of(key);
        return i == NONE ? nullptr : &slots_[i].value;
    }
    Value* find(const Key& key) {
        const std::size_t i = index_of(key);
        return i == NONE ? nullptr : &slots_[i].value;
    }

    // Calls f(key, value) for every entry, in table order.
    template <class F>
    void for_each(F&& f) const {
        for (const Slot& s : slots_)
            if (s.used) f(s.key, s.value);
    }
    template <class F>
    void for_each(F&& f) {
        for (Slot& s : slots_)
            if (s.used) f(s.key, s.value);
    }

private:
    static constexpr std::size_t NONE = SIZE_MAX;

    // Bytewise equality a word at a time: the library's compare is called out of line for the
    // larger keys (edge and crossing keys of six and seven words).
    static bool same_key(const Key& a, const Key& b) {
        constexpr std::size_t WORDS = sizeof(Key) / 8;
        std::uint64_t x[WORDS], y[WORDS];
        std::memcpy(x, &a, sizeof(Key));
        std::memcpy(y, &b, sizeof(Key));
        std::uint64_t differ = 0;
        for (std::size_t w = 0; w < WORDS; ++w) differ |= x[w] ^ y[w];
        return differ == 0;
    }

    // The slot holding `key`, NONE when absent.
    std::size_t index_of(const Key& key) const {
        if (slots_.empty()) return NONE;
        const std::size_t mask = mask_;
        std::size_t i = slot_of(key, mask, shift_);
        while (slots_[i].used) {
            if (same_key(slots_[i].key, key)) return i;
            i = (i + 1) & mask;
        }
        return NONE;
    }

    static std::size_t slot_of(const Key& key, std::size_t mask, int shift) {
        if constexpr (std::is_same_v<Hash, MultiplyHash>)
            return static_cast<std::size_t>(MultiplyHash::product(key) >> shift);
        else
            return static_cast<std::size_t>(Hash{}(key)) & mask;
    }

    void rehash(std::size_t count) {
        // Value-initialised: every slot starts unused.
        std::vector<Slot> old(count);
        old.swap(slots_);
        const std::size_t mask = count - 1;
        mask_ = mask;
        grow_at_ = count * 7 / 10;
        shift_ = 64 - std::countr_zero(count);
        for (Slot& s : old) {
            if (!s.used) continue;
            std::size_t i = slot_of(s.key, mask, shift_);
            while (slots_[i].used) i = (i + 1) & mask;
            slots_[i].used = true;
            slots_[i].key = s.key;
            slots_[i].value = std::move(s.value);
        }
    }

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
    // Kept beside the table: a slot's place and the growth test of every insertion read them,
    // and working them out of the table's size cost a division and two products each time.
    std::size_t mask_ = 0;
    std::size_t grow_at_ = 0;
    int shift_ = 64;
};

} // namespace tessik::geometry
