// IFC records of extruded blocks for the void tests: hosts and openings as rectangles (or
// circles) swept along z, each under a given parent placement.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tessik/geometry/profile.hpp"

namespace tessik::test::voids {

// A number as a STEP real: the shortest text that reads back exactly, with its point.
inline std::string step_real(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    std::string s = buffer;
    if (s.find_first_of(".e") == std::string::npos) s += ".";
    return s;
}

// An extruded block: its corner (x, y, z) and sizes along x, y, z.
struct Block {
    double x, y, z, dx, dy, dz;
};

// Records #<base>..#<base + 9> of the block with its product `keyword` as #<base + 9>, placed
// under `parent` ("$" for none); with `radius` > 0 the profile is a circle of that radius centred
// in the block. The extrusion direction is #9, which the caller writes.
inline std::string block_records(std::uint32_t base, const Block& b, const std::string& keyword,
                                 const std::string& parent = "$", double radius = 0.0) {
    const auto id = [&](std::uint32_t k) { return "#" + std::to_string(base + k); };
    const auto num = step_real;
    const std::string profile =
        radius > 0.0 ? "=IFCCIRCLEPROFILEDEF(.AREA.,$," + id(4) + "," + num(radius) + ");\n"
                     : "=IFCRECTANGLEPROFILEDEF(.AREA.,$," + id(4) + "," + num(b.dx) + "," +
                           num(b.dy) + ");\n";
    return id(0) + "=IFCCARTESIANPOINT((" + num(b.x) + "," + num(b.y) + "," + num(b.z) + "));\n" +
           id(1) + "=IFCAXIS2PLACEMENT3D(" + id(0) + ",$,$);\n" + id(2) + "=IFCLOCALPLACEMENT(" +
           parent + "," + id(1) + ");\n" + id(3) + "=IFCCARTESIANPOINT((" + num(b.dx / 2) + "," +
           num(b.dy / 2) + "));\n" + id(4) + "=IFCAXIS2PLACEMENT2D(" + id(3) + ",$);\n" + id(5) +
           profile + id(6) + "=IFCEXTRUDEDAREASOLID(" + id(5) + ",$,#9," + num(b.dz) + ");\n" +
           id(7) + "=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(" + id(6) + "));\n" + id(8) +
           "=IFCPRODUCTDEFINITIONSHAPE($,$,(" + id(7) + "));\n" + id(9) + "=" + keyword + "('" +
           std::to_string(base) + "DWgwt6o1FOx7466fPk$j',$,$,$,$," + id(2) + "," + id(8) +
           ",$,$);\n";
}

// The unsigned area of a ring (shoelace).
inline double ring_area(const std::vector<geometry::Vec2d>& ring) {
    double a = 0.0;
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
        a += ring[j].x * ring[i].y - ring[i].x * ring[j].y;
    return std::fabs(a) / 2;
}

} // namespace tessik::test::voids
