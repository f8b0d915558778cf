/*
 * Renders boolean operations and their failure reasons as diagnostic text.
 */
#include "tessik/geometry/router/diagnostics.hpp"

#include <fmt/format.h>

namespace tessik::geometry::router::diagnostics {

std::string_view bool_op_name(BoolOp op) {
    switch (op) {
    case BoolOp::DIFFERENCE:
        return "DIFFERENCE";
    case BoolOp::UNION:
        return "UNION";
    case BoolOp::INTERSECTION:
        return "INTERSECTION";
    case BoolOp::UNKNOWN:
        // A value outside the enumerators also ends up as UNKNOWN.
        break;
    }
    return "UNKNOWN";
}

std::string BoolFailureReason::debug() const {
    if (!carries_text(kind_)) return std::string(name());
    // Quotes within the text are not escaped.
    return fmt::format("{}(\"{}\")", name(), text_);
}

} // namespace tessik::geometry::router::diagnostics
