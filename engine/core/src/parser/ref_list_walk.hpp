// The walk over a parenthesised list of references, shared by the readers that collect the ids
// and the ones that resolve each id as it is read.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "parser/step_skip.hpp"
#include "tessik/core/parser/record.hpp"

namespace tessik::core::parser::detail {

// The byte at the position reached by skipping from `pos`; none at the end or inside an open
// comment.
inline std::optional<std::size_t> skip_to_byte(std::string_view b, std::size_t pos) {
    auto at = skip_blanks_and_comments(b, pos);
    if (!at || *at >= b.size()) return std::nullopt;
    return at;
}

// Walks the parenthesised list of references starting (after blanks and comments) at `pos` of
// `text`, handing each id to `on_ref` as soon as it is read. False when the list is malformed
// or `on_ref` returns false; an empty list is walked.
template <class OnRef>
bool walk_ref_list(std::string_view text, std::size_t pos, OnRef&& on_ref) {
    auto at = skip_to_byte(text, pos);
    if (!at || text[*at] != '(') return false;
    at = skip_to_byte(text, *at + 1);
    if (!at) return false;
    if (text[*at] == ')') return true;
    for (;;) {
        auto ref = record::read_ref(text, *at);
        if (!ref || !on_ref(ref->id)) return false;
        at = skip_to_byte(text, ref->end);
        if (!at) return false;
        if (text[*at] == ')') return true;
        if (text[*at] != ',') return false;
        at = skip_to_byte(text, *at + 1);
        if (!at) return false;
    }
}

} // namespace tessik::core::parser::detail
