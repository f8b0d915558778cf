// The one seam through which engine code speaks to the process's allocator about memory it
// holds but no longer uses.
#pragma once

namespace tessik::core::heap {

// Hands the free pages the allocator keeps back to the system. A run calls it once, where the
// work moves from its own thread to the worker pool: what the scan and the prepass freed lies
// in this thread's heap, which the workers' allocations never reuse, so kept it would add to
// the run's peak for the whole meshing. Where the C library has no such call, it does nothing.
void return_free_pages() noexcept;

} // namespace tessik::core::heap
