/*
 * Extrudes parametric sections and judges the meshes by closure, signed volume, triangle counts
 * and normals, with no stored meshes to compare against. Most cases go from made through
 * extrude_profile and then compare the signed volume with region_area times the height, so a solid
 * turned inside out fails by its sign. Others call create_side_walls, create_cap_mesh and
 * apply_transform directly to pin down shading, winding and the divide by w. The two sample tests
 * take their dimensions from IFC text through record_numbers and at, without an entity decoder.
 */
#include "mesh_check/volume.hpp"
#include "profile_checks.hpp"
#include "profiles/parametric.hpp"
#include "sweeps/extrusion.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"
#include "test_support.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <regex>

using namespace tessik::geometry;
using namespace tessik::geometry::extrusion;
using namespace tessik::geometry::profiles::parametric;
using tessik::test::error_text;
using tessik::test::region_area;

namespace {

constexpr double PI = std::numbers::pi;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The result is dereferenced unchecked, so pass only parameters that build accepts.
Profile2D made(const ParametricProfile& p) {
    return *build(p, TessellationQuality::Medium);
}

std::array<double, 3> vertex(const Mesh& m, std::uint32_t i) {
    return {m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]};
}

// Each triangle's winding normal points the way its stored vertex normals point.
void expect_triangles_face_their_normals(const Mesh& m, const char* name) {
    for (std::size_t t = 0; t < m.triangle_count(); ++t) {
        const auto a = vertex(m, m.indices[3 * t]), b = vertex(m, m.indices[3 * t + 1]),
                   c = vertex(m, m.indices[3 * t + 2]);
        const Vec3d n = cross(Vec3d{b[0] - a[0], b[1] - a[1], b[2] - a[2]},
                              Vec3d{c[0] - a[0], c[1] - a[1], c[2] - a[2]});
        const std::uint32_t v = m.indices[3 * t];
        const Vec3d stored{m.normals[3 * v], m.normals[3 * v + 1], m.normals[3 * v + 2]};
        // A triangle with almost no area has no dependable direction, so its winding is not
        // judged.
        if (length(n) < 1e-9) continue;
        ASSERT_GT(dot(n, stored), 0) << name << " triangle " << t;
    }
}

// Seven shapes in six directions give 42 prisms. Some directions point down, and one ring is
// clockwise, yet the faces must still end up outward.
TEST(ProfileExtrusion, PrismsAreClosedOutwardAndHoldTheirVolume) {
    struct Shape {
        const char* name;
        Profile2D region;
        // Rings of 20 or more points near a circle carry radial wall normals, which a face of
        // a polygonal section need not follow.
        bool face_normals = true;
    };
    const Profile2D box = made(RectangleParams{3, 2});
    Profile2D clockwise = box;
    std::reverse(clockwise.outer.begin(), clockwise.outer.end());
    const Shape shapes[] = {
        {"rectangle", box},
        {"clockwise rectangle", clockwise},
        {"hollow circle", made(CircleHollowParams{1, 0.2})},
        {"hollow rounded rectangle", made(RectangleHollowParams{3, 2, 0.2, 0.1, 0.3})},
        {"I", made(IShapeParams{1, 2, 0.056, 0.085, 0.12}), false},
        {"L", made(LShapeParams{1, 0.8, 0.1, 0.12, 0.05})},
        {"Z", made(ZShapeParams{2, 0.7, 0.06, 0.09})},
    };
    const Vec3d directions[] = {{0, 0, 1},        {1, 0, 1},   {0.3, -0.4, 0.866},
                                {0.5, 0, -0.866}, {0, -1, -1}, {0, 0, -1}};
    const double depth = 2.5;
    for (const auto& s : shapes) {
        for (const Vec3d& d : directions) {
            const auto m = extrude_profile(s.region, direction_shear(d), depth);
            ASSERT_TRUE(m) << s.name << ": " << error_text(m);
            EXPECT_TRUE(mesh_check::closure::directed_closed_exact(*m)) << s.name;
            // Depth is measured along the direction, so the height is depth times the cosine to
            // the z axis. The 3 x 2 rectangle along (1, 0, 1) gives 6 x 2.5 x 0.7071, about
            // 10.607. The absolute value keeps the expected volume positive for directions that
            // point down.
            const double cos = std::abs(d.z) / length(d);
            const double want = region_area(s.region) * depth * cos;
            const double got = mesh_check::volume::signed_volume(*m);
            EXPECT_NEAR(got, want, 1e-5 * want)
                << s.name << " dir " << d.x << "," << d.y << "," << d.z;
            if (s.face_normals) expect_triangles_face_their_normals(*m, s.name);
        }
    }
}

