// A table of slots whose memory is written only where a slot is filled. The kernel's memos are
// direct-mapped tables of a few thousand slots, several MB on every thread that cuts, and most
// runs fill a few hundred slots of each: a table made in full was written (and brought in page
// by page) whole on each thread's first cut, a good part of the meshing of a small file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace tessik::geometry::kernel {

template <class Slot, std::size_t N>
class LazySlots {
public:
    LazySlots()
        : storage_(static_cast<Slot*>(
              ::operator new(sizeof(Slot) * N, std::align_val_t{alignof(Slot)}))) {}
    ~LazySlots() {
        for (std::size_t i = 0; i < N; ++i)
            if (filled(i)) storage_[i].~Slot();
        ::operator delete(storage_, std::align_val_t{alignof(Slot)});
    }
    LazySlots(const LazySlots&) = delete;
    LazySlots& operator=(const LazySlots&) = delete;

    // Slot i, or null while it was never filled.
    Slot* find(std::size_t i) { return filled(i) ? storage_ + i : nullptr; }
    // Fills slot i, which `find` gave as null, with a slot made of `args`.
    template <class... Args>
    Slot& fill(std::size_t i, Args&&... args) {
        Slot* slot = ::new (static_cast<void*>(storage_ + i)) Slot{std::forward<Args>(args)...};
        filled_[i / 64] |= std::uint64_t{1} << (i % 64);
        return *slot;
    }

private:
    bool filled(std::size_t i) const { return (filled_[i / 64] >> (i % 64)) & 1; }

    Slot* storage_;
    std::array<std::uint64_t, (N + 63) / 64> filled_{};
};

} // namespace tessik::geometry::kernel
