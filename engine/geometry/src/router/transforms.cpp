/*
 * Moves meshes through 4x4 column-major matrices, either into the world frame with an offset
 * subtracted or within an object's own frame. Vertices are single-precision values relative to a
 * double-precision origin, so much of the code decides when a large translation belongs in the
 * origin instead of the vertices. WorldFrame::needs_local_frame must be asked before
 * transform_mesh_world_framed, which overwrites the positions, origin and frame flag it reads.
 * Both transforms also carry the normals along and store object bounds that are rounded outward
 * wherever they are narrowed from double.
 */
#include "tessik/geometry/router/transforms.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "math/normals.hpp"
#include "tessik/core/step_encoding.hpp"

namespace tessik::geometry::router::transforms {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr float FINF = std::numeric_limits<float>::infinity();
// Steps per unit for origins. A power of two keeps the snapped value short in binary: 0.3 times
// 65536 is 19660.8, which rounds to 19661 and gives about 0.300003.
constexpr double SNAP = 65536.0;

bool is_zero(const Point& p) {
    return p[0] == 0.0 && p[1] == 0.0 && p[2] == 0.0;
}

// Origin components that are non-zero or NaN make a non-zero origin.
bool origin_nonzero(const Point& o) {
    return !(o[0] == 0.0) || !(o[1] == 0.0) || !(o[2] == 0.0);
}

// Counts whole points. One or two trailing values are ignored, so seven floats make two points.
std::size_t complete_triples(const Mesh& mesh) {
    return mesh.positions.size() / 3;
}

} // namespace

// Elements 12 to 14 hold the translation and 3, 7, 11 and 15 the bottom row. For an affine matrix
// w is 1 and the division changes nothing; a w of zero leaves the point undivided instead of
// producing infinities.
Point apply_point(const Matrix& m, const Point& p) {
    const auto& e = m.e;
    double x = e[0] * p[0] + e[4] * p[1] + e[8] * p[2] + e[12];
    double y = e[1] * p[0] + e[5] * p[1] + e[9] * p[2] + e[13];
    double z = e[2] * p[0] + e[6] * p[1] + e[10] * p[2] + e[14];
    const double w = e[3] * p[0] + e[7] * p[1] + e[11] * p[2] + e[15];
    if (w != 0.0) {
        x /= w;
        y /= w;
        z /= w;
    }
    return {x, y, z};
}

// The environment is read once, on the first call, and the answer is kept for the life of the
// process. Setting the variable later has no effect.
bool local_frame_env() {
    static const bool on = [] {
        const char* value = std::getenv("TESSIK_LOCAL_FRAME");
        if (value == nullptr) return false;
        std::string scratch;
        return !core::step_encoding::append_utf8_lossy(std::string_view(value), scratch);
    }();
    return on;
}

// Mode 0 forces the local frame off and mode 1 forces it on. Any other value leaves the choice to
// the environment.
bool local_frame_in_force(std::uint8_t mode) {
    if (mode == 0) return false;
    if (mode == 1) return true;
    return local_frame_env();
}

// The cast rounds to the nearest float, which may lie above v; one step down then restores a true
// lower bound. For 0.1 the cast gives about 0.1000000015, so the result is about 0.0999999940. NaN
// and infinities pass through.
float f32_round_down(double v) {
    if (std::isnan(v) || std::isinf(v)) return static_cast<float>(v);
    float f = static_cast<float>(v);
    if (static_cast<double>(f) > v) f = std::nextafter(f, -FINF);
    return f;
}

// Mirror of f32_round_down for upper bounds. For 0.7 the cast gives about 0.699999988, which is
// too low, so the result is the next float, about 0.700000048.
float f32_round_up(double v) {
    if (std::isnan(v) || std::isinf(v)) return static_cast<float>(v);
    float f = static_cast<float>(v);
    if (static_cast<double>(f) < v) f = std::nextafter(f, FINF);
    return f;
}

