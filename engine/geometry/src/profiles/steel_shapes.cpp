/*
 * Turns steel section dimensions into a single outer ring with an empty hole list. Each builder
 * first refuses missing dimensions, since the optionals are dereferenced right after, then checks
 * the values, derives half sizes and lists the vertices in order around the outline. The builders
 * that take a quality also limit their radii to the room the section offers. They then either pass
 * the sharp ring to the outline helper with a list of corner indices or, for the L, write the arcs
 * in place. Those indices refer to positions in the ring literal, so the two must be changed
 * together.
 */
#include "profiles/steel_shapes.hpp"

#include "profiles/number_text.hpp"
#include "profiles/outline.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tessik::geometry::profiles::steel_shapes {

namespace {

using number_text::plain;
using outline::Corner;

constexpr double PI = std::numbers::pi;
// Radii at or below this count as no radius in the L builder, which then writes one vertex instead
// of an arc of nearly coincident points.
constexpr double SHARP = 1e-9;

std::unexpected<Error> missing(const char* message) {
    return std::unexpected(Error::geometry(message));
}

bool rounds_corners(TessellationQuality quality) {
    return quality != TessellationQuality::Lowest && quality != TessellationQuality::Low;
}

// min(a, b), taking a alone when b is NaN.
double min_or_first(double a, double b) {
    // A NaN in a still comes through, because the comparison inside std::min is then false;
    // clamp_radius turns such a limit into 0.
    return std::isnan(b) ? a : std::min(a, b);
}

// A radius (0 when missing) limited to [0, limit]; a negative or NaN limit counts as 0, and so
// does a negative or NaN radius.
double clamp_radius(const Length& radius, double limit) {
    // Both tests are written as "> 0" so that NaN fails them and falls to 0. A radius of 12 with a
    // limit of 8 gives 8, and with a limit of -3 gives 0.
    const double hi = limit > 0 ? limit : 0.0;
    const double r = radius && *radius > 0 ? *radius : 0.0;
    return std::min(r, hi);
}

// Checks in list order and stops at the first bad value, so the error names the earliest one
// listed.
Result<void> require_all(std::initializer_list<std::pair<double, std::string_view>> values) {
    for (const auto& [value, label] : values) {
        if (auto ok = require_positive(value, label); !ok) return ok;
    }
    return {};
}

} // namespace

Result<void> require_positive(double value, std::string_view label) {
    // Infinity would pass the "> 0" test alone, hence the separate finiteness check.
    if (std::isfinite(value) && value > 0) return {};
    return std::unexpected(
        Error::geometry(fmt::format("{} must be a positive length, got {}", label, plain(value))));
}

// The section is centred on the origin in both directions. For width 100, depth 200, web 6 and
// flange 10, the half sizes are w = 50, hd = 100 and s = 3, and the web runs between the flanges
// from y = -90 to 90.
Result<Profile2D> i_shape(const IShapeParams& p, TessellationQuality quality) {
    if (!p.overall_width) return missing("I-Shape missing OverallWidth");
    if (!p.overall_depth) return missing("I-Shape missing OverallDepth");
    if (!p.web_thickness) return missing("I-Shape missing WebThickness");
    if (!p.flange_thickness) return missing("I-Shape missing FlangeThickness");
    const double width = *p.overall_width, depth = *p.overall_depth;
    const double web = *p.web_thickness, t = *p.flange_thickness;
    // Flanges that meet or overlap put the inner flange faces past each other and the ring
    // crosses itself; refused like the asymmetric section (NaN fails the test as well).
    if (!(t + t < depth)) {
        return std::unexpected(Error::geometry(fmt::format(
            "I-Shape: OverallDepth {} must exceed FlangeThickness + FlangeThickness ({} + {} = {})",
            plain(depth), plain(t), plain(t), plain(t + t))));
    }
    const double w = width / 2, hd = depth / 2, s = web / 2;
    double r = 0;
    if (rounds_corners(quality)) {
        const double fillet = p.fillet_radius && *p.fillet_radius > 0 ? *p.fillet_radius : 0.0;
        // A fillet has the flange overhang on one side of the web to itself, but shares the clear
        // web height with the fillet at the other flange, so that height is halved. With width
        // 100, depth 200, web 6 and flange 10 the rooms are 47 and 90: a fillet of 12 is kept and
        // one of 60 becomes 47.
        const double flange_room = (width - web) / 2, web_room = (depth - 2 * t) / 2;
        // std::min would return a NaN first argument, so that case is tested beforehand and the
        // web room decides alone.
        const double room = std::isnan(flange_room) ? web_room : std::min(flange_room, web_room);
        r = std::min(fillet, room > 0 ? room : 0.0);
    }
    const std::array<Vec2d, 12> ring = {{{-w, -hd},
                                         {w, -hd},
                                         {w, t - hd},
                                         {s, t - hd},
                                         {s, hd - t},
                                         {w, hd - t},
                                         {w, hd},
                                         {-w, hd},
                                         {-w, hd - t},
                                         {-s, hd - t},
                                         {-s, t - hd},
                                         {-w, t - hd}}};
    // Positions 3, 4, 9 and 10 are the inner corners where web and flanges meet; the eight flange
    // tip corners stay sharp.
    const std::array<Corner, 4> corners = {{{3, r}, {4, r}, {9, r}, {10, r}}};
    return Profile2D{outline::fillet_outline(ring, corners, outline::corner_segments(quality)), {}};
}

