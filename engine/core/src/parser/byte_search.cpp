/*
 * Turns text into bit masks, 64 bytes at a time, that tell where the bytes a STEP scanner stops at
 * are and which bytes lie inside quotes. The same classifier exists in a table-driven form and in
 * SSE2, AVX2 and AVX-512 forms, which must all give equal masks. An atomic holds the chosen form,
 * picked from the processor's features on first use unless one was set before. Windows of text go
 * through classify_from, which also deals with the end of the input. A carry passes from block to
 * block, so blocks must be classified in order.
 */
#include "parser/byte_search.hpp"

#include <array>
#include <atomic>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessik::core::parser::byte_search {

namespace {

// One bit per class of `ByteClass` for every byte value.
constexpr auto CLASS_BITS = [] {
    std::array<std::uint8_t, 256> t{};
    const auto add = [&t](unsigned c, ByteClass cls) {
        t[c] = static_cast<std::uint8_t>(t[c] | (1u << cls));
    };
    // A byte may belong to several classes: the quote gets BODY_STOP and QUOTE, the slash
    // BODY_STOP and KEYWORD_STOP.
    for (unsigned c : {'\'', ';', '=', '/'}) add(c, BODY_STOP);
    add('\'', QUOTE);
    // These are the control bytes and the space, which is 32.
    for (unsigned c = 0; c <= 32; ++c) add(c, KEYWORD_STOP);
    for (unsigned c = 128; c < 256; ++c) add(c, KEYWORD_STOP);
    add('(', KEYWORD_STOP);
    add('/', KEYWORD_STOP);
    add(',', STRING_FOLLOWER);
    add(')', STRING_FOLLOWER);
    add('\\', BACKSLASH);
    return t;
}();

constexpr std::size_t CLASSES = ClassifiedBytes::CLASSES;
// The classes read from the bytes; the quote parity is derived from them.
constexpr unsigned BYTE_CLASSES = QUOTE_PARITY;

// Bit i of the result is the parity of bits 0 to i of x.
constexpr std::uint64_t prefix_xor(std::uint64_t x) {
    // Each step doubles the span of bits folded into a position, so six steps cover 64. Quotes at
    // bits 1 and 4 give ones at bits 1, 2 and 3: the opening quote counts as inside, the closing
    // one as outside. A doubled quote within a string flips the parity twice and leaves the bytes
    // after it inside.
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// The quote parity of a block from its quotes' prefix parity, and the carry into the next.
inline std::uint64_t carry_parity(std::uint64_t& parity, std::uint64_t carry) {
    // The carry is all zeros or all ones, so the XOR either keeps the block's parity or flips all
    // of it.
    parity ^= carry;
    // Spreads the parity of the last byte over the word: a top bit of 1 gives 0 - 1, which is all
    // ones, and a top bit of 0 gives zero.
    return 0 - (parity >> 63);
}

// Looks each byte up in CLASS_BITS and moves its class bits to position i of the masks. As in the
// other classifiers, bit i of row k stands for byte 64 * k + i, and the caller provides 64 *
// blocks readable bytes and one row per block.
std::uint64_t classify_portable(const char* bytes, std::size_t blocks,
                                std::uint64_t (*masks)[CLASSES], std::uint64_t carry) {
    for (std::size_t k = 0; k < blocks; ++k) {
        const char* block = bytes + 64 * k;
        std::uint64_t m[BYTE_CLASSES] = {};
        for (unsigned i = 0; i < 64; ++i) {
            const std::uint64_t bits = CLASS_BITS[static_cast<unsigned char>(block[i])];
            for (unsigned cls = 0; cls < BYTE_CLASSES; ++cls) m[cls] |= ((bits >> cls) & 1) << i;
        }
        for (unsigned cls = 0; cls < BYTE_CLASSES; ++cls) masks[k][cls] = m[cls];
        std::uint64_t parity = prefix_xor(m[QUOTE]);
        carry = carry_parity(parity, carry);
        masks[k][QUOTE_PARITY] = parity;
    }
    return carry;
}

#if defined(__x86_64__)

// Covers a block in four 16-byte parts, each giving 16 bits of the 64-bit masks. The parity comes
// after the loop over the parts because it needs the quotes of the whole block.
std::uint64_t classify_sse2(const char* bytes, std::size_t blocks, std::uint64_t (*masks)[CLASSES],
                            std::uint64_t carry) {
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i quote = _mm_set1_epi8('\'');
    const __m128i semi = _mm_set1_epi8(';');
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i open = _mm_set1_epi8('(');
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i close = _mm_set1_epi8(')');
    const __m128i backslash = _mm_set1_epi8('\\');
    // The bound of a less-than test, so 33 takes in the space at 32.
    const __m128i space_plus_one = _mm_set1_epi8(33);
    for (std::size_t k = 0; k < blocks; ++k) {
        const char* block = bytes + 64 * k;
        std::uint64_t m[BYTE_CLASSES] = {};
        for (unsigned part = 0; part < 4; ++part) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
            const __m128i is_slash = _mm_cmpeq_epi8(v, slash);
            const __m128i is_quote = _mm_cmpeq_epi8(v, quote);
            const __m128i body =
                _mm_or_si128(_mm_or_si128(is_quote, is_slash),
                             _mm_or_si128(_mm_cmpeq_epi8(v, semi), _mm_cmpeq_epi8(v, equals)));
            // Signed compare: bytes of 128 or more count as negative, so they stop a keyword too.
            const __m128i keyword = _mm_or_si128(_mm_cmplt_epi8(v, space_plus_one),
                                                 _mm_or_si128(_mm_cmpeq_epi8(v, open), is_slash));
            const unsigned shift = 16 * part;
            // Widens the 16 result bits to 64 before the caller shifts them. The last part moves
            // up by 48, which a 32-bit integer could not hold.
            const auto bits = [](__m128i x) {
                return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(x))};
            };
            m[BODY_STOP] |= bits(body) << shift;
            m[QUOTE] |= bits(is_quote) << shift;
            m[KEYWORD_STOP] |= bits(keyword) << shift;
            m[STRING_FOLLOWER] |=
                bits(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, close))) << shift;
            m[BACKSLASH] |= bits(_mm_cmpeq_epi8(v, backslash)) << shift;
        }
        for (unsigned cls = 0; cls < BYTE_CLASSES; ++cls) masks[k][cls] = m[cls];
        std::uint64_t parity = prefix_xor(m[QUOTE]);
        carry = carry_parity(parity, carry);
        masks[k][QUOTE_PARITY] = parity;
    }
    return carry;
}

