// IFC text of the void benchmarks: a wall host #60 under a site at (site_x, 0, 0) with a row of
// window openings #109, #119, ... cut straight through it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tessik::bench::void_models {

// Sets both the wall's length (12 + 0.5 = 12.5) and the number of openings, so the last window, x
// = 11.5 to 12, still ends inside the wall.
inline constexpr int WINDOWS = 12;
// The wall's block starts at 51 and its product is the tenth record, 51 + 9 = 60; change this
// together with that base.
inline constexpr std::uint32_t HOST = 60;

// Seventeen significant digits let a double survive the round trip through text. A whole number
// gets a trailing point, as STEP reals need one: 3 becomes "3.".
inline std::string num(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    std::string s = buffer;
    if (s.find_first_of(".e") == std::string::npos) s += ".";
    return s;
}

// Writes ten records, #base to #base+9, the last being the product, so bases must lie at least 10
// apart. The profile is centred at (dx/2, dy/2), which puts a corner of the box, not its centre,
// at (x, y, z). It refers to #7 and #9, which model() defines.
inline std::string block(std::uint32_t base, double x, double y, double z, double dx, double dy,
                         double dz, const char* keyword) {
    const auto id = [&](std::uint32_t k) { return "#" + std::to_string(base + k); };
    return id(0) + "=IFCCARTESIANPOINT((" + num(x) + "," + num(y) + "," + num(z) + "));\n" + id(1) +
           "=IFCAXIS2PLACEMENT3D(" + id(0) + ",$,$);\n" + id(2) + "=IFCLOCALPLACEMENT(#7," + id(1) +
           ");\n" + id(3) + "=IFCCARTESIANPOINT((" + num(dx / 2) + "," + num(dy / 2) + "));\n" +
           id(4) + "=IFCAXIS2PLACEMENT2D(" + id(3) + ",$);\n" + id(5) +
           "=IFCRECTANGLEPROFILEDEF(.AREA.,$," + id(4) + "," + num(dx) + "," + num(dy) + ");\n" +
           id(6) + "=IFCEXTRUDEDAREASOLID(" + id(5) + ",$,#9," + num(dz) + ");\n" + id(7) +
           "=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(" + id(6) + "));\n" + id(8) +
           "=IFCPRODUCTDEFINITIONSHAPE($,$,(" + id(7) + "));\n" + id(9) + "=" + keyword + "('" +
           std::to_string(base) + "DWgwt6o1FOx7466fPk$j',$,$,$,$," + id(2) + "," + id(8) +
           ",$,$);\n";
}

// All blocks are placed relative to #7, so site_x moves wall and openings together. No record ties
// the openings to the wall; HOST and openings() give the ids.
inline std::string model(double site_x) {
    std::string out = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4X3'));\nENDSEC;\nDATA;\n"
                      "#9=IFCDIRECTION((0.,0.,1.));\n#5=IFCCARTESIANPOINT((" +
                      num(site_x) +
                      ",0.,0.));\n#6=IFCAXIS2PLACEMENT3D(#5,$,$);\n#7=IFCLOCALPLACEMENT($,#6);\n"
                      "#8=IFCSITE('0DWgwt6o1FOx7466fPk$jl',$,$,$,$,#7,$,$,.ELEMENT.,$,$,$,$,$);\n";
    out += block(51, 0, 0, 0, 1.0 * WINDOWS + 0.5, 0.3, 3, "IFCWALL");
    for (int i = 0; i < WINDOWS; ++i)
        out += block(static_cast<std::uint32_t>(100 + 10 * i), 0.5 + i, -0.1, 1, 0.5, 0.5, 1.2,
                     "IFCOPENINGELEMENT");
    return out + "ENDSEC;\nEND-ISO-10303-21;\n";
}

inline std::vector<std::uint32_t> openings() {
    std::vector<std::uint32_t> ids;
    // Must follow model(): opening i has base 100 + 10 * i and its product is 9 further on.
    for (int i = 0; i < WINDOWS; ++i) ids.push_back(static_cast<std::uint32_t>(109 + 10 * i));
    return ids;
}

} // namespace tessik::bench::void_models
