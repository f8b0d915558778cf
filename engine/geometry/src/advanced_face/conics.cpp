/*
 * Samples the part of a circle or ellipse that lies between two edge vertices. Both public
 * samplers reduce their record to semi-axes and a distance scale, then share one routine that
 * reads the placement frame, turns the vertices into angles on the conic, picks the sweep for the
 * requested direction and steps along it. An undrawable conic yields just the start point, while
 * an unreadable placement yields no value, and callers must keep the two apart.
 */
#include "advanced_face/conics.hpp"

#include "record_values.hpp"
#include "tessik/geometry/placement/placement.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessik::geometry::advanced_face::conics {

namespace {

using core::AttributeValue;

constexpr double TWO_PI = 2.0 * std::numbers::pi;
// One arc segment per twelve degrees of sweep at Medium.
constexpr double ARC_STEP = TWO_PI / 30.0;

// A number, directly or through defined-type wrappers; 0 for anything else so that it fails the
// positive-size test.
double size_at(const core::DecodedEntity& e, std::size_t i) {
    const AttributeValue* v = e.get(i);
    const std::optional<double> d = v ? v->as_float() : std::nullopt;
    return d.value_or(0.0);
}

// x reduced into [0, 2pi).
double wrap_angle(double x) {
    double r = std::fmod(x, TWO_PI);
    // The result of fmod keeps the sign of x, so a negative remainder is moved up by one turn.
    if (r < 0) r += TWO_PI;
    // A tiny negative remainder such as -1e-20 rounds to exactly 2pi when a turn is added; this
    // brings it back to 0.
    if (r >= TWO_PI) r -= TWO_PI;
    return r;
}

// The semi-axes of a circle (a = b = r) or an ellipse, and the full-conic distance scale.
struct Conic {
    double a = 0;
    double b = 0;
    double scale = 1;
};

std::optional<std::vector<Vec3d>> sample_arc(const core::DecodedEntity& conic, const Conic& c,
                                             Vec3d s, Vec3d e, bool forward,
                                             core::EntityDecoder& decoder,
                                             tessellation::TessellationQuality quality) {
    const auto* position = detail::ref_at(conic, 0);
    // Without a drawable conic the edge falls back to the straight segment.
    if (!(c.a > 0) || !(c.b > 0) || !position) return std::vector<Vec3d>{s};
    auto placement = decoder.decode_by_id(position->id);
    if (!placement) return std::nullopt;
    const auto frame = read_axis2_placement_frame(*placement, decoder);
    if (!frame) return std::nullopt;
    const Vec3d y = cross(frame->z, frame->x);
    // Eccentric angles: for a circle these are the plain polar angles.
    auto angle = [&](Vec3d p) {
        // Dividing by the semi-axes gives the angle that the sampling formula below expects. With
        // a = 2 and b = 1, the point (1.414, 0.707) gives 45 degrees, where its polar angle is
        // about 26.6.
        const Vec3d d = p - frame->origin;
        return std::atan2(dot(d, y) / c.b, dot(d, frame->x) / c.a);
    };
    const double ts = angle(s), te = angle(e);
    // From 350 to 10 degrees the forward sweep is 20 and the backward sweep 340.
    double forward_sweep = wrap_angle(te - ts);
    double backward_sweep = wrap_angle(ts - te);
    // Coinciding vertices close the conic on itself.
    if (forward_sweep < 1e-9 || length(s - e) < c.scale * 1e-6) {
        // Both sweeps are set because rounding can leave one near zero and the other near a full
        // turn; either direction must now go all the way round.
        forward_sweep = TWO_PI;
        backward_sweep = TWO_PI;
    }
    const double sweep = forward ? forward_sweep : backward_sweep;
    // A quarter turn holds 7.5 steps of twelve degrees and is rounded up to 8.
    const auto base = static_cast<std::size_t>(std::ceil(sweep / ARC_STEP));
    const std::size_t n = tessellation::scale_segments(base, 2, 32, quality);
    std::vector<Vec3d> out;
    out.reserve(n);
    out.push_back(s);
    const double step = (forward ? sweep : -sweep) / static_cast<double>(n);
    // The start vertex is kept exactly as given and the loop stops before i = n, where the far end
    // would fall. With n = 8, a quarter turn adds seven points, the last at 78.75 degrees.
    for (std::size_t i = 1; i < n; ++i) {
        const double t = ts + static_cast<double>(i) * step;
        out.push_back(frame->origin + frame->x * (c.a * std::cos(t)) + y * (c.b * std::sin(t)));
    }
    return out;
}

} // namespace

std::optional<ConicFrame> read_axis2_placement_frame(const core::DecodedEntity& placement,
                                                     core::EntityDecoder& decoder) {
    const auto read = placement::Axis2Placement::read(placement, decoder);
    if (!read) return std::nullopt;
    const placement::Matrix m = read->matrix();
    ConicFrame f;
    // Column 3 of the matrix is the origin, column 0 the x axis and column 2 the z axis. The y
    // axis is not stored; sample_arc rebuilds it as a cross product.
    f.origin = {m.at(0, 3), m.at(1, 3), m.at(2, 3)};
    f.x = {m.at(0, 0), m.at(1, 0), m.at(2, 0)};
    f.z = {m.at(0, 2), m.at(1, 2), m.at(2, 2)};
    return f;
}

std::optional<std::vector<Vec3d>>
sample_circle_edge_curve(const core::DecodedEntity& circle, Vec3d start, Vec3d end, bool forward,
                         core::EntityDecoder& decoder, tessellation::TessellationQuality quality) {
    if (circle.attribute_count() < 2) return std::vector<Vec3d>{start};
    const double r = size_at(circle, 1);
    // The scale is at least 1, so the distance below which vertices coincide does not shrink under
    // 1e-6 for small conics.
    return sample_arc(circle, {r, r, std::max(r, 1.0)}, start, end, forward, decoder, quality);
}

std::optional<std::vector<Vec3d>>
sample_ellipse_edge_curve(const core::DecodedEntity& ellipse, Vec3d start, Vec3d end, bool forward,
                          core::EntityDecoder& decoder, tessellation::TessellationQuality quality) {
    if (ellipse.attribute_count() < 3) return std::vector<Vec3d>{start};
    // The sampling does not need a to be the larger semi-axis.
    const double a = size_at(ellipse, 1), b = size_at(ellipse, 2);
    return sample_arc(ellipse, {a, b, std::max({a, b, 1.0})}, start, end, forward, decoder,
                      quality);
}

} // namespace tessik::geometry::advanced_face::conics