Result<Profile2D> asymmetric_i_shape(const AsymmetricIShapeParams& p) {
    if (!p.bottom_flange_width) return missing("AsymmetricI missing BottomFlangeWidth");
    if (!p.overall_depth) return missing("AsymmetricI missing OverallDepth");
    if (!p.web_thickness) return missing("AsymmetricI missing WebThickness");
    if (!p.bottom_flange_thickness) return missing("AsymmetricI missing BottomFlangeThickness");
    if (!p.top_flange_width) return missing("AsymmetricI missing TopFlangeWidth");
    const double depth = *p.overall_depth;
    const double tb = *p.bottom_flange_thickness;
    // A missing top flange thickness takes the bottom one, so both the depth check and the ring
    // below work with a definite value.
    const double tt = p.top_flange_thickness ? *p.top_flange_thickness : tb;
    if (!(tb + tt < depth)) {
        return std::unexpected(Error::geometry(
            fmt::format("AsymmetricI: OverallDepth {} must exceed BottomFlangeThickness + "
                        "TopFlangeThickness ({} + {} = {})",
                        plain(depth), plain(tb), plain(tt), plain(tb + tt))));
    }
    // Both flanges and the web are centred on x = 0, and the depth on y = 0. With depth 300,
    // bottom flange 20 and top flange 15, the web runs from y = -130 to 135.
    const double b = *p.bottom_flange_width / 2, hd = depth / 2, s = *p.web_thickness / 2;
    const double u = *p.top_flange_width / 2;
    return Profile2D{{{-b, -hd},
                      {b, -hd},
                      {b, tb - hd},
                      {s, tb - hd},
                      {s, hd - tt},
                      {u, hd - tt},
                      {u, hd},
                      {-u, hd},
                      {-u, hd - tt},
                      {-s, hd - tt},
                      {-s, tb - hd},
                      {-b, tb - hd}},
                     {}};
}

