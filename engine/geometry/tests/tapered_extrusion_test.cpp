// Tapered extrusions and the loft beneath them: loop resampling and matching, lofted walls and
// caps, frustum volumes, downward and slanted directions kept outward, the fall-back to the
// plain extrusion, and the tapered sample solid closed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mesh_expectations.hpp"
#include "processors/extrusion_tapered.hpp"
#include "sweeps/extrusion.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/geometry/program/construct.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using namespace tessik::geometry::processors;
using tessellation::TessellationQuality;
using tessik::test::expect_closed_outward;

// The signed volume is positive when triangles wind outward, so comparing it with a positive
// number also rejects a mesh that is closed but inside out.
double volume(const Mesh& m) {
    return mesh_check::volume::signed_volume(m);
}

TEST(LoftedExtrusion, ResampleKeepsTheFirstPointAndSpacesByArcLength) {
    const std::vector<Vec2d> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // The perimeter is 4, so five points lie 0.8 apart: arc lengths 0, 0.8, 1.6, 2.4 and 3.2.
    // Length 1.6 is 0.6 up the second side, hence (1, 0.6). Apart from the first point, the
    // square's corners are lost.
    const auto five = geometry::extrusion::resample_loop(square, 5);
    const std::vector<Vec2d> expected5 = {{0, 0}, {0.8, 0}, {1, 0.6}, {0.6, 1}, {0, 0.8}};
    ASSERT_EQ(five.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(five[i].x, expected5[i].x, 1e-12) << i;
        EXPECT_NEAR(five[i].y, expected5[i].y, 1e-12) << i;
    }
    // Eight points lie 0.5 apart, so each corner is hit again and the values are exact in binary,
    // which allows plain equality below.
    const auto eight = geometry::extrusion::resample_loop(square, 8);
    const std::vector<Vec2d> expected8 = {{0, 0}, {0.5, 0}, {1, 0}, {1, 0.5},
                                          {1, 1}, {0.5, 1}, {0, 1}, {0, 0.5}};
    EXPECT_EQ(eight, expected8);
    EXPECT_TRUE(geometry::extrusion::resample_loop(square, 0).empty());
    // A loop with no perimeter has no arc length to divide, so it comes back unchanged with its
    // own 3 points, not the 6 asked for. Callers cannot rely on getting the requested count.
    const std::vector<Vec2d> point = {{2, 2}, {2, 2}, {2, 2}};
    EXPECT_EQ(geometry::extrusion::resample_loop(point, 6), point);
    // The shorter loop is resampled to the length of the longer one. The eight points pass through
    // untouched and the square gains its edge midpoints.
    const auto [a, b] = geometry::extrusion::match_loop_lengths(eight, square);
    EXPECT_EQ(a, eight);
    EXPECT_EQ(b, expected8);
}

TEST(LoftedExtrusion, SquareToOctagonCapsAndWalls) {
    Profile2D bottom{{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}, {}};
    Profile2D top;
    for (int k = 0; k < 8; ++k) {
        // The octagon starts at -135 degrees with radius sqrt(2), so k = 0 falls on (-1, -1), the
        // first corner of the bottom square, and each even k falls on a further corner. Starting
        // elsewhere would twist the walls, because matched points are joined by index.
        const double t = -3 * M_PI / 4 + k * M_PI / 4;
        top.outer.push_back({std::sqrt(2.0) * std::cos(t), std::sqrt(2.0) * std::sin(t)});
    }
    const auto mesh = geometry::extrusion::extrude_profile_lofted(bottom, top, std::nullopt, 2.0);
    ASSERT_TRUE(mesh) << mesh.error().message();
    // Caps of 6 triangles each over the 8 matched points, 8 wall quads.
    EXPECT_EQ(mesh->indices.size() / 3, 6 + 6 + 16u);
    expect_closed_outward(*mesh);

    // Each row breaks one rule. The two-point profile has a valid depth of 1, so its message can
    // come from nothing but the vertex check.
    const struct {
        Profile2D bottom;
        double depth;
        std::string message;
    } bad[] = {
        {bottom, 0.0, "Invalid extrusion parameters: Depth must be positive"},
        {Profile2D{{{0, 0}, {1, 0}}, {}}, 1.0,
         "Invalid profile: Lofted extrusion requires both profiles to have ≥3 vertices"},
    };
    for (const auto& c : bad) {
        const auto refused =
            geometry::extrusion::extrude_profile_lofted(c.bottom, top, std::nullopt, c.depth);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), c.message);
    }
}

