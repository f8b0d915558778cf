#include "program/product/merged.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "kernel/mesh_bridge.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::program::product {

namespace {

Box6 bounds_of(const Mesh& mesh) {
    if (mesh.object_bounds) return *mesh.object_bounds;
    constexpr float inf = std::numeric_limits<float>::infinity();
    Box6 b{inf, inf, inf, -inf, -inf, -inf};
    const std::size_t n = mesh.positions.size() / 3;
    for (std::size_t i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a) {
            const float v = mesh.positions[3 * i + a];
            if (std::isnan(v)) continue;
            b[a] = std::min(b[a], v);
            b[3 + a] = std::max(b[3 + a], v);
        }
    return b;
}

void unite_into(std::optional<Box6>& into, const Box6& add) {
    if (into)
        router::frame_parts::unite(*into, add);
    else
        into = add;
}

} // namespace

bool Merged::merge(std::vector<Mesh>&& meshes) {
    for (Mesh& mesh : meshes) {
        if (mesh.positions.empty()) continue;
        const Box6 box = bounds_of(mesh);
        if (merged_count == 0)
            dont_bake = mesh.instance;
        else
            dont_bake.reset();
        ++merged_count;
        if (mesh.in_rtc_frame) {
            if (!router::frame_parts::merge_admitted(rtc, std::move(mesh))) return false;
            rtc.in_rtc_frame = 1;
            unite_into(rtc_bounds, box);
            continue;
        }
        if (!object.positions.empty() &&
            !router::frame_parts::same_frame(object.origin, mesh.origin)) {
            // A refusal here cuts the product short just as one into the accumulators does: the
            // stop is sticky, so no later mesh could be admitted either, and the product control
            // must learn of it to record the refusal against the product.
            if (!router::frame_parts::merge_frame_part(frame_parts, mesh, box)) return false;
            continue;
        }
        if (!router::frame_parts::merge_admitted(object, std::move(mesh))) return false;
        unite_into(object_bounds, box);
    }
    return true;
}

namespace {

// Thin triangles are dropped, unless that opens a mesh the kernel takes as closed: its openings
// would then be refused as cuts of an open host, and every one of them dropped.
void drop_thin_keeping_closure(Mesh& mesh, std::uint8_t removal) {
    // What the drop can change, kept to put back: it rewrites the indices, appends the vertices
    // of its splits and lets the plane tags go when it splits.
    std::vector<std::uint32_t> indices = mesh.indices;
    const std::size_t positions = mesh.positions.size(), normals = mesh.normals.size();
    std::optional<std::vector<std::array<double, 4>>> tags = mesh.plane_tags;
    mesh.drop_thin_triangles_inner(removal, Mesh::THIN_TRIANGLE_TOLERANCE);
    if (mesh.indices == indices || kernel::mesh_bridge::closed_operand(mesh)) return;
    Mesh dropped = mesh;
    mesh.indices = std::move(indices);
    mesh.positions.resize(positions);
    mesh.normals.resize(normals);
    mesh.plane_tags = std::move(tags);
    if (!kernel::mesh_bridge::closed_operand(mesh)) mesh = std::move(dropped);
}

} // namespace

Result<Prepared> finish(Sink&& sink, SliverMode mode, bool raw_sliver) {
    const std::uint8_t removal = removal_mode(raw_sliver ? SliverMode::Plain : mode);
    if (auto* merged = std::get_if<Merged>(&sink)) {
        if (auto stop = resource::check_current()) return std::unexpected(Error(std::move(*stop)));
        if (merged->object.positions.empty()) {
            std::swap(merged->object, merged->rtc);
            std::swap(merged->object_bounds, merged->rtc_bounds);
        }
        merged->object.instance = merged->dont_bake;
        merged->object.object_bounds = merged->object_bounds;
        drop_thin_keeping_closure(merged->object, removal);
        return Prepared{PreparedMerged{std::move(merged->rtc), merged->rtc_bounds,
                                       std::move(merged->object), std::move(merged->frame_parts),
                                       raw_sliver ? SliverMode::Plain : mode}};
    }
    auto& sub_meshes = std::get<SubMeshCollection>(sink);
    for (SubMesh& sub : sub_meshes)
        drop_thin_keeping_closure(sub.mesh, sub.texture_coords ? 0 : removal);
    return Prepared{PreparedSubMeshes{std::move(sub_meshes)}};
}

Result<ProductOutput> Prepared::place(const router::transforms::ProductPlacement& placement,
                                      router::GeometryRouter& router) && {
    if (auto* merged = std::get_if<PreparedMerged>(&form)) {
        router.place_mesh(merged->object, placement);
        auto parts = router.place_frame_parts(placement, merged->mode, std::move(merged->object),
                                              std::move(merged->frame_parts),
                                              std::move(merged->rtc), merged->rtc_bounds);
        if (!parts) return std::unexpected(std::move(parts.error()));
        return ProductOutput{std::move(*parts)};
    }
    if (auto* single = std::get_if<PreparedSingle>(&form)) {
        router.place_mesh(single->mesh, placement);
        std::vector<Mesh> out;
        out.push_back(std::move(single->mesh));
        return ProductOutput{std::move(out)};
    }
    auto& sub = std::get<PreparedSubMeshes>(form);
    router.place_sub_meshes(sub.sub_meshes, placement);
    return ProductOutput{std::move(sub.sub_meshes)};
}

} // namespace tessik::geometry::program::product
