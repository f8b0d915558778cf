// Which strategy of the void cascade cuts a simple opening in a wall, read from what the cut
// leaves behind (the strategy counters and the rect-fast statistics the router receives), and the
// exact volume of the result: one table of opening shapes through the whole program.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "ifc_model.hpp"
#include "mesh_check/volume.hpp"
#include "mesh_expectations.hpp"
#include "router/voids/strategy/prism.hpp"
#include "tessik/geometry/router/router.hpp"
#include "tessik/geometry/router/voids/voids.hpp"
#include "tessik/geometry/telemetry_transaction.hpp"
#include "void_blocks.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using test::voids::Block;
using test::voids::step_real;

constexpr std::uint32_t WALL = 60;

// An opening as an exporter writes it: a rectangle extruded either upwards (`vertical`, a plan
// rectangle of dx x dy extruded by dz) or through the wall along -y (an elevation rectangle of
// dx x dz extruded by dy from the block's far face), turned by `degrees` about the vertical
// through the block's corner.
struct Opening {
    Block block;
    bool vertical = false;
    double degrees = 0.0;
};

// Records #<base>..#<base + 13>, the opening element being #<base + 13>.
std::string opening_records(std::uint32_t base, const Opening& o) {
    const auto id = [&](std::uint32_t k) { return "#" + std::to_string(base + k); };
    const Block& b = o.block;
    if (o.vertical && o.degrees == 0.0)
        return test::voids::block_records(base, b, "IFCOPENINGELEMENT");
    const double a = o.degrees * std::numbers::pi / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    // The far face's corner, turned with the box about the block's corner.
    const double fx = b.x - s * b.dy, fy = b.y + c * b.dy;
    const auto num = step_real;
    return id(0) + "=IFCCARTESIANPOINT((" + num(fx) + "," + num(fy) + "," + num(b.z) + "));\n" +
           id(1) + "=IFCAXIS2PLACEMENT3D(" + id(0) + ",$,$);\n" + id(2) + "=IFCLOCALPLACEMENT($," +
           id(1) + ");\n" + id(3) + "=IFCDIRECTION((" + num(s) + "," + num(-c) + ",0.));\n" +
           id(4) + "=IFCDIRECTION((" + num(c) + "," + num(s) + ",0.));\n" + id(5) +
           "=IFCCARTESIANPOINT((0.,0.,0.));\n" + id(6) + "=IFCAXIS2PLACEMENT3D(" + id(5) + "," +
           id(3) + "," + id(4) + ");\n" + id(7) + "=IFCCARTESIANPOINT((" + num(b.dx / 2) + "," +
           num(b.dz / 2) + "));\n" + id(8) + "=IFCAXIS2PLACEMENT2D(" + id(7) + ",$);\n" + id(9) +
           "=IFCRECTANGLEPROFILEDEF(.AREA.,$," + id(8) + "," + num(b.dx) + "," + num(b.dz) +
           ");\n" + id(10) + "=IFCEXTRUDEDAREASOLID(" + id(9) + "," + id(6) + ",#9," + num(b.dy) +
           ");\n" + id(11) + "=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(" + id(10) + "));\n" +
           id(12) + "=IFCPRODUCTDEFINITIONSHAPE($,$,(" + id(11) + "));\n" + id(13) +
           "=IFCOPENINGELEMENT('" + std::to_string(base) + "DWgwt6o1FOx7466fPk$j',$,$,$,$," +
           id(2) + "," + id(12) + ",$,$);\n";
}

std::uint32_t opening_id(std::uint32_t base, const Opening& o) {
    return o.vertical && o.degrees == 0.0 ? base + 9 : base + 13;
}

enum class Strategy { ParamRect, Bool2d, Prism, RectFast, ExactTail };

const char* name(Strategy s) {
    switch (s) {
    case Strategy::ParamRect:
        return "parametric rectangle";
    case Strategy::Bool2d:
        return "two-dimensional boolean";
    case Strategy::Prism:
        return "prism cut";
    case Strategy::RectFast:
        return "rect-fast in the wall-local cut";
    case Strategy::ExactTail:
        return "exact tail";
    }
    return "?";
}

struct Cut {
    Mesh mesh;
    Strategy strategy = Strategy::ExactTail;
};

