/*
 * Turns outside text into text fit for a script, and checks or repairs UTF-8. Except for
 * script_safe_json, the functions walk from the front by sequence_length, whose 0 means that no
 * well-formed sequence starts here. A repair then steps over a single byte, so a run of bad bytes
 * gives one replacement for each. script_safe_json only looks for two byte patterns and copies the
 * rest as it stands.
 */
#include "base/script_text/script_text.hpp"

#include "base/utf8/utf8.hpp"

namespace quovix::script_text {
namespace {

using utf8::sequence_length;

constexpr std::string_view LS = "\xE2\x80\xA8"; // U+2028
constexpr std::string_view PS = "\xE2\x80\xA9"; // U+2029

} // namespace

bool valid_utf8(std::string_view text) {
    while (!text.empty()) {
        std::size_t n = sequence_length(text);
        if (n == 0) return false;
        text.remove_prefix(n);
    }
    return true;
}

std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t n = sequence_length(text);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
            continue;
        }
        out += text.substr(0, n);
        text.remove_prefix(n);
    }
    return out;
}

std::string json_string(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    while (!text.empty()) {
        std::size_t n = sequence_length(text);
        if (n == 0) {
            out += "\\ufffd";
            text.remove_prefix(1);
            continue;
        }
        std::string_view seq = text.substr(0, n);
        text.remove_prefix(n);
        // JSON allows both separators raw, so they must be caught before the branch below copies
        // multi-byte sequences unchanged.
        if (n == 3 && (seq == LS || seq == PS)) {
            out += seq == LS ? "\\u2028" : "\\u2029";
            continue;
        }
        if (n > 1) {
            out += seq;
            continue;
        }
        char c = seq[0];
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                out += "\\u00";
                out.push_back(HEX[(c >> 4) & 0xF]);
                out.push_back(HEX[c & 0xF]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
    return out;
}

std::string script_safe_json(std::string_view json_text) {
    std::string out;
    out.reserve(json_text.size());
    for (std::size_t i = 0; i < json_text.size();) {
        std::string_view rest = json_text.substr(i);
        // 0xE2 cannot be a continuation byte, so in well-formed text a match starts on a sequence
        // boundary. Both separators are three bytes long, hence the step of 3.
        if (rest.starts_with(LS) || rest.starts_with(PS)) {
            out += rest.starts_with(LS) ? "\\u2028" : "\\u2029";
            i += 3;
        } else {
            out.push_back(json_text[i++]);
        }
    }
    return out;
}

} // namespace quovix::script_text
