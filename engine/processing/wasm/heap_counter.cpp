// The engine's heap in use, for the page's memory figures: every C++ allocation of the module
// goes through these operators, which count the bytes the allocator actually gave. The C
// library's allocator keeps no such figure of its own in this build.
#include "heap_counter.hpp"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace tessik::processing::page_engine {
namespace {
std::size_t g_in_use = 0;
const char* g_trap_reason = nullptr;
} // namespace

std::size_t heap_bytes_in_use() {
    return g_in_use;
}

void* counted_malloc(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (p) g_in_use += malloc_usable_size(p);
    return p;
}

void counted_free(void* p) {
    if (!p) return;
    g_in_use -= malloc_usable_size(p);
    std::free(p);
}

[[noreturn]] void trap_with(const char* reason) {
    g_trap_reason = reason;
    __builtin_trap();
}

const char* trap_reason() {
    return g_trap_reason;
}

namespace {
void* counted_aligned(std::size_t n, std::size_t align) {
    if (align < sizeof(void*)) align = sizeof(void*);
    const std::size_t size = (n + align - 1) / align * align;
    void* p = std::aligned_alloc(align, size ? size : align);
    if (p) g_in_use += malloc_usable_size(p);
    return p;
}
} // namespace

} // namespace tessik::processing::page_engine

namespace pe = tessik::processing::page_engine;

// Without exceptions a failed allocation cannot be reported to the code that asked: it ends the
// call with a trap, and the page discards the instance (the reason is kept for the report).
void* operator new(std::size_t n) {
    if (void* p = pe::counted_malloc(n)) return p;
    pe::trap_with("out of memory (operator new)");
}
void* operator new[](std::size_t n) {
    return ::operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return pe::counted_malloc(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return pe::counted_malloc(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
    if (void* p = pe::counted_aligned(n, static_cast<std::size_t>(a))) return p;
    pe::trap_with("out of memory (aligned operator new)");
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return ::operator new(n, a);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return pe::counted_aligned(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return pe::counted_aligned(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept {
    pe::counted_free(p);
}
void operator delete[](void* p) noexcept {
    pe::counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    pe::counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    pe::counted_free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    pe::counted_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    pe::counted_free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    pe::counted_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    pe::counted_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    pe::counted_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    pe::counted_free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    pe::counted_free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    pe::counted_free(p);
}
