// World transforms. Processors emit meshes in product-local metres; this moves them to world
// coordinates less the file's relative-to-centre offset, either baked into absolute f32 positions
// or stored against a nearby f64 origin (the mesh's local frame) to keep f32 precision.
//
// Column-major matrices, translation at 12, 13, 14. Transforming a point does the divide by w,
// skipped only when w is exactly 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/placement/placement.hpp"

namespace tessik::geometry::router::transforms {

using Point = std::array<double, 3>;
using placement::Matrix;

// A product's resolved object placement; `placed` false means the product has none and the
// matrix is the identity.
struct ProductPlacement {
    Matrix matrix = Matrix::identity();
    bool placed = false;
    bool operator==(const ProductPlacement&) const = default;
};

// M·(p, 1) with the homogeneous division (skipped when w is exactly 0).
Point apply_point(const Matrix& m, const Point& p);

// Whether the environment switch TESSIK_LOCAL_FRAME is on: set to any valid UTF-8 value, "0"
// and the empty value included. Read once per process.
bool local_frame_env();
// The router's local frame mode (0 off, 1 on, 2 unset) with the environment deciding when unset.
bool local_frame_in_force(std::uint8_t mode);

// The nearest f32 not greater (not less) than the value; infinities and NaN pass through.
float f32_round_down(double v);
float f32_round_up(double v);

// The offset subtracted from every placed coordinate (metres).
struct WorldFrame {
    Point offset{0.0, 0.0, 0.0};

    // Whether the placed mesh would lie so far from the frame offset that its f32 positions need
    // a local origin.
    bool needs_local_frame(const Mesh& mesh, const Matrix& m) const;
    // Places the mesh: local bounds filled once, world placement recorded, positions placed and
    // made relative to the offset (subtracted at most once per mesh), normals transformed.
    void transform_mesh_world_framed(Mesh& mesh, const Matrix& m, bool local) const;
};

// Places nested geometry inside a product while keeping a large translation in the f64 origin.
void transform_mesh_local(Mesh& mesh, const Matrix& m);

} // namespace tessik::geometry::router::transforms
