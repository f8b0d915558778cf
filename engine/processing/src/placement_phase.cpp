/*
 * Settles the coordinate frame of a run before meshing. The site and building placements are
 * resolved through a router set to the file's unit, an offset is detected from the file, and the
 * two are weighed to pick a frame. The chosen offset then goes into the same router, which is
 * returned for later use, and the sink is told the frame and the matrix back from native
 * coordinates.
 */
#include "placement_phase.hpp"

#include <cmath>

#include "execute.hpp"
#include "site_local.hpp"

namespace tessik::processing {

namespace {

// A NaN component counts as zero.
bool non_zero(double v) {
    return std::abs(v) > 1e-9;
}

std::optional<std::vector<double>> resolve_placement(geometry::GeometryRouter& router,
                                                     core::EntityDecoder& decoder,
                                                     std::optional<RecordByteSpan> span) {
    if (!span) return std::nullopt;
    auto entity = decoder.decode_at(span->first, span->second);
    if (!entity) return std::nullopt;
    auto placed = router.resolve_scaled_placement(*entity, decoder);
    if (!placed) return std::nullopt;
    return std::vector<double>(placed->e.begin(), placed->e.end());
}

// Beyond 2^42 m an f64 no longer resolves a millimetre: no offset keeps such a model's geometry
// faithful (a 2 m box at 1e308 would collapse to a plane), so its coordinates stay native and
// delivery refuses what f32 cannot hold, with the reason.
bool usable_offset(const std::array<double, 3>& offset) {
    constexpr double FARTHEST = 0x1p42;
    // Comparisons with NaN are false, so an offset with a NaN or infinite component is rejected
    // too.
    return std::abs(offset[0]) < FARTHEST && std::abs(offset[1]) < FARTHEST &&
           std::abs(offset[2]) < FARTHEST;
}

} // namespace

FrameChoice choose_frame(const std::optional<std::vector<double>>& site,
                         const std::optional<geometry::GeometryRouter::RtcDetection>& detection) {
    const bool needed = detection && detection->needed && usable_offset(detection->offset);
    // The size check guards both the reads of elements 12 to 14 and the copy of 16 values below.
    if (site && site->size() >= 16 &&
        (non_zero((*site)[12]) || non_zero((*site)[13]) || non_zero((*site)[14]))) {
        const std::array<double, 3> t{(*site)[12], (*site)[13], (*site)[14]};
        bool site_suffices = true;
        // Without a needed offset the site is taken at any distance. With one, each axis is tested
        // alone: a site at x = 500 suffices for a detected x = 1400 (900 apart) but not for 1600
        // (1100 apart). The negated test makes a NaN difference count as too far.
        if (needed)
            for (int a = 0; a < 3; ++a)
                if (!(std::abs(detection->offset[a] - t[a]) <= 1000.0)) site_suffices = false;
        if (site_suffices) {
            SiteFrame frame;
            // The frame carries the whole site matrix, rotation included, while the returned
            // offset is its translation alone.
            std::copy(site->begin(), site->begin() + 16, frame.payload.begin());
            return {MeshFrame{frame}, t};
        }
    }
    if (needed) {
        const auto& o = detection->offset;
        if (non_zero(o[0]) || non_zero(o[1]) || non_zero(o[2]))
            return {MeshFrame{OffsetFrame{o}}, o};
    }
    return {MeshFrame{NoFrame{}}, {0.0, 0.0, 0.0}};
}

PlacementPhaseOutput placement_phase(std::string_view bytes, const ProcessingRequest& request,
                                     ProcessingSink& sink, core::EntityDecoder& decoder,
                                     std::optional<RecordByteSpan> site_span,
                                     std::optional<RecordByteSpan> building_span,
                                     double length_unit_scale, bool length_unit_refused) {
    PlacementPhaseOutput out;
    // A refused unit reaches the router as no scale at all, whatever number the caller passed
    // beside it.
    out.router = diagnostics::unit_router(length_unit_refused ? std::nullopt
                                                              : std::optional{length_unit_scale});
    out.router.set_tessellation_quality(
        static_cast<geometry::tessellation::TessellationQuality>(request.tessellation_quality));
    out.site_placement = resolve_placement(out.router, decoder, site_span);
    out.building_placement = resolve_placement(out.router, decoder, building_span);
    const auto detection = out.router.detect_rtc_offset_for_file(bytes, decoder);
    const FrameChoice choice = choose_frame(out.site_placement, detection);
    out.frame = choice.frame;
    out.router.set_rtc_offset(choice.offset);
    FrameInfo info{out.frame, {}};
    std::optional<std::span<const double>> site;
    // A view into the vector held by the output, so that vector must stay unchanged until the
    // matrix below is computed.
    if (out.site_placement) site = *out.site_placement;
    // The site matrix is passed whenever it was resolved, even if the frame chosen is not the
    // site's; the frame kind goes with it to tell the cases apart.
    info.native_to_baked = native_to_baked(out.frame.kind(), site, choice.offset);
    sink.on_frame(info);
    return out;
}

} // namespace tessik::processing
