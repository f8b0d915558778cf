#include "tessik/processing/processor.hpp"

#include <algorithm>
#include <cmath>

#include "tessik/geometry/math/matrix.hpp"
#include "tessik/geometry/stand_ins.hpp"

namespace tessik::processing {

ProcessingRequest ProcessingRequest::with_index(
    std::shared_ptr<const std::unordered_map<std::uint32_t, std::pair<std::size_t, std::size_t>>>
        new_index) && {
    index = std::move(new_index);
    return std::move(*this);
}

ProcessingRequest ProcessingRequest::with_cancel(std::shared_ptr<std::atomic<bool>> flag) && {
    cancel = std::move(flag);
    return std::move(*this);
}

std::size_t ProcessingRequest::effective_first_batch_size() const {
    return std::max<std::size_t>(first_batch_size, 1);
}

std::size_t ProcessingRequest::effective_batch_size() const {
    return std::max(batch_size, effective_first_batch_size());
}

bool rotation_is_identity(std::span<const double> m) {
    if (m.size() < 11) return false;
    constexpr double TOLERANCE = 1e-9;
    // A NaN fails every comparison and so makes the rotation not the identity.
    const auto near = [](double v, double target) { return std::fabs(v - target) < TOLERANCE; };
    return near(m[0], 1) && near(m[1], 0) && near(m[2], 0) && near(m[4], 0) && near(m[5], 1) &&
           near(m[6], 0) && near(m[8], 0) && near(m[9], 0) && near(m[10], 1);
}

MeshFrame MeshFrame::from_parts(bool skip_site, const std::array<double, 3>& offset,
                                std::optional<std::span<const double>> site_placement) {
    std::span<const double> site = geometry::math::IDENTITY4;
    if (!skip_site && site_placement && site_placement->size() >= 16) site = *site_placement;
    if (!rotation_is_identity(site)) {
        SiteFrame frame;
        std::copy(site.begin(), site.begin() + 12, frame.payload.begin());
        frame.payload[12] = offset[0];
        frame.payload[13] = offset[1];
        frame.payload[14] = offset[2];
        frame.payload[15] = site[15];
        return {frame};
    }
    if (std::fabs(offset[0]) > 1e-9 || std::fabs(offset[1]) > 1e-9 || std::fabs(offset[2]) > 1e-9)
        return {OffsetFrame{offset}};
    return {NoFrame{}};
}

std::array<double, 16> MeshFrame::world_matrix() const {
    std::array<double, 16> m = geometry::math::IDENTITY4;
    if (const auto* o = std::get_if<OffsetFrame>(&value)) {
        m[12] = o->offset[0];
        m[13] = o->offset[1];
        m[14] = o->offset[2];
    } else if (const auto* s = std::get_if<SiteFrame>(&value)) {
        if (!rotation_is_identity(s->payload)) {
            for (std::size_t column = 0; column < 3; ++column)
                for (std::size_t row = 0; row < 3; ++row)
                    m[4 * column + row] = s->payload[4 * column + row];
        }
        m[12] = s->payload[12];
        m[13] = s->payload[13];
        m[14] = s->payload[14];
    }
    return m;
}

ProcessingResult process(std::string_view, const ProcessingRequest&, ProcessingSink& sink) {
    TESSIK_STAND_IN("processing::process");
    // The placement phase's frame without a site or offset, then the geometry set-up; no job is
    // meshed, so no batch is delivered.
    FrameInfo frame{MeshFrame{}, geometry::math::IDENTITY4};
    sink.on_frame(frame);
    static_cast<void>(sink.product_geometry_audit());
    ProcessingResult result;
    result.metadata.frame = frame.frame;
    result.stats.frame_kind = static_cast<std::uint8_t>(frame.frame.kind());
    return result;
}

} // namespace tessik::processing