// The AVX2 path looks every byte up in two 16-entry tables, by its low and by its high half,
// and ANDs the two: each bit of the result is one set of bytes below.
constexpr std::uint8_t NIB_SLASH = 0x02;      // '/'
constexpr std::uint8_t NIB_QUOTE = 0x04;      // '\''
// Two bytes can share a bit when the low and high halves they use combine to no other byte. These
// are 0x3B and 0x3D: high half 3 with low half B or D gives just these two.
constexpr std::uint8_t NIB_SEMI_EQ = 0x08;    // ';' and '='
constexpr std::uint8_t NIB_FOLLOWER = 0x10;   // ',' and ')'
constexpr std::uint8_t NIB_BACKSLASH = 0x20;  // '\\'
constexpr std::uint8_t NIB_SPACE_OPEN = 0x40; // ' ' and '('
constexpr std::uint8_t NIB_CONTROL = 0x80;    // below 32 and 128 or more

// By the low half of a byte; the control bit is in every entry (the high half decides it).
constexpr std::array<std::uint8_t, 16> NIBBLE_LOW = [] {
    std::array<std::uint8_t, 16> t{};
    for (auto& e : t) e = NIB_CONTROL;
    t[0x0] |= NIB_SPACE_OPEN;
    t[0x7] |= NIB_QUOTE;
    t[0x8] |= NIB_SPACE_OPEN;
    t[0x9] |= NIB_FOLLOWER;
    t[0xB] |= NIB_SEMI_EQ;
    // The comma is 0x2C and the backslash 0x5C, so this entry holds both sets and the high half, 2
    // or 5, decides between them.
    t[0xC] |= NIB_FOLLOWER | NIB_BACKSLASH;
    t[0xD] |= NIB_SEMI_EQ;
    t[0xF] |= NIB_SLASH;
    return t;
}();
// High halves 0 and 1 cover the bytes below 32, and 8 to 15 those from 128 up. For a quote, 0x27,
// the low table gives 0x84 and the high table 0x56; their AND is 0x04, NIB_QUOTE alone.
constexpr std::array<std::uint8_t, 16> NIBBLE_HIGH = [] {
    std::array<std::uint8_t, 16> t{};
    t[0x0] = t[0x1] = NIB_CONTROL;
    for (unsigned h = 8; h < 16; ++h) t[h] = NIB_CONTROL;
    t[0x2] = NIB_SLASH | NIB_QUOTE | NIB_FOLLOWER | NIB_SPACE_OPEN;
    t[0x3] = NIB_SEMI_EQ;
    t[0x5] = NIB_BACKSLASH;
    return t;
}();

