// A product's output side: the merged accumulator of its item meshes, the finish into a prepared
// output, and its placement. Meshes already relative to the file's offset, meshes far from the
// body's origin and all others are kept apart, since they cannot share one f32 mesh.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "tessik/geometry/error.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/program/product.hpp"
#include "tessik/geometry/router/frame_parts.hpp"
#include "tessik/geometry/router/transforms.hpp"

namespace tessik::geometry::router {
class GeometryRouter;
}

namespace tessik::geometry::program::product {

using router::frame_parts::Box6;

// Frame parts (a non-empty list of meshes) or sub-meshes.
using ProductOutput = std::variant<std::vector<Mesh>, SubMeshCollection>;

struct Merged {
    // The record of the first merged mesh while exactly one mesh has been merged.
    std::optional<InstanceBinding> dont_bake;
    Mesh object;
    Mesh rtc;
    std::uint64_t merged_count = 0;
    router::frame_parts::FrameParts frame_parts;
    std::optional<Box6> object_bounds;
    std::optional<Box6> rtc_bounds;

    // True when every mesh was admitted; false when the account refused a merge's bytes into an
    // accumulator or the frame parts (what was merged stays, the rest of the list is dropped).
    bool merge(std::vector<Mesh>&& meshes);
};

struct PreparedMerged {
    Mesh rtc;
    std::optional<Box6> rtc_bounds;
    Mesh object;
    router::frame_parts::FrameParts frame_parts;
    SliverMode mode = SliverMode::Repair;
};
struct PreparedSingle {
    Mesh mesh;
};
struct PreparedSubMeshes {
    SubMeshCollection sub_meshes;
};
struct Prepared {
    std::variant<PreparedMerged, PreparedSingle, PreparedSubMeshes> form;

    Result<ProductOutput> place(const router::transforms::ProductPlacement& placement,
                                router::GeometryRouter& router) &&;
};

using Sink = std::variant<Merged, SubMeshCollection>;

// Finishes the sink: thin triangles removed as the mode says (plain when `raw_sliver`), except
// from a mesh that the kernel takes as closed and that their removal would open.
Result<Prepared> finish(Sink&& sink, SliverMode mode, bool raw_sliver);

} // namespace tessik::geometry::program::product
