/*
 * Turns meshes that carry a geometry id, and the records of where they occur, into one group per
 * id for drawing and picking. build_instanced_groups_in_frame pairs each id's records with its
 * template mesh, narrows that mesh to anchor-relative vertices and passes both to
 * detail::complete_group, which derives matrices, spheres, crease edges, fit samples and the CPU
 * geometry. No state is kept between calls; the lasting effect outside the result is what slot_of
 * registers, which also happens for groups that are dropped afterwards.
 */
#include "viewer/native_renderer/scene/instanced_groups.hpp"

#include <tessik/processing/processor.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace quovix::native_renderer::model {
namespace {

namespace tp = tessik::processing;
using tessik::geometry::u128;

// The geometry id a mesh carries for instancing; none for a mesh outside instancing.
std::optional<u128> geometry_id(const tp::MeshData& mesh) {
    if (!mesh.instance_block) return std::nullopt;
    return mesh.instance_block->key();
}

// The matrix is column-major, so row r reads m[r], m[4 + r], m[8 + r] and the translation m[12 +
// r]. There is no division by w: the fourth row is taken to be 0, 0, 0, 1.
std::array<float, 3> transform_point(const std::array<float, 16>& m,
                                     const std::array<float, 3>& p) {
    std::array<float, 3> out{};
    for (int r = 0; r < 3; ++r)
        out[r] = static_cast<float>(double(m[r]) * p[0] + double(m[4 + r]) * p[1] +
                                    double(m[8 + r]) * p[2] + double(m[12 + r]));
    return out;
}

// The longest of the matrix's first three columns; mirrored matrices stay positive.
float largest_axis(const std::array<float, 16>& m) {
    // Starting at 0 and skipping NaN lengths means a matrix with only NaN columns yields 0. With
    // perpendicular columns the longest is the greatest stretch, so a radius multiplied by it
    // still encloses the shape.
    float largest = 0.0f;
    for (int c = 0; c < 3; ++c) {
        const float x = m[4 * c], y = m[4 * c + 1], z = m[4 * c + 2];
        const float length = std::sqrt(x * x + y * y + z * z);
        if (!std::isnan(length)) largest = std::max(largest, length);
    }
    return largest;
}

// The template in the model frame: positions relative to the anchor (f64, then narrowed),
// colour without alpha, normals rotated into the frame, slot 0.
std::vector<vertex::SceneVertex> template_vertices(const tp::MeshData& mesh,
                                                   const std::array<double, 3>& anchor,
                                                   const WorldFrame& frame) {
    const std::size_t count = mesh.positions.size() / 3;
    std::vector<vertex::SceneVertex> out;
    out.reserve(count);
    std::array<std::uint8_t, 4> color = vertex::color_bytes(mesh.color);
    // Opacity belongs to the occurrence: complete_group reads it from each record, so the template
    // carries none of its own.
    color[3] = 255;
    for (std::size_t k = 0; k < count; ++k) {
        // The origin is added in double precision, because positions are stored as small floats
        // beside a possibly large origin.
        const auto w = frame.world({double(mesh.positions[3 * k]) + mesh.origin[0],
                                    double(mesh.positions[3 * k + 1]) + mesh.origin[1],
                                    double(mesh.positions[3 * k + 2]) + mesh.origin[2]});
        vertex::SceneVertex v;
        // Subtract first, narrow second. Near 500000 neighbouring floats are 0.03125 apart, so
        // narrowing the world position before taking the anchor away would lose fine detail.
        for (int a = 0; a < 3; ++a) v.position[a] = static_cast<float>(w[a] - anchor[a]);
        v.color = color;
        v.normal = vertex::normal_bytes(vertex::mesh_normal_in_frame(mesh, k, frame));
        v.slot = 0;
        out.push_back(v);
    }
    return out;
}

} // namespace

