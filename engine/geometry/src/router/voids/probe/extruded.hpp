// Host and opening probes: what the opening program reads from the model without meshing
// anything. The extruded-solid probes give no answer for anything they cannot read; only the
// opening probe source reports errors.
#pragma once

#include <optional>
#include <vector>

#include "router/voids/probe.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"

namespace tessik::geometry::router {
class GeometryRouter;
}

namespace tessik::geometry::router::voids::probe {

// One item as an extrusion along its solid's local Z axis, in file length units; `placement` is
// the element's placement in the router's frame.
std::optional<ExtrudedSolidInfo> extruded_solid_from_item(const GeometryRouter& router,
                                                          const core::DecodedEntity& item,
                                                          const placement::Matrix& placement,
                                                          core::EntityDecoder& decoder);
// The host's single body item as an extrusion.
std::optional<ExtrudedSolidInfo> host_extruded_solid(GeometryRouter& router,
                                                     const core::DecodedEntity& host,
                                                     core::EntityDecoder& decoder);
// Every body item of the opening as an extrusion, in item order; none when one is not.
std::optional<std::vector<ExtrudedSolidInfo>>
opening_extruded_solids(GeometryRouter& router, const core::DecodedEntity& opening,
                        core::EntityDecoder& decoder);
// The items of every meshed representation and the element's placement with its translation in
// metres. Errors: a missing representation attribute or Representations list, other shape
// errors as converted, and a stop of the execution.
Result<OpeningProbeSource> opening_probe_source(GeometryRouter& router,
                                                const core::DecodedEntity& element,
                                                core::EntityDecoder& decoder);

} // namespace tessik::geometry::router::voids::probe
