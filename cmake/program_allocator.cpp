// Compiled into each program that links mimalloc as its allocator (see TessikAllocator.cmake
// beside it), never into the engine's libraries.
#include <mimalloc.h>

namespace {

// mimalloc keeps the pages a thread has freed committed for a while, in case that thread asks
// for them again. With eight workers meshing, each keeping its own, that retention raised a
// load's peak by a tenth (the 20 MB synthetic model with windows instanced: 4.5 times the file
// at eight threads, against 4.0 on the C library's allocator). Pages go back to the system as
// soon as they are free instead; a MIMALLOC_DECOMMIT_DELAY in the environment still decides.
[[maybe_unused]] const bool FREED_PAGES_RETURNED_AT_ONCE = [] {
    mi_option_set_default(mi_option_decommit_delay, 0);
    return true;
}();

} // namespace
