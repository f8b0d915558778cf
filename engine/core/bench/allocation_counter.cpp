#include "allocation_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// One counter per cache line, each thread on its own, so that counting does not make threads
// that allocate in parallel wait on one contended line (the mesh bench runs on the worker pool).
struct alignas(64) Shard {
    std::atomic<std::uint64_t> count{0};
};
constexpr std::size_t SHARDS = 64;
Shard ALLOCATIONS[SHARDS];
std::atomic<std::size_t> NEXT_SHARD{0};

std::atomic<std::uint64_t>& my_shard() {
    thread_local const std::size_t shard = NEXT_SHARD.fetch_add(1) % SHARDS;
    return ALLOCATIONS[shard].count;
}

// The nothrow forms must come from here too: the standard library's own would allocate from its
// heap what this file's deletes hand to free (stable_sort's temporary buffer does so).
void* counted_or_null(std::size_t size) noexcept {
    my_shard().fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}

void* counted_aligned_or_null(std::size_t size, std::align_val_t align) noexcept {
    my_shard().fetch_add(1, std::memory_order_relaxed);
    const std::size_t a = static_cast<std::size_t>(align);
    const std::size_t rounded = ((size == 0 ? 1 : size) + a - 1) / a * a;
    return std::aligned_alloc(a, rounded);
}

void* counted(std::size_t size) {
    if (void* p = counted_or_null(size)) return p;
    throw std::bad_alloc();
}

void* counted_aligned(std::size_t size, std::align_val_t align) {
    if (void* p = counted_aligned_or_null(size, align)) return p;
    throw std::bad_alloc();
}
} // namespace

namespace tessik::bench {
std::uint64_t allocation_count() {
    std::uint64_t total = 0;
    for (const Shard& s : ALLOCATIONS) total += s.count.load(std::memory_order_relaxed);
    return total;
}
} // namespace tessik::bench

void* operator new(std::size_t size) {
    return counted(size);
}
void* operator new[](std::size_t size) {
    return counted(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
    return counted_aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return counted_aligned(size, align);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted_or_null(size);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return counted_aligned_or_null(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return counted_aligned_or_null(size, align);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
