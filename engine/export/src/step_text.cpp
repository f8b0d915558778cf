/*
 * Does the text work on record lines: checking and repairing UTF-8, escaping strings, finding
 * references, and changing ids, references or attribute slots. The UTF-8 and escaping functions
 * share one decoder, so they agree on which bytes are invalid. The line editors take their offsets
 * from the record frame and their slots from the core parser, then build a new string and leave
 * the input alone. A line they cannot frame comes back as a copy or as nothing, depending on the
 * function.
 */
#include "step_text.hpp"

#include <charconv>
#include <cstring>

#include "step_record_frame.hpp"
#include "tessik/core/parser/lexical.hpp"
#include "tessik/core/parser/slots.hpp"

namespace tessik::exporter::step_text {

namespace {

// The next scalar value of UTF-8 text at `i`, moving `i` past it; a byte that does not begin a
// valid sequence stands for U+FFFD.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    // Needs `i` inside the text, and moves it by at least one byte, so loops over it end.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0, min = 0;
    // The lead byte gives the length and the smallest value allowed for it. C0, C1 and bytes above
    // F4 cannot start valid UTF-8 and leave `len` at 0.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    }
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so the bytes after it are looked at again and a valid
            // character among them is not lost.
            ++i;
            return 0xFFFD;
        }
        // Each following byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses values written with too many bytes, such as E0 80 80, as well as surrogates and
    // anything past the last code point.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

void append_hex(std::string& out, std::uint32_t value, int digits) {
    constexpr char HEX[] = "0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += HEX[(value >> shift) & 0xF];
}

// Removes at most one white-space character from the end per call by lowering `cut`, so callers
// loop until it returns false.
bool is_unicode_space_at_end(std::string_view s, std::size_t& cut) {
    // Trailing white space as Unicode defines it: ASCII 9-13 and 32, and the multi-byte ones.
    static constexpr std::string_view WIDE[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
        "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
        "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    if (cut == 0) return false;
    const auto c = static_cast<unsigned char>(s[cut - 1]);
    if (c == ' ' || (c >= 9 && c <= 13)) {
        --cut;
        return true;
    }
    for (std::string_view w : WIDE)
        if (s.substr(0, cut).ends_with(w)) {
            cut -= w.size();
            return true;
        }
    return false;
}

} // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        // Eight ASCII bytes at a time: the usual record has no other.
        if (i + 8 <= n) {
            std::uint64_t word;
            // Copying avoids an unaligned read. The mask tests the top bit of each byte, so byte
            // order does not matter.
            std::memcpy(&word, bytes.data() + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t at = i;
        // A genuine U+FFFD in the text decodes to the same value as an error. Only the genuine one
        // takes three bytes, EF BF BD, since an error advances by one.
        if (next_scalar(bytes, i) == 0xFFFD &&
            !(i - at == 3 && bytes.substr(at, 3) == "\xEF\xBF\xBD"))
            return false;
    }
    return true;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
    std::size_t i = 0;
    // Most records are ASCII: copy them whole.
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    if (i == bytes.size()) {
        out.append(bytes);
        return;
    }
    out.append(bytes.substr(0, i));
    while (i < bytes.size()) {
        const std::size_t at = i;
        const char32_t c = next_scalar(bytes, i);
        if (c == 0xFFFD && !(i - at == 3 && bytes.substr(at, 3) == "\xEF\xBF\xBD"))
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.substr(at, i - at));
    }
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_utf8_lossy(out, bytes);
    return out;
}

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = next_scalar(text, i);
        if (c == U'\'') {
            out += "''";
        } else if (c == U'\\') {
            out += "\\\\";
        } else if (c < 0x20 || c > 0x7E) {
            // One directive per character: readers that decode runs differently still agree.
            if (c <= 0xFFFF) {
                out += "\\X2\\";
                append_hex(out, c, 4);
            } else {
                out += "\\X4\\";
                append_hex(out, c, 8);
            }
            out += "\\X0\\";
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string quoted(std::string_view text) {
    std::string out = "'";
    out += escape(text);
    out += '\'';
    return out;
}

// Yields references one by one, stepping over strings and comments so that a "#5" inside quotes is
// not taken for one. A string or comment that does not close ends the scan for good through
// `done_`.
std::optional<RefSpan> RefSpans::next() {
    const std::string_view t = text_;
    while (!done_ && pos_ < t.size()) {
        const char c = t[pos_];
        if (c == '#') {
            if (pos_ + 1 >= t.size()) break;
            const std::size_t start = pos_;
            std::size_t i = pos_ + 1;
            std::uint64_t value = 0;
            bool fits = true;
            while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
                // Accumulation stops once the number passes 32 bits, so `value` cannot overflow.
                // The digits are still consumed, and the span for "#4294967296" is returned
                // without its id being set.
                if (fits) {
                    value = value * 10 + static_cast<unsigned>(t[i] - '0');
                    if (value > 0xFFFFFFFFull) fits = false;
                }
                ++i;
            }
            if (i == start + 1) {
                ++pos_;
                continue;
            }
            pos_ = i;
            RefSpan span;
            if (fits) span.id = static_cast<std::uint32_t>(value);
            span.start = start;
            span.end = i;
            return span;
        }
        if (c == '\'') {
            // The same string end the value checks use, so both cut a text alike.
            auto close = core::parser::lexical::find_string_end(t, pos_);
            if (!close) break;
            pos_ = *close + 1;
            continue;
        }
        if (c == '/' && pos_ + 1 < t.size() && t[pos_ + 1] == '*') {
            auto end = core::parser::lexical::skip_step_comment(t, pos_);
            if (!end) break;
            pos_ = *end;
            continue;
        }
        ++pos_;
    }
    done_ = true;
    return std::nullopt;
}

