// Rectangle parameters of openings. An opening whose body is a rectangle extruded along a straight
// line is read from the model as an oriented box in the router's output frame; the body items the
// probes read are here too. Anything other than a clean rectangular extrusion gets no answer, and
// nothing is recorded.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/placement/placement.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"

namespace tessik::geometry::router {
class GeometryRouter;
}

namespace tessik::geometry::router::voids::probe {

using Point2 = std::array<double, 2>;

// A rectangle drawn as a polyline: its centre, unit X axis and the sizes along X and its normal.
struct RectProfile2D {
    Point2 origin{};
    Point2 x_axis{};
    double x_dim = 0.0;
    double y_dim = 0.0;
    bool operator==(const RectProfile2D&) const = default;
};

// Four corners (a fifth equal to the first within 1e-9 is dropped as the closing point) with a
// square first corner, the third edge as long as the first, the fourth corner where the first
// two edges put it and a square second corner; either winding.
std::optional<RectProfile2D> rect_profile_from_points(std::span<const Point2> points);
// The same over the Points of an IfcPolyline.
std::optional<RectProfile2D> read_rect_profile_2d(const core::DecodedEntity& polyline,
                                                  core::EntityDecoder& decoder);

// The Position of an IfcRectangleProfileDef as (origin, unit X axis); (0, 0) and (1, 0) when
// it has none.
std::optional<std::pair<Point2, Point2>> rect_profile_position(const core::DecodedEntity& profile,
                                                               core::EntityDecoder& decoder);

// The items of the element's body representations, in model order; none when empty.
std::optional<std::vector<core::DecodedEntity>>
body_representation_items(const core::DecodedEntity& element, core::EntityDecoder& decoder);

// One item as a rectangle; `placement` is the element's placement in the router's frame.
std::optional<RectParam> rect_param_from_item(const GeometryRouter& router,
                                              const core::DecodedEntity& item,
                                              const placement::Matrix& placement,
                                              core::EntityDecoder& decoder);
// The opening's single body item as a rectangle.
std::optional<RectParam> parametric_rect_probe(GeometryRouter& router,
                                               const core::DecodedEntity& opening,
                                               core::EntityDecoder& decoder);
// Every body item as a rectangle, in item order; none when one item is not.
std::optional<std::vector<RectParam>> parametric_rect_probe_all(GeometryRouter& router,
                                                                const core::DecodedEntity& opening,
                                                                core::EntityDecoder& decoder);

} // namespace tessik::geometry::router::voids::probe
