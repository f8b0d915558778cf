// The pipeline's closing log event: written once per run with the run's own totals when the
// informational level is on, and not at all at the default level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processing_test_support.hpp"
#include "synthetic_building.hpp"
#include "tessik/processing/log.hpp"

namespace {

using namespace tessik::processing;

// Restores the process-wide level whatever the test does.
struct LevelGuard {
    // Read when the guard is constructed, so a test must declare its guard before it first changes
    // the level.
    log::Level saved = log::max_level();
    // Runs on an early return from a failed ASSERT too, so later tests do not inherit the changed
    // level.
    ~LevelGuard() { log::set_max_level(saved); }
};

// Resumes one character after each hit, so overlapping matches count separately: "aa" occurs twice
// in "aaa".
std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// One pipeline run over `bytes`, meshes kept, at log level `level`, with what it wrote to the
// standard error.
struct LoggedRun {
    ProcessingResult result;
    std::string err;
};

// Leaves the level changed on return, so each caller holds a LevelGuard. The level is set and the
// capture started before the run, so that its first lines are caught as well.
LoggedRun run_logged(const std::string& bytes, log::Level level) {
    log::set_max_level(level);
    testing::internal::CaptureStderr();
    test::RecordingSink sink;
    ProcessingRequest request;
    request.keep_meshes = true;
    // The pipeline runs inside this initialiser; `err` stays empty until the capture is collected
    // below.
    LoggedRun run{process(bytes, request, sink), {}};
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

TEST(LogEvents, GeometryProcessingCompleteCarriesTheRunTotals) {
    LevelGuard guard;
    const std::string bytes = test::synthetic_building(1, 2);
    const auto [r, err] = run_logged(bytes, log::Level::Info);
    // With no meshes or triangles the totals would be zeros, and matching them would prove little.
    ASSERT_FALSE(r.meshes.empty());
    ASSERT_GT(r.stats.triangles, 0u);
    // The timings come from the same result as the counts, so the text can be matched exactly
    // without fixing any duration. The closing newline also proves that no field follows
    // total_time_ms.
    const std::string expected_prefix =
        "INFO tessik_processing::processor: Geometry processing complete meshes=" +
        std::to_string(r.meshes.size()) + " instances=" + std::to_string(r.instances.size()) +
        " vertices=" + std::to_string(r.stats.vertices) +
        " triangles=" + std::to_string(r.stats.triangles) +
        " backstop_count=" + std::to_string(r.stats.backstop_count) +
        " geometry_time_ms=" + std::to_string(r.stats.geometry_time_ms) +
        " total_time_ms=" + std::to_string(r.stats.total_time_ms) + "\n";
    // Counts the bare message, so a second event with different totals would fail here even though
    // the search below would still find the right one.
    EXPECT_EQ(count_of(err, "Geometry processing complete"), 1u) << err;
    EXPECT_NE(err.find(expected_prefix), std::string::npos) << err;
}

// The driver's phases as spans, each written when it closes, and its events, in the order the run
// goes through them (a line need not follow the one before it directly: workers may write
// their own lines in between).
TEST(LogEvents, TheDriverWritesItsPhaseSpansAndEventsInOrder) {
    LevelGuard guard;
    const std::string bytes = test::synthetic_building(1, 2);
    const auto [r, err] = run_logged(bytes, log::Level::Debug);
    ASSERT_FALSE(r.meshes.empty());
    const std::string t = "tessik_processing::processor: ";
    const std::string size = std::to_string(bytes.size());
    // The same count must appear as geometry_entities in the scan lines and as element_count in
    // the closing spans.
    const std::string jobs = std::to_string(r.metadata.geometry_entity_count);
    const std::string entities = std::to_string(r.metadata.entity_count);
    // An entry ends in a newline where the whole rest of the line is known. It stops after
    // "phase_ms=" or "voids=" where the value is not compared, and the schema_version entry then
    // picks up the tail of the line begun by the entry before it.
    const std::vector<std::string> expected = {
        "INFO " + t + "Starting IFC geometry processing content_size=" + size + "\n",
        "DEBUG " + t + "Entity index will be built inline during the scan\n",
        "INFO " + t + "close scan_prepass total_entities=" + entities +
            " geometry_entities=" + jobs + " phase_ms=",
        "DEBUG " + t + "close lookup phase_ms=",
        "INFO " + t + "Entity scanning complete total_entities=" + entities +
            " geometry_entities=" + jobs + " voids=",
        " schema_version=" + r.metadata.schema_version + "\n",
        "DEBUG " + t + "close unit_scale\n",
        // The synthetic building is in millimetres and radians.
        "DEBUG " + t + "Resolved unit scales length_unit_scale=0.001 plane_angle_to_radians=1\n",
        "DEBUG " + t + "close preprocess phase_ms=",
        "INFO " + t + "Parse phase complete, starting geometry extraction entity_scan_time_ms=" +
            std::to_string(r.stats.entity_scan_time_ms) +
            " lookup_time_ms=" + std::to_string(r.stats.lookup_time_ms) +
            " preprocess_time_ms=" + std::to_string(r.stats.preprocess_time_ms) +
            " parse_time_ms=" + std::to_string(r.stats.parse_time_ms) + "\n",
        "INFO " + t + "close geometry element_count=" + jobs +
            " mesh_count=" + std::to_string(r.stats.meshes) +
            " triangle_count=" + std::to_string(r.stats.triangles) +
            " backstop_count=" + std::to_string(r.stats.backstop_count) +
            " total_csg_failures=" + std::to_string(r.stats.total_csg_failures) +
            " phase_ms=" + std::to_string(r.stats.geometry_time_ms) + "\n",
        "DEBUG " + t + "close collate_diagnostics\n",
        "INFO " + t + "Geometry processing complete meshes=",
        "INFO " + t + "close geometry_pipeline byte_size=" + size + " element_count=" + jobs +
            " total_ms=" + std::to_string(r.stats.total_time_ms) + "\n",
    };
    // Each search starts where the last match ended, so a line that is present but out of order
    // counts as missing. Text between two matches is skipped, which leaves room for the workers'
    // lines.
    std::size_t at = 0;
    for (const std::string& line : expected) {
        const std::size_t found = err.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << line << "\n"
                                            << err;
        at = found + line.size();
    }
    // Each span is written once.
    EXPECT_EQ(count_of(err, "close geometry_pipeline"), 1u);
    // The trailing space keeps "close geometry_pipeline" from being counted here.
    EXPECT_EQ(count_of(err, "close geometry "), 1u);
}

// Covers both ways a span ends, by leaving its scope and by an explicit close, in one captured
// text.
TEST(LogEvents, ASpanBelowTheLevelWritesNothingAndARecordedKeyKeepsItsPlace) {
    LevelGuard guard;
    log::set_max_level(log::Level::Info);
    testing::internal::CaptureStderr();
    {
        // Debug lies below the Info level in force, so neither recording a field nor leaving the
        // scope may write anything for this span.
        log::Span hidden(log::Level::Debug, "t", "hidden", {{"a", "1"}});
        hidden.record("b", "2");
        log::Span shown(log::Level::Info, "t", "shown", {{"a", "1"}});
        shown.record("b", "2");
        // Replaces the value 1 in the place where `a` was first given, hence "a=3 b=2" and not
        // "b=2 a=3".
        shown.record("a", "3");
    }
    log::Span closed(log::Level::Warn, "t", "once");
    // Writes the line at once; the field recorded afterwards and the second close must add
    // nothing. Without fields the line ends right after the span's name.
    closed.close();
    closed.record("late", "x");
    closed.close();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "INFO t: close shown a=3 b=2\nWARN t: close once\n");
}

TEST(LogEvents, DefaultLevelWritesNoInformationalEvent) {
    LevelGuard guard;
    // Set explicitly, so the outcome does not depend on a level left by an earlier test or by the
    // environment.
    log::set_max_level(log::Level::Warn);
    testing::internal::CaptureStderr();
    test::RecordingSink sink;
    (void)process(test::synthetic_building(1, 1), ProcessingRequest{}, sink);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Geometry processing complete"), std::string::npos) << err;
    // The level is a threshold: with Warn in force, Warn itself and the more severe Error pass,
    // while Info does not.
    EXPECT_FALSE(log::enabled(log::Level::Info));
    EXPECT_TRUE(log::enabled(log::Level::Warn));
    EXPECT_TRUE(log::enabled(log::Level::Error));
}

// Each field is preceded by one space, so an empty list leaves no trailing blank. The formatted
// text carries no newline of its own.
TEST(LogEvents, EventLineJoinsFieldsAfterTheMessage) {
    EXPECT_EQ(log::format_event(log::Level::Debug, "t::m", "Resolved unit scales",
                                {{"length_unit_scale", "0.001"}, {"plane_angle_to_radians", "1"}}),
              "DEBUG t::m: Resolved unit scales length_unit_scale=0.001 plane_angle_to_radians=1");
    EXPECT_EQ(log::format_event(log::Level::Info, "t", "m", {}), "INFO t: m");
}

} // namespace
