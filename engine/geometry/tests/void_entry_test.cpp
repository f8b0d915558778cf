// The void entry points: a product meshed with its openings cut, as frame parts and as
// sub-meshes, and the classification of opening pieces into cutters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ifc_model.hpp"
#include "mesh_check/volume.hpp"
#include "mesh_expectations.hpp"
#include "mesh_fixtures.hpp"
#include "opening_driver.hpp"
#include "program/voids.hpp"
#include "program/voids/classifier.hpp"
#include "program/voids/rectangle.hpp"
#include "tessik/geometry/router/router.hpp"
#include "tessik/geometry/router/voids/voids.hpp"
#include "void_blocks.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using router::voids::BoxCutter;
using router::voids::CutterKind;
using router::voids::FramedCutter;
using router::voids::MeshCutter;
using router::voids::Vec3;

constexpr std::uint32_t WALL = 60;

using test::voids::Block;
using test::voids::block_records;

// A 5 x 0.3 x 3 m wall #60 at the origin and its openings #100, #110, ...
struct WallModel {
    test::IfcModel model;
    VoidIndex index;
    router::GeometryRouter router;

    // `extra`: more records after the wall's and the openings'.
    explicit WallModel(const std::vector<Block>& openings, Block wall = {0, 0, 0, 5, 0.3, 3},
                       const std::string& extra = "")
        : model(records(openings, wall) + extra) {
        std::vector<std::uint32_t> ids;
        for (std::size_t i = 0; i < openings.size(); ++i)
            ids.push_back(static_cast<std::uint32_t>(100 + 10 * i + 9));
        index.insert_or_assign(WALL, ids);
    }
    static std::string records(const std::vector<Block>& openings, const Block& wall) {
        std::string out = "#9=IFCDIRECTION((0.,0.,1.));\n" + block_records(51, wall, "IFCWALL");
        for (std::size_t i = 0; i < openings.size(); ++i)
            out += block_records(static_cast<std::uint32_t>(100 + 10 * i), openings[i],
                                 "IFCOPENINGELEMENT");
        return out;
    }

    Mesh uncut();
    Mesh cut_parts() {
        auto parts = router::voids::process_element_with_voids_parts(router, model.get(WALL),
                                                                     model.decoder, index);
        EXPECT_TRUE(parts) << (parts ? "" : parts.error().message());
        Mesh out;
        if (parts)
            for (auto& part : *parts) out.merge(std::move(part.mesh));
        return out;
    }
    Mesh cut_sub_meshes() {
        auto subs = router::voids::process_element_with_submeshes_and_voids(router, model.get(WALL),
                                                                            model.decoder, index);
        EXPECT_TRUE(subs) << (subs ? "" : subs.error().message());
        Mesh out;
        if (subs)
            for (auto& sub : subs->sub_meshes) {
                EXPECT_FALSE(sub.texture_coords) << "cut parts carry no texture coordinates";
                out.merge(std::move(sub.mesh));
            }
        return out;
    }
};

// A product of the model meshed plainly, its parts merged.
Mesh test_mesh(router::GeometryRouter& router, test::IfcModel& m, std::uint32_t id) {
    Mesh out;
    if (auto parts = router.process_element_parts(m.get(id), m.decoder))
        for (Mesh& part : *parts) out.merge(std::move(part));
    return out;
}

Mesh WallModel::uncut() {
    return test_mesh(router, model, WALL);
}

double volume(const Mesh& m) {
    return mesh_check::volume::signed_volume(m);
}

// The wall's thickness as its f32 vertices give it, so that the expected volumes are those of
// the meshed solid.
double thickness(const Mesh& m) {
    const auto [lo, hi] = m.bounds();
    return double(hi[1]) - double(lo[1]);
}

// The length from `lo` to `hi` as the meshes' f32 vertices hold it.
double f32_span(double lo, double hi) {
    return double(float(hi)) - double(float(lo));
}

TEST(VoidEntryPoints, WallWithTwoWindowsLosesExactlyTheWindows) {
    // Windows 1 x 1.2 m, reaching 0.1 m beyond each face.
    WallModel wall({{1, -0.1, 1, 1, 0.5, 1.2}, {3, -0.1, 1, 1, 0.5, 1.2}});
    const Mesh uncut = wall.uncut();
    const double t = thickness(uncut);
    const double expected = volume(uncut) - 2 * 1.0 * f32_span(1, 2.2) * t;
    for (const auto& [what, cut] : {std::pair{"frame parts", wall.cut_parts()},
                                    std::pair{"sub-meshes", wall.cut_sub_meshes()}}) {
        test::expect_closed_outward(cut, what);
        EXPECT_NEAR(volume(cut), expected, 1e-9 * expected) << what;
    }
}

