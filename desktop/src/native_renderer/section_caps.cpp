// The section caps on the renderer thread: noticing a changed section or scene, starting the cap
// job, adopting what it sends back, and drawing the caps.
//
// The caps follow one rule: whatever is shown belongs to the current section generation. A
// change of the plane, of the caps switch or of the loaded geometry cancels the running job,
// raises the generation and drops the caps at once; the job's result is adopted only while its
// generation is still the current one, so of several quick plane moves only the last one's caps
// ever appear.
#include "native_renderer/protocol.hpp"
#include "native_renderer/renderer.hpp"
#include "runtime/runtime.hpp"

#include <tessik/core/worker_pool.hpp>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quovix::native_renderer {
namespace {

constexpr std::string_view CAPS_BUFFER_LABEL = "native section caps";
// The scene vertex as the cap buffer holds it: six four-byte words.
constexpr std::size_t FLOATS_PER_VERTEX = sizeof(native_section::CapVertex) / sizeof(float);
static_assert(FLOATS_PER_VERTEX == 6);

// A key no frame ever forms (a NaN plane never compares equal), so the next refresh counts as a
// change whatever the section then is.
native_section::RefreshKey forgotten_key() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return {.plane = {nan, nan, nan, nan},
            .geometry_revision = std::numeric_limits<std::uint64_t>::max(),
            .wanted = false};
}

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

bool is_opening(std::string_view ifc_type) {
    // IfcOpeningElement and its IFC4 subtype IfcOpeningStandardCase.
    return ifc_type.starts_with("IfcOpening");
}

} // namespace

NativeRenderer::CapsJobCancel::~CapsJobCancel() {
    // A job still running when the renderer goes (a device loss, the end) sends nothing.
    if (flag) flag->store(true, std::memory_order_relaxed);
}

void NativeRenderer::release_caps() {
    if (caps_buffer_) gpu_.device.destroy(caps_buffer_);
    caps_buffer_ = {};
    caps_vertex_count_ = 0;
    cap_geometry_.reset();
    fields_.section_cap_vertices = 0;
}

void NativeRenderer::note_caps_refresh(const native_section::Refresh& refresh) {
    caps_cancel_.flag = refresh.cancel;
    fields_.section_cap_revision = refresh.generation;
}

void NativeRenderer::refresh_caps() {
    const section::ResolvedSection r = resolved_section();
    const bool plane_active = (r.flags & section::PLANE_ACTIVE) != 0;
    const native_section::RefreshKey key{.plane = r.plane,
                                         .geometry_revision = scene_revision_,
                                         .wanted = section_.caps() && plane_active,
                                         .type_revision = index_->read()->type_changes()};
    const std::optional<native_section::Refresh> refresh = caps_refresh_.changed(key);
    if (!refresh) return;
    note_caps_refresh(*refresh);
    release_caps();
    fields_.section_caps_dirty = refresh->wanted;
    if (!refresh->wanted) {
        // Nothing to wait for: no caps are the right caps.
        caps_applied_ = refresh->generation;
        return;
    }

    const native_section::Plane plane{{r.plane[0], r.plane[1], r.plane[2]}, r.plane[3]};
    native_section::SegmentMap segments = native_section::collect_segments(scene_geometry_, plane);
    {
        // An opening is the void a wall or slab leaves, not material: its cap would fill the very
        // hole the cut wall's cap leaves open.
        const auto index = index_->read();
        std::erase_if(segments,
                      [&](const auto& entry) { return is_opening(index->type_name(entry.first)); });
    }
    std::optional<runtime::Sender<RenderCommand>> tx = api::render_tx();
    if (!tx) return;
    runtime::spawn_blocking([segments = std::move(segments), plane, cancel = refresh->cancel,
                             generation = refresh->generation, tx = std::move(*tx)]() mutable {
        std::optional<native_section::Caps> caps =
            triangulate_parts(std::move(segments), plane, *cancel);
        if (!caps || cancel->load(std::memory_order_relaxed)) return;
        // A failed send (the renderer is gone) is of no consequence.
        (void)tx.send(command::SectionCaps{
            .generation = generation,
            .vertices = native_section::vertex_floats(caps->vertices),
            .triangles = std::make_shared<const SceneGeometry>(std::move(caps->geometry))});
    });
}

void NativeRenderer::drop_section_caps() {
    // A section command: a job running for the old section, or a result of it still on its way,
    // must never be shown, and the next frame starts over whatever the section now resolves to.
    if (const auto refresh = caps_refresh_.changed(forgotten_key())) note_caps_refresh(*refresh);
    release_caps();
}

void NativeRenderer::upload_section_caps(std::span<const float> vertices,
                                         std::shared_ptr<const SceneGeometry> triangles) {
    release_caps();
    caps_applied_ = caps_refresh_.generation();
    fields_.section_caps_dirty = false;
    const std::size_t count = vertices.size() / FLOATS_PER_VERTEX;
    if (count != 0) {
        const std::span<const float> whole = vertices.first(count * FLOATS_PER_VERTEX);
        caps_buffer_ = gpu_.device.create_buffer(
            gpu::BufferDesc{.label = std::string(CAPS_BUFFER_LABEL),
                            .size = whole.size_bytes(),
                            .usage = gpu::BufferUsage::vertex | gpu::BufferUsage::copy_dst,
                            .mapped_at_creation = false});
        queue_.write_buffer(caps_buffer_, 0, std::as_bytes(whole));
        caps_vertex_count_ = static_cast<std::uint32_t>(count);
        fields_.section_cap_vertices = count;
    }
    // Adopted whole: the ray queries never see a half-built cap geometry.
    cap_geometry_ = std::move(triangles);
}

void NativeRenderer::draw_section_caps(gpu::RenderPassEncoder& pass, gpu::RenderPipeline pipeline) {
    if (!caps_buffer_ || caps_vertex_count_ == 0) return;
    // The caps are scene vertices of the full layout, three per triangle, not indexed.
    pass.set_pipeline(pipeline);
    pass.set_vertex_buffer(0, caps_buffer_);
    pass.draw(caps_vertex_count_, 1, 0, 0);
}

const SceneGeometry& NativeRenderer::cap_geometry() const {
    static const SceneGeometry NONE;
    return cap_geometry_ ? *cap_geometry_ : NONE;
}

} // namespace quovix::native_renderer
