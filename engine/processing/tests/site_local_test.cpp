// Site-local coordinates and the model frame: the native-to-baked matrix, the turn of meshes
// into a rotated site's axes, the frame choice, and a model placed hundreds of kilometres away.
#include <gtest/gtest.h>

#include <cmath>

#include "execute.hpp"
#include "placement_phase.hpp"
#include "processing_test_support.hpp"
#include "site_local.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik::processing;
using tessik::processing::test::ifc_file;
using tessik::processing::test::RecordingSink;
using Detection = tessik::geometry::GeometryRouter::RtcDetection;

// A site placement in column order: the given x and y axes in plan, translation t.
std::vector<double> site(double xx, double xy, double yx, double yy, std::array<double, 3> t) {
    // The translation sits at indices 12 to 14. The matrices expected from native_to_baked are
    // written row by row instead, with the translation at 3, 7 and 11, so the two can't be swapped
    // for one another.
    return {xx, xy, 0, 0, yx, yy, 0, 0, 0, 0, 1, 0, t[0], t[1], t[2], 1};
}

// The site's x axis points along the world's y axis and its y axis along the world's negative x: a
// quarter turn.
const std::vector<double> ROTATED_90 = site(0, 1, -1, 0, {100, 200, 0});

TEST(SiteLocal, NativeToBakedFollowsKindAndRotation) {
    const std::vector<double> translated = site(1, 0, 0, 1, {100, 200, 0});
    // One value short of a full matrix. The row that uses it expects the same pure shift as an
    // unrotated site, so an incomplete matrix is ignored and not treated as an error.
    const std::vector<double> short_site(ROTATED_90.begin(), ROTATED_90.begin() + 15);
    struct Case {
        const char* what;
        std::uint64_t kind;
        const std::vector<double>* site;
        std::array<double, 16> expected;
    };
    // In the rotated case the offset is taken off first and the inverse rotation applied after, so
    // x' = y - 200 and y' = 100 - x. The native point (101, 200, 0) lands on (0, -1, 0). Kind 1
    // drops the rotation even when a rotated site is passed.
    const Case cases[] = {
        {"rotated site frame",
         0,
         &ROTATED_90,
         {0, 1, 0, -200, -1, 0, 0, 100, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"translated site: a pure shift",
         0,
         &translated,
         {1, 0, 0, -100, 0, 1, 0, -200, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"offset frame ignores the site",
         1,
         &ROTATED_90,
         {1, 0, 0, -100, 0, 1, 0, -200, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"a site of 15 values is no site",
         0,
         &short_site,
         {1, 0, 0, -100, 0, 1, 0, -200, 0, 0, 1, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(native_to_baked(c.kind, std::span<const double>(*c.site), {100, 200, 0}),
                  c.expected)
            << c.what;
    // With no site and a zero offset the matrix is the identity. The comparison is exact, so the
    // order of the sixteen values matters too.
    EXPECT_EQ(native_to_baked(2, std::nullopt, {0, 0, 0}),
              (std::array<double, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
}

TEST(SiteLocal, MeshTurnsIntoTheSiteAxes) {
    MeshData mesh;
    // Two whole points and one left-over value. With the inverse quarter turn (x, y) becomes (y,
    // -x), so (1, 0, 0) gives (0, -1, 0), while (0, 0, 5) lies on the axis and does not move.
    mesh.positions = {1, 0, 0, 0, 0, 5, 7};
    mesh.normals = {0, 1, 0};
    convert_mesh_to_site_local(mesh, std::span<const double>(ROTATED_90));
    // A seventh value that completes no triple stays as it is.
    EXPECT_EQ(mesh.positions, (std::vector<float>{0, -1, 0, 0, 0, 5, 7}));
    EXPECT_EQ(mesh.normals, (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(mesh.origin, (std::array<double, 3>{0, 0, 0})) << "a zero origin stays zero";

    MeshData placed;
    // This mesh has no vertices, so only the origin can change. (3, 4, 5) becomes (4, -3, 5);
    // taking the site's translation off as well would give (-196, 97, 5).
    placed.origin = {3, 4, 5};
    convert_mesh_to_site_local(placed, std::span<const double>(ROTATED_90));
    EXPECT_EQ(placed.origin, (std::array<double, 3>{4, -3, 5})) << "rotated, never shifted";
}

TEST(SiteLocal, RotationWithinTheToleranceCountsAsIdentity) {
    // The two deltas lie on either side of the tolerance. A turn by 2e-9 moves x by 1000 * 2e-9 =
    // 2e-6. A turn by 5e-10 would give 5e-7, which a float can also hold, so an x of exactly zero
    // shows that the rotation was skipped, not rounded away.
    for (const auto& [delta, turned] : {std::pair{5e-10, false}, std::pair{2e-9, true}}) {
        const std::vector<double> m = site(1, delta, 0, 1, {0, 0, 0});
        std::vector<float> values = {0, 1000, 0};
        apply_inverse_rotation_in_place(values, m);
        EXPECT_EQ(values[0] != 0.0f, turned) << delta;
    }
}

TEST(FrameChoice, FirstRuleThatApplies) {
    // This offset differs from the survey site's translation by 10 and 20, so the expected offset
    // in each row shows which of the two sources was chosen.
    const Detection far{true, {600010, 5000020, 0}};
    struct Case {
        const char* what;
        std::optional<std::vector<double>> site;
        std::optional<Detection> detection;
        std::uint64_t kind;
        std::array<double, 3> offset;
    };
    // A site far from the origin wins over a detected offset. A small one is used only when
    // detection asks for no offset, and a site that is rotated but not moved gives way to the
    // detected one. Kind 2, with a zero offset, is what remains when neither applies.
    const Case cases[] = {
        {"survey site", site(1, 0, 0, 1, {600000, 5000000, 30}), far, 0, {600000, 5000000, 30}},
        {"small site in a small model", site(1, 0, 0, 1, {10, 20, 0}), Detection{}, 0, {10, 20, 0}},
        {"small site under a far model takes the detected offset", site(1, 0, 0, 1, {10, 20, 0}),
         far, 1, far.offset},
        {"site at the origin, only rotated", site(0, 1, -1, 0, {0, 0, 0}), far, 1, far.offset},
        {"translation within 1e-9 is zero", site(1, 0, 0, 1, {0, 0, 5e-10}), Detection{}, 2, {}},
        {"nothing detected, no site", std::nullopt, std::nullopt, 2, {}},
        {"a detected offset not needed", std::nullopt, Detection{false, {5, 5, 5}}, 2, {}},
        {"an offset where f64 loses the millimetre",
         std::nullopt,
         Detection{true, {1e308, 0, 0}},
         2,
         {}},
    };
    for (const Case& c : cases) {
        const FrameChoice choice = choose_frame(c.site, c.detection);
        EXPECT_EQ(choice.frame.kind(), c.kind) << c.what;
        EXPECT_EQ(choice.offset, c.offset) << c.what;
        // std::get throws if the variant holds another frame, and not every row has a site to
        // dereference, so the payload is read only where a site frame is expected. Index 12 is the
        // x translation in column order.
        if (c.kind == 0) {
            EXPECT_EQ(std::get<SiteFrame>(choice.frame.value).payload[12], (*c.site)[12]);
        }
    }
}

// A site placed at `site_at` (file units: millimetres when `millimetres`), and one wall 5 x 0.2
// x 3 m placed at `wall_at` (metres).
std::string placed_wall(std::array<double, 3> site_at, std::array<double, 3> wall_at,
                        bool millimetres = false, bool rotated_site = false) {
    // Lengths of the wall are given in metres and multiplied by u for the file. The site point is
    // written with a scale of 1 because its caller already passes file units.
    const double u = millimetres ? 1000.0 : 1.0;
    // std::to_string writes six decimals, so 5 becomes 5.000000, a real with its decimal point as
    // the file format wants. Anything finer than 1e-6 is lost.
    const auto n = [](double v) { return std::to_string(v); };
    const auto point = [&](int id, std::array<double, 3> p, double scale) {
        return "#" + std::to_string(id) + "=IFCCARTESIANPOINT((" + n(p[0] * scale) + "," +
               n(p[1] * scale) + "," + n(p[2] * scale) + "));\n";
    };
    // The wall's placement has no parent, so moving or turning the site leaves the wall where it
    // is. The profile is centred at (2.5, 0.1), which puts a corner of the wall, not its middle,
    // at the placement point. The direction #14 turns the site by 30 degrees and is used only when
    // rotated_site is set.
    return ifc_file("#1=IFCPROJECT('p',$,'P',$,$,$,$,$,#2);\n#2=IFCUNITASSIGNMENT((#3));\n" +
                    std::string(millimetres ? "#3=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n"
                                            : "#3=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n") +
                    "#10=IFCSITE('s',$,'Site',$,$,#11,$,$,.ELEMENT.,$,$,$,$,$);\n"
                    "#11=IFCLOCALPLACEMENT($,#12);\n" +
                    std::string(rotated_site ? "#12=IFCAXIS2PLACEMENT3D(#13,$,#14);\n"
                                             : "#12=IFCAXIS2PLACEMENT3D(#13,$,$);\n") +
                    point(13, site_at, 1.0) + "#14=IFCDIRECTION((0.866025403784439,0.5,0.));\n" +
                    "#20=IFCWALL('w',$,'Wall',$,$,#21,#30,$,$);\n#21=IFCLOCALPLACEMENT($,#22);\n"
                    "#22=IFCAXIS2PLACEMENT3D(#23,$,$);\n" +
                    point(23, wall_at, u) +
                    "#30=IFCPRODUCTDEFINITIONSHAPE($,$,(#31));\n"
                    "#31=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#32));\n"
                    "#32=IFCEXTRUDEDAREASOLID(#33,$,#36," +
                    n(3 * u) + ");\n" + "#33=IFCRECTANGLEPROFILEDEF(.AREA.,$,#34," + n(5 * u) +
                    "," + n(0.2 * u) + ");\n" +
                    "#34=IFCAXIS2PLACEMENT2D(#35,$);\n#35=IFCCARTESIANPOINT((" + n(2.5 * u) + "," +
                    n(0.1 * u) + "));\n#36=IFCDIRECTION((0.,0.,1.));\n");
}

struct FrameSink : RecordingSink {
    // Keeps the full frame data. The call is still passed on to the base, whose call list the
    // tests read to see that the frame comes first.
    std::vector<FrameInfo> frames;
    void on_frame(const FrameInfo& info) override {
        frames.push_back(info);
        RecordingSink::on_frame(info);
    }
};

// World positions of the delivered meshes: baked position + mesh origin, then back through
// the frame's offset.
std::vector<std::array<double, 3>> world_positions(const FrameSink& sink,
                                                   const ProcessingResult& r) {
    // Only the shift is undone, not a rotation, so the result is in world axes only for frames
    // without a turned site.
    std::vector<std::array<double, 3>> out;
    for (const MeshData& m : sink.meshes)
        for (std::size_t i = 0; i + 2 < m.positions.size(); i += 3) {
            // The float is widened before the additions. Summed in 32 bits, a 600 km offset would
            // round the very millimetres that the precision test measures.
            std::array<double, 3> p{};
            for (int a = 0; a < 3; ++a)
                p[a] = static_cast<double>(m.positions[i + a]) + m.origin[a] +
                       r.metadata.rtc_offset[a];
            out.push_back(p);
        }
    return out;
}

TEST(ModelFrame, ProcessChoosesTheFrameAndTellsTheSinkOnce) {
    struct Case {
        const char* what;
        std::string file;
        std::uint64_t kind;
        std::array<double, 3> offset;
    };
    // The expected offsets are in metres whatever the file's unit: the millimetre site is written
    // as 200000 and comes out as 200. In the fourth row the site has no translation to offer, so
    // the offset comes from the wall, and the site's rotation is ignored.
    const Case cases[] = {
        {"survey site",
         placed_wall({500000, 5000000, 30}, {500010, 5000020, 30}),
         0,
         {500000, 5000000, 30}},
        {"small site", placed_wall({10, 20, 0}, {12, 22, 0}), 0, {10, 20, 0}},
        {"millimetre site", placed_wall({200000, 0, 0}, {201, 0, 0}, true), 0, {200, 0, 0}},
        {"site at the origin, far wall",
         placed_wall({0, 0, 0}, {600000, 10, 0}, false, true),
         1,
         {600000, 10, 0}},
        {"near everything", placed_wall({0, 0, 0}, {3, 4, 0}), 2, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        FrameSink sink;
        const ProcessingResult r = process(c.file, ProcessingRequest{}, sink);
        // Exactly one frame per run, and the next check wants it ahead of every other call, so a
        // sink knows the frame before the first mesh reaches it.
        ASSERT_EQ(sink.frames.size(), 1u) << c.what;
        EXPECT_EQ(sink.calls.front(), "frame " + std::to_string(c.kind)) << c.what;
        EXPECT_EQ(r.metadata.frame.kind(), c.kind) << c.what;
        EXPECT_EQ(r.stats.frame_kind, c.kind) << c.what;
        EXPECT_EQ(r.metadata.has_rtc_offset, c.kind != 2) << c.what;
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(r.metadata.rtc_offset[a], c.offset[a], 1e-9) << c.what << a;
            // Index 4 * a + 3 is the translation of row a. It is the plain negative of the offset
            // because no row here has both a site frame and a rotated site.
            EXPECT_NEAR(sink.frames[0].native_to_baked[4 * a + 3], -c.offset[a], 1e-9) << c.what;
        }
        ASSERT_TRUE(r.site_placement) << c.what;
        // The site placement is reported in every row, also where it was not chosen as the frame.
        // In those rows the site is at x = 0, hence the 0.
        EXPECT_NEAR((*r.site_placement)[12], c.kind == 0 ? c.offset[0] : 0.0, 1e-9) << c.what;
        EXPECT_EQ(sink.meshes.size(), 1u) << c.what;
    }
}

TEST(ModelFrame, NoSiteAndNoProductsStillGetAFrame) {
    FrameSink sink;
    // With no site and no products there is nothing to measure, yet the sink still gets its one
    // frame, with the identity matrix. Only the site placement is absent.
    const ProcessingResult r = process(ifc_file(""), ProcessingRequest{}, sink);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].frame.kind(), 2u);
    EXPECT_EQ(sink.frames[0].native_to_baked,
              (std::array<double, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    EXPECT_FALSE(r.site_placement);
}

// The wall meshed at its place, and the same wall moved far away: the far one, rebuilt from its
// f32 positions, its f64 origin and the run's offset, lies within 1 mm of the near one moved.
// A tiny site translation under the far wall must not become the offset: that left positions
// of 600 km in f32, centimetres off.
TEST(ModelFrame, FarModelKeepsMillimetrePrecision) {
    FrameSink near_sink;
    // At 600000 neighbouring 32-bit floats are 0.0625 apart. 1.03 is not a multiple of that, so a
    // coordinate stored whole in 32 bits would show its rounding here.
    const ProcessingResult near = process(placed_wall({0, 0, 0}, {1.03, 2.07, 0}), {}, near_sink);
    const auto reference = world_positions(near_sink, near);
    ASSERT_FALSE(reference.empty());
    // The second shift moves the wall along x alone, so the far frame must also be chosen when
    // only one axis is large.
    for (const std::array<double, 3> shift :
         {std::array<double, 3>{600000, 5000000, 0}, std::array<double, 3>{600000, 0, 0}}) {
        for (const std::array<double, 3> site_at :
             {std::array<double, 3>{0, 0, 0}, std::array<double, 3>{0.5, 0.25, 0}}) {
            FrameSink sink;
            const ProcessingResult far =
                process(placed_wall(site_at, {1.03 + shift[0], 2.07 + shift[1], shift[2]}), {}, sink);
            EXPECT_EQ(far.metadata.frame.kind(), 1u) << shift[1] << " " << site_at[0];
            const auto moved = world_positions(sink, far);
            // The points are compared pair by pair, so both runs must deliver the same number of
            // vertices in the same order. A mismatch has to stop the test before the loop indexes
            // the reference.
            ASSERT_EQ(moved.size(), reference.size());
            double worst = 0;
            for (std::size_t i = 0; i < moved.size(); ++i)
                for (int a = 0; a < 3; ++a)
                    worst = std::max(worst, std::abs(moved[i][a] - shift[a] - reference[i][a]));
            EXPECT_LT(worst, 1e-3) << shift[1] << " " << site_at[0];
        }
    }
}

// A rotated site frame delivers meshes in the site's axes: a wall along the world's x axis
// runs along the site's rotated axes.
TEST(ModelFrame, RotatedSiteFrameDeliversSiteLocalMeshes) {
    FrameSink sink;
    const ProcessingResult r =
        process(placed_wall({100, 200, 0}, {100, 200, 0}, false, true), {}, sink);
    ASSERT_EQ(r.metadata.frame.kind(), 0u);
    ASSERT_EQ(sink.meshes.size(), 1u);
    const MeshData& wall = sink.meshes[0];
    EXPECT_FALSE(wall.transform) << "a rotated site drops the object frame";
    // Native corner (105, 200, 0) is 5 m along world x: in the site's axes (30 degrees) it is
    // (5 cos 30, -5 sin 30).
    bool found = false;
    // The vertex order isn't fixed, so the corner is looked for among all of them. Without the
    // turn it would be at (5, 0), well outside the tolerance.
    for (std::size_t i = 0; i + 2 < wall.positions.size(); i += 3) {
        const double x = wall.positions[i] + wall.origin[0];
        const double y = wall.positions[i + 1] + wall.origin[1];
        if (std::abs(x - 4.330127) < 1e-4 && std::abs(y + 2.5) < 1e-4) found = true;
    }
    EXPECT_TRUE(found);
}

TEST(UnitRouter, CarriesTheUnitAndNothingOfAnyProduct) {
    struct Case {
        std::optional<double> scale;
        double unit_scale;
        bool refused;
    } cases[] = {{0.001, 0.001, false}, {1.0, 1.0, false}, {std::nullopt, 1.0, true}};
    // A missing scale and a scale of 1.0 both give a router working at 1.0; only
    // length_unit_refused tells them apart. The remaining checks are the same for each case,
    // because nothing but the unit may vary with the argument.
    for (const Case& c : cases) {
        const tessik::geometry::GeometryRouter router = diagnostics::unit_router(c.scale);
        EXPECT_EQ(router.unit_scale(), c.unit_scale);
        EXPECT_EQ(router.length_unit_refused(), c.refused);
        EXPECT_EQ(router.rtc_offset(), (std::array<double, 3>{0, 0, 0}));
        EXPECT_EQ(router.tessellation_quality(),
                  tessik::geometry::tessellation::TessellationQuality::Medium);
        EXPECT_EQ(router.local_frame_mode, 2);
        EXPECT_FALSE(router.skip_small_cuts());
        EXPECT_FALSE(router.instancing_batch_local());
    }
}

} // namespace