// The wall meshed with its openings, and the strategy that cut it: the parametric rectangle and
// the two-dimensional cut count their fires, the prism step its cuts, and a rect-fast rebuild in
// the wall-local cut leaves fired statistics without a parametric fire.
Cut cut_wall(const Block& wall, const std::vector<Opening>& openings) {
    std::string records =
        "#9=IFCDIRECTION((0.,0.,1.));\n" + test::voids::block_records(51, wall, "IFCWALL");
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 0; i < openings.size(); ++i) {
        const auto base = static_cast<std::uint32_t>(100 + 20 * i);
        records += opening_records(base, openings[i]);
        ids.push_back(opening_id(base, openings[i]));
    }
    test::IfcModel model(records);
    router::GeometryRouter router;
    VoidIndex index;
    index.insert_or_assign(WALL, ids);

    Cut out;
    const auto before = telemetry_transaction::counters();
    const std::uint64_t prism_before = router::voids::strategy::prism::cuts_made();
    auto parts = router::voids::process_element_with_voids_parts(router, model.get(WALL),
                                                                 model.decoder, index);
    EXPECT_TRUE(parts) << (parts ? "" : parts.error().message());
    if (parts)
        for (auto& part : *parts) out.mesh.merge(std::move(part.mesh));
    const auto after = telemetry_transaction::counters();
    const rect_fast::RectFastStats fast = router.take_rect_fast_stats();
    if (after.param_fires > before.param_fires)
        out.strategy = Strategy::ParamRect;
    else if (after.bool2d_fires > before.bool2d_fires)
        out.strategy = Strategy::Bool2d;
    else if (router::voids::strategy::prism::cuts_made() > prism_before)
        out.strategy = Strategy::Prism;
    else if (fast.fired > 0)
        out.strategy = Strategy::RectFast;
    return out;
}

double volume(const Mesh& m) {
    return mesh_check::volume::signed_volume(m);
}

// The length from `lo` to `hi` as the meshes' f32 vertices hold it.
double f32_span(double lo, double hi) {
    return double(float(hi)) - double(float(lo));
}

// The extent of a block of size `size` from `lo`, as the f32 vertices of an opening meshed in its
// own placement and carried to the world hold it.
double f32_extent(double lo, double size) {
    return double(float(lo + double(float(size)))) - double(float(lo));
}

// The rectangle rebuild works in the host box's own frame, centred on the box, and puts every
// plane on a 2^-16 grid there; the openings are clamped to the host first.
double on_grid(double local) {
    return std::round(local * 65536.0) / 65536.0;
}

struct Span {
    double lo, hi;
};

// The wall less the openings' boxes, as the rebuild's grid holds them: `openings` in world
// coordinates, the frame centred at `centre`.
double grid_volume(const std::array<Span, 3>& host,
                   const std::vector<std::array<Span, 3>>& openings,
                   const std::array<double, 3>& centre) {
    std::array<Span, 3> h{};
    double v = 1.0;
    for (int a = 0; a < 3; ++a) {
        h[a] = {double(float(host[a].lo - centre[a])), double(float(host[a].hi - centre[a]))};
        v *= on_grid(h[a].hi) - on_grid(h[a].lo);
    }
    for (const auto& o : openings) {
        double cut = 1.0;
        for (int a = 0; a < 3; ++a)
            cut *= on_grid(std::fmin(o[a].hi - centre[a], h[a].hi)) -
                   on_grid(std::fmax(o[a].lo - centre[a], h[a].lo));
        v -= cut;
    }
    return v;
}

// The box of a block along x, y and z, grown along y by the rebuild's 1e-4 through margin.
std::array<Span, 3> through_box(const Block& b) {
    return {Span{b.x, b.x + b.dx}, Span{b.y - 1e-4, b.y + b.dy + 1e-4}, Span{b.z, b.z + b.dz}};
}

