// The IfcExtrudedAreaSolid an item stands for, through IfcMappedItem indirections and, when
// asked, the first operands of boolean results, with the mapped-item transforms met on the way;
// and the stop-checked run of a probe over an item. Read-only over the model: anything that
// cannot be followed yields no solid, and only a stop of the current work is an error.
#pragma once

#include <optional>
#include <utility>

#include "resource/observe.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/placement/placement.hpp"

namespace tessik::geometry::representation::unwrap {

// The solid and the accumulated transform (none when no transform was given or met).
using Unwrapped = std::pair<core::DecodedEntity, std::optional<placement::Matrix>>;

// Follows `item` down to an IfcExtrudedAreaSolid. `unwrap_booleans` follows IfcBooleanResult
// and IfcBooleanClippingResult into their FirstOperand; `single_item` follows a mapped
// representation only when it holds exactly one item (otherwise its first item). A cycle of
// wrappers gives none. `Error::Stopped` when the work is stopped before or during the walk.
Result<std::optional<Unwrapped>> unwrap_solid(const core::DecodedEntity& item,
                                              std::optional<placement::Matrix> transform,
                                              bool unwrap_booleans, bool single_item,
                                              core::EntityDecoder& decoder);

// A stop in force, as the error to return; none otherwise.
std::optional<Error> stop_in_force();
// The result as it came, unless it is a stop (recorded with the account) or a stop has been
// recorded meanwhile: then the stop in force.
template <class T>
Result<T> observed(Result<T> result) {
    return resource::observe(std::move(result));
}

// Runs `probe` (returning Result<std::optional<X>>) between two stop checks: its value, none
// for any failure that is not a stop, or `Error::Stopped`.
template <class Probe>
auto checked_probe(Probe&& probe) -> decltype(std::forward<Probe>(probe)()) {
    using R = decltype(std::forward<Probe>(probe)());
    if (auto stop = stop_in_force()) return R(std::unexpected(std::move(*stop)));
    R result = observed(std::forward<Probe>(probe)());
    if (auto stop = stop_in_force()) return R(std::unexpected(std::move(*stop)));
    if (!result && !result.error().is_stop()) return R(typename R::value_type{});
    return result;
}

} // namespace tessik::geometry::representation::unwrap
