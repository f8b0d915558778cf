#include "viewer/native_renderer/picking/scene_geometry.hpp"
#include "viewer/native_bvh/vec3.hpp"

#include "viewer/native_renderer/camera/mat4_inverse.hpp"

#include "viewer/native_renderer/picking/feature_edges.hpp"

#include <cmath>
#include <limits>

namespace quovix::native_renderer {

namespace {

using native_bvh::vec3::add;
using native_bvh::vec3::cross;
using native_bvh::vec3::scale;
using native_bvh::vec3::sub;

using native_bvh::Ray;
using native_bvh::TriangleBvh;

constexpr float INF = std::numeric_limits<float>::infinity();

std::array<Vec3f, 8> corners(const Vec3f& min, const Vec3f& max) {
    std::array<Vec3f, 8> out;
    for (int i = 0; i < 8; ++i)
        out[i] = {(i & 1) ? max[0] : min[0], (i & 2) ? max[1] : min[1], (i & 4) ? max[2] : min[2]};
    return out;
}

// The box of the eight corners of (min, max) moved by `m`.
GeometryBounds moved_box(const Mat4f& m, const Vec3f& min, const Vec3f& max) {
    GeometryBounds box{{INF, INF, INF}, {-INF, -INF, -INF}};
    for (const Vec3f& c : corners(min, max)) {
        const Vec3f p = picking::transform_point(m, c);
        for (int a = 0; a < 3; ++a) {
            box.min[a] = std::fmin(box.min[a], p[a]);
            box.max[a] = std::fmax(box.max[a], p[a]);
        }
    }
    return box;
}

std::array<bool, 3> edge_bits(std::uint8_t mask) {
    return {(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0};
}

// The transpose of `m` applied to a direction (for normals, with `m` the inverse).
Vec3f transpose_direction(const Mat4f& m, const Vec3f& n) {
    Vec3f out{};
    for (int i = 0; i < 3; ++i)
        out[i] = m[i * 4] * n[0] + m[i * 4 + 1] * n[1] + m[i * 4 + 2] * n[2];
    return out;
}

} // namespace

// ---- matrix helpers ----------------------------------------------------------------------------

namespace picking {

float determinant(const Mat4f& m) {
    return inverse4<float>(m).determinant;
}

std::optional<Mat4f> inverse(const Mat4f& m) {
    const Inverse4<float> inv = inverse4<float>(m);
    if (!(std::fabs(inv.determinant) > 1e-12f) || !std::isfinite(inv.determinant))
        return std::nullopt;
    return inv.m;
}

Vec3f transform_point(const Mat4f& m, const Vec3f& p) {
    return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12],
            m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
            m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

Vec3f transform_direction(const Mat4f& m, const Vec3f& d) {
    return {m[0] * d[0] + m[4] * d[1] + m[8] * d[2], m[1] * d[0] + m[5] * d[1] + m[9] * d[2],
            m[2] * d[0] + m[6] * d[1] + m[10] * d[2]};
}

Vec3f normalized_or_zero(const Vec3f& v) {
    const float inv = 1.0f / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(inv > 0.0f) || !std::isfinite(inv)) return {0.0f, 0.0f, 0.0f};
    return scale(v, inv);
}

} // namespace picking

// ---- BatchGeometry -----------------------------------------------------------------------------

namespace {

std::optional<std::string> contract_fault(std::span<const Vec3f> positions,
                                          std::span<const std::uint32_t> indices,
                                          std::span<const std::uint32_t> slots) {
    const std::size_t triangles = indices.size() / 3;
    if (slots.size() < triangles)
        return std::to_string(slots.size()) + " slots for " + std::to_string(triangles) +
               " triangles";
    for (std::size_t i = 0; i < triangles * 3; ++i)
        if (indices[i] >= positions.size())
            return "index " + std::to_string(indices[i]) + " past " +
                   std::to_string(positions.size()) + " positions";
    for (std::size_t i = 0; i < positions.size(); ++i)
        for (const float c : positions[i])
            if (!std::isfinite(c)) return "non-finite position " + std::to_string(i);
    return std::nullopt;
}

} // namespace

BatchGeometry BatchGeometry::build(std::vector<Vec3f> positions, std::vector<std::uint32_t> indices,
                                   std::vector<std::uint32_t> slots) {
    BatchGeometry g;
    g.bounds = {{INF, INF, INF}, {-INF, -INF, -INF}};
    for (const Vec3f& p : positions) {
        for (int a = 0; a < 3; ++a) {
            // Comparisons, so that a NaN coordinate leaves the box as it was.
            if (p[a] < g.bounds.min[a]) g.bounds.min[a] = p[a];
            if (p[a] > g.bounds.max[a]) g.bounds.max[a] = p[a];
        }
    }
    g.positions = std::move(positions);
    g.indices = std::move(indices);
    g.slots = std::move(slots);
    g.fault_ = contract_fault(g.positions, g.indices, g.slots);
    g.checked_ = true;
    return g;
}

std::optional<std::string> BatchGeometry::fault() const {
    if (checked_) return fault_;
    return contract_fault(positions, indices, slots);
}

const native_bvh::TriangleBvh& BatchGeometry::bvh() const {
    return bvh_.get_or_init([&] { return TriangleBvh::build(positions, indices); });
}

std::span<const std::uint8_t> BatchGeometry::edge_masks() const {
    return masks_.get_or_init([&] { return feature_edge_masks(positions, indices, slots); });
}

std::optional<SceneHit> BatchGeometry::raycast(const Ray& ray, float& best, Accept accept) const {
    if (!usable()) return std::nullopt;
    // A batch off the ray never builds its hierarchy.
    if (!native_bvh::slab(ray, bounds.min, bounds.max, best)) return std::nullopt;
    const TriangleBvh& tree = bvh();
    if (tree.empty()) return std::nullopt;
    std::optional<std::uint32_t> found;
    native_bvh::traverse_ray(tree, ray, best, [&](std::uint32_t t) {
        const Vec3f& c0 = positions[indices[3 * t]];
        const Vec3f& c1 = positions[indices[3 * t + 1]];
        const Vec3f& c2 = positions[indices[3 * t + 2]];
        const auto hit = native_bvh::ray_triangle(ray.origin, ray.direction, c0, c1, c2);
        if (!hit || !(*hit < best)) return;
        if (!accept(slots[t], add(ray.origin, scale(ray.direction, *hit)))) return;
        best = *hit;
        found = t;
    });
    if (!found) return std::nullopt;
    const std::uint32_t t = *found;
    SceneHit hit;
    hit.slot = slots[t];
    hit.t = best;
    hit.point = add(ray.origin, scale(ray.direction, best));
    hit.triangle = {positions[indices[3 * t]], positions[indices[3 * t + 1]],
                    positions[indices[3 * t + 2]]};
    hit.normal = picking::normalized_or_zero(
        cross(sub(hit.triangle[1], hit.triangle[0]), sub(hit.triangle[2], hit.triangle[0])));
    hit.edges = edge_bits(edge_masks()[t]);
    return hit;
}

std::uint64_t BatchGeometry::cpu_bytes() const {
    std::uint64_t bytes = 12 * static_cast<std::uint64_t>(positions.size()) +
                          4 * static_cast<std::uint64_t>(indices.size()) +
                          4 * static_cast<std::uint64_t>(slots.size());
    if (const auto* masks = masks_.get()) bytes += masks->size();
    if (const auto* tree = bvh_.get()) bytes += 32 * tree->nodes.size() + 4 * tree->order.size();
    return bytes;
}

// ---- InstancedGeometry -------------------------------------------------------------------------

InstancedGeometry
InstancedGeometry::build(BatchGeometry template_geometry,
                         std::span<const std::pair<Mat4f, std::uint32_t>> occurrences) {
    InstancedGeometry group;
    const GeometryBounds local = template_geometry.bounds;
    group.template_geometry = std::move(template_geometry);
    group.instances.reserve(occurrences.size());
    for (const auto& [matrix, slot] : occurrences) {
        // A flat (or non-finite) matrix can never be hit or found by a query.
        const auto inverse = picking::inverse(matrix);
        if (!inverse) continue;
        const GeometryBounds box = moved_box(matrix, local.min, local.max);
        group.instances.push_back({matrix, *inverse, slot, box.min, box.max});
    }
    return group;
}

const native_bvh::TriangleBvh& InstancedGeometry::index() const {
    return index_.get_or_init([&] {
        std::vector<std::pair<Vec3f, Vec3f>> boxes;
        boxes.reserve(instances.size());
        for (const InstanceEntry& e : instances) boxes.emplace_back(e.min, e.max);
        return TriangleBvh::boxes(boxes);
    });
}

std::optional<SceneHit> InstancedGeometry::raycast(const Ray& ray, float& best,
                                                   Accept accept) const {
    const BatchGeometry& templ = template_geometry;
    if (!templ.usable()) return std::nullopt;
    const TriangleBvh& occurrences = index();
    if (occurrences.empty()) return std::nullopt;
    std::optional<SceneHit> result;
    native_bvh::traverse_ray(occurrences, ray, best, [&](std::uint32_t i) {
        const InstanceEntry& e = instances[i];
        // The direction is carried without normalising, so t stays the scene-space parameter.
        const Ray local = Ray::make(picking::transform_point(e.inverse, ray.origin),
                                    picking::transform_direction(e.inverse, ray.direction));
        if (!native_bvh::slab(local, templ.bounds.min, templ.bounds.max, best)) return;
        const TriangleBvh& tree = templ.bvh();
        if (tree.empty()) return;
        std::optional<std::uint32_t> found;
        native_bvh::traverse_ray(tree, local, best, [&](std::uint32_t t) {
            const Vec3f& c0 = templ.positions[templ.indices[3 * t]];
            const Vec3f& c1 = templ.positions[templ.indices[3 * t + 1]];
            const Vec3f& c2 = templ.positions[templ.indices[3 * t + 2]];
            const auto hit = native_bvh::ray_triangle(local.origin, local.direction, c0, c1, c2);
            if (!hit || !(*hit < best)) return;
            const Vec3f p =
                picking::transform_point(e.matrix, add(local.origin, scale(local.direction, *hit)));
            if (!accept(e.slot, p)) return;
            best = *hit;
            found = t;
        });
        if (!found) return;
        const std::uint32_t t = *found;
        const Vec3f& c0 = templ.positions[templ.indices[3 * t]];
        const Vec3f& c1 = templ.positions[templ.indices[3 * t + 1]];
        const Vec3f& c2 = templ.positions[templ.indices[3 * t + 2]];
        SceneHit hit;
        hit.slot = e.slot;
        hit.t = best;
        hit.point = add(ray.origin, scale(ray.direction, best));
        hit.triangle = {picking::transform_point(e.matrix, c0),
                        picking::transform_point(e.matrix, c1),
                        picking::transform_point(e.matrix, c2)};
        const Vec3f local_normal = picking::normalized_or_zero(cross(sub(c1, c0), sub(c2, c0)));
        hit.normal = picking::normalized_or_zero(transpose_direction(e.inverse, local_normal));
        hit.edges = edge_bits(templ.edge_masks()[t]);
        result = hit;
    });
    return result;
}

std::uint64_t InstancedGeometry::cpu_bytes() const {
    std::uint64_t bytes =
        template_geometry.cpu_bytes() + 160 * static_cast<std::uint64_t>(instances.size());
    if (const auto* tree = index_.get()) bytes += 32 * tree->nodes.size() + 4 * tree->order.size();
    return bytes;
}

// ---- SceneGeometry -----------------------------------------------------------------------------

std::optional<SceneHit> SceneGeometry::raycast(const Vec3f& origin, const Vec3f& direction,
                                               Accept accept) const {
    const Ray ray = Ray::make(origin, direction);
    float best = INF;
    std::optional<SceneHit> result;
    // Each piece answers only a hit strictly nearer than the shared best, so the last answer
    // is the nearest and the first found wins a tie.
    for (const BatchGeometry& batch : batches)
        if (auto hit = batch.raycast(ray, best, accept)) result = *hit;
    for (const InstancedGeometry& group : instanced)
        if (auto hit = group.raycast(ray, best, accept)) result = *hit;
    return result;
}

void SceneGeometry::query(const BatchGeometry& batch, const Vec3f& min, const Vec3f& max,
                          const Mat4f& transform, std::optional<std::uint32_t> slot,
                          TriangleVisitor visit) {
    if (!batch.usable()) return;
    if (!native_bvh::boxes_overlap(batch.bounds.min, batch.bounds.max, min, max)) return;
    const TriangleBvh& tree = batch.bvh();
    if (tree.empty()) return;
    const bool identity = transform == picking::IDENTITY;
    native_bvh::traverse_box(tree, min, max, [&](std::uint32_t t) {
        const std::uint32_t s = slot ? *slot : batch.slots[t];
        const Vec3f& c0 = batch.positions[batch.indices[3 * t]];
        const Vec3f& c1 = batch.positions[batch.indices[3 * t + 1]];
        const Vec3f& c2 = batch.positions[batch.indices[3 * t + 2]];
        if (identity) {
            visit(s, c0, c1, c2);
        } else {
            visit(s, picking::transform_point(transform, c0),
                  picking::transform_point(transform, c1), picking::transform_point(transform, c2));
        }
    });
}

void SceneGeometry::nearby_triangles(const Vec3f& min, const Vec3f& max,
                                     TriangleVisitor visit) const {
    for (const BatchGeometry& batch : batches)
        query(batch, min, max, picking::IDENTITY, std::nullopt, visit);
    for (const InstancedGeometry& group : instanced) {
        if (!group.template_geometry.usable()) continue;
        const TriangleBvh& occurrences = group.index();
        if (occurrences.empty()) continue;
        // Occurrences are never expanded: the query box moves into template space instead.
        native_bvh::traverse_box(occurrences, min, max, [&](std::uint32_t i) {
            const InstanceEntry& e = group.instances[i];
            if (!native_bvh::boxes_overlap(e.min, e.max, min, max)) return;
            const GeometryBounds local = moved_box(e.inverse, min, max);
            query(group.template_geometry, local.min, local.max, e.matrix, e.slot, visit);
        });
    }
}

void SceneGeometry::clear() {
    batches.clear();
    instanced.clear();
}

std::optional<std::string> SceneGeometry::add_batch(BatchGeometry batch) {
    if (auto fault = batch.fault()) return fault;
    batches.push_back(std::move(batch));
    return std::nullopt;
}

std::optional<std::string> SceneGeometry::add_instanced(InstancedGeometry group) {
    if (auto fault = group.template_geometry.fault()) return fault;
    instanced.push_back(std::move(group));
    return std::nullopt;
}

std::vector<InstanceBounds> SceneGeometry::instance_bounds() const {
    std::vector<InstanceBounds> out;
    for (const InstancedGeometry& group : instanced)
        for (const InstanceEntry& e : group.instances) out.push_back({e.min, e.max, e.slot});
    return out;
}

std::vector<std::pair<std::uint32_t, Vec3f>> SceneGeometry::instance_centres() const {
    std::vector<std::pair<std::uint32_t, Vec3f>> out;
    for (const InstancedGeometry& group : instanced) {
        const GeometryBounds& b = group.template_geometry.bounds;
        const Vec3f centre = scale(add(b.min, b.max), 0.5f);
        for (const InstanceEntry& e : group.instances)
            out.emplace_back(e.slot, picking::transform_point(e.matrix, centre));
    }
    return out;
}

namespace picking {

std::optional<Vec3f> walk_start_eye(const SceneGeometry& scene, const Vec3f& eye,
                                    const Vec3f& target, float person_height) {
    constexpr Vec3f DOWN{0.0f, 0.0f, -1.0f};
    const auto any = [](std::uint32_t, const Vec3f&) { return true; };
    if (scene.raycast(eye, DOWN, any)) return std::nullopt;
    const Vec3f towards =
        normalized_or_zero({target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]});
    Vec3f p = target;
    if (towards != Vec3f{})
        if (const auto facade = scene.raycast(eye, towards, any)) p = facade->point;
    const auto floor = scene.raycast({p[0], p[1], p[2] + person_height}, DOWN, any);
    if (!floor || !(std::abs(floor->normal[2]) > 0.7f)) return std::nullopt;
    const float lift = person_height - 0.12f + 0.003f;
    return Vec3f{floor->point[0], floor->point[1], floor->point[2] + lift};
}

} // namespace picking

} // namespace quovix::native_renderer
