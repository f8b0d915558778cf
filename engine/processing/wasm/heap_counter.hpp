// The counted heap of the engine compiled for the page (see heap_counter.cpp).
#pragma once

#include <cstddef>

namespace tessik::processing::page_engine {

// Bytes of the heap the module's allocations hold now.
std::size_t heap_bytes_in_use();
// malloc and free that count; the page's buffers (the source, results) use them too.
void* counted_malloc(std::size_t n);
void counted_free(void* p);
// Ends the current call with a trap, keeping why for `trap_reason`.
[[noreturn]] void trap_with(const char* reason);
// Why the last trap raised through `trap_with` happened; null when none did.
const char* trap_reason();

} // namespace tessik::processing::page_engine
