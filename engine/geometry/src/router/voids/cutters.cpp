/*
 * Re-expresses cutters relative to a new origin while keeping their kind. The variant visit shifts
 * stored corners directly and sends meshes through the mesh translation, which also folds in the
 * mesh's own origin.
 */
#include "tessik/geometry/router/voids/cutters.hpp"
#include "tessik/core/overloaded.hpp"

namespace tessik::geometry::router::voids {

namespace {

Vec3 minus(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

using ::tessik::core::Overloaded;

} // namespace

Mesh translate_cutter_mesh(const Mesh& cutter, const Vec3& origin) {
    Mesh out;
    out.positions.resize(cutter.positions.size());
    for (std::size_t i = 0; i < cutter.positions.size(); ++i) {
        const std::size_t k = i % 3;
        // The sum is made in double and narrowed last, so large origins cancel before f32
        // rounding: 0.25 + 500000 - 500000 stays 0.25. The cutter's origin is then part of the
        // positions and is not copied to the result.
        out.positions[i] = static_cast<float>(static_cast<double>(cutter.positions[i]) +
                                              cutter.origin[k] - origin[k]);
    }
    out.normals = cutter.normals;
    out.indices = cutter.indices;
    out.welded = cutter.welded;
    return out;
}

CutterKind CutterKind::translated(const Vec3& o) const {
    return std::visit(Overloaded{
                          [&](const BoxCutter& c) -> CutterKind {
                              return {BoxCutter{minus(c.min, o), minus(c.max, o), c.direction}};
                          },
                          [&](const FramedCutter& c) -> CutterKind {
                              // A shift turns nothing, so the frame here and the directions of the
                              // other kinds are passed on unchanged.
                              return {FramedCutter{c.frame, translate_cutter_mesh(c.mesh, o)}};
                          },
                          [&](const MeshCutter& c) -> CutterKind {
                              return {MeshCutter{translate_cutter_mesh(c.mesh, o), minus(c.min, o),
                                                 minus(c.max, o), c.direction}};
                          },
                      },
                      value);
}

} // namespace tessik::geometry::router::voids
