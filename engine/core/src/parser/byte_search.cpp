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
    add('#', RECORD_OR_COMMENT);
    add('/', RECORD_OR_COMMENT);
    for (unsigned c : {'\'', ';', '=', '/'}) add(c, BODY_STOP);
    add('\'', QUOTE);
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
// The classes read from the bytes; the quote parity is derived afterwards.
constexpr unsigned BYTE_CLASSES = QUOTE_PARITY;

void classify_portable(const char* bytes, std::size_t blocks, std::uint64_t (*masks)[CLASSES]) {
    for (std::size_t k = 0; k < blocks; ++k) {
        const char* block = bytes + 64 * k;
        std::uint64_t m[BYTE_CLASSES] = {};
        for (unsigned i = 0; i < 64; ++i) {
            const std::uint64_t bits = CLASS_BITS[static_cast<unsigned char>(block[i])];
            for (unsigned cls = 0; cls < BYTE_CLASSES; ++cls) m[cls] |= ((bits >> cls) & 1) << i;
        }
        for (unsigned cls = 0; cls < BYTE_CLASSES; ++cls) masks[k][cls] = m[cls];
    }
}

#if defined(__x86_64__)

void classify_sse2(const char* bytes, std::size_t blocks, std::uint64_t (*masks)[CLASSES]) {
    const __m128i hash = _mm_set1_epi8('#');
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i quote = _mm_set1_epi8('\'');
    const __m128i semi = _mm_set1_epi8(';');
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i open = _mm_set1_epi8('(');
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i close = _mm_set1_epi8(')');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space_plus_one = _mm_set1_epi8(33);
    for (std::size_t k = 0; k < blocks; ++k) {
        const char* block = bytes + 64 * k;
        std::uint64_t m[BYTE_CLASSES] = {};
        for (unsigned part = 0; part < 4; ++part) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
            const __m128i is_slash = _mm_cmpeq_epi8(v, slash);
            const __m128i is_quote = _mm_cmpeq_epi8(v, quote);
            const __m128i record = _mm_or_si128(_mm_cmpeq_epi8(v, hash), is_slash);
            const __m128i body =
                _mm_or_si128(_mm_or_si128(is_quote, is_slash),
                             _mm_or_si128(_mm_cmpeq_epi8(v, semi), _mm_cmpeq_epi8(v, equals)));
            // Signed compare: bytes of 128 or more count as negative, so they stop a keyword too.
            const __m128i keyword = _mm_or_si128(_mm_cmplt_epi8(v, space_plus_one),
                                                 _mm_or_si128(_mm_cmpeq_epi8(v, open), is_slash));
            const unsigned shift = 16 * part;
            const auto bits = [](__m128i x) {
                return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(x))};
            };
            m[RECORD_OR_COMMENT] |= bits(record) << shift;
            m[BODY_STOP] |= bits(body) << shift;
            m[QUOTE] |= bits(is_quote) << shift;
            m[KEYWORD_STOP] |= bits(keyword) << shift;
            m[STRING_FOLLOWER] |=
                bits(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, close))) << shift;
            m[BACKSLASH] |= bits(_mm_cmpeq_epi8(v, backslash)) << shift;
        }
        for (unsigned cls = 0; cls < BYTE_CLASSES; ++cls) masks[k][cls] = m[cls];
    }
}

// The byte classes of 32 bytes, one comparison result per class.
struct Classes256 {
    __m256i record, body, quote, keyword, follower, backslash;
};

[[gnu::target("avx2")]] inline Classes256 classes_of_32(__m256i v) {
    const __m256i is_slash = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('/'));
    const __m256i is_quote = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\''));
    Classes256 c;
    c.record = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('#')), is_slash);
    c.body = _mm256_or_si256(_mm256_or_si256(is_quote, is_slash),
                             _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(';')),
                                             _mm256_cmpeq_epi8(v, _mm256_set1_epi8('='))));
    c.quote = is_quote;
    // Signed: 33 > v holds for the bytes of 32 or less and for those of 128 or more.
    c.keyword =
        _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(33), v),
                        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('(')), is_slash));
    c.follower = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(',')),
                                 _mm256_cmpeq_epi8(v, _mm256_set1_epi8(')')));
    c.backslash = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'));
    return c;
}

