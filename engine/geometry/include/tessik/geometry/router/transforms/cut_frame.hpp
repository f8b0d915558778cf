// The cut frame: while a host with a far site placement is cut, its placements are resolved
// relative to the site's placement, so the host and its openings are meshed near the origin;
// the finished meshes are baked into world coordinates afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/placement/placement.hpp"

namespace tessik::geometry::router {
class GeometryRouter;
}

namespace tessik::geometry::router::transforms::cut_frame {

using placement::Matrix;

struct CutFrame {
    enum class State : std::uint8_t { Undecided, ChosenWithInverse, ChosenWithoutInverse, None };

    State state = State::Undecided;
    // The root placement of the host's chain.
    std::uint32_t frame_placement = 0;
    // The inverse of the host's placement relative to the root, translation in metres; only in
    // the state chosen with inverse.
    std::optional<Matrix> host_to_local;
    // The root placement's world matrix, translation in metres.
    Matrix root = Matrix::identity();
    // root x the host's placement relative to the root.
    Matrix host_world = Matrix::identity();
    std::array<double, 3> rtc_offset{0.0, 0.0, 0.0};

    bool chosen() const {
        return state == State::ChosenWithInverse || state == State::ChosenWithoutInverse;
    }
    // Decides once; every failure ends in the state none.
    void choose(const core::DecodedEntity& host, bool enabled, GeometryRouter& router,
                core::EntityDecoder& decoder);
    // True (and the state none) when a mesh of the host reaches beyond 1000 from the frame.
    bool outgrown_by(std::span<const Mesh> meshes);
};

// Per-axis minimum then maximum of M·(origin + position) over the complete vertices.
std::array<double, 6> bounds_in(const Mesh& mesh, const Matrix& m);

} // namespace tessik::geometry::router::transforms::cut_frame
