// The frame's overlay line list: crosses, the hover marker, measurement segments, then clash
// markers and BCF lines, within the buffer's limits; and when the hover snaps again.
#include "viewer/native_renderer/overlays/overlay_lines.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace quovix::native_renderer;
using overlay_lines::Point;
using overlay_lines::Segment;
using vertex::SceneVertex;

// Marker lines share one colour, whether clash or BCF, and measurement lines have another. The
// limit tests count vertices by colour, so they depend on the two being different.
constexpr std::array<std::uint8_t, 4> MEASURE = overlay_lines::MEASURE_LINE_RGBA;
constexpr std::array<std::uint8_t, 4> MARKER = overlay_lines::MARKER_LINE_RGBA;

// Adds each comparison as 0 or 1; all four bytes must match, alpha included.
std::size_t count_colour(const std::vector<SceneVertex>& v, std::array<std::uint8_t, 4> c) {
    std::size_t n = 0;
    for (const SceneVertex& x : v) n += x.color == c;
    return n;
}

TEST(NativeOverlayLines, ACrossIsThreeAxisSegmentsOfUnlitVerticesWithoutAnEntity) {
    const std::vector<Point> measured{{1, 2, 3}};
    overlay_lines::Inputs in;
    in.measured_points = measured;
    in.camera_distance = 100.0f; // half-size 1.2
    const auto v = overlay_lines::overlay_vertices(in);
    // Stops the test here when the count is off, since the loop below indexes six vertices.
    ASSERT_EQ(v.size(), 6u);
    // Two vertices per axis, in x, y, z order, each pair 1.2 either side of the point (1, 2, 3): x
    // runs from -0.2 to 2.2, y from 0.8 to 3.2, z from 1.8 to 4.2.
    const std::vector<Point> expected{{-0.2f, 2, 3}, {2.2f, 2, 3}, {1, 0.8f, 3},
                                      {1, 3.2f, 3},  {1, 2, 1.8f}, {1, 2, 4.2f}};
    for (std::size_t i = 0; i < 6; ++i) {
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(v[i].position[a], expected[i][a], 1e-5f) << i;
        EXPECT_EQ(v[i].color, (std::array<std::uint8_t, 4>{255, 217, 26, 255}));
        EXPECT_EQ(v[i].normal, (std::array<std::int8_t, 4>{0, 0, 0, 0}));
        EXPECT_EQ(v[i].slot, 0x80000000u);
    }
}

TEST(NativeOverlayLines, TheHoverMarkerIsColouredByItsKindAndAbsentWithoutASnap) {
    // Kind byte 1 is what snap_kind_byte gives for an edge. Kind 2 is white, which the
    // shared-limit test below counts to show that no hover marker got in.
    const std::vector<std::pair<std::uint8_t, std::array<std::uint8_t, 4>>> kinds{
        {0, {51, 255, 102, 255}}, {1, {51, 230, 255, 255}}, {2, {255, 255, 255, 255}}};
    for (const auto& [kind, rgba] : kinds) {
        overlay_lines::Inputs in;
        in.hover = {{0, 0, 0}, kind};
        const auto v = overlay_lines::overlay_vertices(in);
        ASSERT_EQ(v.size(), 6u);
        EXPECT_EQ(v[0].color, rgba) << int(kind);
    }
    overlay_lines::Inputs none;
    // Same position as in the loop above, so the empty result comes from the kind alone.
    none.hover = {{0, 0, 0}, overlay_lines::NO_SNAP};
    EXPECT_TRUE(overlay_lines::overlay_vertices(none).empty());
    // Components are clamped to 0..1 before scaling, so -1 gives 0 and 2 gives 255; 0.5 * 255 =
    // 127.5 rounds up to 128. Alpha is added as 255.
    EXPECT_EQ(overlay_lines::colour_bytes({-1.0f, 2.0f, 0.5f}),
              (std::array<std::uint8_t, 4>{0, 255, 128, 255}));
}

