/*
 * Reads and writes the text forms the command line depends on: JSON, UTF-8, base64, decimal
 * numbers and trimmed lines. JSON is parsed once for its value, and a failed text is parsed again
 * to obtain a message, which is then rearranged to leave out the quoted input. Base64 encoding and
 * decoding share one alphabet, and the lossy UTF-8 conversion is built on the strict check. The
 * functions keep no state between calls and report bad input through their return values.
 */
#include "text.hpp"

#include <array>
#include <charconv>

namespace cli {
namespace {

// Remembers the first fault of a parse; the document itself is built by a second, DOM parse.
struct FaultCatcher : nlohmann::json_sax<Json> {
    std::string message;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // Returning false stops the parse, so message keeps the first fault. The other callbacks
    // return true merely to let the parse go on.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        message = ex.what();
        return false;
    }
};

// The library's text is "[json.exception.parse_error.101] parse error at line 1, column 5:
// syntax error while parsing value - invalid literal; last read: '…'; expected …". The part
// quoting the input is dropped and the position moves to the end.
std::string fault_text(const std::string& raw) {
    std::string where;
    std::string what = raw;
    if (auto at = raw.find(" at line "); at != std::string::npos) {
        auto colon = raw.find(": ", at);
        if (colon != std::string::npos) {
            where = raw.substr(at + 1, colon - at - 1);
            what = raw.substr(colon + 2);
        }
    } else if (auto colon = raw.find("] "); colon != std::string::npos) {
        what = raw.substr(colon + 2);
    }
    // The list of expected tokens, when it follows the quote, is kept; otherwise everything from
    // the quote on is cut.
    if (auto quoted = what.find("; last read: "); quoted != std::string::npos) {
        auto expected = what.rfind("; expected ");
        what = expected != std::string::npos && expected > quoted
                   ? what.substr(0, quoted) + what.substr(expected)
                   : what.substr(0, quoted);
    }
    return where.empty() ? what : what + " " + where;
}

// A character's position is its 6-bit value, for encoding directly and for decoding through a
// reversed table.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text) {
    // With exceptions off, bad text gives a discarded value. That carries no reason, hence the
    // second parse below, which costs nothing for good input.
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (!value.is_discarded()) return value;
    FaultCatcher catcher;
    // The final true makes text after the value a fault, as in the first parse, so {"a":1} x fails
    // in both.
    Json::sax_parse(text.begin(), text.end(), &catcher, nlohmann::detail::input_format_t::json, true);
    return std::unexpected(catcher.message.empty() ? std::string("syntax error")
                                                   : fault_text(catcher.message));
}

// Invalid UTF-8 inside a string is written as U+FFFD; the library's default would throw. No line
// breaks are added, which the line-based MCP output relies on.
std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Decodes each character to its code point, because the byte patterns alone would let through some
// forms that are not allowed. Empty input passes.
bool is_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        // n counts the bytes that must follow and cp starts with the lead byte's own bits. C0 and
        // C1 could begin nothing but overlong two-byte forms, so they are refused here and the
        // later check covers three and four bytes.
        if (c >= 0xC2 && c <= 0xDF) { n = 1; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { n = 2; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { n = 3; cp = c & 0x07; }
        else return false;
        // i + n is the index of the last byte needed: "\xE2\x80" has n = 2 and size 2, so it is
        // cut short.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            // Each following byte adds six bits: E2 80 94 goes 0x2, 0x80, 0x2014.
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        // The longest well-formed sequence starting here, else one replaced byte.
        std::size_t take = 0;
        // The first length that passes is one whole character, since a multi-byte character cut
        // short fails the check.
        for (std::size_t n = 1; n <= 4 && i + n <= s.size(); ++n)
            if (is_utf8(s.substr(i, n))) { take = n; break; }
        if (take) {
            out.append(s.substr(i, take));
            i += take;
        } else {
            // The replacement takes three bytes, so the result can outgrow the reserved size.
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::unexpected("invalid base64: length is not a multiple of 4");
    std::array<int, 256> value;
    value.fill(-1);
    for (std::size_t k = 0; k < kAlphabet.size(); ++k) value[static_cast<unsigned char>(kAlphabet[k])] = int(k);
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        // Padding is accepted in the last group alone, and there in its third and fourth places.
        // "T===" therefore fails at offset 1 as an unexpected character.
        const bool last = i + 4 == text.size();
        int v[4];
        std::size_t pads = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=' && last && k >= 2) { v[k] = 0; ++pads; continue; }
            if (pads) return std::unexpected("invalid base64: data after padding");
            v[k] = value[static_cast<unsigned char>(c)];
            if (v[k] < 0) return std::unexpected("invalid base64: unexpected character at offset " + std::to_string(i + k));
        }
        if (pads == 1 && text[i + 3] != '=') return std::unexpected("invalid base64: data after padding");
        // Four 6-bit values make 24 bits. "TWE=" gives 19, 22, 4, 0, so 0x4D6100, and its one pad
        // leaves the two bytes "Ma". "TR==" gives 0x4D1000, whose low 16 bits are not zero, so it
        // is refused.
        std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
        // The bits that padding leaves unused must be zero, or two texts would decode alike.
        if ((pads == 1 && (n & 0xFF)) || (pads == 2 && (n & 0xFFFF)))
            return std::unexpected("invalid base64: trailing bits are not zero");
        out.push_back(std::uint8_t(n >> 16));
        if (pads < 2) out.push_back(std::uint8_t(n >> 8));
        if (pads < 1) out.push_back(std::uint8_t(n));
    }
    return out;
}

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        // Bytes past the end count as zero, which leaves the unused bits zero as base64_decode
        // demands.
        std::uint32_t n = std::uint32_t(data[i]) << 16;
        if (i + 1 < size) n |= std::uint32_t(data[i + 1]) << 8;
        if (i + 2 < size) n |= data[i + 2];
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=');
        out.push_back(i + 2 < size ? kAlphabet[n & 63] : '=');
    }
    return out;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // Checked before conversion so that a sign, a space or a second "+" is refused.
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Catches overflow: 18446744073709551616, one above the largest value, gives none.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// The result is a view into the caller's text, so it must not outlive that text. Text of white
// space alone gives an empty view.
std::string_view trim(std::string_view t) {
    constexpr std::string_view ws = " \t\r\n\f\v";
    auto b = t.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = t.find_last_not_of(ws);
    return t.substr(b, e - b + 1);
}

}  // namespace cli
