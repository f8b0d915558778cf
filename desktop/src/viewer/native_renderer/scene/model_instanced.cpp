// One instanced group onto the GPU: the template encoded like a model batch, every buffer held
// to the device's limit, the spill record, the residency budget and the video-memory guard, the
// statistics, the occurrences' entities, the immutable buffers, and the model's bytes, fit
// samples and bounds; for an admitted group, the simplified templates it draws from afar. And the
// refusal that is final for a model, which the flat uploads share.
#include "base/logging/logging.hpp"
#include "viewer/native_cluster/native_cluster.hpp"
#include "viewer/native_index/native_index.hpp"
#include "viewer/native_renderer/frame/culling.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/device/vram_guard.hpp"
#include "viewer/native_residency/native_residency.hpp"
#include "viewer/native_vertex/native_vertex.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace quovix::native_renderer {
namespace {

constexpr std::string_view LOG_TARGET = "native_renderer::models";
constexpr std::string_view INSTANCE_BUFFER_TOO_LARGE = "IFC instance buffer exceeds device limit";
constexpr std::string_view INSTANCE_SPILL_MISSING = "Cannot write native instance backing data";
constexpr std::uint64_t INSTANCE_BYTES = sizeof(model::InstanceRaw);

template <class T>
std::span<const std::uint8_t> bytes_of(std::span<const T> values) {
    return {reinterpret_cast<const std::uint8_t*>(values.data()), values.size_bytes()};
}

gpu::Buffer make_buffer(gpu::Device& d, std::string_view label, gpu::BufferUsage usage,
                        std::span<const std::uint8_t> bytes) {
    return d.create_buffer_init(std::string(label), usage, std::as_bytes(bytes));
}

// A template's vertices as they go to the GPU, chosen as a batch's are: the exact encoding for
// the occurrences' largest scale unless its position table would not fit one storage binding,
// else the 24-byte records.
struct TemplateVertices {
    std::span<const vertex::SceneVertex> records;
    std::optional<vertex::EncodedVertices> encoded;

    std::span<const std::uint8_t> bytes() const {
        return encoded ? std::span<const std::uint8_t>(encoded->bytes) : bytes_of(records);
    }
    std::span<const std::uint8_t> table() const {
        return encoded ? bytes_of(std::span<const float>(encoded->packed.position_table))
                       : std::span<const std::uint8_t>{};
    }
    VertexLayout layout() const {
        if (!encoded) return VertexLayout::full;
        return encoded->packed.dictionary ? VertexLayout::dictionary : VertexLayout::compact;
    }
    std::optional<gpu::PositionTable> position_decode(gpu::Device& d) const {
        if (!encoded) return std::nullopt;
        return gpu::position_decode_raw(d, encoded->packed.position_table,
                                        static_cast<std::uint8_t>(layout()));
    }
};

TemplateVertices encode_template(std::span<const vertex::SceneVertex> records,
                                 std::span<const std::uint32_t> triangles, float scale,
                                 std::uint64_t table_limit) {
    const std::array<std::span<const std::uint32_t>, 1> lists{triangles};
    TemplateVertices out{records, vertex::encoded_vertices(records, lists, true, scale)};
    if (out.encoded && 4 * std::uint64_t(out.encoded->packed.position_table.size()) > table_limit)
        out.encoded.reset();
    return out;
}

constexpr std::string_view LOD_VERTICES = "native instanced lod vertices";
constexpr std::string_view LOD_INDICES = "native instanced lod indices";
constexpr std::string_view LOD_EDGES = "native instanced lod edges";
// Templates of this many triangles or fewer draw as they are at any distance, and a level this
// small ends the coarsening.
constexpr std::uint64_t SMALL_TEMPLATE = 64;

// One simplified template on the GPU: one vertex per surviving cluster, carrying the colour,
// normal and slot of the template vertex that opened it; none when one of its buffers would not
// fit the device.
std::optional<InstancedLodLevel> lod_level(gpu::Device& d,
                                           std::span<const vertex::SceneVertex> source,
                                           native_cluster::Clustered&& c, float threshold,
                                           float scale, const packing::UploadPolicy& policy) {
    std::vector<vertex::SceneVertex> vertices;
    vertices.reserve(c.positions.size());
    for (std::size_t i = 0; i < c.positions.size(); ++i) {
        vertex::SceneVertex v = source[c.source_vertices[i]];
        v.position = c.positions[i];
        vertices.push_back(v);
    }
    const std::vector<std::uint32_t>& indices = c.opaque_indices;
    const std::vector<std::uint32_t> edges = policy.crease_edges
                                                 ? packing::crease_edge_indices(vertices, indices)
                                                 : std::vector<std::uint32_t>{};
    const TemplateVertices tv =
        encode_template(vertices, indices, scale, policy.max_storage_buffer_binding_size);
    const std::array<std::span<const std::uint32_t>, 2> lists{indices, edges};
    const bool wide = native_index::needs_wide(lists);
    const std::vector<std::uint8_t> index_bytes = native_index::encode(indices, wide);
    const std::vector<std::uint8_t> edge_bytes = native_index::encode(edges, wide);
    for (const std::size_t size :
         {tv.bytes().size(), tv.table().size(), index_bytes.size(), edge_bytes.size()})
        if (size > policy.max_buffer_size) return std::nullopt;

    InstancedLodLevel level;
    level.layout = tv.layout();
    level.position_decode = tv.position_decode(d);
    level.vertices = make_buffer(d, LOD_VERTICES, gpu::BufferUsage::vertex, tv.bytes());
    level.indices = make_buffer(d, LOD_INDICES, gpu::BufferUsage::index, index_bytes);
    if (!edges.empty()) {
        level.edges = make_buffer(d, LOD_EDGES, gpu::BufferUsage::index, edge_bytes);
        level.edge_count = static_cast<std::uint32_t>(edges.size());
    }
    level.bytes = tv.table().size() + tv.bytes().size() + index_bytes.size() + edge_bytes.size();
    level.threshold = threshold;
    level.index_count = static_cast<std::uint32_t>(indices.size());
    level.index_format = wide ? gpu::IndexFormat::uint32 : gpu::IndexFormat::uint16;
    return level;
}

} // namespace