// The outer corner of the angle sits at the origin, with the width along x and the depth along y;
// unlike the I, this frame is not centred.
Result<Profile2D> l_shape(const LShapeParams& p, TessellationQuality quality) {
    if (!p.depth) return missing("L-Shape missing Depth");
    if (!p.width) return missing("L-Shape missing Width");
    if (!p.thickness) return missing("L-Shape missing Thickness");
    const double d = *p.depth, w = *p.width, t = *p.thickness;
    if (auto ok =
            require_all({{d, "L-Shape Depth"}, {w, "L-Shape Width"}, {t, "L-Shape Thickness"}});
        !ok)
        return std::unexpected(ok.error());
    double rf = 0, re = 0;
    if (rounds_corners(quality)) {
        // The fillet may not reach past the end of the shorter leg. If the thickness uses up a
        // whole leg, the limit is 0 or less and the corner stays sharp.
        rf = clamp_radius(p.fillet_radius, min_or_first(w - t, d - t));
        // The factor keeps the radius below the thickness, so a little of the straight end face
        // remains: for t = 10 the radius stops at 9.99 and 0.01 is left.
        re = clamp_radius(p.edge_radius, 0.999 * t);
    }
    const std::size_t n = outline::corner_segments(quality);
    Profile2D region;
    auto& ring = region.outer;
    // This is only a capacity. With both radii sharp the ring ends up with six points.
    ring.reserve(6 + 3 * n);
    ring.push_back({0, 0});
    ring.push_back({w, 0});
    // The arc turns from (w, t - re) to (w - re, t), the direction in which the ring is being
    // written.
    if (re <= SHARP)
        ring.push_back({w, t});
    else
        outline::push_arc(ring, n, w - re, t - re, re, 0, PI / 2);
    // The fillet's centre lies in the open space between the legs, so its angles run downwards,
    // from 270 to 180 degrees, to lead from (t + rf, t) to (t, t + rf).
    if (rf <= SHARP)
        ring.push_back({t, t});
    else
        outline::push_arc(ring, n, t + rf, t + rf, rf, 3 * PI / 2, PI);
    if (re <= SHARP)
        ring.push_back({t, d});
    else
        outline::push_arc(ring, n, t - re, d - re, re, 0, PI / 2);
    ring.push_back({0, d});
    return region;
}

// The back of the web lies on x = 0, the flanges point towards positive x, and the depth is
// centred on y = 0.
Result<Profile2D> u_shape(const UShapeParams& p, TessellationQuality quality) {
    if (!p.depth) return missing("U-Shape missing Depth");
    if (!p.flange_width) return missing("U-Shape missing FlangeWidth");
    if (!p.web_thickness) return missing("U-Shape missing WebThickness");
    if (!p.flange_thickness) return missing("U-Shape missing FlangeThickness");
    const double depth = *p.depth, f = *p.flange_width, s = *p.web_thickness;
    const double t = *p.flange_thickness;
    if (auto ok = require_all({{depth, "U-Shape Depth"},
                               {f, "U-Shape FlangeWidth"},
                               {s, "U-Shape WebThickness"},
                               {t, "U-Shape FlangeThickness"}});
        !ok)
        return std::unexpected(ok.error());
    const double hd = depth / 2;
    double rf = 0, re = 0;
    if (rounds_corners(quality)) {
        // Two fillets share the clear height between the flanges, so each gets half of it, hd - t.
        rf = clamp_radius(p.fillet_radius, min_or_first(f - s, hd - t));
        re = clamp_radius(p.edge_radius, 0.999 * t);
    }
    const std::array<Vec2d, 8> ring = {
        {{0, -hd}, {f, -hd}, {f, t - hd}, {s, t - hd}, {s, hd - t}, {f, hd - t}, {f, hd}, {0, hd}}};
    // Positions 2 and 5 are the inner corners of the flange tips, 3 and 4 the corners at the web.
    // The outer corners are not listed and stay sharp.
    const std::array<Corner, 4> corners = {{{2, re}, {5, re}, {3, rf}, {4, rf}}};
    return Profile2D{outline::fillet_outline(ring, corners, outline::corner_segments(quality)), {}};
}

