/*
 * Turns a JSON value into compact text by a recursive walk that checks the UTF-8 of strings as it
 * copies them. Both public functions reserve an estimated size, run the walk and return its text
 * if it succeeds. On invalid UTF-8 they drop the partial text and leave the value to the library's
 * writer, whose exception becomes an error in one and which replaces the bad bytes in the other.
 */
#include "state/json_text/json_text.hpp"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace quovix::json_text {
namespace {

using Json = nlohmann::json;

// The length of a valid UTF-8 sequence starting at `at` (a byte of 0x80 or more), or 0.
std::size_t sequence_length(std::string_view s, std::size_t at) {
    // Reading past the end gives 0, which is no continuation byte, so a sequence cut off by the
    // end of the string is rejected without further bounds checks.
    const auto byte = [&](std::size_t i) {
        return i < s.size() ? static_cast<std::uint8_t>(s[i]) : std::uint8_t{0};
    };
    const auto cont = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
    const std::uint8_t b = byte(at);
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (b >= 0xC2 && b <= 0xDF) return cont(at + 1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        // After E0 a second byte below A0 would be overlong; after ED one above 9F would encode a
        // surrogate. ED A0 80 (U+D800) thus gives 0.
        const std::uint8_t lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
        const std::uint8_t b1 = byte(at + 1);
        return b1 >= lo && b1 <= hi && cont(at + 2) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        // The same idea for four bytes: F0 needs at least 90 to reach U+10000, and F4 at most 8F
        // to stay within U+10FFFF.
        const std::uint8_t lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
        const std::uint8_t b1 = byte(at + 1);
        return b1 >= lo && b1 <= hi && cont(at + 2) && cont(at + 3) ? 4 : 0;
    }
    return 0;
}

// True when none of the eight bytes needs a look of its own: none is a control character, a
// quote, a backslash or part of a multi-byte character.
bool plain8(const char* p) {
    constexpr std::uint64_t ONES = 0x0101010101010101ull, HIGH = 0x8080808080808080ull;
    std::uint64_t w;
    // memcpy allows any alignment. Byte order does not matter, as the result only tells whether
    // some byte was flagged.
    std::memcpy(&w, p, 8);
    // XOR turns a matching byte into 0, and subtracting 1 then sets its high bit. The term with
    // 0x20 does the same for control characters: 0x0A - 0x20 wraps to 0xEA and is flagged, while
    // 'A' gives 0x21 and is not.
    const std::uint64_t quote = w ^ (ONES * '"'), backslash = w ^ (ONES * '\\');
    const std::uint64_t flagged = w | ((w - ONES * 0x20) & ~w) | ((quote - ONES) & ~quote) |
                                  ((backslash - ONES) & ~backslash);
    return (flagged & HIGH) == 0;
}

// Bytes the text will take, near enough to reserve once.
std::size_t estimate(const Json& value) {
    // Escapes are not counted, and each number, boolean or null counts as 24: {"a":1} reserves 2 +
    // 1 + 4 + 24 = 31 bytes for 7.
    switch (value.type()) {
    case Json::value_t::object: {
        std::size_t n = 2;
        for (const auto& [key, item] : value.items()) n += key.size() + 4 + estimate(item);
        return n;
    }
    case Json::value_t::array: {
        std::size_t n = 2;
        for (const auto& item : value) n += 1 + estimate(item);
        return n;
    }
    case Json::value_t::string:
        return value.get_ref<const Json::string_t&>().size() + 2;
    default:
        return 24;
    }
}

// Appends the string quoted; false when it is not valid UTF-8.
bool put_string(std::string& out, std::string_view s) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.push_back('"');
    // Bytes from run up to i are accepted but not yet appended. They are copied in one go when a
    // special byte or the end is reached.
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        if (i + 8 <= s.size() && plain8(s.data() + i)) {
            i += 8;
            continue;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        out.append(s.data() + run, i - run);
        if (c >= 0x80) {
            const std::size_t n = sequence_length(s, i);
            // Leaves out half written, so the caller has to discard it.
            if (n == 0) return false;
            out.append(s.data() + i, n);
            i += n;
        } else {
            out.push_back('\\');
            switch (c) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '\b':
                out.push_back('b');
                break;
            case '\f':
                out.push_back('f');
                break;
            case '\n':
                out.push_back('n');
                break;
            case '\r':
                out.push_back('r');
                break;
            case '\t':
                out.push_back('t');
                break;
            default:
                out.append("u00");
                out.push_back(HEX[c >> 4]);
                out.push_back(HEX[c & 15]);
            }
            ++i;
        }
        run = i;
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
    return true;
}

// A false from any depth ends the whole walk at once, whether a key or a value held the bad
// string.
bool put(std::string& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!first) out.push_back(',');
            first = false;
            if (!put_string(out, key)) return false;
            out.push_back(':');
            if (!put(out, item)) return false;
        }
        out.push_back('}');
        return true;
    }
    case Json::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& item : value) {
            if (!first) out.push_back(',');
            first = false;
            if (!put(out, item)) return false;
        }
        out.push_back(']');
        return true;
    }
    case Json::value_t::string:
        return put_string(out, value.get_ref<const Json::string_t&>());
    default:
        // Numbers, booleans, null and binary are short: the library writes them itself.
        out += value.dump();
        return true;
    }
}

} // namespace

std::expected<std::string, std::string> compact(const nlohmann::json& value) {
    std::string out;
    out.reserve(estimate(value));
    if (put(out, value)) return out;
    // Only the library's own writer words the failure as callers know it.
    try {
        // The library's default handling throws on invalid UTF-8, which is what made put fail.
        return value.dump();
    } catch (const Json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::string compact_replacing(const nlohmann::json& value) {
    std::string out;
    out.reserve(estimate(value));
    if (put(out, value)) return out;
    // An indent of -1 keeps the text on one line, and the replace handler writes U+FFFD for bad
    // bytes instead of throwing.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace quovix::json_text