std::vector<InstancedLodLevel> instanced_far_levels(gpu::Device& d,
                                                    std::span<const vertex::SceneVertex> vertices,
                                                    std::span<const std::uint32_t> triangles,
                                                    float scale,
                                                    const packing::UploadPolicy& policy) {
    std::vector<InstancedLodLevel> levels;
    std::uint64_t previous = triangles.size() / 3;
    if (previous <= SMALL_TEMPLATE) return levels;

    // One element frame for every cell size. The occurrences are the template scaled by up to
    // `scale`, so a cell of the template's own units covers `scale` times as much in the model.
    std::vector<std::uint32_t> element_of;
    const std::vector<native_cluster::Frame> frames =
        native_cluster::frames_by_slot(vertices, element_of);
    const float units = std::max(scale, 0.0001f);

    std::vector<std::array<std::uint32_t, 3>> last_grid;
    for (const float factor : packing::FAR_LOD_CELL_SIZES) {
        const float cell = factor / units;
        // A grid the same as the last one tried clusters exactly as it did: a level that
        // was discarded would be again, and the copy of a kept one cannot halve it.
        std::vector<std::array<std::uint32_t, 3>> grid = native_cluster::grid_cells(frames, cell);
        if (!last_grid.empty() && grid == last_grid) continue;
        last_grid = std::move(grid);

        native_cluster::Clustered c =
            native_cluster::cluster(vertices, element_of, frames, cell, triangles, {});
        const std::uint64_t kept = c.opaque_indices.size() / 3;
        if (kept == 0) break;
        if (2 * kept > previous) continue;
        std::optional<InstancedLodLevel> level =
            lod_level(d, vertices, std::move(c), factor, scale, policy);
        if (!level) break;
        levels.push_back(std::move(*level));
        previous = kept;
        if (previous <= SMALL_TEMPLATE) break;
    }
    return levels;
}

void release_instanced_group(gpu::Device& d, const InstancedGpuGroup& g) {
    for (gpu::Buffer b : {g.template_vertices, g.template_indices, g.template_edges,
                          g.opaque_instances, g.blended_instances})
        if (b) d.destroy(b);
    if (g.position_decode) {
        d.destroy(g.position_decode->bind_group);
        d.destroy(g.position_decode->buffer);
    }
    for (const InstancedLodLevel& level : g.far_levels) {
        for (gpu::Buffer b : {level.vertices, level.indices, level.edges})
            if (b) d.destroy(b);
        if (level.position_decode) {
            d.destroy(level.position_decode->bind_group);
            d.destroy(level.position_decode->buffer);
        }
    }
}

void NativeRenderer::residency_failure(std::uint32_t model_id, std::string_view message) {
    logging::error(LOG_TARGET, "native residency model " + std::to_string(model_id) + ": " +
                                   std::string(message));
    {
        std::lock_guard lock(CANCEL_FLAGS.mutex);
        for (const RunningLoad& load : CANCEL_FLAGS.loads)
            if (load.model == model_id && load.cancel) *load.cancel = true;
    }
    if (const auto it = models_.find(model_id); it != models_.end())
        load::report_failure(it->second.path, std::string(message));
    remove_model_data(model_id);
    model::publish_done({.error = std::string(message), .model_id = model_id});
}