// Makes two distance tests against the offset, or against zero if the mesh already had it
// subtracted. A placed origin 1000 or more away on one axis is enough; otherwise, with a non-zero
// offset, the placed centre of the mesh must be 1000000 or more away. With an offset of 5000 in x,
// an origin placed at 5200 passes on to the second test, while one at 6000 returns true.
bool WorldFrame::needs_local_frame(const Mesh& mesh, const Matrix& m) const {
    const Point r = mesh.in_rtc_frame ? Point{0.0, 0.0, 0.0} : offset;
    const Point& o = mesh.origin;
    if (origin_nonzero(o)) {
        const Point p = apply_point(m, o);
        for (int a = 0; a < 3; ++a)
            if (std::abs(p[a] - r[a]) >= 1000.0) return true;
    }
    if (is_zero(offset) || mesh.positions.empty()) return false;
    Point c{0.0, 0.0, 0.0};
    const std::size_t n = complete_triples(mesh);
    // Without a whole point there is no box, so c stays zero and the test falls on the mesh origin
    // alone. The corners are widened before they are added, so the sum is not rounded to single
    // precision.
    if (n > 0) {
        const Bounds3f box = mesh.bounds();
        for (int a = 0; a < 3; ++a)
            c[a] = (static_cast<double>(box.first[a]) + static_cast<double>(box.second[a])) * 0.5;
    }
    const Point q = apply_point(m, {o[0] + c[0], o[1] + c[1], o[2] + c[2]});
    for (int a = 0; a < 3; ++a)
        if (std::abs(q[a] - r[a]) >= 1000000.0) return true;
    return false;
}

// Replaces the vertices by their placed positions, so the order matters: object bounds must be
// taken first, while the vertices are still local. Bounds that are already present are kept. With
// local set, the result is stored around a new origin; otherwise the origin becomes zero.
void WorldFrame::transform_mesh_world_framed(Mesh& mesh, const Matrix& m, bool local) const {
    const std::size_t n = complete_triples(mesh);
    const Point o = mesh.origin;
    // 1. Local bounds, once.
    if (!mesh.object_bounds && !mesh.positions.empty()) {
        std::array<float, 6> b{};
        // With a zero origin the vertices are themselves the coordinates, and their float extremes
        // are exact. With an origin the sums are doubles, so the bounds are rounded outward to
        // keep enclosing the mesh.
        if (!origin_nonzero(o)) {
            std::array<float, 3> lo{FINF, FINF, FINF};
            std::array<float, 3> hi{-FINF, -FINF, -FINF};
            for (std::size_t i = 0; i < n; ++i)
                for (int a = 0; a < 3; ++a) {
                    const float v = mesh.positions[3 * i + a];
                    if (std::isnan(v)) continue;
                    lo[a] = std::min(lo[a], v);
                    hi[a] = std::max(hi[a], v);
                }
            b = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
        } else {
            Point lo{INF, INF, INF};
            Point hi{-INF, -INF, -INF};
            for (std::size_t i = 0; i < n; ++i)
                for (int a = 0; a < 3; ++a) {
                    const double v = o[a] + static_cast<double>(mesh.positions[3 * i + a]);
                    if (std::isnan(v)) continue;
                    lo[a] = std::min(lo[a], v);
                    hi[a] = std::max(hi[a], v);
                }
            for (int a = 0; a < 3; ++a) {
                b[a] = f32_round_down(lo[a]);
                b[3 + a] = f32_round_up(hi[a]);
            }
        }
        mesh.object_bounds = b;
    }
    // 2. The world placement, as the record stores it.
    mesh.placement = math::to_row_major(m);
    // 3. The offset is subtracted at most once per mesh.
    Point r = offset;
    // Remembers whether an offset is really subtracted, since r alone is zeroed when there is none
    // or when the mesh already had it removed.
    bool applied = true;
    if (is_zero(offset) || mesh.in_rtc_frame) {
        r = {0.0, 0.0, 0.0};
        applied = false;
    }
    // Adds the origin, transforms and subtracts the offset in double, before anything is narrowed.
    // A world x of 5000000.3 with an offset of 5000000 keeps its 0.3, whereas floats of that size
    // lie 0.5 apart.
    auto world = [&](std::size_t i) {
        const Point p = apply_point(m, {o[0] + static_cast<double>(mesh.positions[3 * i]),
                                        o[1] + static_cast<double>(mesh.positions[3 * i + 1]),
                                        o[2] + static_cast<double>(mesh.positions[3 * i + 2])});
        return Point{p[0] - r[0], p[1] - r[1], p[2] - r[2]};
    };
    if (!local) {
        for (std::size_t i = 0; i < n; ++i) {
            const Point w = world(i);
            for (int a = 0; a < 3; ++a) mesh.positions[3 * i + a] = static_cast<float>(w[a]);
        }
        mesh.origin = {0.0, 0.0, 0.0};
    } else {
        // Two passes are needed: the new origin is the centre of the placed box, known only after
        // every point is placed, and narrowing must wait for it.
        std::vector<Point> placed(n);
        Point lo{INF, INF, INF};
        Point hi{-INF, -INF, -INF};
        for (std::size_t i = 0; i < n; ++i) {
            placed[i] = world(i);
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], placed[i][a]);
                hi[a] = std::max(hi[a], placed[i][a]);
            }
        }
        Point origin{0.0, 0.0, 0.0};
        // With no points lo and hi are still infinite and their sum would be NaN, so the origin
        // stays zero.
        if (n > 0)
            for (int a = 0; a < 3; ++a)
                origin[a] = std::round(((lo[a] + hi[a]) * 0.5) * SNAP) / SNAP;
        for (std::size_t i = 0; i < n; ++i)
            for (int a = 0; a < 3; ++a)
                mesh.positions[3 * i + a] = static_cast<float>(placed[i][a] - origin[a]);
        mesh.origin = origin;
    }
    // Set only when the offset was really subtracted, so that a later call leaves it out. A mesh
    // with a zero offset keeps its flag as it was.
    if (applied) mesh.in_rtc_frame = 1;
    math::normals::transform_normals_in_place(mesh.normals, m);
}

