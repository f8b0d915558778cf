// Answers of a pure function kept by the exact bytes of its input, on the calling thread. The
// parts of an aggregate each receive all of the whole's openings, so the same opening meshes are
// checked and recognised again for every part: a model whose slab is 70 parts with 65 openings
// asked the same 50 questions 5,000 times. An answer is reused only for an input equal byte for
// byte, so it is the answer the function would give again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <list>
#include <memory>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessik::geometry::input_memo {

// What each opening check keeps per thread: an opening of a few hundred triangles is a few KiB of
// input, and no memo holds more than 2 MiB of inputs.
inline constexpr std::size_t CAPACITY = 64;
inline constexpr std::size_t MAX_KEY_BYTES = 32 * 1024;
// What a thread's key buffer may keep between questions.
inline constexpr std::size_t KEPT_KEY_CAPACITY = 64 * 1024;

// The bytes of one input, appended piece by piece (each piece's length first, so two inputs
// that split the same bytes differently do not meet), and their hash.
class Key {
public:
    Key() = default;
    // A key moved from is left empty, as a new one: its buffer went with the move.
    Key(Key&& other) noexcept
        : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    Key& operator=(Key&& other) noexcept {
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        return *this;
    }

    template <class T>
    void add(std::span<const T> values) {
        static_assert(std::is_trivially_copyable_v<T>);
        add_bytes(values.data(), values.size_bytes());
    }
    template <class T>
    void add_value(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        add_bytes(&value, sizeof value);
    }
    void clear() { size_ = 0; }
    // Room for `more` bytes, so a long input is written without growing the buffer again and again.
    void reserve(std::size_t more) {
        if (capacity_ - size_ < more) reallocate(size_ + more);
    }
    // Gives back a buffer that a long input grew past `keep` bytes: keys live on their thread,
    // and the bytes of one mesh-sized input would otherwise stay with it for its life.
    void trim(std::size_t keep = KEPT_KEY_CAPACITY) {
        if (capacity_ > keep) {
            data_.reset();
            size_ = capacity_ = 0;
        }
    }

    std::span<const std::byte> bytes() const { return {data_.get(), size_}; }
    std::uint64_t hash() const {
        // Eight bytes at a time, mixed by a multiply and a shift; the tail zero-padded.
        std::uint64_t h = 0x9E3779B97F4A7C15ull ^ size_;
        std::size_t at = 0;
        for (; at + 8 <= size_; at += 8) {
            std::uint64_t w;
            std::memcpy(&w, data_.get() + at, 8);
            h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
            h ^= h >> 31;
        }
        if (at < size_) {
            std::uint64_t w = 0;
            std::memcpy(&w, data_.get() + at, size_ - at);
            h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
            h ^= h >> 31;
        }
        return h;
    }

private:
    // Keys are written a few bytes at a time, hundreds of thousands of times a model: the buffer
    // grows as a vector would, but its new bytes are not zeroed first, each being written at once.
    void add_bytes(const void* data, std::size_t size) {
        const std::uint64_t length = size;
        const std::size_t more = sizeof length + size;
        if (capacity_ - size_ < more) reallocate(size_ + std::max(size_, more));
        std::byte* at = data_.get() + size_;
        std::memcpy(at, &length, sizeof length);
        if (size != 0) std::memcpy(at + sizeof length, data, size);
        size_ += more;
    }

    [[gnu::noinline]] void reallocate(std::size_t capacity) {
        std::unique_ptr<std::byte[]> grown = std::make_unique_for_overwrite<std::byte[]>(capacity);
        if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
        data_ = std::move(grown);
        capacity_ = capacity;
    }

