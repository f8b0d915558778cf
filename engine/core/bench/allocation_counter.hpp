// Counts the heap allocations of the bench program (it replaces the global operator new), so that
// benches can show that a reused scratch allocates nothing.
#pragma once

#include <cstdint>

namespace tessik::bench {

// Allocations made through operator new since the program started.
std::uint64_t allocation_count();

} // namespace tessik::bench
