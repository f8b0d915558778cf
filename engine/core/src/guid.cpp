/*
 * Converts between 128-bit values and GlobalId texts, derives such texts from a seed or a record
 * id, and finds or replaces the one that leads a record. Encoding and decoding share one alphabet
 * and its reverse table. A seed is hashed as UTF-16 units and the hash is then encoded. The record
 * functions all locate the first quoted attribute in the same way, and the two readers also demand
 * the right shape. Views returned by the readers point into the caller's record.
 */
#include "tessik/core/guid.hpp"

#include <array>

namespace tessik::core::guid {

namespace {

// Inverts ALPHABET at compile time, with -1 for every byte outside it. Indexing goes through
// unsigned char because a plain char may be negative.
constexpr std::array<std::int8_t, 256> make_digit_table() {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (std::size_t i = 0; i < ALPHABET.size(); ++i)
        table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr std::array<std::int8_t, 256> DIGIT_OF = make_digit_table();

constexpr bool is_attribute_blank(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Calls `emit` with each UTF-16 code unit of the UTF-8 text. An ill-formed sequence gives one
// U+FFFD for its longest prefix that could still have begun a valid sequence (at least a byte).
template <class Emit>
void for_each_utf16_unit(std::string_view text, Emit&& emit) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned b0 = p[i];
        if (b0 < 0x80) {
            emit(static_cast<std::uint32_t>(b0));
            ++i;
            continue;
        }
        std::size_t need = 0;
        std::uint32_t cp = 0;
        unsigned lo = 0x80, hi = 0xBF; // allowed range of the second byte
        // C0 and C1 could only begin overlong forms, so they fall to the last branch together with
        // stray continuation bytes and F5 to FF.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            cp = b0 & 0x0F;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F; // no surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            cp = b0 & 0x07;
            // The narrower second byte rules out overlong forms after F0 and values above U+10FFFF
            // after F4.
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            emit(0xFFFDu);
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k <= need && i + k < n; ++k) {
            const unsigned b = p[i + k];
            const unsigned min = k == 1 ? lo : 0x80;
            const unsigned max = k == 1 ? hi : 0xBF;
            if (b < min || b > max) break;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Here the sequence broke off or the text ended. k counts the lead byte and the
        // continuations accepted, so the offending byte is read again as a new start: E2 82 41
        // gives one U+FFFD and then "A".
        if (k <= need) {
            emit(0xFFFDu);
            i += k;
            continue;
        }
        i += k;
        // Values beyond 16 bits become a surrogate pair: U+1F600 leaves 0xF600, which gives D83D
        // and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            emit(0xD800u + (cp >> 10));
            emit(0xDC00u + (cp & 0x3FF));
        } else {
            emit(cp);
        }
    }
}

struct QuotedSpan {
    std::size_t open = 0;  // offset of the opening apostrophe
    std::size_t close = 0; // offset of the closing apostrophe
};

// The quoted text that forms the first attribute of `record`: the first "(", then blanks, then
// an apostrophe, then the next apostrophe. `limit` bounds every offset looked at.
std::optional<QuotedSpan> first_attribute_quote(std::string_view record, std::size_t limit) {
    // The window starts at offset 0, so offsets found in it also hold for the full record.
    const std::string_view window = record.substr(0, limit);
    const std::size_t paren = window.find('(');
    if (paren == std::string_view::npos) return std::nullopt;
    std::size_t i = paren + 1;
    while (i < window.size() && is_attribute_blank(window[i])) ++i;
    if (i >= window.size() || window[i] != '\'') return std::nullopt;
    const std::size_t close = window.find('\'', i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return QuotedSpan{i, close};
}

std::optional<std::string_view> shaped_quote(std::string_view record, std::size_t limit) {
    const auto span = first_attribute_quote(record, limit);
    if (!span) return std::nullopt;
    const std::string_view inner = record.substr(span->open + 1, span->close - span->open - 1);
    // A GlobalId-shaped text is ASCII, hence valid UTF-8.
    if (!is_global_id_shaped(inner)) return std::nullopt;
    return inner;
}

} // namespace

// The first digit carries only the top two bits and each later one six, ending at shift 0. A value
// of 65 therefore ends in ALPHABET[1] twice.
std::string encode(u128 value) {
    std::string out(GLOBAL_ID_LENGTH, '0');
    out[0] = ALPHABET[static_cast<std::size_t>(value >> 126)];
    for (std::size_t k = 1; k < GLOBAL_ID_LENGTH; ++k) {
        const unsigned shift = static_cast<unsigned>(6 * (GLOBAL_ID_LENGTH - 1 - k));
        out[k] = ALPHABET[static_cast<std::size_t>((value >> shift) & 63)];
    }
    return out;
}

std::optional<u128> decode(std::string_view text) {
    if (text.size() != GLOBAL_ID_LENGTH) return std::nullopt;
    u128 value = 0;
    for (std::size_t k = 0; k < GLOBAL_ID_LENGTH; ++k) {
        const int digit = DIGIT_OF[static_cast<unsigned char>(text[k])];
        // A first digit above 3 would need more than 128 bits; refusing it means no bits are
        // shifted out unnoticed.
        if (digit < 0 || (k == 0 && digit > 3)) return std::nullopt;
        value = (value << (k == 0 ? 0 : 6)) | static_cast<u128>(digit);
    }
    return value;
}

// Four 32-bit lanes each absorb every unit, wrapping modulo 2^32, and are mixed with one another
// only at the end. Changing a constant, a shift or the unit order changes the ids that
// `deterministic` gives for existing seeds.
u128 hash128(std::string_view text) {
    std::uint32_t a = 0xb5297a4du, b = 0x9e3779b9u, c = 0x6c078965u, d = 0x811c9dc5u;
    for_each_utf16_unit(text, [&](std::uint32_t u) {
        d = (d ^ u) * 0x01000193u;
        b = (b ^ (b >> 11) ^ u) * 0x85ebca6bu;
        c = (c + (c >> 7) + u) * 0xc2b2ae35u;
        a = (a ^ (a >> 13) ^ ((u << 3) | (u >> 5))) * 0x27d4eb2fu;
    });
    constexpr std::uint32_t M = 0x85ebca6bu;
    const std::uint32_t x = (((d >> 7) | (c << 25)) + (c ^ d)) * M;
    const std::uint32_t y = (((b >> 7) | (a << 25)) + (a ^ b)) * M;
    // The last two words take in y and x, so those must be final first.
    const std::uint32_t c2 = ((c ^ y) + ((y << 25) | (c >> 7))) * M;
    const std::uint32_t a2 = ((a ^ x) + ((x << 25) | (a >> 7))) * M;
    return (static_cast<u128>(x) << 96) | (static_cast<u128>(y) << 64) |
           (static_cast<u128>(c2) << 32) | static_cast<u128>(a2);
}

std::string deterministic(std::string_view seed) {
    return encode(hash128(seed));
}

// Writes the id plus 2^28 into the last six digits and leaves the rest "0". The sum can pass 32
// bits, hence the 64-bit type, but stays below 2^36 and so fits six digits without loss. Id 1
// gives the digit values 0, 16, 0, 0, 0, 1.
std::string placeholder(std::uint32_t express_id) {
    std::string out(GLOBAL_ID_LENGTH, '0');
    const std::uint64_t m = std::uint64_t{express_id} + (std::uint64_t{1} << 28);
    for (std::size_t k = 0; k < 6; ++k) {
        const unsigned shift = static_cast<unsigned>(6 * (5 - k));
        out[GLOBAL_ID_LENGTH - 6 + k] = ALPHABET[(m >> shift) & 63];
    }
    return out;
}

// Checks length and alphabet only, so it accepts a first digit above 3 that `decode` refuses.
bool is_global_id_shaped(std::string_view text) {
    if (text.size() != GLOBAL_ID_LENGTH) return false;
    for (char c : text)
        if (DIGIT_OF[static_cast<unsigned char>(c)] < 0) return false;
    return true;
}

// Looks at no more than the first 128 bytes, which must include the closing apostrophe; the next
// function has no such bound.
std::optional<std::string_view> leading_global_id(std::string_view record) {
    return shaped_quote(record, 128);
}

std::optional<std::string_view> read_leading_global_id(std::string_view record) {
    return shaped_quote(record, std::string_view::npos);
}

// Both apostrophes are kept and only the text between them changes, to `global_id` exactly as
// given. A record without a leading quoted attribute comes back unchanged.
std::string replace_rendered_global_id(std::string_view record, std::string_view global_id) {
    const auto span = first_attribute_quote(record, std::string_view::npos);
    if (!span) return std::string(record);
    std::string out;
    out.reserve(record.size() - (span->close - span->open - 1) + global_id.size());
    out.append(record.substr(0, span->open + 1));
    out.append(global_id);
    out.append(record.substr(span->close));
    return out;
}

} // namespace tessik::core::guid