// Negating x reverses the sense of every triangle, so without a compensating swap the 2 x 2 x 1
// box would measure -4 instead of 4. The stored normals have to be mirrored along with the
// positions.
TEST(ProfileExtrusion, MirroringTransformKeepsTheSolidOutward) {
    auto m = *extrude_profile(made(RectangleParams{2, 2}), std::nullopt, 1);
    math::ColumnMajorMatrix4 mirror = math::ColumnMajorMatrix4::identity();
    mirror.at(0, 0) = -1;
    apply_transform(m, mirror);
    EXPECT_NEAR(mesh_check::volume::signed_volume(m), 4, 1e-6);
    expect_triangles_face_their_normals(m, "mirrored box");
}

// Four walls make 8 triangles and two caps of 2 bring that to 12, so 8 means the caps were left
// out. 10 x 0.0005 and 20 x 0.001 share the ratio 20000, yet only the second loses its caps: the
// ratio alone does not decide. The last case shows that a strip along y is treated alike.
TEST(ProfileExtrusion, SliverStripsGetNoCaps) {
    struct Case {
        double x, y;
        std::size_t triangles;
    } cases[] = {{10, 0.0005, 12}, {20, 0.001, 8}, {20, 0.01, 12}, {0.001, 20, 8}};
    for (const auto& c : cases) {
        const auto m = extrude_profile(made(RectangleParams{c.x, c.y}), std::nullopt, 1);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->triangle_count(), c.triangles) << c.x << " x " << c.y;
    }
}

TEST(ProfileExtrusion, RefusesBadDepthsAndRings) {
    const Profile2D box = made(RectangleParams{1, 1});
    // NaN compares false with everything, so a check written as depth <= 0 would let it through.
    for (double depth : {0.0, -1.0, NaN}) {
        for (auto extrude : {&extrude_profile, &extrude_profile_watertight}) {
            const auto m = extrude(box, std::nullopt, depth);
            ASSERT_FALSE(m);
            EXPECT_EQ(m.error().message(), "Invalid extrusion parameters: Depth must be positive");
        }
    }
    const Profile2D two{{{0, 0}, {1, 0}}, {}};
    EXPECT_EQ(error_text(extrude_profile(two, std::nullopt, 1)),
              "Invalid profile: Profile must have at least 3 vertices");
    EXPECT_EQ(error_text(extrude_profile_watertight(two, std::nullopt, 1)),
              "Invalid extrusion parameters: Outer boundary needs >= 3 vertices");
    Profile2D short_hole = made(RectangleParams{4, 4});
    short_hole.add_hole({{0, 0}, {1, 0}});
    // With a bad depth and a bad hole together the depth is reported, so it is checked first. The
    // next call has a good depth and reaches the hole.
    EXPECT_EQ(error_text(extrude_profile_watertight(short_hole, std::nullopt, 0)),
              "Invalid extrusion parameters: Depth must be positive");
    EXPECT_EQ(error_text(extrude_profile_watertight(short_hole, std::nullopt, 1)),
              "Invalid extrusion parameters: Hole ring needs >= 3 vertices");
    // A non-finite point never reaches the mesh, not even through the capless sliver path.
    const Profile2D nan_sliver{{{0, 0}, {20, 0}, {20, 0.001}, {NaN, 0.001}, {0, 0.001}}, {}};
    const Profile2D nan_box = made(RectangleParams{NaN, 1});
    for (const auto* p : {&nan_sliver, &nan_box}) {
        EXPECT_EQ(error_text(extrude_profile(*p, std::nullopt, 1)),
                  "Invalid extrusion parameters: Profile has a non-finite coordinate");
    }
}

TEST(ProfileExtrusion, RegionsFollowEachOtherAndFailTogether) {
    const Profile2D a = made(RectangleParams{1, 1});
    Profile2D b = made(CircleParams{0.5});
    for (auto& p : b.outer) p.x += 3;
    const std::vector<Profile2D> one{a};
    EXPECT_EQ(*extrude_regions(one, std::nullopt, 1), *extrude_profile(a, std::nullopt, 1));
    const std::vector<Profile2D> two{a, b};
    const auto both = extrude_regions(two, std::nullopt, 1);
    ASSERT_TRUE(both);
    const auto first = *extrude_profile(a, std::nullopt, 1);
    EXPECT_EQ(both->vertex_count(),
              first.vertex_count() + extrude_profile(b, std::nullopt, 1)->vertex_count());
    EXPECT_TRUE(
        std::equal(first.positions.begin(), first.positions.end(), both->positions.begin()));
    // The first region is sound and the second has two points: the whole call fails instead of
    // returning the part that worked.
    const std::vector<Profile2D> broken{a, Profile2D{{{0, 0}, {1, 1}}, {}}};
    EXPECT_FALSE(extrude_regions(broken, std::nullopt, 1));
    EXPECT_TRUE(extrude_regions({}, std::nullopt, 1)->is_empty());
}