TEST(VoidEntryPoints, OpeningsBeyondTheHost) {
    struct Case {
        const char* what;
        std::vector<Block> openings;
        // Of the wall's 5 x 3 m face, the area the openings take away.
        double area;
    };
    const Case cases[] = {
        {"an opening that misses the host", {{6, -0.1, 1, 1, 0.5, 1}}, 0.0},
        // Larger than the wall in thickness and height: the whole span from x = 2 to 3 goes.
        {"an opening larger than the host in two axes", {{2, -1, -1, 1, 2.3, 5}}, 3.0},
    };
    for (const Case& c : cases) {
        WallModel wall(c.openings);
        const Mesh uncut = wall.uncut();
        const Mesh cut = wall.cut_parts();
        test::expect_closed_outward(cut, c.what);
        const double expected = volume(uncut) - c.area * thickness(uncut);
        // An opening that misses still sends the host through the wall-local cut, whose weld
        // moves the vertices onto its lattice: the same box to within that lattice's step.
        const double tolerance = c.area == 0.0 ? 2e-5 : 1e-9;
        EXPECT_NEAR(volume(cut), expected, tolerance * expected) << c.what;
        if (c.area == 0.0) {
            EXPECT_EQ(cut.indices.size(), uncut.indices.size()) << c.what;
        }
    }
}

TEST(VoidEntryPoints, AnOpeningOnlyTheExactTailCutsIsCut) {
    // A tetrahedron through the wall: no rectangle and no prism; the wall-local frame's exact
    // tail takes it.
    WallModel wall(
        {}, {0, 0, 0, 5, 0.3, 3},
        "#200=IFCCARTESIANPOINTLIST3D(((1.,-1.,1.),(2.,-1.,1.),(1.5,1.3,1.),(1.5,0.,2.)),$);\n"
        "#201=IFCTRIANGULATEDFACESET(#200,$,.T.,((1,3,2),(1,2,4),(2,3,4),(3,1,4)),$);\n"
        "#202=IFCSHAPEREPRESENTATION($,'Body','Tessellation',(#201));\n"
        "#203=IFCPRODUCTDEFINITIONSHAPE($,$,(#202));\n"
        "#204=IFCOPENINGELEMENT('x',$,$,$,$,$,#203,$,$);\n");
    wall.index.insert_or_assign(WALL, std::vector<std::uint32_t>{204});
    const Mesh uncut = wall.uncut();
    const Mesh cut = wall.cut_parts();
    test::expect_closed_outward(cut, "tetrahedron");
    EXPECT_LT(volume(cut), volume(uncut) - 0.01);
    EXPECT_GT(volume(cut), volume(uncut) - 0.3);
    const auto classes = wall.router.take_classification_stats();
    EXPECT_EQ(classes[2], 1u) << "classified as a mesh cutter";
    EXPECT_FALSE(wall.router.host_consumed_by_void(WALL));
}

TEST(VoidEntryPoints, AHostWithoutOpeningsComesBackMeshedAsPartsAndEmptyAsSubMeshes) {
    WallModel wall({});
    wall.index.clear();
    const Mesh uncut = wall.uncut();
    EXPECT_TRUE(tessik::test::same_bytes(wall.cut_parts(), uncut));
    // The sub-mesh entry is the opening path of the styled control: with nothing to cut it
    // finishes empty rather than with an error.
    auto subs = router::voids::process_element_with_submeshes_and_voids(
        wall.router, wall.model.get(WALL), wall.model.decoder, wall.index);
    ASSERT_TRUE(subs) << subs.error().message();
    EXPECT_TRUE(subs->empty());
}

TEST(VoidEntryPoints, UnreadableOpeningsAreSkippedAndRecorded) {
    WallModel wall({{1, -0.1, 1, 1, 0.5, 1.2}});
    // An id with no record, then the real opening.
    wall.index.insert_or_assign(WALL, std::vector<std::uint32_t>{999, 109});
    const Mesh uncut = wall.uncut();
    const Mesh cut = wall.cut_parts();
    test::expect_closed_outward(cut);
    const double expected = volume(uncut) - f32_span(1, 2.2) * thickness(uncut);
    EXPECT_NEAR(volume(cut), expected, 1e-9 * expected);
    const auto unsupported = wall.router.take_unsupported_items();
    EXPECT_EQ(unsupported.count("IfcFeatureElementSubtraction"), 1u);
    const auto hosts = wall.router.take_host_opening_diagnostics();
    ASSERT_TRUE(hosts.contains(WALL));
    EXPECT_EQ(hosts.at(WALL).opening_count, 1u);
}