TEST(LoftedExtrusion, HolesPairByPositionAndDegenerateLoopsGetNoWalls) {
    const std::vector<Vec2d> outer = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // These holes run clockwise, opposite to the counter-clockwise outer ring, which makes their
    // walls face into the hole.
    const auto square = [](double x, double y) {
        return std::vector<Vec2d>{{x, y}, {x, y + 1}, {x + 1, y + 1}, {x + 1, y}};
    };
    // Holes pair by list position, not by nearness: the bottom hole at (1, 1) joins the top hole
    // at (2, 2). The leaning prism between them still has a 1 x 1 section at each height, so it
    // removes a volume of exactly 1.
    const Profile2D bottom{outer, {square(1, 1), square(5, 5)}};
    const Profile2D top{outer, {square(2, 2)}};
    const auto mesh = geometry::extrusion::extrude_profile_lofted(bottom, top, std::nullopt, 1.0);
    ASSERT_TRUE(mesh) << mesh.error().message();
    expect_closed_outward(*mesh);
    // The second bottom hole is in neither cap: the solid is the box less one unit prism.
    EXPECT_NEAR(volume(*mesh), 100.0 - 1.0, 1e-9);

    // A bottom ring whose points all coincide keeps its length: no walls for that pair.
    Mesh walls;
    // Three coincident points cannot be resampled to the square's four, so the two rings never
    // reach equal length and cannot be joined point by point.
    const std::vector<Vec2d> point = {{0, 0}, {0, 0}, {0, 0}};
    geometry::extrusion::create_lofted_side_walls(point, square(0, 0),
                                                  extrusion_generic::Ring::Outer, walls, 1.0);
    EXPECT_TRUE(walls.is_empty());
}

// Wraps the given records in a complete STEP text that already holds four rectangle profiles: #1
// is 2 x 1, #2 is 1 x 0.5, #3 is 2 x 2 and #4 is 1 x 1. The tests number their own records from #9
// up. Keep text declared before decoder: members are initialised in declaration order and decoder
// is built from text.
struct Model {
    std::string text;
    core::EntityDecoder decoder;
    explicit Model(const std::string& records)
        : text("ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4X3'));\nENDSEC;\nDATA;\n"
               "#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.);\n"
               "#2=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,1.,0.5);\n"
               "#3=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,2.);\n"
               "#4=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,1.,1.);\n" +
               records + "ENDSEC;\nEND-ISO-10303-21;\n"),
          decoder(text) {}
    // Runs the tapered processor on one record and hands back the unexamined Result, so tests of
    // failure can read its message.
    Result<Mesh> mesh(std::uint32_t id) {
        auto item = decoder.decode_by_id(id);
        EXPECT_TRUE(item) << id;
        ExtrudedAreaSolidTaperedProcessor p{core::IfcSchema{}};
        return p.process(*item, decoder, core::IfcSchema{}, TessellationQuality::Medium);
    }
};

// Writes the direction as #9 and the solid as #10, which is why the tests ask for mesh(10). The
// arguments are pasted in as raw STEP tokens, so a caller can pass "$", "*" or a string where a
// reference belongs.
std::string tapered(const std::string& start, const std::string& direction,
                    const std::string& depth, const std::string& end) {
    return "#9=IFCDIRECTION((" + direction + "));\n#10=IFCEXTRUDEDAREASOLIDTAPERED(" + start +
           ",$,#9," + depth + "," + end + ");\n";
}

