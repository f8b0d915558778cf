// Glyph outlines and their extrusion into closed solids: the outline collector that the font
// library's decomposition feeds (curves flattened into straight pieces), and `extrude`, which
// turns the contours into a front cap at z = 0, a back cap at z = 1 and the side walls between,
// as a plain triangle list. All faces turn counter-clockwise seen from outside, whatever the
// orientation of the contours.
#pragma once

#include <array>
#include <span>
#include <utility>
#include <vector>

namespace quovix::native_welcome {

struct Point {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const Point&) const = default;
};

// Implicitly closed: the first point is not repeated at the end.
using Contour = std::vector<Point>;

struct Vertex {
    std::array<float, 3> position{}; // x, y in the contours' units; z 0 front, 1 back
    std::array<float, 3> color{};    // linear RGB
    bool operator==(const Vertex&) const = default;
};

// Fewest straight pieces per curve, whatever `segments` asks.
inline constexpr unsigned MIN_QUADRATIC_SEGMENTS = 6;
inline constexpr unsigned MIN_CUBIC_SEGMENTS = 8;
// The walls' shade against the caps'.
inline constexpr float WALL_SHADE = 0.62f;

// Filled for one glyph in the font library's order: every contour starts with `move_to`. The
// operations that act on the last contour return false and change nothing when there is none
// (a caller's error). Coordinates arrive as f32; points produced by flattening are rounded to
// f32 precision.
class Outline {
public:
    explicit Outline(unsigned segments) : segments_(segments) {}

    void move_to(float x, float y);
    bool line_to(float x, float y);
    bool quadratic_to(float cx, float cy, float x, float y);
    bool cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y);
    // Drops the last point when it repeats the first exactly (contours of 2 points or more).
    bool close();

    const std::vector<Contour>& contours() const { return contours_; }
    std::vector<Contour> take_contours() { return std::move(contours_); }
    unsigned segments() const { return segments_; }

private:
    std::vector<Contour> contours_;
    unsigned segments_ = 0;
};

// Appends the solid of unit depth over the region the contours enclose (non-zero winding:
// overlapping contours merge, holes turn against their outer contours). Caps take `color`, walls
// `color` times WALL_SHADE. A shape of T triangles whose contours hold N points adds 6T + 6N
// vertices; contours that enclose no area add nothing. False when a shape could not be
// triangulated (an internal fault: that shape is left out whole, the others are appended).
bool extrude(std::span<const Contour> contours, const std::array<float, 3>& color,
             std::vector<Vertex>& out);

} // namespace quovix::native_welcome
