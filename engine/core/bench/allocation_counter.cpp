// The bench program's one replacement of the global allocation functions: every heap allocation
// is counted, so that a path that should not allocate can be shown not to.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "bench_registry.hpp"

namespace {

std::atomic<std::size_t> g_allocations{0};

} // namespace

std::size_t tessik::bench::allocation_count() {
    return g_allocations.load(std::memory_order_relaxed);
}

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    std::fputs("tessik-bench: out of memory\n", stderr);
    std::abort();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