TEST(TaperedExtrusion, FrustumVolumesInEveryDirection) {
    // Frustum volume h / 3 (A1 + A2 + sqrt(A1 A2)) for a height h = depth x |cos|.
    const struct {
        const char* start;
        const char* end;
        const char* direction;
        double exact;
    } cases[] = {
        {"#3", "#4", "0.,0.,1.", 1.0 * (4 + 1 + 2)},
        {"#1", "#2", "0.,0.,1.", 1.0 * (2 + 0.5 + 1)},
        {"#1", "#2", "0.,0.,-1.", 1.0 * (2 + 0.5 + 1)},
        {"#1", "#2", "1.,0.,1.", std::sqrt(0.5) * (2 + 0.5 + 1)},
        // Downward-slanted: a mirroring shear, still outward.
        {"#1", "#2", "1.,0.,-1.", std::sqrt(0.5) * (2 + 0.5 + 1)},
        {"#1", "#2", "0.3,-0.2,-1.", 1.0 / std::sqrt(1.13) * (2 + 0.5 + 1)},
    };
    for (const auto& c : cases) {
        Model m(tapered(c.start, c.direction, "3.", c.end));
        const auto mesh = m.mesh(10);
        ASSERT_TRUE(mesh) << c.direction << ": " << mesh.error().message();
        // Four-cornered loops need no resampling: two triangles per cap and two for each of the
        // four walls.
        EXPECT_EQ(mesh->indices.size() / 3, 2 + 2 + 8u) << c.direction;
        expect_closed_outward(*mesh, c.direction);
        EXPECT_TRUE(mesh_check::closure::directed_closed_exact(*mesh)) << c.direction;
        // Both tolerances are relative to the exact volume. The second is the tighter: for 7 it
        // allows 7e-5, where the first allows 0.035.
        EXPECT_NEAR(volume(*mesh), c.exact, 0.005 * c.exact) << c.direction;
        EXPECT_NEAR(volume(*mesh), c.exact, 1e-5 * c.exact) << c.direction;
        // Every normal points the way its triangle faces.
        for (std::size_t t = 0; t < mesh->indices.size(); t += 3) {
            // Fetches corner k of the triangle that starts at index t, widened to double before
            // the cross product is taken.
            const auto p = [&](int k) {
                const std::size_t v = mesh->indices[t + k];
                return Vec3d{mesh->positions[3 * v], mesh->positions[3 * v + 1],
                             mesh->positions[3 * v + 2]};
            };
            // The cross product is left unnormalised because only the sign of its dot product with
            // the stored normal matters. A shear that mirrors the solid reverses the winding, so
            // positions and normals could disagree even when the mesh is closed.
            const Vec3d face = cross(p(1) - p(0), p(2) - p(0));
            const std::size_t v = mesh->indices[t];
            const Vec3d normal{mesh->normals[3 * v], mesh->normals[3 * v + 1],
                               mesh->normals[3 * v + 2]};
            EXPECT_GT(dot(face, normal), 0.0) << c.direction << " triangle " << t / 3;
        }
    }
}

TEST(TaperedExtrusion, StartProfileStaysAtTheProfilePlane) {
    // Pointing straight down, SweptArea (2 x 1) stays at z = 0 and EndSweptArea lies at -Depth.
    Model m(tapered("#1", "0.,0.,-1.", "3.", "#2"));
    const auto mesh = m.mesh(10);
    ASSERT_TRUE(mesh);
    for (std::size_t v = 0; v < mesh->vertex_count(); ++v) {
        const float x = mesh->positions[3 * v], z = mesh->positions[3 * v + 2];
        // The half widths are 1 for the start profile and 0.5 for the end profile, so swapping the
        // two planes would put x = 1 at z = -3 and fail. The z values are compared exactly, so
        // neither plane may pick up rounding.
        EXPECT_LE(std::fabs(x), z == 0.0f ? 1.0f : 0.5f);
        EXPECT_TRUE(z == 0.0f || z == -3.0f);
    }
    // The loop above gives upper limits alone. Reaching x = 1 proves that the full-width start
    // profile is really present, and by those limits it can do so only at z = 0.
    EXPECT_FLOAT_EQ(mesh->bounds().second[0], 1.0f);
}

TEST(TaperedExtrusion, WithoutAUsableEndProfileItIsThePlainExtrusion) {
    // This end value is a proper reference to a profile that exists, unlike the other three, yet
    // it too leads to the plain extrusion.
    const std::string composite = "#20=IFCCOMPOSITEPROFILEDEF(.AREA.,$,(#1,#2),$);\n";
    for (const std::string& end :
         {std::string("$"), std::string("*"), std::string("'x'"), std::string("#20")}) {
        // #11 shares profile #1, direction #9 and depth 3 with the tapered solid, so the two
        // meshes can be required to match value for value. The direction slants downward, so the
        // fall-back must also keep its faces outward.
        Model m(tapered("#1", "1.,0.,-1.", "3.", end) + composite +
                "#11=IFCEXTRUDEDAREASOLID(#1,$,#9,3.);\n");
        const auto mesh = m.mesh(10);
        ASSERT_TRUE(mesh) << end << ": " << mesh.error().message();
        ExtrudedAreaSolidProcessor plain{core::IfcSchema{}};
        const auto expected = plain.process(*m.decoder.decode_by_id(11), m.decoder,
                                            core::IfcSchema{}, TessellationQuality::Medium);
        ASSERT_TRUE(expected);
        EXPECT_EQ(mesh->positions, expected->positions) << end;
        EXPECT_EQ(mesh->indices, expected->indices) << end;
        expect_closed_outward(*mesh, end);
    }
}