TEST(ProfileExtrusion, WallShadingFollowsRingRoundness) {
    const auto ring_of = [](std::size_t n, double ax, double ay) {
        std::vector<Vec2d> r;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = 2 * PI * static_cast<double>(i) / static_cast<double>(n);
            r.push_back({ax * std::cos(t), ay * std::sin(t)});
        }
        return r;
    };
    std::vector<Vec2d> square;
    for (int side = 0; side < 4; ++side)
        for (int k = 0; k < 6; ++k) {
            // u runs from -1 to 2/3 and leaves out 1, because the next side begins at that corner.
            // Four sides of six points give 24 distinct points, counter-clockwise.
            const double u = -1 + k / 3.0;
            const Vec2d pts[4] = {{u, -1}, {1, u}, {-u, 1}, {-1, -u}};
            square.push_back(pts[side]);
        }
    // Count and shape both matter: 19 points on a true circle stay flat, and so do 24 on an
    // ellipse whose radii run from 1 to 2. The square's radii run only from 1 to 1.414, which
    // still passes as round.
    struct Case {
        const char* name;
        std::vector<Vec2d> ring;
        bool smooth;
    } cases[] = {{"circle 24", ring_of(24, 1, 1), true},
                 {"ellipse 24", ring_of(24, 2, 1), false},
                 {"square 24", square, true},
                 {"circle 19", ring_of(19, 1, 1), false}};
    for (const auto& c : cases) {
        Mesh m;
        extrusion_generic::create_side_walls(c.ring, extrusion_generic::Ring::Outer, m, 0, 1);
        // Neighbouring walls share no vertices: each ring edge gets four of its own, so 24 points
        // give 96.
        ASSERT_EQ(m.vertex_count(), 4 * c.ring.size()) << c.name;
        // The first wall's two ends carry one normal (flat) or each its own radial one.
        const bool differs = m.normals[0] != m.normals[3] || m.normals[1] != m.normals[4];
        EXPECT_EQ(differs, c.smooth) << c.name;
        if (c.smooth) {
            // The radial normal's x is the point's x over its distance from the centre: 1 for the
            // circle, -0.7071 for the square's corner (-1, -1).
            const double l = std::hypot(c.ring[0].x, c.ring[0].y);
            EXPECT_NEAR(m.normals[0], c.ring[0].x / l, 1e-6) << c.name;
        }
    }
    // A hole's radial normals point at the centre.
    Mesh hole;
    extrusion_generic::create_side_walls(ring_of(24, 1, 1), extrusion_generic::Ring::Hole, hole, 0,
                                         1);
    EXPECT_NEAR(hole.normals[0], -1, 1e-6);
}

TEST(ProfileExtrusion, RepeatedPointsAddNoWall) {
    // Two of the five edges have no length: (1, 0) to itself, and the wrap from the last point to
    // the first, both (0, 0). The other three give 3 x 4 vertices and 3 x 2 triangles.
    const std::vector<Vec2d> ring = {{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 0}};
    Mesh m;
    extrusion_generic::create_side_walls(ring, extrusion_generic::Ring::Outer, m, 0, 1);
    EXPECT_EQ(m.vertex_count(), 12u);
    EXPECT_EQ(m.triangle_count(), 6u);
}

TEST(ProfileExtrusion, CapWindingFollowsHeightAlone) {
    // The fourth index starts a triple that is never completed and must be ignored. Both calls
    // pass the same vector (0, 0, -1), so only the height can make the difference: at 0 the
    // triangle is turned to 0, 2, 1, and at -1 it keeps its order, shifted by three vertices to 3,
    // 4, 5.
    profile_generic::TriangulationOf<double> tri{{{0, 0}, {1, 0}, {0, 1}}, {0, 1, 2, 1}};
    Mesh m;
    extrusion_generic::create_cap_mesh(tri, {0, 0, -1}, m, 0.0);
    extrusion_generic::create_cap_mesh(tri, {0, 0, -1}, m, -1.0);
    const std::vector<std::uint32_t> want = {0, 2, 1, 3, 4, 5};
    EXPECT_EQ(m.indices, want);
}

TEST(ProfileExtrusion, TransformDividesOnlyByNonZeroW) {
    struct Case {
        double w_row[4];
        float x;
    } cases[] = {{{0, 0, 0, 0}, 3}, {{0, 0, 0, 2}, 1.5f}};
    // The translation of 2 takes x from 1 to 3. A w of 0 leaves it there, since dividing would not
    // give a finite point, and a w of 2 halves it to 1.5.
    for (const auto& c : cases) {
        Mesh m;
        m.add_vertex({1, 0, 0}, {1, 0, 0});
        math::ColumnMajorMatrix4 t = math::ColumnMajorMatrix4::identity();
        t.at(0, 3) = 2;
        for (int k = 0; k < 4; ++k) t.at(3, k) = c.w_row[k];
        apply_transform(m, t);
        EXPECT_EQ(m.positions[0], c.x);
    }
}

