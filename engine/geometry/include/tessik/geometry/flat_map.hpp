// An open-addressing hash map for small trivially copyable keys (vertex and edge keys), with
// linear probing over a power-of-two table. `clear` keeps the table, so a map reused call after
// call allocates nothing once it has grown. Never erases single entries.
#pragma once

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

template <class Key, class Value>
class FlatMap {
    static_assert(std::is_trivially_copyable_v<Key> && sizeof(Key) % 8 == 0);

public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Number of slots in the table.
    std::size_t capacity() const { return used_.size(); }

    void clear() {
        if (size_ != 0) std::memset(used_.data(), 0, used_.size());
        size_ = 0;
    }

    // Makes room for n entries without growing.
    void reserve(std::size_t n) {
        std::size_t want = 16;
        while (want * 7 / 10 < n) want *= 2;
        if (want > used_.size()) rehash(want);
    }

    // The value of `key`, inserted value-initialised when absent; `inserted` tells which.
    Value& find_or_insert(const Key& key, bool& inserted) {
        if ((size_ + 1) * 10 > used_.size() * 7) rehash(used_.empty() ? 16 : used_.size() * 2);
        std::size_t i = slot_of(key);
        const std::size_t mask = used_.size() - 1;
        while (used_[i]) {
            if (std::memcmp(&keys_[i], &key, sizeof(Key)) == 0) {
                inserted = false;
                return values_[i];
            }
            i = (i + 1) & mask;
        }
        used_[i] = 1;
        keys_[i] = key;
        values_[i] = Value{};
        ++size_;
        inserted = true;
        return values_[i];
    }

    Value& operator[](const Key& key) {
        bool inserted;
        return find_or_insert(key, inserted);
    }

    const Value* find(const Key& key) const {
        if (used_.empty()) return nullptr;
        std::size_t i = slot_of(key);
        const std::size_t mask = used_.size() - 1;
        while (used_[i]) {
            if (std::memcmp(&keys_[i], &key, sizeof(Key)) == 0) return &values_[i];
            i = (i + 1) & mask;
        }
        return nullptr;
    }

    // Calls f(key, value) for every entry, in table order.
    template <class F>
    void for_each(F&& f) const {
        for (std::size_t i = 0; i < used_.size(); ++i)
            if (used_[i]) f(keys_[i], values_[i]);
    }
    template <class F>
    void for_each(F&& f) {
        for (std::size_t i = 0; i < used_.size(); ++i)
            if (used_[i]) f(keys_[i], values_[i]);
    }

private:
    std::size_t slot_of(const Key& key) const {
        std::uint64_t w[sizeof(Key) / 8];
        std::memcpy(w, &key, sizeof(Key));
        return static_cast<std::size_t>(hash_words(w, sizeof(Key) / 8)) & (used_.size() - 1);
    }

    void rehash(std::size_t slots) {
        std::vector<Key> keys(slots);
        std::vector<Value> values(slots);
        std::vector<std::uint8_t> used(slots, 0);
        keys.swap(keys_);
        values.swap(values_);
        used.swap(used_);
        const std::size_t mask = slots - 1;
        for (std::size_t j = 0; j < used.size(); ++j) {
            if (!used[j]) continue;
            std::size_t i = slot_of(keys[j]);
            while (used_[i]) i = (i + 1) & mask;
            used_[i] = 1;
            keys_[i] = keys[j];
            values_[i] = std::move(values[j]);
        }
    }

    std::vector<Key> keys_;
    std::vector<Value> values_;
    std::vector<std::uint8_t> used_;
    std::size_t size_ = 0;
};

} // namespace tessik::geometry
