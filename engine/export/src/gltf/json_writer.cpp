/*
 * Appends JSON text to a byte vector that the caller owns. JsonWriter tracks a single flag,
 * whether the next item needs a comma, and hands numbers and strings to the free append functions.
 * It does not check nesting or that a key is followed by a value, so callers must make balanced,
 * well-ordered calls.
 */
#include "gltf/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace tessik::exporter::gltf {

namespace {

void append(std::vector<std::uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

// Lays out the shortest digits that std::to_chars finds in scientific form.
template <typename F>
void append_float(std::vector<std::uint8_t>& out, F value) {
    if (!std::isfinite(value)) {
        append(out, "null");
        return;
    }
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string text;
    if (sci.front() == '-') {
        text.push_back('-');
        sci.remove_prefix(1);
    }
    // Digits and exponent are pulled apart so the layout can be chosen freely: 1234.5 arrives as
    // "1.2345e+03" and becomes digits "12345" with exponent 3, so point is 4.
    const std::size_t e_at = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_at))
        if (c != '.') digits.push_back(c);
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_at + 1);
    // std::from_chars accepts a minus sign but no plus; with the plus left in, parsing would fail
    // and exponent would stay 0.
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    const int point = exponent + 1; // digits before the decimal point
    const int n = static_cast<int>(digits.size());
    if (point > 0 && point <= 16) {
        // 1200 has digits "12" and point 4, so two zeros are added and the text is "1200.0".
        if (n <= point) {
            text += digits;
            text.append(static_cast<std::size_t>(point - n), '0');
            text += ".0";
        } else {
            text.append(digits, 0, static_cast<std::size_t>(point));
            text.push_back('.');
            text.append(digits, static_cast<std::size_t>(point));
        }
    } else if (point <= 0 && point > -5) {
        // 0.00123 has digits "123" and exponent -3, so point is -2 and two zeros go before the
        // digits.
        text += "0.";
        text.append(static_cast<std::size_t>(-point), '0');
        text += digits;
    } else {
        // std::to_string writes neither a plus nor padding zeros, so "1.5e-07" becomes "1.5e-7",
        // and a single digit gets no decimal point: "1e20".
        text.push_back(digits[0]);
        if (n > 1) {
            text.push_back('.');
            text.append(digits, 1);
        }
        text.push_back('e');
        text += std::to_string(exponent);
    }
    append(out, text);
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t utf8_length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0)
        len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
        len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
        len = 4, cp = c & 0x07;
    else
        return 0;
    // A sequence cut off by the end of the text is invalid; this test also keeps the loop below
    // from reading past the end.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Smallest code point that needs each length, indexed by len. It rejects overlong forms: C0 80
    // decodes to 0, below the 0x80 that two bytes require.
    static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // Surrogates are refused too, as UTF-8 may not encode them: ED A0 80 decodes to 0xD800.
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

} // namespace

void append_f64(std::vector<std::uint8_t>& out, double value) {
    append_float(out, value);
}
void append_f32(std::vector<std::uint8_t>& out, float value) {
    append_float(out, value);
}

void append_json_string(std::vector<std::uint8_t>& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"':
            append(out, "\\\"");
            break;
        case '\\':
            append(out, "\\\\");
            break;
        case '\n':
            append(out, "\\n");
            break;
        case '\r':
            append(out, "\\r");
            break;
        case '\t':
            append(out, "\\t");
            break;
        case '\b':
            append(out, "\\b");
            break;
        case '\f':
            append(out, "\\f");
            break;
        default:
            if (c < 0x20) {
                const char esc[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                append(out, std::string_view(esc, sizeof esc));
            } else if (const std::size_t len = utf8_length(text, i); len == 0) {
                // Only the one bad byte is consumed, and the next is judged afresh. E2 82 followed
                // by "A" therefore gives two replacement characters and then "A".
                append(out, "\xEF\xBF\xBD");
            } else {
                append(out, text.substr(i, len));
                // The whole sequence is already copied, so continue skips the single-byte step
                // after the switch.
                i += len;
                continue;
            }
        }
        ++i;
    }
    out.push_back('"');
}

// Runs before every key, value and opening bracket. The flag is set afterwards because whatever
// follows a finished item needs a comma.
void JsonWriter::separate() {
    if (need_comma_) out_.push_back(',');
    need_comma_ = true;
}

void JsonWriter::open(char c) {
    separate();
    out_.push_back(static_cast<std::uint8_t>(c));
    // The first item in a new container takes no comma.
    need_comma_ = false;
}

void JsonWriter::close(char c) {
    out_.push_back(static_cast<std::uint8_t>(c));
    // Set even for an empty container, because the container is itself a finished item of its
    // parent.
    need_comma_ = true;
}

void JsonWriter::key(std::string_view name) {
    separate();
    append_json_string(out_, name);
    out_.push_back(':');
    // Clears the flag that separate() has just set, so that the member's value follows the colon
    // directly.
    need_comma_ = false;
}

void JsonWriter::value_u64(std::uint64_t v) {
    separate();
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    append(out_, std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

void JsonWriter::value_bool(bool v) {
    separate();
    append(out_, v ? "true" : "false");
}

void JsonWriter::value_str(std::string_view v) {
    separate();
    append_json_string(out_, v);
}

void JsonWriter::value_f32(float v) {
    separate();
    append_f32(out_, v);
}

void JsonWriter::value_f64(double v) {
    separate();
    append_f64(out_, v);
}

} // namespace tessik::exporter::gltf