TEST(VoidStrategyTable, SimpleOpeningsInAWall) {
    // A 5 x 0.2 x 3 m wall along x, 0.2 thick along y.
    const Block wall{0, 0, 0, 5, 0.2, 3};
    const std::array<Span, 3> host = {Span{0, 5}, Span{0, 0.2}, Span{0, 3}};
    const std::array<double, 3> centre = {2.5, 0.1, 1.5};
    // The f32 wall, as the prism cut keeps it in place.
    const double t = f32_span(0, 0.2);
    const double wall_volume = 5.0 * t * 3.0;
    const Block window{1.9, -0.01, 0.9, 1.2, 0.22, 1.5};
    const Block recess{1.9, 0.1, 0.9, 1.2, 0.11, 1.5};
    const Block at_end{0, -0.01, 0.9, 1.2, 0.22, 1.5};
    const Block left{0.8, -0.01, 0.9, 1.2, 0.22, 1.5};
    const Block right{3.0, -0.01, 0.9, 1.2, 0.22, 1.5};
    const Block pane_a{1.9, -0.01, 0.9, 0.6, 0.22, 1.5};
    const Block pane_b{2.5005, -0.01, 0.9, 0.6, 0.22, 1.5};
    const auto box_of = [](const Block& b) {
        return std::array<Span, 3>{Span{b.x, b.x + b.dx}, Span{b.y, b.y + b.dy},
                                   Span{b.z, b.z + b.dz}};
    };
    struct Case {
        const char* what;
        std::vector<Opening> openings;
        Strategy strategy;
        double volume;
        double tolerance;
    };
    const Case cases[] = {
        // A 1.2 x 1.5 m window 10 mm beyond each face, extruded through the thickness: the
        // rectangle rebuild in the wall's own box frame.
        {"box through the thickness, extruded through the wall",
         {{window}},
         Strategy::ParamRect,
         grid_volume(host, {through_box(window)}, centre),
         1e-12},
        // The same box written as a plan rectangle extruded upwards. Its extrusion runs along the
        // wall's height, not its thickness, and it reaches beyond the faces on an axis the
        // parametric rectangle bounds: that strategy may not take it, the two-dimensional cut
        // needs an opening through the whole height, and the prism cut, next in the cascade,
        // takes it before the wall-local cut's rect-fast step is reached.
        {"box through the thickness, extruded upwards",
         {{window, true}},
         Strategy::Prism,
         wall_volume - f32_extent(1.9, 1.2) * t * f32_extent(0.9, 1.5),
         1e-12},
        // A recess 0.1 deep from the far face: the rebuild cuts it to the host's face.
        {"box partly through",
         {{recess}},
         Strategy::ParamRect,
         grid_volume(host, {through_box(recess)}, centre),
         1e-12},
        // Turned by 30 degrees in plan: a parallelogram hole, 1.2 / cos 30 long in the wall.
        {"box turned by 30 degrees in plan",
         {{{1.9, -0.7, 0.9, 1.2, 1.2, 1.5}, false, 30.0}},
         Strategy::Prism,
         wall_volume - 1.2 / std::cos(30.0 * std::numbers::pi / 180.0) * t * f32_span(0.9, 2.4),
         1e-6},
        // Flush with the wall's end face at x = 0: a notch, not a hole.
        {"box touching the wall's end",
         {{at_end}},
         Strategy::ParamRect,
         grid_volume(host, {through_box(at_end)}, centre),
         1e-12},
        {"two boxes side by side",
         {{left}, {right}},
         Strategy::ParamRect,
         grid_volume(host, {through_box(left), through_box(right)}, centre),
         1e-12},
        // Two panes extruded upwards, 0.5 mm apart: too close for the prism cut, which leaves
        // both to the wall-local cut, where the rect-fast step rebuilds the wall around them on
        // its grid in the host's own coordinates.
        {"two boxes side by side, extruded upwards, 0.5 mm apart",
         {{pane_a, true}, {pane_b, true}},
         Strategy::RectFast,
         grid_volume(host, {box_of(pane_a), box_of(pane_b)}, {0, 0, 0}),
         1e-12},
    };
    for (const Case& c : cases) {
        const Cut cut = cut_wall(wall, c.openings);
        test::expect_closed_outward(cut.mesh, c.what);
        EXPECT_EQ(name(cut.strategy), std::string(name(c.strategy))) << c.what;
        EXPECT_NEAR(volume(cut.mesh), c.volume, c.tolerance * c.volume) << c.what;
    }
}

} // namespace
