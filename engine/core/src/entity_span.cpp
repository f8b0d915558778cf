/*
 * Formats the three column lengths of a mismatch on one line; doubled braces print as single ones.
 */
#include "tessik/core/entity_span.hpp"

#include <fmt/format.h>

namespace tessik::core {

std::string ColumnLengthMismatch::debug() const {
    return fmt::format("ColumnLengthMismatch {{ ids: {}, starts: {}, lengths: {} }}", ids, starts,
                       lengths);
}

} // namespace tessik::core
