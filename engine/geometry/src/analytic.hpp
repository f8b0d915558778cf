// Exact descriptions of IFC curves as straight lines and circular arcs instead of sampled
// polylines. `CurveWalk` follows curve records through their references (composite members to
// parent curves, trimmed curves to their basis, indexed poly-curves to their point lists) under
// a work bound of 100000 and at most 128 curves open at once, and refuses reference cycles. Its
// client is `composite_parent_parameter_span`, the parameter length of a composite member's
// parent curve that trimmed composite directrices map their range through.
#pragma once

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/vec.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

namespace tessik::geometry::analytic {

inline constexpr std::uint64_t WORK_BOUND = 100000;
inline constexpr std::size_t OPEN_CURVE_BOUND = 127; // more open curves than this fail

// A line from `start` to `end`, or an arc: the point at angle a is
// centre + radius (cos a x_axis + sin a (normal x x_axis)), from `start_angle` over `sweep`.
struct AnalyticCurveSegment {
    enum class Kind : std::uint8_t { Line = 0, Arc = 1 };
    Kind kind = Kind::Line;
    Vec3d start; // a line's start, an arc's centre
    Vec3d end;   // a line's end, an arc's unit normal
    Vec3d x_axis{1.0, 0.0, 0.0};
    double radius = 0.0;
    double start_angle = 0.0;
    double sweep = 0.0;

    static AnalyticCurveSegment line(Vec3d from, Vec3d to) { return {Kind::Line, from, to}; }
    static AnalyticCurveSegment arc(Vec3d centre, Vec3d normal, Vec3d x_axis, double radius,
                                    double start_angle, double sweep) {
        return {Kind::Arc, centre, normal, x_axis, radius, start_angle, sweep};
    }
    // The same piece walked the other way: a line swaps its ends; an arc starts at
    // start + sweep and sweeps back.
    AnalyticCurveSegment reversed() const;
    bool operator==(const AnalyticCurveSegment&) const = default;
};

// None: the curve has no exact description (an unsupported type, or a member or arc that cannot
// be expressed).
using Segments = std::optional<std::vector<AnalyticCurveSegment>>;

class CurveWalk {
public:
    // The exact pieces of one curve; its errors end the whole walk.
    Result<Segments> extract(const core::DecodedEntity& curve, core::EntityDecoder& decoder);

    Result<Segments> indexed(const core::DecodedEntity& curve, core::EntityDecoder& decoder);
    Result<Segments> trimmed(const core::DecodedEntity& curve, core::EntityDecoder& decoder);
    static Result<Segments> polyline(const core::DecodedEntity& curve,
                                     core::EntityDecoder& decoder);

    std::uint64_t work() const { return work_; }

private:
    Result<Segments> composite(const core::DecodedEntity& curve, core::EntityDecoder& decoder);
    Result<Segments> by_type(const core::DecodedEntity& curve, core::EntityDecoder& decoder);

    std::unordered_set<std::uint32_t> active_;
    std::uint64_t work_ = 0;
};

namespace helpers {

// The arc from p1 through p2 to p3 (start angle 0 at p1); none for collinear or coincident points.
std::optional<AnalyticCurveSegment> arc_through(Vec3d p1, Vec3d p2, Vec3d p3);

// The strictly read IfcLine from origin + t0 direction to origin + t1 direction.
Result<AnalyticCurveSegment> line(const core::DecodedEntity& line, core::EntityDecoder& decoder,
                                  double t0, double t1);

// The parameter span of each piece: 1 per polyline edge; for a trimmed circle its sweep in the
// model's plane-angle unit, for a trimmed line its length in direction vectors; none otherwise.
Result<std::optional<std::vector<double>>>
parent_piece_spans(const core::DecodedEntity& parent,
                   std::span<const AnalyticCurveSegment> segments, core::EntityDecoder& decoder);

} // namespace helpers

// The length of `parent` in its own parameter units; none when it has no exact description or
// no span rule, or when the sum is not finite.
Result<std::optional<double>> composite_parent_parameter_span(const core::DecodedEntity& parent,
                                                              core::EntityDecoder& decoder);

} // namespace tessik::geometry::analytic