// Every table entry's sets, byte for byte, are exactly the sets of `CLASS_BITS`.
constexpr bool nibble_tables_match() {
    for (unsigned c = 0; c < 256; ++c) {
        const unsigned bits = NIBBLE_LOW[c & 15] & NIBBLE_HIGH[c >> 4];
        const auto has = [bits](std::uint8_t set) { return (bits & set) != 0; };
        const unsigned want = CLASS_BITS[c];
        const auto wants = [want](ByteClass cls) { return (want >> cls) & 1; };
        if (has(NIB_QUOTE | NIB_SLASH | NIB_SEMI_EQ) != wants(BODY_STOP)) return false;
        if (has(NIB_QUOTE) != wants(QUOTE)) return false;
        if (has(NIB_CONTROL | NIB_SPACE_OPEN | NIB_SLASH) != wants(KEYWORD_STOP)) return false;
        if (has(NIB_FOLLOWER) != wants(STRING_FOLLOWER)) return false;
        if (has(NIB_BACKSLASH) != wants(BACKSLASH)) return false;
    }
    return true;
}
// Stops the build when a change to CLASS_BITS or to the nibble tables makes them disagree for some
// byte.
static_assert(nibble_tables_match());

// Returns for each byte of v the NIB sets it belongs to. The shuffle looks up within each 128-bit
// lane, so both lanes need their own copy of the table.
[[gnu::target("avx2")]] inline __m256i nibble_sets(__m256i v) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(NIBBLE_LOW.data()));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(NIBBLE_HIGH.data()));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    // Without the mask, a byte of 128 or more would have its top index bit set, and the shuffle
    // would give zero instead of a table entry.
    const __m256i by_low =
        _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(low), _mm256_and_si256(v, nibble));
    // There is no shift of single bytes, so 16-bit units are shifted and the mask removes the bits
    // that came over from the neighbouring byte.
    const __m256i by_high = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(high),
                                                _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
    return _mm256_and_si256(by_low, by_high);
}

// The bytes of the two halves holding any of `sets`.
[[gnu::target("avx2")]] inline std::uint64_t any_of_sets(__m256i lo, __m256i hi,
                                                         std::uint8_t sets) {
    const __m256i mask = _mm256_set1_epi8(static_cast<char>(sets));
    const __m256i zero = _mm256_setzero_si256();
    // Comparing with zero finds the bytes in none of the sets, hence the inversion at the end. The
    // cast to 32 unsigned bits comes before the widening; otherwise a hit in byte 31 would make
    // the value negative and fill the upper half with ones.
    const std::uint64_t none =
        std::uint64_t{static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(lo, mask), zero)))} |
        (std::uint64_t{static_cast<std::uint32_t>(
             _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(hi, mask), zero)))}
         << 32);
    return ~none;
}

