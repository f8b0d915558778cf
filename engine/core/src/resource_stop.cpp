/*
 * Renders resource refusals and program stops as text. A stop that carries a refused failure
 * prints that failure's debug form, which gets its dimension and reason words from the two switch
 * helpers; a stop without one reads as cancelled.
 */
#include "tessik/core/resource_stop.hpp"

#include <fmt/format.h>

namespace tessik::core::resource_stop {

std::string_view dimension_name(Dimension dimension) {
    switch (dimension) {
    case Dimension::Work:
        return "Work";
    case Dimension::CopyBytes:
        return "CopyBytes";
    case Dimension::OutputBytes:
        return "OutputBytes";
    case Dimension::Occurrences:
        return "Occurrences";
    case Dimension::LiveBytes:
        return "LiveBytes";
    case Dimension::Representation:
        return "Representation";
    case Dimension::Coverage:
        return "Coverage";
    case Dimension::Time:
        return "Time";
    }
    // Reached when the value matches no case above, so the caller still gets a printable name.
    return "Work";
}

std::string_view refusal_reason_name(RefusalReason reason) {
    switch (reason) {
    case RefusalReason::Limit:
        return "Limit";
    case RefusalReason::Overflow:
        return "Overflow";
    case RefusalReason::Allocation:
        return "Allocation";
    case RefusalReason::UnsupportedCoverage:
        return "UnsupportedCoverage";
    }
    return "Limit";
}

std::string ResourceFailure::debug() const {
    // Doubled braces are format escapes, so the text reads like "ResourceFailure { dimension:
    // Time, requested: 5, remaining: 3, reason: Limit }".
    return fmt::format(
        "ResourceFailure {{ dimension: {}, requested: {}, remaining: {}, reason: {} }}",
        dimension_name(dimension), requested, remaining, refusal_reason_name(reason));
}

std::string ProgramStop::message() const {
    if (const ResourceFailure* f = refused_failure())
        return "resource admission refused: " + f->debug();
    return "execution cancelled";
}

} // namespace tessik::core::resource_stop
