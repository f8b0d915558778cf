// The adapter from a curve-library result to a placement result: a stop in force or carried by
// the failure stays a stop, a decoder error stays a decoder error, and every other geometry
// failure means only that the curve could not be sampled.
#pragma once

#include "tessik/geometry/error.hpp"
#include "tessik/geometry/placement/placement.hpp"
#include "tessik/geometry/resource/resource.hpp"

#include <optional>

namespace tessik::geometry::placement {

template <class T>
PlacementResult<std::optional<T>> sampled(Result<T> input) {
    if (auto stop = resource::check_current())
        return std::unexpected(PlacementError(PlacementError::Stopped{std::move(*stop)}));
    if (input) return std::optional<T>{std::move(*input)};
    if (const auto* stop = input.error().template get_if<Error::Stopped>())
        return std::unexpected(PlacementError(PlacementError::Stopped{stop->stop}));
    if (const auto* core = input.error().template get_if<Error::Core>())
        return std::unexpected(PlacementError(PlacementError::Core{core->error}));
    return std::optional<T>{};
}

// A result that may itself be absent (a parsed alignment) flattens into one option.
template <class T>
PlacementResult<std::optional<T>> sampled(Result<std::optional<T>> input) {
    auto outer = sampled<std::optional<T>>(std::move(input));
    if (!outer) return std::unexpected(std::move(outer.error()));
    if (!*outer) return std::optional<T>{};
    return std::move(**outer);
}

} // namespace tessik::geometry::placement