void NativeRenderer::add_instanced_group(std::uint32_t model_id, model::InstancedGroup group) {
    const packing::UploadPolicy policy = current_upload_policy();
    const std::uint64_t limit = policy.max_buffer_size;
    const std::uint64_t table_limit = policy.max_storage_buffer_binding_size;
    model::InstancedGroup& g = group;

    // 1-3. The template encoded like a batch, for the largest scale an occurrence gives it.
    const float scale = model::occurrence_scale(g.opaque, g.transparent);
    const TemplateVertices tv =
        encode_template(g.template_vertices, g.template_indices, scale, table_limit);
    const std::optional<vertex::EncodedVertices>& encoded = tv.encoded;
    const std::span<const std::uint8_t> vertex_bytes = tv.bytes();
    const std::span<const std::uint8_t> table_bytes = tv.table();

    // 4-5.
    const std::span<const std::uint32_t> edges =
        policy.crease_edges ? std::span<const std::uint32_t>(g.edge_indices)
                            : std::span<const std::uint32_t>{};
    const std::array<std::span<const std::uint32_t>, 2> lists{g.template_indices, edges};
    const bool wide = native_index::needs_wide(lists);
    const std::vector<std::uint8_t> index_bytes = native_index::encode(g.template_indices, wide);
    const std::vector<std::uint8_t> edge_bytes = native_index::encode(edges, wide);
    const std::span<const std::uint8_t> opaque_bytes =
        bytes_of(std::span<const model::InstanceRaw>(g.opaque));
    const std::span<const std::uint8_t> blended_bytes =
        bytes_of(std::span<const model::InstanceRaw>(g.transparent));

    // 6. Any buffer above the device's limit fails the whole model.
    for (const std::uint64_t size :
         {std::uint64_t(vertex_bytes.size()), std::uint64_t(index_bytes.size()),
          std::uint64_t(edge_bytes.size()), std::uint64_t(table_bytes.size()),
          std::uint64_t(opaque_bytes.size()), std::uint64_t(blended_bytes.size())})
        if (size > limit) return residency_failure(model_id, INSTANCE_BUFFER_TOO_LARGE);

    // 7-8. The spill record: the template's sections in the batches' order, then the records.
    InstancedGpuGroup gpu_group;
    {
        const std::array<std::span<const std::uint8_t>, 7> sections{
            vertex_bytes, index_bytes,  std::span<const std::uint8_t>{}, edge_bytes, table_bytes,
            opaque_bytes, blended_bytes};
        if (auto offset = residency::spill_write(sections)) {
            residency::SpillRef spill;
            spill.offset = *offset;
            spill.vertex_bytes = vertex_bytes.size();
            spill.position_bytes = table_bytes.size();
            spill.checksum = native_residency::checksum(sections);
            spill.opaque_index_count = static_cast<std::uint32_t>(g.template_indices.size());
            spill.blended_index_count = 0;
            spill.edge_index_count = static_cast<std::uint32_t>(edges.size());
            spill.opaque_instance_count = static_cast<std::uint32_t>(g.opaque.size());
            spill.blended_instance_count = static_cast<std::uint32_t>(g.transparent.size());
            spill.index_format =
                wide ? residency::IndexFormat::uint32 : residency::IndexFormat::uint16;
            spill.dictionary_positions = encoded && encoded->packed.dictionary;
            gpu_group.spill = spill;
        }
    }

    // 9. With a budget a group must be able to leave the GPU.
    if (native_residency::residency_budget_bytes() != 0 && !gpu_group.spill)
        return residency_failure(model_id, INSTANCE_SPILL_MISSING);

    // 10. A group the budget has no room for is recorded without buffers, for the residency pass.
    const std::uint64_t template_bytes =
        vertex_bytes.size() + table_bytes.size() + index_bytes.size() + edge_bytes.size();
    const std::uint64_t total = template_bytes + opaque_bytes.size() + blended_bytes.size();
    const bool admitted = admits_gpu(total);
    if (admitted && vram_refuses(model_id, total)) return;

    // 11. Statistics.
    native_index::record(lists, wide);
    native_vertex::record({.encoded = encoded.has_value(),
                           .dictionary = encoded && encoded->packed.dictionary,
                           .escaped = encoded ? encoded->packed.escaped : 0,
                           .max_error = encoded ? encoded->packed.max_error_metres : 0.0f,
                           .uploaded_bytes = vertex_bytes.size() + table_bytes.size(),
                           .vertex_count = g.template_vertices.size()});

    // 12-13. The occurrences' entities and their triangles; an occurrence stands for its
    // element when it is asked for a centre.
    register_entities(g.slots);
    const auto template_triangles = static_cast<std::uint32_t>(g.template_indices.size() / 3);
    for (const std::vector<model::InstanceRaw>* list : {&g.opaque, &g.transparent})
        for (const model::InstanceRaw& r : *list) {
            if (r.slot == 0) continue;
            element_triangles_[r.slot] += template_triangles;
            instance_points_.try_emplace(r.slot, Vec3{r.sphere[0], r.sphere[1], r.sphere[2]});
        }

    // 14. The buffers, each made once with its contents.
    gpu::Device& d = gpu_.device;
    if (admitted) {
        gpu_group.layout = tv.layout();
        gpu_group.position_decode = tv.position_decode(d);
        gpu_group.template_vertices = make_buffer(d, "native instanced template vertices",
                                                  gpu::BufferUsage::vertex, vertex_bytes);
        gpu_group.template_indices = make_buffer(d, "native instanced template indices",
                                                 gpu::BufferUsage::index, index_bytes);
        if (!edges.empty()) {
            gpu_group.template_edges = make_buffer(d, "native instanced crease-edge indices",
                                                   gpu::BufferUsage::index, edge_bytes);
            gpu_group.edge_count = static_cast<std::uint32_t>(edges.size());
        }
        if (!g.opaque.empty()) {
            gpu_group.opaque_instances = make_buffer(d, "native instanced opaque instances",
                                                     gpu::BufferUsage::vertex, opaque_bytes);
            gpu_group.opaque_count = static_cast<std::uint32_t>(g.opaque.size());
        }
        if (!g.transparent.empty()) {
            gpu_group.blended_instances = make_buffer(d, "native instanced blended instances",
                                                      gpu::BufferUsage::vertex, blended_bytes);
            gpu_group.blended_count = static_cast<std::uint32_t>(g.transparent.size());
        }
    }
    // 15. Far levels are never spilled, so only a group admitted now gets them.
    if (admitted && packing::far_lod_enabled())
        gpu_group.far_levels =
            instanced_far_levels(d, g.template_vertices, g.template_indices, scale, policy);

    // 16. The sphere around the occurrences' boxes.
    Vec3 lo{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
            std::numeric_limits<float>::infinity()};
    Vec3 hi{-lo[0], -lo[1], -lo[2]};
    for (const InstanceEntry& e : g.geometry.instances)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], e.min[a]);
            hi[a] = std::max(hi[a], e.max[a]);
        }
    const bool bounded = !g.geometry.instances.empty();
    if (bounded) {
        float squared = 0.0f;
        for (int a = 0; a < 3; ++a) {
            gpu_group.centre[a] = (lo[a] + hi[a]) * 0.5f;
            squared += (hi[a] - lo[a]) * (hi[a] - lo[a]);
        }
        gpu_group.radius = 0.5f * std::sqrt(squared);
    }

    // 17-18.
    std::uint64_t far_bytes = 0;
    for (const InstancedLodLevel& level : gpu_group.far_levels) far_bytes += level.bytes;
    if (admitted && resident_total_) *resident_total_ += total + far_bytes;
    gpu_group.payload_bytes = total;
    gpu_group.index_format = wide ? gpu::IndexFormat::uint32 : gpu::IndexFormat::uint16;
    gpu_group.model_id = model_id;
    gpu_group.template_index_count = static_cast<std::uint32_t>(g.template_indices.size());
    instanced_groups_.push_back(std::move(gpu_group));
    fields_.redraw_requested = true;

    // 19-20. The model's bytes, fit samples and bounds; the camera is framed by the model's
    // completion, not here.
    if (auto model = models_.find(model_id); model != models_.end()) {
        model->second.gpu_bytes += total + far_bytes;
        model->second.fit_samples.insert(model->second.fit_samples.end(), g.fit_samples.begin(),
                                         g.fit_samples.end());
    }
    if (bounded) extend_bounds(model_id, lo, hi);

    // 21. The occurrences join the CPU queries.
    g.geometry.model = model_id;
    if (auto fault = scene_geometry_.add_instanced(std::move(g.geometry)))
        logging::warn(LOG_TARGET,
                      "native instanced query geometry left out of the queries: model=" +
                          std::to_string(model_id) + " (" + *fault + ")");
}

} // namespace quovix::native_renderer
