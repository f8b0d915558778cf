/*
 * Groups meshes by origin, so that meshes far apart are not forced into one f32 vertex buffer.
 * Each incoming mesh joins the first part whose origin is in the same frame, or starts a new part,
 * while the part's bounds are kept beside the mesh. into_parts then writes those bounds back and
 * hands out the meshes, and the single_frame functions serve callers that can take only one. With
 * an active resource account, merges are charged first, and a refusal leaves the mesh out.
 */
#include "tessik/geometry/router/frame_parts.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include <fmt/format.h>

#include "resource/mesh.hpp"
#include "resource/storage.hpp"
#include "tessik/geometry/resource/resource.hpp"

namespace tessik::geometry::router::frame_parts {

namespace {

// The largest per-axis distance between any two origins; NaN differences are ignored.
double spread(const std::vector<Mesh>& meshes) {
    double out = 0.0;
    for (std::size_t i = 0; i < meshes.size(); ++i)
        for (std::size_t j = i + 1; j < meshes.size(); ++j)
            for (int a = 0; a < 3; ++a) {
                const double d = std::abs(meshes[i].origin[a] - meshes[j].origin[a]);
                if (!std::isnan(d)) out = std::max(out, d);
            }
    return out;
}

// A new part holds the mesh's origin, positions, normals, indices and RTC flag, nothing else.
Mesh fresh_part(const Mesh& mesh) {
    Mesh part;
    part.merge(mesh);
    part.in_rtc_frame = mesh.in_rtc_frame;
    return part;
}

// Adds a new part for `mesh`; with an active account its list entry is reserved first, and a
// refusal leaves the mesh out (the stop stays on the account for its next check).
bool add_part(std::vector<SourcePart>& parts, const Mesh& mesh, const std::optional<Box6>& bounds) {
    if (!resource::storage::reserve_headers(parts, 1)) return false;
    parts.push_back({fresh_part(mesh), bounds});
    return true;
}

std::optional<std::size_t> find_part(const std::vector<SourcePart>& parts,
                                     const std::array<double, 3>& origin) {
    // The first match wins, so the order in which meshes arrive decides the grouping when an
    // origin is within reach of two parts.
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (same_frame(parts[i].mesh.origin, origin)) return i;
    return std::nullopt;
}

} // namespace

// Each axis must differ by less than 1000, compared separately. The relation does not chain:
// origins at 0 and 900 match, and so do 900 and 1800, but 0 and 1800 do not. A NaN difference does
// not separate two frames.
bool same_frame(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) >= 1000.0) return false;
    return true;
}

std::optional<std::size_t> matching_frame(const std::vector<Mesh>& meshes,
                                          const std::array<double, 3>& origin) {
    for (std::size_t i = 0; i < meshes.size(); ++i)
        if (same_frame(meshes[i].origin, origin)) return i;
    return std::nullopt;
}

namespace {

// Merges under an active account through the charged merge; a refusal stays on the account.
// A part that holds nothing yet takes a moved mesh's buffers as they are: nothing is copied, and
// only the bytes it adds are charged.
template <class M>
bool merge_charged(Mesh& accumulator, M&& mesh) {
    if (!resource::is_active()) {
        accumulator.merge(std::forward<M>(mesh));
        return true;
    }
    // For a const mesh M&& is an lvalue reference, so the copying overload does not take this
    // shortcut. All three buffers must be empty, as existing content would have to be joined with
    // the new.
    const bool takes_buffers = std::is_rvalue_reference_v<M&&> && accumulator.positions.empty() &&
                               accumulator.normals.empty() && accumulator.indices.empty();
    if (!takes_buffers) return resource::mesh::merge_mesh(accumulator, mesh).has_value();
    // The sizes are read before the merge below moves the mesh and leaves its buffers unspecified.
    const std::uint64_t values = static_cast<std::uint64_t>(mesh.positions.size()) +
                                 mesh.normals.size() + mesh.indices.size();
    // Positions, normals and indices all take four bytes a value: 9 positions, 9 normals and 3
    // indices make 21 values and 84 bytes.
    const std::uint64_t bytes = 4 * values;
    if (!resource::charge(resource::Demand{values + mesh.indices.size(), bytes, bytes, 0, 0}))
        return false;
    accumulator.merge(std::forward<M>(mesh));
    return true;
}

} // namespace