// The measurement group stops at 65,536 vertices; the clash markers and BCF lines still get the
// room after it, up to 81,920 in all; an odd last point of either list is dropped.
TEST(NativeOverlayLines, TheLinesStopAtTheirLimits) {
    struct Case {
        const char* name;
        // A segment becomes two vertices, while a clash or BCF point becomes one.
        std::size_t measure_segments, clash_points, bcf_points;
        std::size_t measure_vertices, marker_vertices;
    };
    // 40,000 segments ask for 80,000 vertices and are cut to 65,536. That leaves 81,920 - 65,536 =
    // 16,384 for markers, so 10,000 clash points and 9,000 paired BCF points are cut there too. In
    // the small case BCF gives 4 of its 5 points, which makes 4 + 4 = 8.
    const std::vector<Case> cases{
        {"small lists", 3, 4, 5, 6, 8},
        {"the measurement lines cut at 65,536", 40'000, 0, 2, 65'536, 2},
        {"markers fill the room left after the cut", 40'000, 10'000, 9'001, 65'536, 16'384},
        {"markers alone stop at 81,920", 0, 50'000, 50'000, 0, 81'920},
        {"an odd clash list keeps its pairs", 0, 3, 0, 0, 2},
    };
    for (const Case& cs : cases) {
        const std::vector<Segment> segments(cs.measure_segments, Segment{{{0, 0, 0}, {1, 0, 0}}});
        const std::vector<Point> clash(cs.clash_points, Point{0, 1, 0});
        const std::vector<Point> bcf(cs.bcf_points, Point{0, 0, 1});
        overlay_lines::Inputs in;
        in.measure_segments = segments;
        in.clash_markers = clash;
        in.bcf_lines = bcf;
        const auto v = overlay_lines::overlay_vertices(in);
        EXPECT_EQ(count_colour(v, MEASURE), cs.measure_vertices) << cs.name;
        EXPECT_EQ(count_colour(v, MARKER), cs.marker_vertices) << cs.name;
        // The two colours must add up to the whole list, so a vertex of a third colour fails here.
        EXPECT_EQ(v.size(), cs.measure_vertices + cs.marker_vertices) << cs.name;
        EXPECT_LE(v.size(), overlay_lines::BUFFER_VERTICES) << cs.name;
    }
}

TEST(NativeOverlayLines, AnOddLastBcfPointIsDroppedAfterTheClashMarkers) {
    // The x values count from 1 to 5 across both lists, so the output order can be read from the
    // positions: clash 1 and 2, then BCF 3 and 4. Point 5 has no partner.
    const std::vector<Point> clash{{1, 0, 0}, {2, 0, 0}};
    const std::vector<Point> bcf{{3, 0, 0}, {4, 0, 0}, {5, 0, 0}};
    overlay_lines::Inputs in;
    in.clash_markers = clash;
    in.bcf_lines = bcf;
    const auto v = overlay_lines::overlay_vertices(in);
    ASSERT_EQ(v.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(v[i].position[0], float(i + 1));
}

TEST(NativeOverlayLines, CrossesAndTheHoverMarkerShareTheMeasurementLimit) {
    // 10,923 crosses are 65,538 vertices: the last cross is cut, the hover marker never fits,
    // and the BCF pair still does.
    const std::vector<Point> measured(10'923, Point{0, 0, 0});
    const std::vector<Point> bcf{{0, 0, 0}, {1, 1, 1}};
    overlay_lines::Inputs in;
    in.measured_points = measured;
    in.hover = {{5, 5, 5}, 2};
    in.bcf_lines = bcf;
    const auto v = overlay_lines::overlay_vertices(in);
    // 10,922 whole crosses take 65,532 vertices and the last one adds 4 of its 6, so the cut still
    // falls between two segments.
    ASSERT_EQ(v.size(), 65'536u + 2u);
    // White is the colour of hover kind 2, so a count of zero means the marker was left out
    // entirely.
    EXPECT_EQ(count_colour(v, {255, 255, 255, 255}), 0u);
    EXPECT_EQ(v.back().color, MARKER);
}

TEST(NativeOverlayLines, TheHoverSnapsAgainOnlyWhenThePointerOrTheCameraMoved) {
    using P = std::array<float, 2>;
    // An empty last means that no position has been snapped yet, which makes the first hover due
    // even with a still camera.
    struct Case {
        std::optional<P> last;
        P pending;
        bool camera_moved, due;
    };
    const std::vector<Case> cases{
        {std::nullopt, {1, 2}, false, true},
        {P{1, 2}, {1, 2}, false, false},
        {P{1, 2}, {1, 2}, true, true},
        {P{1, 2}, {1.5f, 2}, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(overlay_lines::hover_due(c.last, c.pending, c.camera_moved), c.due);
    EXPECT_EQ(overlay_lines::snap_kind_byte(SnapKind::Edge), 1);
    // No snap maps to 0xFF, outside the coloured kinds 0 to 2.
    EXPECT_EQ(overlay_lines::snap_kind_byte(std::nullopt), 0xFF);
}

} // namespace