// Keeps the text from "=" on and drops what stood before it, plus white space at the end. With id
// 7, "#12 = A();" followed by a newline becomes "#7= A();". A line without a head is returned
// unchanged.
std::string renumber(std::string_view line, std::uint32_t new_id) {
    auto head = step_record_frame::record_head(line);
    if (!head) return std::string(line);
    std::size_t cut = line.size();
    while (cut > head->eq_at && is_unicode_space_at_end(line, cut)) {
    }
    std::string out = "#";
    out += std::to_string(new_id);
    out.append(line.substr(head->eq_at, cut - head->eq_at));
    return out;
}

std::optional<std::string> attribute_of(std::string_view line, std::size_t slot) {
    auto frame = step_record_frame::record_frame(line);
    if (!frame) return std::nullopt;
    auto slots = core::parser::slots::split_step_slots(frame->args(line));
    if (!slots || slot >= slots->size()) return std::nullopt;
    return std::string((*slots)[slot]);
}

std::optional<std::string> substitute_ref_in_attr(std::string_view attr, std::uint32_t old_id,
                                                  std::uint32_t new_id) {
    const std::string replacement = "#" + std::to_string(new_id);
    std::string out;
    std::size_t copied = 0;
    bool any = false;
    for (const RefSpan& span : ref_spans(attr)) {
        // Compares whole numbers, so replacing 1 by 9 turns "(#1,#12,#1)" into "(#9,#12,#9)".
        if (span.id != old_id) continue;
        out.append(attr.substr(copied, span.start - copied));
        out += replacement;
        copied = span.end;
        any = true;
    }
    // Nothing returned means that no reference matched, which lets a caller tell this from a real
    // change.
    if (!any) return std::nullopt;
    out.append(attr.substr(copied));
    return out;
}

std::optional<EditMap> merge_edits(const EditMap* a, const EditMap* b) {
    if (!a && !b) return std::nullopt;
    if (!a) return *b;
    if (!b) return *a;
    EditMap merged = *a;
    // Where both maps edit the same slot, the value from `b` wins.
    for (const auto& [index, value] : *b) merged[index] = value;
    return merged;
}

// Slots count from 0 and values are spliced in raw. For "#1=A(1,2);" the edits 1 to "$" and 5 to
// "X" give "#1=A(1,$);" and add one failure. Several edits past the last slot still add only one,
// and a line that cannot be split is returned unchanged with one failure.
std::string apply_attr_mutations_counted(std::string_view line, const EditMap& edits,
                                         std::uint64_t& failures) {
    auto frame = step_record_frame::record_frame(line);
    if (!frame) {
        ++failures;
        return std::string(line);
    }
    auto slots = core::parser::slots::split_step_slots(frame->args(line));
    if (!slots) {
        ++failures;
        return std::string(line);
    }
    std::vector<std::string_view> parts(slots->begin(), slots->end());
    bool beyond = false;
    for (const auto& [index, value] : edits) {
        if (index < parts.size())
            parts[index] = value;
        else
            beyond = true;
    }
    if (beyond) ++failures;
    std::string args;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) args += ',';
        args.append(parts[k]);
    }
    return frame->with_args(line, args);
}

// Only `text` is folded, so `upper` has to be in capitals already or its letters will not match.
bool equals_upper_ascii(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

// The result is a view into the caller's text and lasts only as long as that text does.
std::string_view trim_blanks(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

} // namespace tessik::exporter::step_text