TEST(ProfileExtrusion, WatertightPrismIsClosedOutward) {
    Profile2D ring = made(RectangleHollowParams{4, 3, 0.5, {}, {}});
    for (auto& p : ring.outer) p.x += 10; // off the origin, hole left behind on purpose
    for (auto& h : ring.holes)
        for (auto& p : h) p.x += 10;
    const auto m = extrude_profile_watertight(ring, direction_shear({0.2, 0, -1}), 2);
    ASSERT_TRUE(m) << error_text(m);
    EXPECT_TRUE(mesh_check::closure::directed_closed_exact(*m));
    // 4 x 3 less the 3 x 2 opening leaves 6, and the height is 2 / 1.0198, so about 11.77 is
    // expected.
    const double want = region_area(ring) * 2 / std::hypot(0.2, 1.0);
    EXPECT_NEAR(mesh_check::volume::signed_volume(*m), want, 1e-5 * want);
}

// One record's parameters as plain numbers (anything else becomes NaN), found by its type.
std::vector<double> record_numbers(const std::string& text, const std::string& type) {
    std::smatch match;
    // Takes the first record of the type, up to its semicolon. An absent type gives an empty list,
    // so callers must check the size.
    if (!std::regex_search(text, match, std::regex(type + R"(\(([^;]*)\);)"))) return {};
    std::vector<double> out;
    const std::string args = match[1];
    std::size_t begin = 0;
    // begin may equal the size, so that an empty last field still gets its entry. Commas inside
    // nested lists split as well.
    while (begin <= args.size()) {
        const std::size_t end = std::min(args.find(',', begin), args.size());
        const std::string field = args.substr(begin, end - begin);
        char* stop = nullptr;
        const double v = std::strtod(field.c_str(), &stop);
        // The whole field must be a number: $ and references such as #12 become NaN but keep their
        // place in the list.
        out.push_back(stop != field.c_str() && *stop == '\0' ? v : NaN);
        begin = end + 1;
    }
    return out;
}

// Turns a missing or non-numeric entry into an absent length, which is how the parametric builders
// take an omitted dimension.
Length at(const std::vector<double>& v, std::size_t i) {
    if (i >= v.size() || std::isnan(v[i])) return std::nullopt;
    return v[i];
}

TEST(ProfileExtrusion, SampleWallIsABoxOfTwelveTriangles) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string text = tessik::test::read_file(tessik::test::shared_ifc_dir() /
                                                     "samples-ifc4x3/wall-extruded-solid.ifc");
    const auto rect = record_numbers(text, "IFCRECTANGLEPROFILEDEF");
    const auto solid = record_numbers(text, "IFCEXTRUDEDAREASOLID");
    ASSERT_GE(rect.size(), 5u);
    ASSERT_GE(solid.size(), 4u);
    const auto region =
        build(RectangleParams{at(rect, 3), at(rect, 4)}, TessellationQuality::Medium);
    ASSERT_TRUE(region);
    const auto m = extrude_profile(*region, std::nullopt, solid[3]);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->triangle_count(), 12u);
    const auto [lo, hi] = m->bounds();
    // Millimetres: 5 x 0.27 x 2 m.
    EXPECT_FLOAT_EQ(hi[0] - lo[0], 5000);
    EXPECT_FLOAT_EQ(hi[1] - lo[1], 270);
    EXPECT_FLOAT_EQ(hi[2] - lo[2], 2000);
    EXPECT_TRUE(mesh_check::closure::directed_closed_exact(*m));
}

TEST(ProfileExtrusion, SampleColumnSectionIsAnIpe200) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string text = tessik::test::read_file(tessik::test::shared_ifc_dir() /
                                                     "samples-ifc4x3/column-extruded-solid.ifc");
    const auto i = record_numbers(text, "IFCISHAPEPROFILEDEF");
    ASSERT_GE(i.size(), 8u);
    const auto region = build(IShapeParams{at(i, 3), at(i, 4), at(i, 5), at(i, 6), at(i, 7)},
                              TessellationQuality::Medium);
    ASSERT_TRUE(region) << error_text(region);
    // 28.48 cm^2 in square millimetres.
    EXPECT_NEAR(region_area(*region), 2848, 0.005 * 2848);
    const auto solid = record_numbers(text, "IFCEXTRUDEDAREASOLID");
    const auto m = extrude_profile(*region, std::nullopt, solid.at(3));
    ASSERT_TRUE(m);
    // Compared with the built region's own area and not with 2848, so the tolerance covers only
    // rounding and can be far tighter than the 0.5 % above.
    EXPECT_NEAR(mesh_check::volume::signed_volume(*m), region_area(*region) * solid[3],
                1e-5 * region_area(*region) * solid[3]);
}

} // namespace
