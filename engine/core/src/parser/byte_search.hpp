// Vectorised byte searches of the STEP readers, and the block classifier of the entity
// scanner. Private to the STEP readers.
//
// Every search here is integer work: each path gives the same offsets on every machine. The
// block classifier has one path per instruction set, chosen once at run time; the portable path
// is the only one outside x86-64 (WebAssembly included).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tessik/core/parser/scanner.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessik::core::parser::byte_search {

// The first offset in [from, n) whose byte is a, b or c, or n.
inline std::size_t find_first_of3(const char* base, std::size_t from, std::size_t n, char a, char b,
                                  char c) {
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    const __m128i vc = _mm_set1_epi8(c);
    const auto hits = [&](std::size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)), _mm_cmpeq_epi8(v, vc))));
    };
    // Four blocks per step: most record bodies end within 64 bytes, so the loop exit is
    // predictable.
    for (; i + 64 <= n; i += 64) {
        const std::uint64_t mask = std::uint64_t{hits(i)} | (std::uint64_t{hits(i + 16)} << 16) |
                                   (std::uint64_t{hits(i + 32)} << 32) |
                                   (std::uint64_t{hits(i + 48)} << 48);
        if (mask) return i + static_cast<std::size_t>(__builtin_ctzll(mask));
    }
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                                         _mm_cmpeq_epi8(v, vc));
        const int mask = _mm_movemask_epi8(hit);
        if (mask) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < n; ++i)
        if (base[i] == a || base[i] == b || base[i] == c) return i;
    return n;
}

// The first offset in [from, to) whose byte is c, or `to`.
inline std::size_t find_byte(const char* base, std::size_t from, std::size_t to, char c) {
    if (from >= to) return to;
    const void* hit = std::memchr(base + from, c, to - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - base) : to;
}

using ClassifyBlocks = std::uint64_t (*)(const char* bytes, std::size_t blocks,
                                         std::uint64_t (*masks)[ClassifiedBytes::CLASSES],
                                         std::uint64_t carry);

// The instruction-set paths of the block classifier.
enum class SearchPath : std::uint8_t { Portable, Sse2, Avx2, Avx512 };

// Whether this build and this machine can take `path`; `Portable` always can.
bool search_path_supported(SearchPath path);
// The path that scanners created from now on use: the widest supported one unless
// `use_search_path` chose another.
SearchPath active_search_path();
// Makes scanners created from now on use `path` (a comparison of paths needs this); false, and
// nothing changes, when `path` is not supported.
bool use_search_path(SearchPath path);
// The classifier of the active path.
ClassifyBlocks active_classifier();

} // namespace tessik::core::parser::byte_search
