// The bench program replaces the global operator new once, here, and counts every heap
// allocation, so that a figure can show that a path allocates nothing.
#pragma once

#include <cstddef>

namespace tessik::bench {

// Heap allocations made by the whole program so far.
std::size_t allocation_count();

} // namespace tessik::bench
