// Readers of the point lists and index lists of tessellated items, preferring the record's bytes
// over attribute decoding, with the admission rule for coordinates that do not fit f32; the
// poly-loop point reader; and the flat-shaded mesh builder of face sets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tessik/core/decoder.hpp"
#include "tessik/core/fast_parse.hpp"
#include "tessik/core/schema_gen.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::processors::tessellated {

using Offset = std::array<double, 3>;
inline constexpr std::uint32_t INVALID_INDEX = core::fast_parse::INVALID_INDEX;

// The points of a point-list record as f32 triples in file units, minus the offset (subtracted in
// f64 before rounding) when one is given. Every list is admitted: a coordinate that is not a
// finite f32 refuses the record.
Result<std::vector<float>> read_point_list(core::EntityDecoder& decoder, std::uint32_t id,
                                           const std::optional<Offset>& offset);

// The list to use for a record: a given list is checked (when `check` is set); without one (the
// byte reader found the record but could not read it) the record is decoded and its own points
// are taken, shifted by the offset.
Result<std::vector<float>> admit_point_list(core::EntityDecoder& decoder, std::uint32_t id,
                                            std::optional<std::vector<float>> list, bool check,
                                            const std::optional<Offset>& offset);

// Rounds to the nearest f32; magnitudes that round past the largest float become infinities
// (never the undefined out-of-range conversion).
float to_f32(double value);

// A 1-based IFC index as 0-based, INVALID_INDEX for anything but an integer in 1..2^32-1.
std::uint32_t convert_index(const core::AttributeValue& value);

// The coordinate list of a record read with an offset by the plain scanner (no comments): the
// flat values, or none on any malformed byte.
std::optional<std::vector<double>> scan_coordinates_f64(std::string_view list);

namespace indices {
// CoordIndex (attribute 3) of a triangulated face set or irregular network, 0-based, three per
// triangle; an unusable triple gives three invalid indices.
Result<std::vector<std::uint32_t>> read_triangle_coord_index(const core::DecodedEntity& item,
                                                             core::EntityDecoder& decoder);
// The index map at `position`: none when absent, not a list, or holding a nested list.
std::optional<std::vector<std::uint32_t>> read_pn_index(const core::DecodedEntity& item,
                                                        std::size_t position);
} // namespace indices

// True only for the logical T or TRUE (through typed values).
bool orients_outward(const core::AttributeValue* value);

// The points of an IfcPolyLoop in loop order, or none when the loop or one of its points cannot
// be read.
std::optional<std::vector<std::array<double, 3>>>
read_loop_points_by_id(std::uint32_t loop_id, core::EntityDecoder& decoder);

// The unit normal of the triangle (a, b, c) of the point list, (0, 0, 1) when its cross product
// is not longer than 1e-12. The indices must be below the point count.
std::array<float, 3> flat_normal(std::span<const float> points, std::uint32_t a, std::uint32_t b,
                                 std::uint32_t c);

// Three new vertices per whole index triple whose indices are all below the point count, each
// with the face normal ((0, 0, 1) for a degenerate face); sequential indices.
Mesh build_flat_shaded_mesh(std::span<const float> points, std::span<const std::uint32_t> indices);

// Closed face sets that face inward: true when the triangles' normals point towards the
// centroid (S < -1e-5 A over the in-range triangles).
bool faces_inward(std::span<const float> points, std::span<const std::uint32_t> indices);
// Exchanges the second and third index of every whole triple.
void flip_triangles(std::span<std::uint32_t> indices);

} // namespace tessik::geometry::processors::tessellated
