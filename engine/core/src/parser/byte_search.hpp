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

// The byte classes of `ClassifiedBytes::masks`.
enum ByteClass : unsigned {
    // quote, ';', '=' and '/': what ends or interrupts the plain run of a record body.
    BODY_STOP = 0,
    // the quote alone: the end of a string.
    QUOTE = 1,
    // a byte of 32 or less, '(' or '/', or a byte of 128 or more: a possible keyword end (the
    // caller looks at the byte).
    KEYWORD_STOP = 2,
    // ',' and ')': what may follow the closing quote of a string parameter directly.
    STRING_FOLLOWER = 3,
    // the backslash, which may begin the \S\ escape that makes a quote a character.
    BACKSLASH = 4,
    // Not a byte class: bit i is the parity of the quotes from the start of the classified
    // run up to and including byte i (set on an opening quote and inside a string, clear on
    // its closing quote, when the run starts outside strings). Computed from QUOTE by
    // the classifier, the same on every path.
    QUOTE_PARITY = 5,
};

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

// Classifies the run of blocks from the block holding `at` (below n).
void classify_from(ClassifiedBytes& classes, const char* base, std::size_t n, std::size_t at);

// The class bits of the 64 bytes from `from`, which lies in the classified run and at least
// 64 bytes before its end.
[[gnu::always_inline]] inline std::uint64_t class_window(const ClassifiedBytes& classes,
                                                         ByteClass cls, std::size_t from) {
    const std::size_t block = (from - classes.base) >> 6;
    const unsigned shift = from & 63;
    const std::uint64_t lo = classes.masks[block][cls];
    const std::uint64_t hi = classes.masks[block + 1][cls];
    // (hi << 1) << (63 - shift) is hi << (64 - shift), and nothing when shift is 0. (A 128-bit
    // shift would do the same, but the compiler cannot see that shift is below 64 and adds a
    // branch-free fix-up and a round trip through memory.)
    return (lo >> shift) | ((hi << 1) << (63 - shift));
}

// Makes sure that both blocks under the 64-byte window from `from` (below n) are classified.
[[gnu::always_inline]] inline void cover_window(ClassifiedBytes& classes, const char* base,
                                                std::size_t n, std::size_t from) {
    constexpr std::size_t SPAN = (ClassifiedBytes::BLOCKS - 1) * 64;
    if (from - classes.base >= SPAN) [[unlikely]]
        classify_from(classes, base, n, from);
}

// The first offset in [from, to) whose byte is in class `cls`, or `to` (at most n).
//
// Each step looks at the 64 bytes from `from` itself rather than at a 64-byte block: the
// searches of a record body, string or keyword mostly end within 64 bytes of where they
// start, so the step's exit is predictable wherever the block edges fall.
[[gnu::always_inline]] inline std::size_t next_of_class(ClassifiedBytes& classes, const char* base,
                                                        std::size_t n, ByteClass cls,
                                                        std::size_t from, std::size_t to) {
    constexpr std::size_t SPAN = (ClassifiedBytes::BLOCKS - 1) * 64;
    for (; from < to; from += 64) {
        // Both blocks under the window must be in the run.
        if (from - classes.base >= SPAN) [[unlikely]]
            classify_from(classes, base, n, from);
        const std::uint64_t window = class_window(classes, cls, from);
        if (window != 0)
            return std::min(from + static_cast<std::size_t>(__builtin_ctzll(window)), to);
    }
    return to;
}

} // namespace tessik::core::parser::byte_search
