// The renderer's point clouds as the dispatcher asks about them: each scan's resident points,
// thinning one, and the settings of the "native.pointStyle" key.
#include "viewer/native_renderer/renderer.hpp"

#include <map>

namespace quovix::native_renderer {

namespace {
// A scan's byte size counts its points and its chunks separately: 1,000 resident points in 2
// chunks give 1,000 * 20 + 2 * 64 = 20,128 bytes.
constexpr std::uint64_t POINT_BYTES = 20;
constexpr std::uint64_t CHUNK_BYTES = 64;
} // namespace

// Sums the drawn chunks per model. The ordered map makes the result ascend by model number, and a
// model without a drawn chunk gets no entry.
std::vector<ScanModel> NativeRenderer::scan_models() const {
    std::map<std::uint32_t, ScanModel> by_model;
    for (const native_points::DrawnChunk& d : points_.set().chunks()) {
        ScanModel& s = by_model[d.model];
        s.model = d.model;
        s.resident_points += d.chunk.points.size();
        s.chunks += 1;
    }
    std::vector<ScanModel> out;
    for (auto& [id, s] : by_model) {
        s.resident_bytes = s.resident_points * POINT_BYTES + s.chunks * CHUNK_BYTES;
        // A model number that models_ does not know is still reported, with scan_info left at its
        // default.
        if (const auto it = models_.find(id); it != models_.end()) s.scan_info = it->second.scan_info;
        out.push_back(std::move(s));
    }
    return out;
}

std::pair<std::uint64_t, std::uint64_t> NativeRenderer::decimate_model(std::uint32_t model,
                                                                       std::uint64_t target) {
    return points_.decimate_model(gpu_.device, queue_, model, target);
}

void NativeRenderer::set_point_style(std::uint8_t mode, float size) {
    points_.set_style(queue_, mode, size);
}

void NativeRenderer::set_point_edl(bool enabled, float strength) {
    points_.set_edl(queue_, enabled, strength);
}

// Returns whether the stored mask changed, so sending the same classes twice gives false the
// second time.
bool NativeRenderer::set_point_classes(const std::optional<std::vector<std::uint8_t>>& classes) {
    // This must be a copy taken before the update; a reference would compare the new mask with
    // itself.
    const native_points::ClassMask before = points_.set().style().classes;
    // An empty list goes on as an empty span and stays distinct from nullopt.
    if (classes)
        points_.set_classes(queue_, std::span<const std::uint8_t>(*classes));
    else
        points_.set_classes(queue_, std::nullopt);
    return points_.set().style().classes != before;
}

} // namespace quovix::native_renderer