bool merge_admitted(Mesh& accumulator, const Mesh& mesh) {
    return merge_charged(accumulator, mesh);
}

bool merge_admitted(Mesh& accumulator, Mesh&& mesh) {
    return merge_charged(accumulator, std::move(mesh));
}

// Slots 0 to 2 hold the minimum and 3 to 5 the maximum. Uniting x from 0 to 5 with x from -2 to 3
// gives -2 to 5; a NaN in the added box leaves that side as it was.
void unite(Box6& into, const Box6& add) {
    for (int a = 0; a < 3; ++a) {
        if (!std::isnan(add[a])) into[a] = std::min(into[a], add[a]);
        if (!std::isnan(add[3 + a])) into[3 + a] = std::max(into[3 + a], add[3 + a]);
    }
}

bool merge_frame_part(FrameParts& parts, const Mesh& mesh, const std::optional<Box6>& bounds) {
    if (const auto found = find_part(parts, mesh.origin)) {
        SourcePart& part = parts[*found];
        // The mesh is merged before the bounds, so a refused merge cannot leave a box that covers
        // geometry the part does not hold.
        if (!merge_admitted(part.mesh, mesh)) return false;
        // Missing bounds leave the part's box alone, and a part without a box takes the first one
        // given. merge_source_part is stricter.
        if (!bounds) return true;
        if (part.bounds)
            unite(*part.bounds, *bounds);
        else
            part.bounds = bounds;
        return true;
    }
    return add_part(parts, mesh, bounds);
}

void merge_source_part(SourceParts& parts, const Mesh& mesh) {
    if (mesh.positions.empty()) return;
    if (const auto found = find_part(parts, mesh.origin)) {
        SourcePart& part = parts[*found];
        if (!merge_admitted(part.mesh, mesh)) return;
        if (part.bounds && mesh.object_bounds)
            unite(*part.bounds, *mesh.object_bounds);
        else
            part.bounds.reset();
        return;
    }
    add_part(parts, mesh, mesh.object_bounds);
}

Result<std::vector<Mesh>> into_parts(SourceParts&& parts) {
    // At least one entry is reserved, because an empty input still returns one empty mesh.
    const std::size_t count = std::max<std::size_t>(parts.size(), 1);
    std::vector<Mesh> out;
    if (auto room = resource::storage::reserve_headers(out, count); !room)
        return std::unexpected(Error(std::move(room.error())));
    out.reserve(count);
    for (SourcePart& part : parts) {
        part.mesh.object_bounds = part.bounds;
        out.push_back(std::move(part.mesh));
    }
    if (out.empty()) out.emplace_back();
    return out;
}

// No mesh gives an empty one and a single mesh is moved through unchanged. Two or more are an
// error even if their origins are close, as nothing is merged here.
Result<Mesh> single_frame(std::uint32_t element, std::vector<Mesh>&& meshes) {
    if (meshes.empty()) return Mesh{};
    if (meshes.size() == 1) return std::move(meshes.front());
    return std::unexpected(Error::geometry(
        fmt::format("Element #{}: body items lie in {} frames up to {:.3f} m apart; one f32 Mesh "
                    "cannot keep all of them to 1e-5 m (#6349). Use the *_parts router API.",
                    element, meshes.size(), spread(meshes))));
}

Result<Mesh> single_frame_source(std::string_view label, std::uint32_t id,
                                 std::vector<Mesh>&& meshes) {
    if (meshes.empty()) return Mesh{};
    if (meshes.size() == 1) return std::move(meshes.front());
    return std::unexpected(Error::geometry(fmt::format(
        "{} #{}: mapped source items lie in {} frames up to {:.3f} m apart; one f32 Mesh cannot "
        "keep all of them to 1e-5 m (#6446). Use the *_parts router API.",
        label, id, meshes.size(), spread(meshes))));
}

} // namespace tessik::geometry::router::frame_parts
