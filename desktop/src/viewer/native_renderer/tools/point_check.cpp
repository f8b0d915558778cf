/*
 * Walks the scan points with a resumable cursor and stores a one-byte distance code in each
 * point's attributes. The chunk and point indices in the check state carry the position from one
 * slice to the next, so a slice can stop before any point and the next one goes on from there. The
 * same cursor decides whether the published record says busy.
 */
#include "viewer/native_renderer/tools/point_check.hpp"

#include <algorithm>
#include <cmath>

namespace quovix::native_renderer::tools {

std::uint8_t check_code(float signed_distance, float range) {
    // The surface itself gives 128, -range gives 1 and +range gives 255. With a range of 1, a
    // distance of -0.5 gives 64.5, which rounds to 65. The clamps below keep 0 free to mean no
    // result.
    const float scaled = std::round(127.0f * signed_distance / range + 128.0f);
    // Negated comparisons, so that a NaN lands on the low end rather than in a cast.
    if (!(scaled >= 1.0f)) return 1;
    if (!(scaled <= 255.0f)) return 255;
    return static_cast<std::uint8_t>(scaled);
}

nlohmann::json check_record(const std::optional<PointCheckState>& check, std::size_t chunks,
                            bool cancelled, const std::optional<std::string>& error) {
    nlohmann::json record = {{"cancelled", cancelled},
                             {"error", error ? nlohmann::json(*error) : nlohmann::json(nullptr)},
                             {"busy", false}};
    if (check) {
        record["busy"] = !check_done(*check, chunks);
        record["processed"] = check->processed;
        record["total"] = check->total;
        record["matched"] = check->matched;
        record["inside"] = check->inside;
        record["range"] = double(check->range);
    }
    return record;
}

nlohmann::json point_style_with_mode(const nlohmann::json* current, std::uint32_t mode,
                                     float size) {
    if (!current || !current->is_object()) return {{"size", size}, {"mode", mode}};
    nlohmann::json out = *current;
    out["mode"] = mode;
    return out;
}

std::vector<CheckedRange> check_slice(PointCheckState& check, std::span<const CheckChunk> chunks,
                                      const CheckScene& scene) {
    std::vector<CheckedRange> changed;
    while (check.chunk < chunks.size()) {
        const CheckChunk& c = chunks[check.chunk];
        const std::size_t first = check.point;
        // Asked once per chunk and slice. Points of a dropped chunk are still visited, so they
        // count as processed and their old code is overwritten with 0.
        const bool dropped = scene.dropped(c.slot);
        bool stopped = false;
        while (check.point < c.points.size()) {
            if (scene.out_of_time()) {
                stopped = true;
                break;
            }
            native_points::Point& p = c.points[check.point];
            std::uint8_t code = 0;
            if (!dropped && scene.kept(p)) {
                const SurfaceDistance d = scene.distance(Vec3f{p.x, p.y, p.z});
                if (d.found) {
                    ++check.matched;
                    if (d.signed_distance < 0.0f) ++check.inside;
                    code = check_code(d.signed_distance, check.range);
                }
            }
            p.attributes = with_code(p.attributes, code);
            ++check.point;
            ++check.processed;
        }
        // With 10 points and time running out before point 4, this slice reports [0, 4) and the
        // next [4, 10). A chunk where no point was reached adds nothing.
        if (check.point > first) changed.push_back({check.chunk, first, check.point});
        // Leaves both cursors as they are, so the next slice resumes at the point that was not yet
        // done.
        if (stopped) break;
        ++check.chunk;
        check.point = 0;
    }
    return changed;
}

} // namespace quovix::native_renderer::tools