// The bytes of the two halves holding the one set at bit `BIT`, moved into each byte's top bit.
template <int BIT>
[[gnu::target("avx2")]] inline std::uint64_t in_set(__m256i lo, __m256i hi) {
    // The 16-bit shift also pushes bits of one byte into the next, but they land below its top
    // bit, and movemask reads top bits only.
    return std::uint64_t{
               static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(lo, 7 - BIT)))} |
           (std::uint64_t{
                static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(hi, 7 - BIT)))}
            << 32);
}

// Computes the nibble sets once per 32-byte half and derives all the byte masks from them. It may
// run only where machine_has accepts Avx2, since it also uses the carry-less multiply.
[[gnu::target("avx2,pclmul")]] std::uint64_t classify_avx2(const char* bytes, std::size_t blocks,
                                                           std::uint64_t (*masks)[CLASSES],
                                                           std::uint64_t carry) {
    const __m128i ones = _mm_set1_epi8(static_cast<char>(0xFF));
    for (std::size_t k = 0; k < blocks; ++k) {
        const char* block = bytes + 64 * k;
        const __m256i lo = nibble_sets(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block)));
        const __m256i hi =
            nibble_sets(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32)));
        // The template arguments are bit positions of the NIB constants: 0x04 is bit 2, 0x10 is
        // bit 4 and 0x20 is bit 5. They must change together with the constants.
        const std::uint64_t quotes = in_set<2>(lo, hi);
        masks[k][BODY_STOP] = any_of_sets(lo, hi, NIB_QUOTE | NIB_SLASH | NIB_SEMI_EQ);
        masks[k][QUOTE] = quotes;
        masks[k][KEYWORD_STOP] = any_of_sets(lo, hi, NIB_CONTROL | NIB_SPACE_OPEN | NIB_SLASH);
        masks[k][STRING_FOLLOWER] = in_set<4>(lo, hi);
        masks[k][BACKSLASH] = in_set<5>(lo, hi);
        // A carry-less product with all ones is the prefix XOR.
        std::uint64_t parity = static_cast<std::uint64_t>(_mm_cvtsi128_si64(
            _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(quotes)), ones, 0)));
        carry = carry_parity(parity, carry);
        masks[k][QUOTE_PARITY] = parity;
    }
    return carry;
}

// One vector holds a whole block and each comparison returns a 64-bit mask directly, so this path
// needs no tables and no joining of halves.
[[gnu::target("avx512f,avx512bw,pclmul")]] std::uint64_t
classify_avx512(const char* bytes, std::size_t blocks, std::uint64_t (*masks)[CLASSES],
                std::uint64_t carry) {
    for (std::size_t k = 0; k < blocks; ++k) {
        const __m512i v = _mm512_loadu_si512(bytes + 64 * k);
        const std::uint64_t is_slash = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('/'));
        const std::uint64_t is_quote = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\''));
        masks[k][BODY_STOP] = is_quote | is_slash |
                              _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(';')) |
                              _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('='));
        masks[k][QUOTE] = is_quote;
        // Signed: bytes of 128 or more count as negative, so they stop a keyword too.
        masks[k][KEYWORD_STOP] = _mm512_cmplt_epi8_mask(v, _mm512_set1_epi8(33)) |
                                 _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('(')) | is_slash;
        masks[k][STRING_FOLLOWER] = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(',')) |
                                    _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(')'));
        masks[k][BACKSLASH] = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\'));
        std::uint64_t parity = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_clmulepi64_si128(
            _mm_cvtsi64_si128(static_cast<long long>(is_quote)), _mm_set1_epi8(-1), 0)));
        carry = carry_parity(parity, carry);
        masks[k][QUOTE_PARITY] = parity;
    }
    return carry;
}

#endif

bool machine_has(SearchPath path) {
    switch (path) {
    case SearchPath::Portable:
        return true;
#if defined(__x86_64__)
    // SSE2 belongs to the x86-64 baseline, so there is nothing to ask the processor.
    case SearchPath::Sse2:
        return true;
    case SearchPath::Avx2:
        // The feature query needs this initialisation when it may run before static constructors
        // have finished.
        __builtin_cpu_init();
        // The classifier computes the quote parity with PCLMUL, a feature separate from AVX2, so
        // both must be present.
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul");
    case SearchPath::Avx512:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("pclmul");
#else
    default:
        return false;
#endif
    }
    return false;
}