// Applies a transform within the object's frame: no offset is subtracted, and placement and frame
// flag stay untouched. Existing object bounds are carried along, but absent ones are not computed.
void transform_mesh_local(Mesh& mesh, const Matrix& m) {
    const auto& e = m.e;
    if (mesh.object_bounds) {
        const auto& b = *mesh.object_bounds;
        Point lo{INF, INF, INF};
        Point hi{-INF, -INF, -INF};
        // The bits of corner pick minimum or maximum per axis: corner 5, binary 101, takes maximum
        // x, minimum y and maximum z. The box around the eight moved corners encloses the mesh but
        // may be larger than its tight box after a rotation.
        for (int corner = 0; corner < 8; ++corner) {
            const Point p = apply_point(
                m, {b[(corner & 1) ? 3 : 0], b[(corner & 2) ? 4 : 1], b[(corner & 4) ? 5 : 2]});
            for (int a = 0; a < 3; ++a) {
                if (std::isnan(p[a])) continue;
                lo[a] = std::min(lo[a], p[a]);
                hi[a] = std::max(hi[a], p[a]);
            }
        }
        std::array<float, 6> out{};
        for (int a = 0; a < 3; ++a) {
            out[a] = f32_round_down(lo[a]);
            out[3 + a] = f32_round_up(hi[a]);
        }
        mesh.object_bounds = out;
    }
    const std::size_t n = complete_triples(mesh);
    const bool far_translation =
        std::abs(e[12]) >= 1000.0 || std::abs(e[13]) >= 1000.0 || std::abs(e[14]) >= 1000.0;
    // Splits an affine transform: the origin takes the whole matrix in double, the vertices only
    // its linear part. A translation of 2000 in x on a mesh with zero origin thus ends up in the
    // origin, and the vertices keep their small values and precision.
    if (origin_nonzero(mesh.origin) || far_translation) {
        mesh.origin = apply_point(m, mesh.origin);
        for (std::size_t i = 0; i < n; ++i) {
            Point p{mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2]};
            // The bottom row of an affine matrix is zero here, so the division is skipped.
            const double bottom = e[3] * p[0] + e[7] * p[1] + e[11] * p[2];
            if (bottom != 0.0)
                for (double& v : p) v /= bottom;
            for (int a = 0; a < 3; ++a)
                mesh.positions[3 * i + a] =
                    static_cast<float>(e[a] * p[0] + e[4 + a] * p[1] + e[8 + a] * p[2]);
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const Point p = apply_point(
                m, {mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2]});
            for (int a = 0; a < 3; ++a) mesh.positions[3 * i + a] = static_cast<float>(p[a]);
        }
    }
    math::normals::transform_normals_in_place(mesh.normals, m);
    // A mirroring transform (a mapped item's operator with a negative axis) turns every triangle
    // inside out while the normals, taken through the inverse transpose, still point outward:
    // reverse the winding to match them.
    if (math::linear_determinant(m) < 0.0) {
        // Works on whole triangles only; an incomplete tail is left alone. Triangle (0, 1, 2)
        // becomes (0, 2, 1).
        const std::size_t whole = mesh.indices.size() / 3 * 3;
        for (std::size_t t = 0; t < whole; t += 3)
            std::swap(mesh.indices[t + 1], mesh.indices[t + 2]);
    }
}

} // namespace tessik::geometry::router::transforms
