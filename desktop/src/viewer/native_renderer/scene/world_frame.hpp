// A model's world frame: `forward` is the engine's frame matrix as received (world coordinates to
// the coordinates meshes are delivered in, mesh position plus mesh origin), `inverse` takes mesh
// coordinates back to the world. Column-major 4 x 4 doubles, always each other's inverse.
#pragma once

#include <array>
#include <expected>
#include <string>

namespace quovix::native_renderer {

struct WorldFrame {
    std::array<double, 16> forward{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::array<double, 16> inverse{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    static WorldFrame identity() { return {}; }
    // Builds from a row-major matrix. Fails with "invalid IFC mesh world frame" if a value is
    // not finite, the last row differs from (0, 0, 0, 1), the axes are not unit and mutually
    // orthogonal to within 1e-6, the determinant is below zero, or the inverse is not finite.
    static std::expected<WorldFrame, std::string> from_basis(const std::array<double, 16>& rows);

    // The forward matrix applied to a point (translation added): world to mesh.
    std::array<double, 3> apply(const std::array<double, 3>& p) const;
    // Basis vector `i` (column i of the forward matrix's linear part).
    std::array<double, 3> basis(int i) const {
        return {forward[4 * i], forward[4 * i + 1], forward[4 * i + 2]};
    }

    // A mesh point (mesh origin plus offset) in world coordinates: the inverse applied.
    std::array<double, 3> world(const std::array<double, 3>& p) const;
    // Where mesh axis `i` points in the world (column i of the inverse's linear part).
    std::array<double, 3> world_axis(int i) const {
        return {inverse[4 * i], inverse[4 * i + 1], inverse[4 * i + 2]};
    }
    // The frame placed in the federation by `placement` (row-major): mesh coordinates then map
    // to placed world coordinates (inverse = placement times inverse, forward its inverse).
    WorldFrame transformed(const std::array<double, 16>& placement) const;
    // An engine instance transform `r` (row-major, acting in mesh coordinates) as a column-major
    // matrix acting on points relative to `c`: T(-c) * inverse * r * forward * T(c), in doubles.
    std::array<float, 16> instance_matrix(const std::array<float, 16>& r,
                                          const std::array<double, 3>& c) const;
};

} // namespace quovix::native_renderer
