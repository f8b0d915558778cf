// Reduces an IfcTrimmedCurve on a line or circle to a segment or arc whose ends are given
// explicitly. `decode_trimmed_primitive` works on decoded entities; the span rules of its three
// modes are plain functions of their own.
#pragma once

#include "curve_source.hpp"
#include "tessik/geometry/vec.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace tessik::geometry::trimmed_curve {

enum class TrimDecodeMode : std::uint8_t {
    Analytic = 0,    // exact geometry: both trims required, strict trim points
    MeshLenient = 1, // meshing: missing trims default, unreadable points count as absent
    MeshFast = 2,    // meshing with the decoder's fast point reader
};

curve_source::TrimPointPolicy policy_of(TrimDecodeMode mode);

// SenseAgreement as read: "T"/"TRUE" agree, "F"/"FALSE" oppose, anything else (or absence)
// says neither.
enum class Sense : std::uint8_t { Neither, Agree, Oppose };
Sense sense_from_enum(std::optional<std::string_view> text);

struct Line {
    Vec3d start;
    Vec3d end;
};

struct Arc {
    curve_source::CircleBasis circle;
    double start = 0.0; // radians
    double sweep = 0.0; // signed radians
};

using TrimmedPrimitive = std::variant<Line, Arc>;

struct AngleSpan {
    double start = 0.0;
    double sweep = 0.0;
};

// Meshing: start = t1 or 0, end = t2 or 2 pi; unless the sense opposes, an end below the start
// gains a turn; when it opposes, an end above the start loses one. Equal trims sweep 0.
AngleSpan mesh_arc_span(std::optional<double> t1, std::optional<double> t2, Sense sense);

// Exact geometry: both trims required. The sweep is (t2 - t1) mod 2 pi in [0, 2 pi), one turn
// less when the sense opposes; equal trims (|d| < 1e-12) make a full turn of the sense's sign.
std::optional<AngleSpan> analytic_arc_span(std::optional<double> t1, std::optional<double> t2,
                                           Sense sense);

// A trimmed line: meshing defaults the start to the origin and the end to origin + direction;
// exact geometry requires both points. The sense never changes a line.
std::optional<Line> line_span(const curve_source::LineBasis& basis, std::optional<Vec3d> p1,
                              std::optional<Vec3d> p2, TrimDecodeMode mode);

// The trimmed curve over its decoded basis: an arc over an IfcCircle, a line over an IfcLine,
// none for any other basis (and, in `Analytic` mode, for a missing trim). Errors of the basis and
// trim readers are passed up.
Result<std::optional<TrimmedPrimitive>> decode_trimmed_primitive(const core::DecodedEntity& trimmed,
                                                                 const core::DecodedEntity& basis,
                                                                 core::EntityDecoder& decoder,
                                                                 TrimDecodeMode mode);

} // namespace tessik::geometry::trimmed_curve
