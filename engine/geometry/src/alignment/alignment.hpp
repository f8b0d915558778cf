// The axis of a linear element (road, railway, bridge axis, sectioned-solid directrix) as a plan
// layout addressed by horizontal distance along, with a vertical layout or a gradient profile
// giving height and gradient by the same distance. Read from composite, gradient and polyline
// curves and from the older IfcAlignmentCurve layouts; evaluated by station.
#pragma once

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/vec.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tessik::geometry::alignment {

// Lenient (0) reads what it can; any other value also validates the sources strictly.
enum class AlignmentPolicy : std::uint8_t { Lenient = 0, Strict = 1 };

// Shapes of transition curves; the byte values are part of the contract.
enum class TransitionKind : std::uint8_t {
    Clothoid = 0,
    Bloss = 1,
    Cosine = 2,
    Sine = 3,
    CubicParabola = 4,
    BiquadraticParabola = 5,
};

// The kind named by a TransitionCurveType text (exact, case-sensitive); `Clothoid` for any
// other text.
TransitionKind transition_kind_from_enum(std::string_view text);
// Whether the text is one of the six transition names.
bool is_transition_name(std::string_view text);

// One plan segment. Curvature is 1/radius, positive turning left, 0 for an infinite radius.
struct HorizontalSegment {
    enum class Kind : std::uint8_t { Line = 0, Arc = 1, Transition = 2 };
    Kind kind = Kind::Line;
    // Arc: 1 counter-clockwise, 0 clockwise; Transition: the `TransitionKind`; Line: 0.
    std::uint8_t flag = 0;
    double start_x = 0.0;
    double start_y = 0.0;
    // Radians, counter-clockwise from +x.
    double heading = 0.0;
    double length = 0.0;
    // Arc only (greater than 0).
    double radius = 0.0;
    // Transition only.
    double k0 = 0.0;
    double k1 = 0.0;
    // The summed lengths of all segments before this one.
    double start_station = 0.0;

    double end_station() const { return start_station + length; }
    TransitionKind transition() const { return static_cast<TransitionKind>(flag); }
    bool operator==(const HorizontalSegment&) const = default;
};

struct VerticalSegment {
    enum class Kind : std::uint8_t { Straight = 0, Parabolic = 1, Circular = 2 };
    Kind kind = Kind::Straight;
    // 1 for a crest arc.
    std::uint8_t convex = 0;
    // On the 0-based scale of the horizontal stations.
    double start = 0.0;
    double horizontal_length = 0.0;
    double start_height = 0.0;
    double start_gradient = 0.0;
    // Circle radius or parabola constant (arcs only).
    double radius = 0.0;
    bool operator==(const VerticalSegment&) const = default;
};

namespace gradient {

// One IfcCurveSegment of an IfcGradientCurve, in the (distance, height) plane.
struct Segment {
    enum class Kind : std::uint8_t { Line = 0, Circle = 1, Parabola = 2 };
    // Circle only.
    std::optional<double> radius;
    double start_distance = 0.0;
    double start_height = 0.0;
    double slope = 0.0;
    // As stored; may be signed.
    double segment_length = 0.0;
    Kind kind = Kind::Line;
    bool operator==(const Segment&) const = default;
};

// Never empty, sorted by start distance. A parabola takes its shape from the slope of the
// segment after it, so a profile never ends in a parabola of nonzero length.
struct GradientProfile {
    std::vector<Segment> segments;
    bool operator==(const GradientProfile&) const = default;
};

} // namespace gradient

// Point and frame at a station.
struct AlignmentFrame {
    Vec3d point;
    // (sin t, -cos t, 0): to the right of the direction of travel.
    Vec3d lateral;
    Vec3d up{0.0, 0.0, 1.0};
    // (cos t, sin t, g) / sqrt(1 + g^2).
    Vec3d tangent;
};

// x, y and heading of one plan segment at a local distance.
struct PlanPoint {
    double x = 0.0;
    double y = 0.0;
    double heading = 0.0;
};

struct AlignmentCurve {
    std::vector<HorizontalSegment> horizontal;
    std::vector<VerticalSegment> vertical;
    // When present the vertical list is empty and heights come from it alone.
    std::optional<gradient::GradientProfile> gradient;

    // IfcCompositeCurve, IfcGradientCurve, IfcPolyline or IfcAlignmentCurve; none for any other
    // type or for a source that cannot form an alignment.
    static Result<std::optional<AlignmentCurve>> parse_with_policy(const core::DecodedEntity& curve,
                                                                   core::EntityDecoder& decoder,
                                                                   AlignmentPolicy policy);
    // Straight plan segments with straight gradients between consecutive points; pairs closer
    // than 1e-12 in plan are skipped.
    static Result<AlignmentCurve> from_points(std::span<const Vec3d> points);

    // Start station plus length of the last horizontal segment; 0 without segments.
    double horizontal_end() const;
    // Never fails; beyond the ends the plan continues straight and the height extrapolates.
    AlignmentFrame evaluate(double d) const;
    // Sorted distinct stations in [0, horizontal end] where a segment begins or ends.
    std::vector<double> station_breaks() const;

    bool operator==(const AlignmentCurve&) const = default;
};

// One plan segment at local distance s; transitions are integrated numerically.
PlanPoint h_eval(const HorizontalSegment& segment, double s);

// The trapezoidal step count of a transition integration over local distance s.
std::uint64_t transition_steps(double s);

// The IFC4X1 layouts (IfcAlignment2DHorizontal, IfcAlignment2DVertical).
struct HorizontalLayout {
    std::vector<HorizontalSegment> segments;
    double start_dist_along = 0.0;
};
Result<HorizontalLayout> parse_horizontal(std::uint32_t id, core::EntityDecoder& decoder,
                                          AlignmentPolicy policy, double angle_factor);
Result<std::vector<VerticalSegment>> parse_vertical(std::uint32_t id, core::EntityDecoder& decoder,
                                                    AlignmentPolicy policy,
                                                    double horizontal_start_dist_along);
// An IfcAlignmentCurve: both layouts, no gradient profile.
Result<AlignmentCurve> parse_alignment_curve(const core::DecodedEntity& curve,
                                             core::EntityDecoder& decoder, AlignmentPolicy policy);

// The IFC4X1 types, resolved once per process.
const core::IfcType& t_alignment_curve();
const core::IfcType& t_alignment_2d_horizontal();
const core::IfcType& t_alignment_2d_horizontal_segment();
const core::IfcType& t_line_segment_2d();
const core::IfcType& t_circular_arc_segment_2d();
const core::IfcType& t_transition_curve_segment_2d();
const core::IfcType& t_alignment_2d_vertical();
const core::IfcType& t_ver_seg_line();
const core::IfcType& t_ver_seg_parabolic();
const core::IfcType& t_ver_seg_circular();

} // namespace tessik::geometry::alignment

namespace tessik::geometry {
using alignment::AlignmentCurve;
using alignment::AlignmentFrame;
using alignment::AlignmentPolicy;
} // namespace tessik::geometry