    std::unique_ptr<std::byte[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// At most `capacity` answers, the one asked for least recently replaced first; inputs longer
// than `max_key_bytes` are not kept, so a few huge meshes cannot hold memory for the rest of the
// thread's life. With `max_total_bytes`, the inputs and the sizes their answers were stored with
// stay within it too: the least recently asked make room, and an answer that alone would pass it
// is not kept. A run of cuts asks for the regions of the planes no cut reaches at every cut, among
// new ones of each cut: replaced in the order they were stored, those were lost between two asks
// as soon as a run's new answers filled the memo once.
template <class Value>
class Memo {
public:
    Memo(std::size_t capacity, std::size_t max_key_bytes, std::size_t max_total_bytes = 0)
        : capacity_(capacity), max_key_bytes_(max_key_bytes), max_total_bytes_(max_total_bytes) {}

    // The answer kept for exactly these bytes, which becomes the most recently asked; `hash` is
    // the key's hash. The pointer holds until the next `store` or bound.
    const Value* find(std::span<const std::byte> key, std::uint64_t hash) {
        const auto [from, to] = by_hash_.equal_range(hash);
        for (auto it = from; it != to; ++it) {
            const auto entry = it->second;
            if (entry->key.size() == key.size() &&
                (key.empty() || std::memcmp(entry->key.data(), key.data(), key.size()) == 0)) {
                entries_.splice(entries_.end(), entries_, entry);
                return &entry->value;
            }
        }
        return nullptr;
    }

    // `value_bytes`: what the answer holds, counted against `max_total_bytes`.
    void store(std::span<const std::byte> key, std::uint64_t hash, Value value,
               std::size_t value_bytes = 0) {
        if (capacity_ == 0 || key.size() > max_key_bytes_) return;
        const std::size_t bytes = key.size() + value_bytes;
        if (max_total_bytes_ != 0 && bytes > max_total_bytes_) return;
        while (entries_.size() >= capacity_ ||
               (max_total_bytes_ != 0 && !entries_.empty() && total_ + bytes > max_total_bytes_))
            drop_oldest();
        entries_.push_back(
            {hash, std::vector<std::byte>(key.begin(), key.end()), std::move(value), bytes});
        by_hash_.emplace(hash, std::prev(entries_.end()));
        total_ += bytes;
    }

    std::size_t size() const { return entries_.size(); }
    // The bytes counted for what is kept.
    std::size_t total_bytes() const { return total_; }

    // A new bound on the bytes kept (0 for none), for a memo whose callers know how much their
    // next questions will ask again: the least recently asked answers beyond it are dropped now.
    // Inputs longer than the longest the memo was made for stay unkept.
    void set_max_total_bytes(std::size_t max_total_bytes) {
        max_total_bytes_ = max_total_bytes;
        while (max_total_bytes_ != 0 && !entries_.empty() && total_ > max_total_bytes_)
            drop_oldest();
    }

private:
    struct Entry {
        std::uint64_t hash;
        std::vector<std::byte> key;
        Value value;
        std::size_t bytes;
    };
    using Entries = std::list<Entry>;

    void drop_oldest() {
        const auto oldest = entries_.begin();
        const auto [from, to] = by_hash_.equal_range(oldest->hash);
        for (auto it = from; it != to; ++it)
            if (it->second == oldest) {
                by_hash_.erase(it);
                break;
            }
        total_ -= oldest->bytes;
        entries_.pop_front();
    }

    std::size_t capacity_;
    std::size_t max_key_bytes_;
    std::size_t max_total_bytes_;
    // Least recently asked first.
    Entries entries_;
    std::unordered_multimap<std::uint64_t, typename Entries::iterator> by_hash_;
    std::size_t total_ = 0;
};

// f(), or the answer kept for `key`; f's answer is kept, `value_bytes(answer)` counted against
// the memo's byte bound.
template <class Value, class F, class Bytes>
Value recall(Memo<Value>& memo, const Key& key, F&& f, Bytes&& value_bytes) {
    const std::uint64_t hash = key.hash();
    if (const Value* kept = memo.find(key.bytes(), hash)) return *kept;
    Value value = f();
    const std::size_t bytes = value_bytes(value);
    memo.store(key.bytes(), hash, value, bytes);
    return value;
}

// The same for answers that count no bytes of their own.
template <class Value, class F>
Value recall(Memo<Value>& memo, const Key& key, F&& f) {
    return recall(memo, key, std::forward<F>(f), [](const Value&) { return std::size_t{0}; });
}

} // namespace tessik::geometry::input_memo
