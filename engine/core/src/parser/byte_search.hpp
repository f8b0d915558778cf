// Vectorised searches for one of two or three bytes. Private to the STEP readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessik::core::parser::byte_search {

#if defined(__SSE2__)
// The first offset in [from, n) where `hits` (a 16-bit match mask of the 16 bytes at an
// offset) has a bit, stepping 32 bytes at a time: the gaps and strings searched are mostly
// under 32 bytes, so the loop exit is predictable. Leaves `i` at the first unsearched offset
// (fewer than 16 bytes before n) when there is none.
template <class Hits>
[[gnu::always_inline]] inline bool first_hit(std::size_t& i, std::size_t n, Hits hits) {
    for (; i + 32 <= n; i += 32) {
        const unsigned mask = hits(i) | (hits(i + 16) << 16);
        if (mask) {
            i += static_cast<std::size_t>(__builtin_ctz(mask));
            return true;
        }
    }
    for (; i + 16 <= n; i += 16) {
        const unsigned mask = hits(i);
        if (mask) {
            i += static_cast<std::size_t>(__builtin_ctz(mask));
            return true;
        }
    }
    return false;
}
#endif

// The first offset in [from, n) whose byte is a or b, or n.
inline std::size_t find_first_of2(const char* base, std::size_t from, std::size_t n, char a,
                                  char b) {
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    const auto hits = [&](std::size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at));
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb))));
    };
    if (first_hit(i, n, hits)) return i;
#endif
    for (; i < n; ++i)
        if (base[i] == a || base[i] == b) return i;
    return n;
}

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

// The first offset in [from, n) whose byte may end a keyword: a byte of 32 or less, '(' or
// '/', or a byte of 128 or more (which the caller must look at too); n when none.
[[gnu::always_inline]] inline std::size_t
find_keyword_stop_candidate(const char* base, std::size_t from, std::size_t n) {
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i space_plus_one = _mm_set1_epi8(33);
    const __m128i open = _mm_set1_epi8('(');
    const __m128i slash = _mm_set1_epi8('/');
    const auto hits = [&](std::size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at));
        // Signed compare: bytes of 128 or more count as negative, so they are candidates too.
        const __m128i hit =
            _mm_or_si128(_mm_cmplt_epi8(v, space_plus_one),
                         _mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, slash)));
        return static_cast<unsigned>(_mm_movemask_epi8(hit));
    };
    if (first_hit(i, n, hits)) return i;
#endif
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(base[i]);
        if (c <= 32 || c == '(' || c == '/' || c >= 128) return i;
    }
    return n;
}

// The first offset in [from, to) whose byte is c, or `to`.
inline std::size_t find_byte(const char* base, std::size_t from, std::size_t to, char c) {
    if (from >= to) return to;
    const void* hit = std::memchr(base + from, c, to - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - base) : to;
}

} // namespace tessik::core::parser::byte_search