// Does not check support itself: a path must have passed machine_has before its classifier runs.
// On other processors every path maps to the portable one.
ClassifyBlocks classifier_of(SearchPath path) {
    switch (path) {
#if defined(__x86_64__)
    case SearchPath::Sse2:
        return classify_sse2;
    case SearchPath::Avx2:
        return classify_avx2;
    case SearchPath::Avx512:
        return classify_avx512;
#endif
    default:
        return classify_portable;
    }
}

// The list runs from widest to narrowest and the first supported entry wins, so its order matters.
SearchPath widest_supported() {
    for (SearchPath path : {SearchPath::Avx512, SearchPath::Avx2, SearchPath::Sse2})
        if (machine_has(path)) return path;
    return SearchPath::Portable;
}

// The chosen path, or none yet; every thread that finds none computes the same choice.
constexpr int UNCHOSEN = -1;
std::atomic<int> chosen_path{UNCHOSEN};

} // namespace

bool search_path_supported(SearchPath path) {
    return machine_has(path);
}

SearchPath active_search_path() {
    // Relaxed order is enough, because the number is all that threads share through this atomic.
    int path = chosen_path.load(std::memory_order_relaxed);
    if (path == UNCHOSEN) {
        path = static_cast<int>(widest_supported());
        chosen_path.store(path, std::memory_order_relaxed);
    }
    return static_cast<SearchPath>(path);
}

bool use_search_path(SearchPath path) {
    if (!machine_has(path)) return false;
    chosen_path.store(static_cast<int>(path), std::memory_order_relaxed);
    return true;
}

ClassifyBlocks active_classifier() {
    return classifier_of(active_search_path());
}

// Fills the masks for the window of BLOCKS blocks that starts at the block holding `at`. The
// offset must not exceed n, or the subtraction below would wrap around. The carry starts at 0, so
// the parity counts quotes from the start of the window, not from the start of the text.
void classify_from(ClassifiedBytes& classes, const char* base, std::size_t n, std::size_t at) {
    constexpr std::size_t BLOCKS = ClassifiedBytes::BLOCKS;
    // Rounds down to a multiple of 64: an offset of 70 gives 64.
    const std::size_t start = at & ~std::size_t{63};
    // With n = 200 and a start of 64, two whole blocks fit and 8 bytes remain for the tail,
    // provided BLOCKS is at least 3.
    const std::size_t whole = std::min(BLOCKS, (n - start) / 64);
    std::uint64_t carry = classes.classify(base + start, whole, classes.masks, 0);
    std::size_t filled = whole;
    if (whole < BLOCKS && start + 64 * whole < n) {
        // The last, short block is classified from a padded copy, so no path reads past n.
        alignas(64) char tail[64] = {};
        const std::size_t have = n - (start + 64 * whole);
        std::memcpy(tail, base + start + 64 * whole, have);
        carry = classes.classify(tail, 1, classes.masks + whole, carry);
        // Here `have` is between 1 and 63, so the shift stays in range; 8 bytes give 0xFF. The
        // zero padding would otherwise show up as KEYWORD_STOP bytes past the end.
        const std::uint64_t keep = (std::uint64_t{1} << have) - 1;
        // The parity of the padded block is already that of its bytes.
        for (unsigned cls = 0; cls < QUOTE_PARITY; ++cls) classes.masks[whole][cls] &= keep;
        ++filled;
    }
    // Blocks past the end hold no bytes and keep the last parity.
    for (std::size_t k = filled; k < BLOCKS; ++k) {
        for (auto& m : classes.masks[k]) m = 0;
        classes.masks[k][QUOTE_PARITY] = carry;
    }
    // Set to the rounded offset, so bit i of row k stands for the byte at base + 64 * k + i.
    classes.base = start;
}

} // namespace tessik::core::parser::byte_search