TEST(OpeningClassifier, PiecesBecomeTheirCutters) {
    const Mesh cube = test::box({0, 0, 0}, {1, 2, 3});
    Mesh turned = cube;
    // A quarter of a right angle about z.
    const double a = 0.3926990816987241;
    for (std::size_t i = 0; i < turned.positions.size(); i += 3) {
        const double x = turned.positions[i], y = turned.positions[i + 1];
        turned.positions[i] = float(std::cos(a) * x - std::sin(a) * y);
        turned.positions[i + 1] = float(std::sin(a) * x + std::cos(a) * y);
    }
    const Mesh wedge = test::mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                                     {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
    const Vec3 diagonal{0.7071067811865476, 0.7071067811865476, 0.0};
    struct Case {
        const char* what;
        Mesh piece;
        std::optional<Vec3> hint;
        std::size_t tag;
    };
    const Case cases[] = {
        {"axis-aligned box", cube, std::nullopt, 0},
        {"axis-aligned box with an axis hint", cube, Vec3{1, 0, 0}, 0},
        {"turned box", turned, std::nullopt, 1},
        {"not a box", wedge, std::nullopt, 2},
    };
    for (const Case& c : cases) {
        const CutterKind cutter = program::voids::classify_opening_piece(Mesh(c.piece), c.hint);
        EXPECT_EQ(cutter.tag(), c.tag) << c.what;
        if (const auto* box = std::get_if<BoxCutter>(&cutter.value)) {
            EXPECT_EQ(box->min, (Vec3{0, 0, 0})) << c.what;
            EXPECT_EQ(box->max, (Vec3{1, 2, 3})) << c.what;
            EXPECT_EQ(box->direction, c.hint) << c.what;
        }
        if (const auto* mesh = std::get_if<MeshCutter>(&cutter.value)) {
            EXPECT_EQ(mesh->max, (Vec3{1, 1, 1})) << c.what;
        }
    }
    // A box hinted along a diagonal is cut in its own frame even when it lies along the axes.
    const CutterKind hinted = program::voids::classify_opening_piece(Mesh(turned), diagonal);
    EXPECT_TRUE(std::holds_alternative<FramedCutter>(hinted.value));
}

TEST(OpeningRectangles, ParametersReconcileWithinThreePercent) {
    // A 1 x 1 x 1 box of parameters against meshed volumes around it.
    const std::vector<router::voids::RectParam> unit = {{{}, {}, {0.5, 0.5, 0.5}}};
    const struct {
        double meshed;
        bool accepted;
    } cases[] = {{1.0, true},          {1.0 / 0.9701, true}, {1.0 / 1.03, false},
                 {1.0 / 1.0299, true}, {1.0 / 0.969, false}, {1e-10, false},
                 {std::nan(""), false}};
    for (const auto& c : cases)
        EXPECT_EQ(program::voids::reconcile(unit, c.meshed), c.accepted) << c.meshed;
    EXPECT_FALSE(program::voids::reconcile({}, 1.0));
}

TEST(OpeningRectangles, TheHostsRectangleFormNeedsEveryOpening) {
    WallModel wall({{1, -0.1, 1, 1, 0.5, 1.2}, {3, -0.1, 1, 1, 0.5, 1.2}});
    auto& m = wall.model;
    const core::DecodedEntity host = m.get(WALL);
    const auto form = [&](const std::vector<std::uint32_t>& ids) {
        program::voids::RectangleStage stage(host, ids);
        auto result = test::openings::drive_model(
            stage, wall.router, m.decoder,
            [&](std::uint8_t kind) { return stage.source(kind, wall.router, m.decoder); },
            [](const test::openings::Trace&) {});
        EXPECT_TRUE(result) << (result ? "" : result.error().message());
        return result ? std::get<program::voids::output::RectangleResult>(result->value).rectangles
                      : std::nullopt;
    };
    const auto both = form({109, 119});
    ASSERT_TRUE(both);
    EXPECT_EQ(both->openings.size(), 2u);
    EXPECT_NEAR(both->half_extents[0] * both->half_extents[1] * both->half_extents[2] * 8, 4.5,
                1e-9);
    struct Case {
        const char* what;
        std::vector<std::uint32_t> ids;
    };
    const Case refused[] = {
        {"no openings", {}},
        {"an opening that was not decoded", {109, 999}},
        {"an opening that is not an opening element", {109, WALL}},
    };
    for (const Case& c : refused) EXPECT_FALSE(form(c.ids)) << c.what;
}

} // namespace
