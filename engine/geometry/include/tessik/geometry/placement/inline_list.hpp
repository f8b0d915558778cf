// A list that keeps its first N elements inline and spills the rest to the heap, so that the
// short placement chains of ordinary models are walked without allocating.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace tessik::geometry::placement {

template <class T, std::size_t N>
class InlineList {
public:
    static constexpr std::size_t INLINE_CAPACITY = N;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Whether the elements beyond the inline room have been pushed.
    bool spilled() const { return size_ > N; }

    void push_back(T value) {
        if (size_ < N)
            inline_[size_].emplace(std::move(value));
        else
            heap_.push_back(std::move(value));
        ++size_;
    }

    T& operator[](std::size_t i) { return i < N ? *inline_[i] : heap_[i - N]; }
    const T& operator[](std::size_t i) const { return i < N ? *inline_[i] : heap_[i - N]; }
    T& front() { return (*this)[0]; }
    const T& front() const { return (*this)[0]; }
    T& back() { return (*this)[size_ - 1]; }
    const T& back() const { return (*this)[size_ - 1]; }

private:
    std::array<std::optional<T>, N> inline_{};
    std::vector<T> heap_;
    std::size_t size_ = 0;
};

} // namespace tessik::geometry::placement
