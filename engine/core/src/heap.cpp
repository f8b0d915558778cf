#include "tessik/core/heap.hpp"

// Any C library header says which C library this is.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__GLIBC__)
// mimalloc's collection, present when the program links mimalloc in as its allocator (then
// malloc_trim would only trim the C library's own, unused heap). Declared weak so that programs
// on the C library's allocator link without it.
extern "C" void mi_collect(bool force) __attribute__((weak));
#endif

namespace tessik::core::heap {

void return_free_pages() noexcept {
#if defined(__GLIBC__)
    if (mi_collect != nullptr) {
        mi_collect(true);
        return;
    }
    malloc_trim(0);
#endif
}

} // namespace tessik::core::heap