TEST(TaperedExtrusion, ErrorsInTheirOrder) {
    // A depth of 0 gives the same message with a usable end profile and with "$", so the check
    // does not depend on which extrusion would follow. Direction (1, 0, 0) lies in the profile
    // plane and would sweep a solid of no height.
    const struct {
        std::string records;
        std::string message;
    } cases[] = {
        {"#10=IFCEXTRUDEDAREASOLIDTAPERED();\n",
         "Geometry processing error: ExtrudedAreaSolidTapered missing SweptArea"},
        {tapered("$", "0.,0.,1.", "3.", "#2"),
         "Geometry processing error: Failed to resolve SweptArea"},
        {tapered("#1", "0.,0.,1.", "0.", "#2"),
         "Invalid extrusion parameters: Depth must be positive"},
        {tapered("#1", "0.,0.,1.", "0.", "$"),
         "Invalid extrusion parameters: Depth must be positive"},
        {tapered("#1", "1.,0.,0.", "3.", "#2"),
         "Geometry processing error: ExtrudedAreaSolidTapered ExtrudedDirection has no Z "
         "component (ValidExtrusionDirection)"},
    };
    for (const auto& c : cases) {
        Model m(c.records);
        const auto mesh = m.mesh(10);
        ASSERT_FALSE(mesh) << c.records;
        EXPECT_EQ(mesh.error().message(), c.message) << c.records;
    }
    // A decoding error of the EndSweptArea reference fails the item.
    Model m(tapered("#1", "0.,0.,1.", "3.", "#99"));
    EXPECT_FALSE(m.mesh(10));
}

TEST(TaperedExtrusion, LoweredPlanEvaluatesThroughTheProgram) {
    Model m(tapered("#3", "0.,0.,1.", "3.", "#4"));
    ExtrudedAreaSolidTaperedProcessor p{core::IfcSchema{}};
    const auto item = *m.decoder.decode_by_id(10);
    // Given an offset, this processor yields no plan. Without one it does, and both layers of the
    // result must be checked before the double dereference below.
    EXPECT_FALSE(p.lower_owned(item, m.decoder, TessellationQuality::Medium,
                               router::processor::Offset{1e6, 0, 0}));
    auto lowered = p.lower_owned(item, m.decoder, TessellationQuality::Medium, std::nullopt);
    ASSERT_TRUE(lowered && *lowered);
    // The plan is moved into construct, so it must not be used afterwards. The expected volume is
    // the 2 x 2 to 1 x 1 frustum, 4 + 1 + 2 = 7.
    const auto mesh = program::construct::construct(std::move(**lowered));
    ASSERT_TRUE(mesh) << mesh.error().message();
    EXPECT_NEAR(volume(*mesh), 7.0, 1e-5);
}

TEST(TaperedExtrusion, AirTerminalSampleIsClosed) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string text =
        tessik::test::read_file(tessik::test::shared_ifc_dir() / "geometry-cases" /
                                "building_service_element_air-terminal-type.ifc");
    core::EntityDecoder decoder(text);
    core::parser::EntityScanner scanner(text);
    std::size_t solids = 0;
    // The scanner walks the raw records by keyword, and a full decode is paid just for the tapered
    // solids, from the byte range the scanner reports.
    while (const auto record = scanner.next_entity()) {
        if (record->keyword != "IFCEXTRUDEDAREASOLIDTAPERED") continue;
        auto item = decoder.decode_at_with_id(record->id, record->start, record->end);
        ASSERT_TRUE(item);
        profile::ProfileProcessor profiles;
        auto plan = extrusion_tapered::lower(profiles, *item, decoder, TessellationQuality::Medium);
        ASSERT_TRUE(plan) << plan.error().message();
        // Without this check a silent fall-back to the plain extrusion would also give a closed
        // mesh and pass.
        EXPECT_TRUE(plan->end_regions.has_value());
        const auto mesh = plan->evaluate();
        ASSERT_TRUE(mesh) << mesh.error().message();
        expect_closed_outward(*mesh, "#" + std::to_string(record->id));
        ++solids;
    }
    // Guards against a loop that finds no tapered solid and therefore checks nothing.
    EXPECT_EQ(solids, 1u);
}

} // namespace