std::size_t fit_sample_stride(std::size_t total) {
    // Rounds up: 64 occurrences give 1, 65 give 2 (33 samples), 200 give 4 (50 samples). The lower
    // bound of 1 covers a total of 0 and keeps the stride usable as a divisor.
    return std::max<std::size_t>(1, (total + MAX_FIT_SAMPLES - 1) / MAX_FIT_SAMPLES);
}

float occurrence_scale(std::span<const InstanceRaw> opaque,
                       std::span<const InstanceRaw> transparent) {
    float k = 1.0f;
    for (const std::span<const InstanceRaw> list : {opaque, transparent})
        for (const InstanceRaw& r : list) {
            // A pure rotation already gives sqrt(3), about 1.73, and a uniform scale of 2 gives
            // sqrt(12), about 3.46. The norm is never less than the largest stretch of the matrix.
            float squared = 0.0f;
            for (int c = 0; c < 3; ++c)
                for (int e = 0; e < 3; ++e) squared += r.model[4 * c + e] * r.model[4 * c + e];
            const float norm = std::sqrt(squared);
            if (!std::isnan(norm)) k = std::max(k, norm);
        }
    return k;
}

namespace detail {

// The steps depend on each other: the template's box supplies the centre and radius for the
// occurrence spheres, those spheres supply the fit samples, and the validity checks stand after
// the slot calls but before anything is derived from the indices.
std::optional<InstancedGroup> complete_group(InstancedGroup g,
                                             std::span<const OccurrenceInput> occurrences,
                                             const std::array<double, 3>& anchor,
                                             const WorldFrame& frame, const SlotOf& slot_of,
                                             bool edges_given) {
    // 3.3 The template's box and sphere.
    std::array<float, 3> lo{std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::infinity()};
    // The box starts inverted so that the first vertex sets both ends. Without vertices the centre
    // turns NaN and the radius infinite, but such a group is dropped below.
    std::array<float, 3> hi{-lo[0], -lo[1], -lo[2]};
    for (const vertex::SceneVertex& v : g.template_vertices)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], v.position[a]);
            hi[a] = std::max(hi[a], v.position[a]);
        }
    std::array<float, 3> centre{};
    float diagonal = 0.0f;
    for (int a = 0; a < 3; ++a) {
        centre[a] = (lo[a] + hi[a]) * 0.5f;
        diagonal += (hi[a] - lo[a]) * (hi[a] - lo[a]);
    }
    // Half the box diagonal: a box of 2 by 2 by 1 has a diagonal of 3 and a radius of 1.5.
    const float radius = 0.5f * std::sqrt(diagonal);

    // 3.4 The occurrences.
    std::vector<std::pair<Mat4f, std::uint32_t>> placed;
    placed.reserve(occurrences.size());
    g.slots.reserve(occurrences.size());
    for (const OccurrenceInput& r : occurrences) {
        InstanceRaw raw;
        raw.model = frame.instance_matrix(*r.transform, anchor);
        raw.slot = slot_of(r.express_id);
        // Clamped before the list is chosen, so an alpha of 1.5 counts as 1 and goes to the opaque
        // list. Exactly OPAQUE_ALPHA is opaque too; 0.98 is transparent.
        const float alpha = std::clamp(r.color[3], 0.0f, 1.0f);
        raw.color = {r.color[0], r.color[1], r.color[2], alpha};
        const auto c = transform_point(raw.model, centre);
        raw.sphere = {c[0], c[1], c[2], radius * largest_axis(raw.model)};
        (alpha < OPAQUE_ALPHA ? g.transparent : g.opaque).push_back(raw);
        // This list and g.slots keep the input order, while the two draw lists split it by alpha.
        // An index into one is therefore not an index into the other.
        placed.emplace_back(raw.model, raw.slot);
        g.slots.push_back(raw.slot);
    }

    // 3.5 Only a template with triangles and occurrences makes a group; the slots taken
    // above stay registered.
    if (g.template_vertices.empty() || g.template_indices.size() < 3 || placed.empty())
        return std::nullopt;
    // A list naming a vertex the template lacks cannot be drawn or queried.
    if (std::ranges::any_of(g.template_indices,
                            [&](std::uint32_t i) { return i >= g.template_vertices.size(); }))
        return std::nullopt;
    // Runs after the range check, so the edge search is given only indices that name an existing
    // vertex.
    if (!edges_given)
        g.edge_indices = packing::crease_edge_indices(g.template_vertices, g.template_indices);

    // 3.6 The first and then every k-th occurrence centre, opaque ones first.
    const std::size_t stride = fit_sample_stride(g.occurrence_count());
    // The counter runs on across both lists. With 100 opaque and 30 transparent occurrences the
    // stride is 3, giving 34 opaque and 10 transparent samples; restarting it per list could
    // exceed the limit.
    std::size_t n = 0;
    for (const std::vector<InstanceRaw>* list : {&g.opaque, &g.transparent})
        for (const InstanceRaw& raw : *list) {
            if (n % stride == 0)
                g.fit_samples.push_back({raw.sphere[0], raw.sphere[1], raw.sphere[2]});
            ++n;
        }

    // 3.7 The CPU copy for picking: template positions, one slot 0 per triangle.
    std::vector<Vec3f> positions;
    positions.reserve(g.template_vertices.size());
    for (const vertex::SceneVertex& v : g.template_vertices) positions.push_back(v.position);
    // The triangles are shared by every occurrence, so they cannot name an entity themselves; the
    // real slots travel with the matrices in placed.
    std::vector<std::uint32_t> triangle_slots(g.template_indices.size() / 3, 0);
    g.geometry = InstancedGeometry::build(
        BatchGeometry::build(std::move(positions), g.template_indices, std::move(triangle_slots)),
        placed);
    return g;
}

} // namespace detail

