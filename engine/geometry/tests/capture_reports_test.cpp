// Construction reports merge without duplicates; diagnostic capture hands each step exactly the
// records it raised and puts the earlier ones back, nested or left early.
#include <gtest/gtest.h>

#include "processors/capture.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using namespace tessik::geometry::processors;
using core::IfcType;

// Checks the merge rules of ConstructionReports, then how captures isolate the refused-face list
// and the curve-capped flag. Those records are shared state that outlives a scope, so the capture
// tests clear them before raising any of their own. Notes go to the innermost open capture;
// finishing it hands them over, while leaving it unfinished merges them into the earlier ones.
const IfcType ADVANCED(IfcType::IfcAdvancedFace);
const IfcType SURFACE(IfcType::IfcFaceSurface);
const IfcType POLY(IfcType::IfcIndexedPolygonalFace);

TEST(ConstructionReports, MergeKeepsFirstOrderAndSortsValues) {
    construction::ConstructionReports a{{SURFACE}, {5, 3}, false};
    // Types keep first-seen order, so SURFACE stays ahead although the argument lists ADVANCED
    // first; values become a sorted union, {5, 3} with {3, 9, 1} giving {1, 3, 5, 9}.
    a.merge({{ADVANCED, SURFACE}, {3, 9, 1}, false});
    EXPECT_EQ(a.refused_types, (std::vector<IfcType>{SURFACE, ADVANCED}));
    EXPECT_EQ(a.values, (std::vector<std::uint32_t>{1, 3, 5, 9}));
    const auto before = a;
    a.merge({});
    EXPECT_EQ(a, before);
    // The capped flag is sticky: merging a report without it afterwards must not clear it.
    a.merge({{}, {}, true});
    a.merge({});
    EXPECT_TRUE(a.capped);
    // Unknown types are equal by id and name.
    construction::ConstructionReports u{{IfcType::from_str("IFCNOSUCHFACE")}, {}, false};
    u.merge({{IfcType::from_str("IFCNOSUCHFACE"), IfcType::from_str("IFCOTHERFACE")}, {}, false});
    EXPECT_EQ(u.refused_types.size(), 2u);
}

TEST(DiagnosticCapture, StepsGetOnlyTheirOwnRecords) {
    capture::clear_records();
    auto [value, quiet] = capture::capture([] { return 1; });
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(quiet.empty());

    bounds::note_face_refused(ADVANCED);
    bounds::note_face_refused(ADVANCED);
    EXPECT_EQ(capture::face_refused().size(), 1u);
    // Raised outside the capture, so the flag must be hidden from outer_reports yet set again
    // afterwards.
    capture::note_curve_capped();
    auto [outer, outer_reports] = capture::capture([] {
        bounds::note_face_refused(SURFACE);
        // ADVANCED is already recorded outside, but the capture starts from an empty list, so it
        // is reported again here.
        bounds::note_face_refused(ADVANCED);
        auto [inner, inner_reports] = capture::capture([] {
            bounds::note_face_refused(POLY);
            return 2;
        });
        EXPECT_EQ(inner_reports.refused_types, std::vector<IfcType>{POLY});
        return inner;
    });
    EXPECT_EQ(outer, 2);
    EXPECT_EQ(outer_reports.refused_types, (std::vector<IfcType>{SURFACE, ADVANCED}));
    EXPECT_FALSE(outer_reports.capped);
    EXPECT_TRUE(capture::curve_capped());
    // Captured types are not added back to the surrounding list, which holds just the earlier
    // ADVANCED.
    EXPECT_EQ(capture::face_refused(), std::vector<IfcType>{ADVANCED});
    capture::clear_records();
}

TEST(DiagnosticCapture, UnfinishedScopeAndRestoreMergeBack) {
    capture::clear_records();
    bounds::note_face_refused(ADVANCED);
    {
        capture::Scope scope;
        EXPECT_TRUE(capture::face_refused().empty());
        bounds::note_face_refused(POLY);
        // A duplicate of the record made before the scope, so the merge adds only POLY.
        bounds::note_face_refused(ADVANCED);
    }
    EXPECT_EQ(capture::face_refused(), (std::vector<IfcType>{ADVANCED, POLY}));
    capture::clear_records();
    bounds::note_face_refused(POLY);
    capture::restore_before_current({{SURFACE, POLY}, {}, true});
    EXPECT_EQ(capture::face_refused(), (std::vector<IfcType>{SURFACE, POLY}));
    EXPECT_TRUE(capture::curve_capped());
    // An empty optional passed through notes the type, which makes three with SURFACE and POLY.
    const auto noted = bounds::noting_refusal(ADVANCED, std::optional<int>{});
    EXPECT_FALSE(noted);
    EXPECT_EQ(capture::take_face_refused().size(), 3u);
    EXPECT_TRUE(capture::face_refused().empty());
    capture::clear_records();
}

// The statement runs in a child process, and its error output must match the pattern.
TEST(DiagnosticCaptureDeathTest, FinishingTwiceStopsTheProgram) {
    EXPECT_DEATH(
        {
            capture::Scope scope;
            scope.finish();
            scope.finish();
        },
        "active capture");
}

} // namespace
