// The pipeline's closing log event: written once per run with the run's own totals when the
// informational level is on, and not at all at the default level.
#include <gtest/gtest.h>

#include <string>

#include "processing_test_support.hpp"
#include "synthetic_building.hpp"
#include "tessik/processing/log.hpp"

namespace {

using namespace tessik::processing;

// Restores the process-wide level whatever the test does.
struct LevelGuard {
    log::Level saved = log::max_level();
    ~LevelGuard() { log::set_max_level(saved); }
};

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(LogEvents, GeometryProcessingCompleteCarriesTheRunTotals) {
    LevelGuard guard;
    const std::string bytes = test::synthetic_building(1, 2);
    log::set_max_level(log::Level::Info);
    testing::internal::CaptureStderr();
    test::RecordingSink sink;
    ProcessingRequest request;
    request.keep_meshes = true;
    const ProcessingResult r = process(bytes, request, sink);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r.meshes.empty());
    ASSERT_GT(r.stats.triangles, 0u);
    const std::string expected_prefix =
        "INFO tessik_processing::processor: Geometry processing complete meshes=" +
        std::to_string(r.meshes.size()) + " instances=" + std::to_string(r.instances.size()) +
        " vertices=" + std::to_string(r.stats.vertices) +
        " triangles=" + std::to_string(r.stats.triangles) +
        " backstop_count=" + std::to_string(r.stats.backstop_count) +
        " geometry_time_ms=" + std::to_string(r.stats.geometry_time_ms) +
        " total_time_ms=" + std::to_string(r.stats.total_time_ms) + "\n";
    EXPECT_EQ(count_of(err, "Geometry processing complete"), 1u) << err;
    EXPECT_NE(err.find(expected_prefix), std::string::npos) << err;
}

TEST(LogEvents, DefaultLevelWritesNoInformationalEvent) {
    LevelGuard guard;
    log::set_max_level(log::Level::Warn);
    testing::internal::CaptureStderr();
    test::RecordingSink sink;
    (void)process(test::synthetic_building(1, 1), ProcessingRequest{}, sink);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Geometry processing complete"), std::string::npos) << err;
    EXPECT_FALSE(log::enabled(log::Level::Info));
    EXPECT_TRUE(log::enabled(log::Level::Warn));
    EXPECT_TRUE(log::enabled(log::Level::Error));
}

TEST(LogEvents, EventLineJoinsFieldsAfterTheMessage) {
    EXPECT_EQ(log::format_event(log::Level::Debug, "t::m", "Resolved unit scales",
                                {{"length_unit_scale", "0.001"}, {"plane_angle_to_radians", "1"}}),
              "DEBUG t::m: Resolved unit scales length_unit_scale=0.001 plane_angle_to_radians=1");
    EXPECT_EQ(log::format_event(log::Level::Info, "t", "m", {}), "INFO t: m");
}

} // namespace
