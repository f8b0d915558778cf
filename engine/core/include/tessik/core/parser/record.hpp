// A zero-copy view of one DATA-section instance record ("#id=KEYWORD(...);") inside a byte
// buffer, with readers for single attributes straight from the bytes.
//
// Every reader answers a value or nothing: anything that is not exactly the reader's shape is
// declined, and the caller falls back to the token parser and the entity decoder. No reader
// allocates (except that `ref_list_at` appends to the caller's vector) or reads outside `bytes`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tessik::core::parser::record {

struct StepRecord {
    // The buffer the record lies in; borrowed, must outlive the view.
    std::string_view bytes;
    // Offset of the record's "#".
    std::size_t start = 0;
    // Offset of the "(" that opens the attribute list; start < args_open < bytes.size().
    std::size_t args_open = 0;
    // True when a comment was skipped between the "#" and `args_open`. When false and the head
    // is well formed, the keyword is the run of keyword bytes ending at the last non-blank byte
    // before `args_open`, so callers may test the type without `keyword_bytes`.
    bool head_has_comment = false;

    // `bytes` must begin with the record, after optional blanks and comments. Absent for a
    // complex instance ("#5=(A(1)B(2));") and for a head without "(".
    static std::optional<StepRecord> parse(std::string_view bytes);

    std::optional<std::uint32_t> id() const;
    // The keyword as written (case kept), inside `bytes`.
    std::optional<std::string_view> keyword_bytes() const;
    std::optional<std::string_view> keyword() const;

    // The n-th top-level attribute (0 = first) when it is exactly "#digits".
    std::optional<std::uint32_t> ref_at(std::size_t n) const;
    // The n-th attribute as a list of references. `out` is cleared first and holds the whole
    // list on true; on false it is left empty.
    bool ref_list_at(std::size_t n, std::vector<std::uint32_t>& out) const;
    // The coordinate tuple of the first attribute: two coordinates (z = 0) or three.
    std::optional<std::array<double, 3>> point_at() const;
    // A reference in the first attribute and, when the second is ".NAME.", that name without
    // the dots.
    std::optional<std::pair<std::uint32_t, std::optional<std::string_view>>> ref_and_enum() const;
};

// A reference read in place: its id and the offset just past its digits.
struct RefRead {
    std::uint32_t id;
    std::size_t end;
};

// "#" at `pos` of `b`, directly followed by digits that fit in 32 bits.
std::optional<RefRead> read_ref(std::string_view b, std::size_t pos);

// One list item (as `StepListItems` gives it) that is exactly "#digits" with a 32-bit id.
std::optional<std::uint32_t> parse_ref(std::string_view item);

} // namespace tessik::core::parser::record

namespace tessik::core::parser {
using record::StepRecord;
}
