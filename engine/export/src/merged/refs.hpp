// The merge's reference walk over record text, on the shared STEP text primitives.
#pragma once

#include <string_view>

#include "step_text.hpp"

namespace tessik::exporter::merged::refs {

using Span = step_text::RefSpan;

// Calls `f(span)` for every "#digits" outside strings and comments, in text order.
template <class F>
void each(std::string_view text, F&& f) {
    for (const auto& span : step_text::ref_spans(text)) f(span);
}

} // namespace tessik::exporter::merged::refs
