// A model's render frame: the forward matrix that takes engine coordinates (mesh position plus
// mesh origin) into the model frame, and its inverse. Column-major 4 x 4 doubles.
#pragma once

#include <array>
#include <expected>
#include <string>

namespace quovix::native_renderer {

struct WorldFrame {
    std::array<double, 16> forward{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::array<double, 16> inverse{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    static WorldFrame identity() { return {}; }
    // From a row-major matrix; "invalid IFC mesh world frame" unless every value is finite, the
    // fourth row is (0, 0, 0, 1), the axes are unit and pairwise orthogonal within 1e-6, the
    // determinant is not negative and the inverse is finite.
    static std::expected<WorldFrame, std::string> from_basis(const std::array<double, 16>& rows);

    // The forward matrix applied to a point (translation added).
    std::array<double, 3> apply(const std::array<double, 3>& p) const;
    // Basis vector `i` (column i of the linear part).
    std::array<double, 3> basis(int i) const {
        return {forward[4 * i], forward[4 * i + 1], forward[4 * i + 2]};
    }
};

} // namespace quovix::native_renderer
