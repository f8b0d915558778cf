// Plain values read from the small IFC records that curves are built of (lines with their
// vectors, circles with their placements, points, directions and trims), and the single
// precision admission every strictly read coordinate passes because meshes store f32 positions.
//
// The readers over decoded entities (`resolve`, `point_values`, `point_from_ref`,
// `vector_from_ref`, `line_basis`, `mesh_line_basis`, `circle_basis`, `trim_cartesian_point`,
// `trim_angle`, `trim_point`) join this module together with the entity decoder; the value
// types and the pure rules they share are here already.
#pragma once

#include "tessik/geometry/error.hpp"
#include "tessik/geometry/vec.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tessik::geometry::curve_source {

// origin + t * direction; the direction's length is the vector's magnitude (zero and negative
// magnitudes are kept).
struct LineBasis {
    Vec3d origin;
    Vec3d direction;
};

// Unit axes; a circle placed in 2D has the normal (0, 0, 1).
struct CircleBasis {
    Vec3d centre;
    Vec3d normal{0.0, 0.0, 1.0};
    Vec3d x_axis{1.0, 0.0, 0.0};
    Vec3d y_axis{0.0, 1.0, 0.0};
    double radius = 1.0;
};

// What happens to a trimming point that cannot be read.
enum class TrimPointPolicy : std::uint8_t {
    Lenient = 0, // counts as absent
    Strict = 1,  // its failure is returned
    Fast = 2,    // read with the decoder's fast point reader, any failure returned
};

inline constexpr std::string_view F32_RANGE_MESSAGE =
    "curve coordinate is non-finite or beyond f32 range";

// A general geometry error with this message.
Error invalid(std::string_view message);

// True when `value` rounds to a finite f32 (magnitude below 2^128 - 2^103, NaN refused).
bool admits_f32(double value);

// Every value in order; the first one that fails gives F32_RANGE_MESSAGE.
Result<void> admit_f32_range(std::span<const double> values);

// The angle of `point` around a conic: atan2((P - centre) . y axis, (P - centre) . x axis).
double angle_of_point(Vec3d point, Vec3d centre, Vec3d x_axis, Vec3d y_axis);

// The trim a list resolves to: with `prefer_cartesian` a point wins over a parameter, otherwise
// a parameter wins over a point; with one kind present that one; with neither none.
enum class TrimChoice : std::uint8_t { None, Parameter, Point };
TrimChoice choose_trim(bool has_parameter, bool has_point, bool prefer_cartesian);

} // namespace tessik::geometry::curve_source