Result<Profile2D> t_shape(const TShapeParams& p, TessellationQuality quality) {
    if (!p.depth) return missing("T-Shape missing Depth");
    if (!p.flange_width) return missing("T-Shape missing FlangeWidth");
    if (!p.web_thickness) return missing("T-Shape missing WebThickness");
    if (!p.flange_thickness) return missing("T-Shape missing FlangeThickness");
    const double d = *p.depth, flange = *p.flange_width, web = *p.web_thickness;
    const double tf = *p.flange_thickness;
    if (auto ok = require_all({{d, "T-Shape Depth"},
                               {flange, "T-Shape FlangeWidth"},
                               {web, "T-Shape WebThickness"},
                               {tf, "T-Shape FlangeThickness"}});
        !ok)
        return std::unexpected(ok.error());
    // The foot of the web is at y = 0 and the top of the flange at y = d; y is the underside of
    // the flange. Only x is centred.
    const double f = flange / 2, s = web / 2, y = d - tf;
    double rf = 0, rfe = 0, rwe = 0;
    if (rounds_corners(quality)) {
        // Each side of the web has a single fillet, so the full web height y is available to it,
        // not half as in the U.
        rf = clamp_radius(p.fillet_radius, min_or_first(f - s, y));
        rfe = clamp_radius(p.flange_edge_radius, 0.999 * tf);
        // Both foot corners share the web thickness, so the limit comes from half of it: a web of
        // 10 allows 4.995 each and leaves 0.01 flat between them.
        rwe = clamp_radius(p.web_edge_radius, 0.999 * s);
    }
    const std::array<Vec2d, 8> ring = {
        {{-s, 0}, {-s, y}, {-f, y}, {-f, d}, {f, d}, {f, y}, {s, y}, {s, 0}}};
    // The pairs mirror each other about x = 0: web foot 0 and 7, web to flange 1 and 6, lower
    // flange tips 2 and 5.
    const std::array<Corner, 6> corners = {
        {{0, rwe}, {7, rwe}, {1, rf}, {6, rf}, {2, rfe}, {5, rfe}}};
    return Profile2D{outline::fillet_outline(ring, corners, outline::corner_segments(quality)), {}};
}

Result<Profile2D> c_shape(const CShapeParams& p) {
    if (!p.depth) return missing("C-Shape missing Depth");
    if (!p.width) return missing("C-Shape missing Width");
    if (!p.wall_thickness) return missing("C-Shape missing WallThickness");
    const double depth = *p.depth, w = *p.width, t = *p.wall_thickness;
    if (auto ok = require_all(
            {{depth, "C-Shape Depth"}, {w, "C-Shape Width"}, {t, "C-Shape WallThickness"}});
        !ok)
        return std::unexpected(ok.error());
    // The girth is measured from the outer face of the flange and so includes the wall. With the
    // default and t = 2 it is 4, and the lip stands 2 clear of the flange's inner face.
    const double g = p.girth ? *p.girth : 2 * t;
    const double hd = depth / 2;
    return Profile2D{{{0, -hd},
                      {w, -hd},
                      {w, g - hd},
                      {w - t, g - hd},
                      {w - t, t - hd},
                      {t, t - hd},
                      {t, hd - t},
                      {w - t, hd - t},
                      {w - t, hd - g},
                      {w, hd - g},
                      {w, hd},
                      {0, hd}},
                     {}};
}

Result<Profile2D> z_shape(const ZShapeParams& p) {
    if (!p.depth) return missing("Z-Shape missing Depth");
    if (!p.flange_width) return missing("Z-Shape missing FlangeWidth");
    if (!p.web_thickness) return missing("Z-Shape missing WebThickness");
    if (!p.flange_thickness) return missing("Z-Shape missing FlangeThickness");
    const double depth = *p.depth, f = *p.flange_width, web = *p.web_thickness;
    const double t = *p.flange_thickness;
    if (auto ok = require_all({{depth, "Z-Shape Depth"},
                               {f, "Z-Shape FlangeWidth"},
                               {web, "Z-Shape WebThickness"},
                               {t, "Z-Shape FlangeThickness"}});
        !ok)
        return std::unexpected(ok.error());
    // Web centred on x = 0 over the full depth; the bottom flange reaches left, the top right.
    const double hd = depth / 2, s = web / 2, tip = s + f;
    // The ring is point symmetric about the origin: each of the last four vertices is the negated
    // vertex four places earlier, which an edit has to preserve.
    return Profile2D{{{-tip, -hd},
                      {s, -hd},
                      {s, hd - t},
                      {tip, hd - t},
                      {tip, hd},
                      {-s, hd},
                      {-s, t - hd},
                      {-tip, t - hd}},
                     {}};
}

} // namespace tessik::geometry::profiles::steel_shapes
