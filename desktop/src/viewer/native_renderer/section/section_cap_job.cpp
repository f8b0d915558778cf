#include "viewer/native_renderer/section/section_cap_job.hpp"

#include "viewer/native_renderer/protocol.hpp"
#include "base/runtime/runtime.hpp"

#include <tessik/core/worker_pool.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

namespace quovix::native_renderer::cap_job {
namespace {

// Below this many cut elements the job triangulates on its own thread; above, in parts.
constexpr std::size_t SERIAL_ELEMENTS = 256;
constexpr std::size_t ELEMENTS_PER_PART = 64;

// The cap job's work: the elements in parts, each triangulated by `build_caps` on the worker
// pool, joined in part order into one result with one batch (the order of the cap triangles is
// free). Nothing when the cancel flag was set at any check of any part.
std::optional<native_section::Caps> triangulate_parts(native_section::SegmentMap map,
                                                      const native_section::Plane& plane,
                                                      const std::atomic<bool>& cancel) {
    namespace pool = tessik::core::worker_pool;
    const std::size_t threads = pool::thread_count();
    if (map.size() < SERIAL_ELEMENTS || threads < 2)
        return native_section::build_caps(map, cancel, plane);
    const std::size_t count = std::min(threads * 4, map.size() / ELEMENTS_PER_PART);
    std::vector<native_section::SegmentMap> parts(count);
    for (std::size_t k = 0; !map.empty(); k = (k + 1) % count)
        parts[k].insert(map.extract(map.begin()));
    std::vector<std::optional<native_section::Caps>> done(count);
    pool::for_each_index(count, [&](std::size_t k) {
        done[k] = native_section::build_caps(parts[k], cancel, plane);
    });
    native_section::Caps caps;
    std::vector<Vec3f> positions;
    std::vector<std::uint32_t> slots;
    for (const std::optional<native_section::Caps>& part : done) {
        if (!part) return std::nullopt;
        caps.vertices.insert(caps.vertices.end(), part->vertices.begin(), part->vertices.end());
        for (const BatchGeometry& b : part->geometry.batches) {
            positions.insert(positions.end(), b.positions.begin(), b.positions.end());
            slots.insert(slots.end(), b.slots.begin(), b.slots.end());
        }
    }
    if (!positions.empty()) {
        std::vector<std::uint32_t> indices(positions.size());
        std::iota(indices.begin(), indices.end(), 0u);
        (void)caps.geometry.add_batch(
            BatchGeometry::build(std::move(positions), std::move(indices), std::move(slots)));
    }
    return caps;
}

} // namespace

void start(native_section::SegmentMap segments, const native_section::Plane& plane,
           native_section::CancelFlag cancel, std::uint64_t generation) {
    std::optional<runtime::Sender<RenderCommand>> tx = api::render_tx();
    if (!tx) return;
    runtime::spawn_blocking([segments = std::move(segments), plane, cancel = std::move(cancel),
                             generation, tx = std::move(*tx)]() mutable {
        std::optional<native_section::Caps> caps =
            triangulate_parts(std::move(segments), plane, *cancel);
        if (!caps || cancel->load(std::memory_order_relaxed)) return;
        // A failed send (the renderer is gone) is of no consequence.
        (void)api::send_on(
            tx, command::SectionCaps{
                    .generation = generation,
                    .vertices = native_section::vertex_floats(caps->vertices),
                    .triangles = std::make_shared<const SceneGeometry>(std::move(caps->geometry))});
    });
}

} // namespace quovix::native_renderer::cap_job