[[gnu::target("avx2")]] inline std::uint64_t bits_of_64(__m256i lo, __m256i hi) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(lo))} |
           (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))} << 32);
}

[[gnu::target("avx2")]] void classify_avx2(const char* bytes, std::size_t blocks,
                                           std::uint64_t (*masks)[CLASSES]) {
    for (std::size_t k = 0; k < blocks; ++k) {
        const char* block = bytes + 64 * k;
        const Classes256 lo =
            classes_of_32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block)));
        const Classes256 hi =
            classes_of_32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32)));
        masks[k][RECORD_OR_COMMENT] = bits_of_64(lo.record, hi.record);
        masks[k][BODY_STOP] = bits_of_64(lo.body, hi.body);
        masks[k][QUOTE] = bits_of_64(lo.quote, hi.quote);
        masks[k][KEYWORD_STOP] = bits_of_64(lo.keyword, hi.keyword);
        masks[k][STRING_FOLLOWER] = bits_of_64(lo.follower, hi.follower);
        masks[k][BACKSLASH] = bits_of_64(lo.backslash, hi.backslash);
    }
}

[[gnu::target("avx512f,avx512bw")]] void classify_avx512(const char* bytes, std::size_t blocks,
                                                         std::uint64_t (*masks)[CLASSES]) {
    for (std::size_t k = 0; k < blocks; ++k) {
        const __m512i v = _mm512_loadu_si512(bytes + 64 * k);
        const std::uint64_t is_slash = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('/'));
        const std::uint64_t is_quote = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\''));
        masks[k][RECORD_OR_COMMENT] = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('#')) | is_slash;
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
    }
}

#endif

bool machine_has(SearchPath path) {
    switch (path) {
    case SearchPath::Portable:
        return true;
#if defined(__x86_64__)
    case SearchPath::Sse2:
        return true;
    case SearchPath::Avx2:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
    case SearchPath::Avx512:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
    default:
        return false;
#endif
    }
    return false;
}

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

void classify_from(ClassifiedBytes& classes, const char* base, std::size_t n, std::size_t at) {
    constexpr std::size_t BLOCKS = ClassifiedBytes::BLOCKS;
    const std::size_t start = at & ~std::size_t{63};
    const std::size_t whole = std::min(BLOCKS, (n - start) / 64);
    classes.classify(base + start, whole, classes.masks);
    std::size_t filled = whole;
    if (whole < BLOCKS && start + 64 * whole < n) {
        // The last, short block is classified from a padded copy, so no path reads past n.
        alignas(64) char tail[64] = {};
        const std::size_t have = n - (start + 64 * whole);
        std::memcpy(tail, base + start + 64 * whole, have);
        classes.classify(tail, 1, classes.masks + whole);
        const std::uint64_t keep = (std::uint64_t{1} << have) - 1;
        for (auto& m : classes.masks[whole]) m &= keep;
        ++filled;
    }
    for (std::size_t k = filled; k < BLOCKS; ++k)
        for (auto& m : classes.masks[k]) m = 0;
    // Prefix XOR of the quote bits, carried from block to block through the run.
    std::uint64_t carry = 0;
    for (auto& m : classes.masks) {
        std::uint64_t x = m[QUOTE];
        x ^= x << 1;
        x ^= x << 2;
        x ^= x << 4;
        x ^= x << 8;
        x ^= x << 16;
        x ^= x << 32;
        x ^= carry;
        m[QUOTE_PARITY] = x;
        carry = 0 - (x >> 63);
    }
    classes.base = start;
}

} // namespace tessik::core::parser::byte_search
