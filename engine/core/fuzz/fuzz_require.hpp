// The check of every fuzz target: a broken promise stops the run, which libFuzzer (or the replay
// test) reports with the input that broke it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tessik::fuzz {

inline void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "promise broken: %s\n", what);
        std::abort();
    }
}

// The same, naming the record whose reading broke it.
inline void require(bool ok, const char* what, std::uint32_t id) {
    if (!ok) {
        std::fprintf(stderr, "promise broken at #%u: %s\n", id, what);
        std::abort();
    }
}

} // namespace tessik::fuzz
