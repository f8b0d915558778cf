// Per-thread reuse of the blocks of the program's large step objects.
//
// A product's program makes and drops the same few objects at every step: the replies of its
// opening steps, its controls' states, its children's programs. They are over a kilobyte, past
// the sizes the C library's per-thread cache serves, so each came from the allocator's slow path,
// which on its way also sweeps the small freed blocks together; on a model of ten thousand walls
// that was a sizeable part of the meshing. A type that declares
//
//     static void* operator new(std::size_t size) { return recycled::take<T>(size); }
//     static void operator delete(void* block, std::size_t size) {
//         recycled::give<T>(block, size);
//     }
//
// has its thread keep a few freed blocks of its size for the next object instead.
#pragma once

#include <array>
#include <cstddef>
#include <new>

namespace tessik::geometry::program::recycled {

// Blocks one thread keeps per type: more than a product's steps hold at once.
inline constexpr std::size_t KEPT_BLOCKS = 8;

template <class T>
struct Spares {
    // Trivially destructible, so that it stays usable for the whole life of the thread: a block
    // freed by another thread-local object's destructor after `Closer` ran goes straight back.
    struct Blocks {
        std::array<void*, KEPT_BLOCKS> blocks;
        std::size_t count;
        bool closed;
    };
    // Hands the kept blocks back when the thread ends.
    struct Closer {
        void arm() {}
        ~Closer() {
            for (std::size_t i = 0; i < kept.count; ++i)
                ::operator delete(kept.blocks[i], sizeof(T));
            kept.count = 0;
            kept.closed = true;
        }
    };
    static inline thread_local Blocks kept{};
    static inline thread_local Closer closer;
};

template <class T>
void* take(std::size_t size) {
    auto& kept = Spares<T>::kept;
    if (size == sizeof(T) && kept.count > 0) return kept.blocks[--kept.count];
    return ::operator new(size);
}

template <class T>
void give(void* block, std::size_t size) {
    auto& kept = Spares<T>::kept;
    if (size == sizeof(T) && !kept.closed && kept.count < KEPT_BLOCKS) {
        // Registers the closer for this thread before it keeps anything.
        Spares<T>::closer.arm();
        kept.blocks[kept.count++] = block;
        return;
    }
    ::operator delete(block, size);
}

} // namespace tessik::geometry::program::recycled
