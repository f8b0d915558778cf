// Text operations on STEP record lines shared by every writer: escaping and quoting strings,
// finding references, renumbering, reading and editing top-level attribute slots. All are pure
// and never fail; an operation without an answer returns nothing and the caller keeps the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessik::exporter::step_text {

// `bytes` as UTF-8, each byte that does not begin a valid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// True when `bytes` is valid UTF-8 (nothing to replace).
bool is_valid_utf8(std::string_view bytes);
// The same, appended to `out`.
void append_utf8_lossy(std::string& out, std::string_view bytes);

// The text escaped for use between the quotes of a STEP string: "'" and "\" doubled, every
// character outside U+0020..U+007E as its own "\X2\....\X0\" or "\X4\........\X0\" directive.
std::string escape(std::string_view text);
// The escaped text between single quotes.
std::string quoted(std::string_view text);

struct RefSpan {
    std::optional<std::uint32_t> id; // absent when the digits do not fit in 32 bits
    std::size_t start = 0;           // the "#"
    std::size_t end = 0;             // just past the last digit
    bool operator==(const RefSpan&) const = default;
};

// Lazy walk over the "#digits" outside strings and comments, in text order. Strings and
// comments are delimited by the same lexer as the value checks of the core reader, so a text
// that those checks accept is cut the same way here.
class RefSpans {
public:
    explicit RefSpans(std::string_view text) : text_(text) {}
    std::optional<RefSpan> next();

    // Range-for support.
    struct Sentinel {};
    class Iterator {
    public:
        explicit Iterator(RefSpans* owner) : owner_(owner) { advance(); }
        const RefSpan& operator*() const { return *current_; }
        Iterator& operator++() {
            advance();
            return *this;
        }
        bool operator==(Sentinel) const { return !current_; }

    private:
        void advance() { current_ = owner_->next(); }
        RefSpans* owner_;
        std::optional<RefSpan> current_;
    };
    Iterator begin() { return Iterator(this); }
    Sentinel end() { return {}; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    bool done_ = false;
};

inline RefSpans ref_spans(std::string_view text) {
    return RefSpans(text);
}

// "#" + new id + the line from its "=" on, trailing white space removed; the line unchanged
// when it has no record head.
std::string renumber(std::string_view line, std::uint32_t new_id);
// One top-level attribute slot, untrimmed; nothing when the line does not frame or split or
// the index is past the last slot.
std::optional<std::string> attribute_of(std::string_view line, std::size_t slot);
// Every plain reference to `old_id` outside strings and comments replaced; nothing when there
// is none.
std::optional<std::string> substitute_ref_in_attr(std::string_view attr, std::uint32_t old_id,
                                                  std::uint32_t new_id);

// Attribute index -> new slot text, for one record.
using EditMap = std::map<std::size_t, std::string>;

// Both absent: nothing; one: that one; both: A with B's entries put over it.
std::optional<EditMap> merge_edits(const EditMap* a, const EditMap* b);
// The line with the slots replaced. A line that does not frame or split is returned unchanged
// and counts one failure; edits past the last slot are dropped and count one failure per line.
std::string apply_attr_mutations_counted(std::string_view line, const EditMap& edits,
                                         std::uint64_t& failures);

// `text` is `upper` once its ASCII letters are upper-cased (type keywords are written in any case).
bool equals_upper_ascii(std::string_view text, std::string_view upper);
// `text` without the blanks (space, tab to carriage return) at either end.
std::string_view trim_blanks(std::string_view text);

} // namespace tessik::exporter::step_text
