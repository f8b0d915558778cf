// The scanner's classified blocks and the searches over them: what the inline record path of
// `EntityScanner::next_entity` reads, shared with the STEP readers behind it. Every search here
// is integer work on bits the block classifier made, the same on every machine.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "tessik/core/parser/lexical.hpp"

namespace tessik::core::parser::byte_search {

// The scanner's classification of a run of its bytes: one bit per byte for each class of bytes
// the scanner searches for, for the 64-byte blocks from `base` (a multiple of 64). The run is
// classified in one pass and kept between calls, so the searches of a record (head, body,
// strings, keyword) and of the records after it read bits instead of bytes.
struct ClassifiedBytes {
    // Six are used; eight make a block's masks one cache line and its index a shift.
    static constexpr std::size_t CLASSES = 8;
    static constexpr std::size_t BLOCKS = 32;
    // Offset of the first classified block. The start value makes every offset fall outside
    // the run, so the first search classifies.
    std::size_t base = std::numeric_limits<std::size_t>::max() - 2 * BLOCKS * 64;
    // masks[block][class]; bytes at or past the end of the bytes have no class.
    std::uint64_t masks[BLOCKS][CLASSES] = {};
    // Fills masks[0 .. blocks) from 64 * blocks readable bytes, the quote parity continuing
    // from `carry` (all ones inside a string, else zero), and returns the carry after them;
    // chosen once per scanner for this machine.
    std::uint64_t (*classify)(const char* bytes, std::size_t blocks,
                              std::uint64_t (*masks)[CLASSES], std::uint64_t carry) = nullptr;
};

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

inline bool is_digit(unsigned char b) {
    return b >= '0' && b <= '9';
}
inline bool is_ascii_letter(unsigned char b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

// The number of leading digit bytes of the eight bytes in x (in memory order), 8 when all are.
inline unsigned digits_in_word(std::uint64_t x) {
    if constexpr (std::endian::native == std::endian::little) {
        // A byte is a digit when its high nibble is 3 and adding 6 keeps it so. A carry out of
        // a byte only disturbs the bytes after a non-digit, which are not looked at.
        constexpr std::uint64_t HIGH = 0xF0F0F0F0F0F0F0F0ull, THREES = 0x3030303030303030ull;
        const std::uint64_t not_digit =
            ((x & HIGH) ^ THREES) | (((x + 0x0606060606060606ull) & HIGH) ^ THREES);
        return not_digit ? static_cast<unsigned>(__builtin_ctzll(not_digit)) / 8 : 8;
    } else {
        unsigned count = 0;
        while (count < 8 && is_digit(static_cast<unsigned char>(x >> (56 - 8 * count)))) ++count;
        return count;
    }
}

// The value of the first `count` (1 to 8) digit bytes of x, in memory order.
inline std::uint32_t digits_value(std::uint64_t x, unsigned count) {
    if constexpr (std::endian::native == std::endian::little) {
        // Shift the digits to the top so the missing leading ones read as zeros.
        std::uint64_t v = (x << (8 * (8 - count))) & 0x0F0F0F0F0F0F0F0Full;
        v = (v * 2561) >> 8;
        v = ((v & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
        v = ((v & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
        return static_cast<std::uint32_t>(v);
    } else {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < count; ++i)
            v = v * 10 + static_cast<std::uint32_t>((x >> (56 - 8 * i)) & 0x0F);
        return v;
    }
}

// Whether the last byte of b[o, a) that is not a blank is ')'; `if_blank` when there is none.
// A body's ')' nearly always stands right before its ';', so that the scan stops at once.
inline bool closes_with_paren(const char* b, std::size_t o, std::size_t a, bool if_blank) {
    std::size_t j = a;
    while (j > o && is_step_blank(static_cast<unsigned char>(b[j - 1]))) --j;
    return j > o ? b[j - 1] == ')' : if_blank;
}

// The plain run of a record body from a string's opening quote at `from`, stepped over one
// classified 64-byte block at a time by the parity of the quotes: the offset of the first ';',
// '=' or '/' outside strings, of any backslash (\S\ may make a quote a character) or of any
// string end not followed directly by ',' or ')'; `n` when the run reaches the end. `last_end`
// moves just past the last string end passed, which is where a byte-wise walk would stand.
[[gnu::always_inline]] inline std::size_t quoted_run_stop(byte_search::ClassifiedBytes& classes,
                                                          const char* b, std::size_t n,
                                                          std::size_t from, std::size_t& last_end) {
    for (std::size_t block = from & ~std::size_t{63}, skip = from & 63, inside_before = 0;
         block < n; block += 64, skip = 0) {
        byte_search::cover_window(classes, b, n, block);
        const std::uint64_t* m = classes.masks[(block - classes.base) >> 6];
        // The block after it is in the run too: the followers of its last byte.
        const std::uint64_t* next = m + byte_search::ClassifiedBytes::CLASSES;
        const std::uint64_t quotes = m[byte_search::QUOTE];
        const std::uint64_t parity = m[byte_search::QUOTE_PARITY];
        // Within a string of this record: the run's parity made relative to the state before
        // the first byte looked at.
        const std::uint64_t inside =
            parity ^ (0 - ((((parity ^ quotes) >> skip) & 1) ^ inside_before));
        const std::uint64_t live = ~std::uint64_t{0} << skip;
        // A closing quote followed by a quote is the first of a doubled pair.
        const std::uint64_t ends =
            quotes & ~inside & ~((quotes >> 1) | (next[byte_search::QUOTE] << 63)) & live;
        const std::uint64_t followed =
            (m[byte_search::STRING_FOLLOWER] >> 1) | (next[byte_search::STRING_FOLLOWER] << 63);
        const std::uint64_t stops = m[byte_search::BODY_STOP] & ~quotes & ~inside;
        const std::uint64_t events =
            ((stops | m[byte_search::BACKSLASH]) & live) | (ends & ~followed);
        if (events == 0) {
            if (ends != 0) last_end = block + 64 - static_cast<std::size_t>(__builtin_clzll(ends));
            inside_before = inside >> 63;
            continue;
        }
        const unsigned bit = static_cast<unsigned>(__builtin_ctzll(events));
        const std::uint64_t passed = ends & ((std::uint64_t{1} << bit) - 1);
        if (passed != 0) last_end = block + 64 - static_cast<std::size_t>(__builtin_clzll(passed));
        return block + bit;
    }
    return n;
}

} // namespace tessik::core::parser::byte_search
