// The scan-against-model check as pure code: the deviation codes, the hub record, the point
// style key after a mode change, and the slices over the chunks (time limit, dropped scans,
// hidden classes, resuming where a slice stopped).
#include "viewer/native_renderer/tools/point_check.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quovix::native_renderer::tools {
namespace {

using native_points::Point;

TEST(NativePointCheck, CodesSpanTheRangeAroundTheSurface) {
    struct Case {
        float d, range;
        int code;
    };
    // Infinite distances must end on the same limits as finite ones past the range: 255 in front
    // of the surface and 1 behind it.
    const float inf = std::numeric_limits<float>::infinity();
    // At range 127 the scaled distance is d itself, so 0.5 gives 128.5 and -0.5 gives 127.5. These
    // become 129 and 128, which pins the rounding to the sum and not to the offset: rounding -0.5
    // first would give 127.
    for (const Case c : {Case{0.0f, 0.1f, 128}, Case{-0.1f, 0.1f, 1}, Case{0.1f, 0.1f, 255},
                         Case{0.04f, 0.1f, 179}, Case{-0.04f, 0.1f, 77}, Case{0.5f, 0.1f, 255},
                         Case{-0.5f, 0.1f, 1}, Case{0.0004f, 0.001f, 179},
                         // Exact halves round away from zero.
                         Case{0.5f, 127.0f, 129}, Case{-0.5f, 127.0f, 128},
                         Case{inf, 1.0f, 255}, Case{-inf, 1.0f, 1}}) {
        EXPECT_EQ(int(check_code(c.d, c.range)), c.code) << c.d << " of " << c.range;
    }
    // The code replaces the top byte, here 0xAB by 200 = 0xC8.
    EXPECT_EQ(with_code(0xAB12'3456u, 200), 0xC812'3456u) << "the lower 24 bits stay";
}

TEST(NativePointCheck, TheRecordCarriesTheCountersOnlyWithACheck) {
    // The comparison with dumped text works because nlohmann::json sorts object keys, so the order
    // of insertion does not matter.
    EXPECT_EQ(check_record(std::nullopt, 0, true, std::nullopt).dump(),
              R"({"busy":false,"cancelled":true,"error":null})");
    // Three chunks are passed, yet busy stays false: without a check there is nothing to work
    // through, whatever the chunk count.
    EXPECT_EQ(check_record(std::nullopt, 3, false, std::string("no data")).dump(),
              R"({"busy":false,"cancelled":false,"error":"no data"})");
    PointCheckState check;
    check.chunk = 1;
    check.processed = 70;
    check.total = 100;
    check.matched = 40;
    check.inside = 15;
    // 0.25 has an exact binary form, so the dumped text shows no rounding digits.
    check.range = 0.25f;
    EXPECT_EQ(check_record(check, 2, false, std::nullopt).dump(),
              R"({"busy":true,"cancelled":false,"error":null,"inside":15,"matched":40,)"
              R"("processed":70,"range":0.25,"total":100})");
    // Busy depends on the chunk index against the chunk count, not on processed against total: 70
    // of 100 still stands here, but index 2 of 2 chunks ends the check.
    check.chunk = 2;
    EXPECT_EQ(check_record(check, 2, false, std::nullopt)["busy"], false) << "past the last chunk";
}

TEST(NativePointCheck, AModeChangeKeepsTheOtherKeysOfThePointStyle) {
    // A missing style and a JSON null must both start a fresh object, where the size argument
    // fills in.
    EXPECT_EQ(point_style_with_mode(nullptr, 5, 3.0f).dump(), R"({"mode":5,"size":3.0})");
    const nlohmann::json null_value;
    EXPECT_EQ(point_style_with_mode(&null_value, 5, 3.0f).dump(), R"({"mode":5,"size":3.0})");
    // The held size 7 wins over the argument 3.0, so that argument counts only where no style is
    // held.
    const nlohmann::json held = {{"size", 7}, {"mode", 2}, {"edl", false}, {"classes", {1, 2}}};
    EXPECT_EQ(point_style_with_mode(&held, 0, 3.0f),
              (nlohmann::json{{"size", 7}, {"mode", 0}, {"edl", false}, {"classes", {1, 2}}}));
}

// Chunk 0 of slot 4: points at z 0, 0.04, 0.5 above a surface at z 0 (the distance is z); chunk
// 1 of slot 9 (a hidden scan): two points; chunk 2 of slot 4: a point of class 3 (not shown) and
// one just behind the surface.
struct Scan {
    std::vector<Point> a{{0, 0, 0.0f, 0, 1}, {0, 0, 0.04f, 0, 1}, {0, 0, 0.5f, 0, 1}};
    std::vector<Point> b{{0, 0, 0.0f, 0, 1}, {0, 0, 0.0f, 0xFF00'0000u, 1}};
    std::vector<Point> c{{0, 0, 0.0f, 0, 3}, {0, 0, -0.02f, 0x7F00'0000u, 1}};
    // The chunks refer to the vectors of this Scan, since the tests read the new codes back from
    // a, b and c. The Scan must therefore outlive them.
    std::vector<CheckChunk> chunks() { return {{4, a}, {9, b}, {4, c}}; }
};

// Reads back the top byte of each point's attributes, the one with_code writes.
std::vector<int> codes(const std::vector<Point>& points) {
    std::vector<int> out;
    for (const Point& p : points) out.push_back(int(p.attributes >> 24));
    return out;
}

TEST(NativePointCheck, ASliceCodesEveryPointAndCountsOnlyTheMatched) {
    Scan scan;
    const auto chunks = scan.chunks();
    PointCheckState check;
    check.range = 0.1f;
    check.total = 7;
    const auto dropped = [](std::uint32_t slot) { return slot == 9; };
    // The class sits in the lowest byte of the attributes, apart from the code in the top byte, so
    // coding a point cannot change its class.
    const auto kept = [](const Point& p) { return (p.attributes & 0xFF) != 3; };
    const auto distance = [&](const Vec3f& p) {
        // Past the range the default SurfaceDistance means no match. The point at z 0.5 therefore
        // ends with code 0 and not with the clamped 255.
        return std::fabs(p[2]) <= check.range ? SurfaceDistance{true, std::fabs(p[2]), p[2]}
                                              : SurfaceDistance{};
    };
    const auto never = [] { return false; };
    const auto changed = check_slice(check, chunks,
                                     {.dropped = dropped, .kept = kept, .distance = distance,
                                      .out_of_time = never});
    // Each range holds a chunk index, a first point and an end point that is not included. The
    // dropped chunk 1 is listed too, because its points are written as well.
    EXPECT_EQ(changed, (std::vector<CheckedRange>{{0, 0, 3}, {1, 0, 2}, {2, 0, 2}}));
    EXPECT_EQ(codes(scan.a), (std::vector<int>{128, 179, 0}));
    EXPECT_EQ(codes(scan.b), (std::vector<int>{0, 0})) << "a hidden scan's old codes go too";
    // The class 3 point is refused by kept and gets 0. The other lies at -0.02 of 0.1: 128 - 25.4
    // = 102.6, so 103.
    EXPECT_EQ(codes(scan.c), (std::vector<int>{0, 103}));
    EXPECT_EQ(scan.b[1].attributes & 0xFF'FFFFu, 1u);
    EXPECT_TRUE(check_done(check, chunks.size()));
    // Processed counts all seven points, dropped and refused ones included. Matched counts the
    // three with a surface in range. Inside counts only the one with a negative signed distance,
    // as z = 0 is not inside.
    EXPECT_EQ(check.processed, 7u);
    EXPECT_EQ(check.matched, 3u);
    EXPECT_EQ(check.inside, 1u);
}

TEST(NativePointCheck, ASliceStopsWhenItsTimeIsUpAndTheNextGoesOnFromThere) {
    Scan scan;
    const auto chunks = scan.chunks();
    PointCheckState check;
    check.range = 0.1f;
    const auto none = [](std::uint32_t) { return false; };
    const auto all = [](const Point&) { return true; };
    const auto surface = [](const Vec3f& p) { return SurfaceDistance{true, std::fabs(p[2]), p[2]}; };
    // Each slice may code two points: the time is asked before every point.
    std::vector<std::vector<CheckedRange>> slices;
    while (!check_done(check, chunks.size())) {
        int asked = 0;
        // The counter starts anew for each slice and answers true at the third question, so two
        // points pass first. Seven points then take four slices of 2, 2, 2 and 1.
        const auto two = [&asked] { return ++asked > 2; };
        slices.push_back(check_slice(check, chunks,
                                     {.dropped = none, .kept = all, .distance = surface,
                                      .out_of_time = two}));
        // Ends the loop with a failure if a slice makes no progress, where it would otherwise run
        // for ever.
        ASSERT_LE(slices.size(), 10u);
    }
    // A slice may stop inside a chunk and the next may cross into another: the second finishes
    // point 2 of chunk 0 and goes on with point 0 of chunk 1. No point is coded twice or left out.
    const std::vector<std::vector<CheckedRange>> expected = {
        {{0, 0, 2}}, {{0, 2, 3}, {1, 0, 1}}, {{1, 1, 2}, {2, 0, 1}}, {{2, 1, 2}}};
    EXPECT_EQ(slices, expected);
    EXPECT_EQ(check.processed, 7u);
    // This surface matches at any distance, so the point at z 0.5 counts here, unlike in the test
    // above.
    EXPECT_EQ(check.matched, 7u);
}

} // namespace
} // namespace quovix::native_renderer::tools