std::vector<InstancedGroup> build_instanced_groups_in_frame(
    std::span<const tp::MeshData> meshes, std::span<const tp::InstanceRecord> occurrences,
    const std::array<double, 3>& anchor, const WorldFrame& frame, const SlotOf& slot_of) {
    // 1. The first mesh with positions of each id is its template.
    std::map<u128, const tp::MeshData*> templates;
    for (const tp::MeshData& mesh : meshes) {
        // An empty mesh must not claim its id, or a later mesh with positions could not become the
        // template. try_emplace leaves an earlier entry alone.
        if (mesh.positions.empty()) continue;
        if (const auto id = geometry_id(mesh)) templates.try_emplace(*id, &mesh);
    }
    // 2. Occurrences by id ascending, each in input order.
    std::map<u128, std::vector<const tp::InstanceRecord*>> by_id;
    for (const tp::InstanceRecord& r : occurrences) by_id[r.template_key].push_back(&r);

    std::vector<InstancedGroup> groups;
    std::vector<detail::OccurrenceInput> inputs;
    for (const auto& [id, records] : by_id) {
        const auto found = templates.find(id);
        // 4. No template: dropped, and no slots are taken for them.
        if (found == templates.end()) continue;
        const tp::MeshData& mesh = *found->second;

        // 3.1-3.2
        InstancedGroup g;
        g.template_vertices = template_vertices(mesh, anchor, frame);
        g.template_indices = mesh.indices;
        // The buffer is reused between ids, so without this the previous id's occurrences would be
        // placed again here.
        inputs.clear();
        // Each input points at the record's transform instead of copying it, which holds because
        // the caller's span outlives the call.
        for (const tp::InstanceRecord* r : records)
            inputs.push_back({&r->transform, r->color, r->express_id});
        if (auto done = detail::complete_group(std::move(g), inputs, anchor, frame, slot_of, false))
            groups.push_back(std::move(*done));
    }
    return groups;
}

} // namespace quovix::native_renderer::model
