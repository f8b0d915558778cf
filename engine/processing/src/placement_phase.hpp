// The placement phase of a run: the template router for the file's length unit, the world
// placements of the first site and building, and the model frame (site placement, offset only,
// or none) whose relative-to-centre offset every mesh of the run is produced without. The sink
// learns the frame through `on_frame` before any mesh exists.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/router/router.hpp"
#include "tessik/processing/processor.hpp"

namespace tessik::processing {

using RecordByteSpan = std::pair<std::size_t, std::size_t>;

struct PlacementPhaseOutput {
    // Column order, translation in elements 12 to 14, metres.
    std::optional<std::vector<double>> site_placement;
    std::optional<std::vector<double>> building_placement;
    // The template router: unit scale, tessellation quality and offset of the run.
    geometry::GeometryRouter router;
    MeshFrame frame;
};

// Which frame a run takes, and its offset. Kind 0 when the site is placed off the origin, with
// the site's translation as the offset, unless the detection needs an offset that the site's
// translation leaves more than 1000 m away in some axis (a small site translation under a model
// hundreds of kilometres away would leave its f32 positions centimetres off): then, as without
// a placed site, kind 1 with the detected offset when it is non-zero, else kind 2. A detected
// offset beyond 2^42 m, where f64 itself loses the millimetre, is not used.
struct FrameChoice {
    MeshFrame frame;
    std::array<double, 3> offset{};
};
FrameChoice choose_frame(const std::optional<std::vector<double>>& site_placement,
                         const std::optional<geometry::GeometryRouter::RtcDetection>& detection);

// Never fails: whatever cannot be resolved is absent. Calls `on_frame` exactly once.
PlacementPhaseOutput placement_phase(std::string_view bytes, const ProcessingRequest& request,
                                     ProcessingSink& sink, core::EntityDecoder& decoder,
                                     std::optional<RecordByteSpan> site_span,
                                     std::optional<RecordByteSpan> building_span,
                                     double length_unit_scale, bool length_unit_refused);

} // namespace tessik::processing
