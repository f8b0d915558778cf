// The display texts, names and codes of the shared geometry value types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csg/clipping_processor.hpp"
#include "kernel/plane_weld/separate_incidence.hpp"
#include "kernel/retriangulate.hpp"
#include "kernel/tritri.hpp"
#include "program/boolean.hpp"
#include "program/program.hpp"
#include "tessik/geometry/program/product.hpp"
#include "tessik/geometry/rect_fast.hpp"
#include "tessik/geometry/router/diagnostics.hpp"

namespace {

using namespace tessik::geometry;

// The list runs in enumerator value order, because each index is cast to a kind and its name
// compared: value 0 must be OperandTooLarge and value 1 EmptyOperand. Inserting or reordering an
// enumerator shifts the later names against their codes and fails here.
TEST(SharedNames, BoolFailureReasonsKeepValueOrderAndNames) {
    const std::vector<std::string> expected = {"OperandTooLarge",
                                               "EmptyOperand",
                                               "DegenerateOperand",
                                               "NoBoundsOverlap",
                                               "KernelOutputInvalid",
                                               "SolidSolidDifferenceSkipped",
                                               "PolygonalBoundedHalfSpaceFallback",
                                               "CutterUnionUnavailable",
                                               "UnknownBooleanOperator",
                                               "OperandBudgetExhausted",
                                               "ManifoldOutputDegenerate",
                                               "KernelError",
                                               "DifferenceEmptiedHost",
                                               "UnsupportedOperand",
                                               "OpenTopologyRejected",
                                               "NonManifoldRejected"};
    // This stops the test at once when the sizes differ, since the loop casts list positions to
    // kinds. A new kind therefore needs both a raised count and a name at its place in the list.
    ASSERT_EQ(expected.size(), router::diagnostics::BOOL_FAILURE_KIND_COUNT);
    for (std::size_t v = 0; v < expected.size(); ++v) {
        const BoolFailureReason reason(static_cast<BoolFailureKind>(v));
        EXPECT_EQ(reason.value(), v);
        EXPECT_EQ(reason.name(), expected[v]) << v;
    }
}

// A reason may carry a text. name() leaves the text out, so that kernel errors with different
// messages count under one name, while debug() puts the text in quotes and parentheses after the
// name. The last case is built from a bare kind and has no text, so both forms are the same.
TEST(SharedNames, TextReasonsCountByNameAlone) {
    struct Case {
        BoolFailureReason reason;
        std::string name;
        std::string debug;
    };
    const Case cases[] = {
        {BoolFailureReason::unknown_boolean_operator(".XOR."), "UnknownBooleanOperator",
         "UnknownBooleanOperator(\".XOR.\")"},
        {BoolFailureReason::kernel_error("open topology"), "KernelError",
         "KernelError(\"open topology\")"},
        {BoolFailureReason::unsupported_operand("IfcSweptDiskSolid"), "UnsupportedOperand",
         "UnsupportedOperand(\"IfcSweptDiskSolid\")"},
        {BoolFailureKind::OperandTooLarge, "OperandTooLarge", "OperandTooLarge"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.reason.name(), c.name);
        EXPECT_EQ(c.reason.debug(), c.debug);
    }
    // Equality does look at the text: two reasons can share a name, and thus a count, and still be
    // unequal.
    EXPECT_NE(BoolFailureReason::kernel_error("a"), BoolFailureReason::kernel_error("b"));
}

TEST(SharedNames, BoolOpTexts) {
    const std::pair<BoolOp, const char*> cases[] = {{BoolOp::DIFFERENCE, "DIFFERENCE"},
                                                    {BoolOp::UNION, "UNION"},
                                                    {BoolOp::INTERSECTION, "INTERSECTION"},
                                                    {BoolOp::UNKNOWN, "UNKNOWN"}};
    // The expected code starts at 0 and grows by one per case, so the table order itself states
    // the codes: DIFFERENCE 0, UNION 1, INTERSECTION 2, UNKNOWN 3.
    std::uint8_t value = 0;
    for (const auto& [op, text] : cases) {
        // The macro evaluates its arguments once, so the increment moves on exactly one code per
        // case.
        EXPECT_EQ(static_cast<std::uint8_t>(op), value++);
        EXPECT_EQ(router::diagnostics::bool_op_name(op), text);
    }
}

TEST(SharedNames, GroupRejectNamesAndValues) {
    // The position in this array is the code, from EmptyHost at 0 to GateRejected at 6. A further
    // enumerator needs its name appended here and the loop bound raised with it.
    const char* names[] = {"EmptyHost", "NoOverlap",     "BudgetTripped", "Nonconforming",
                           "Unchanged", "InvalidOutput", "GateRejected"};
    for (std::uint8_t v = 0; v < 7; ++v)
        EXPECT_EQ(csg::group_reject_name(static_cast<csg::GroupReject>(v)), names[v]);
}

// The tag of an outcome is the index of the variant's active alternative, so the order in which
// the alternatives are declared is what is pinned here. Swapping two of them would change the tags
// without any compile error at places that use the bare number.
TEST(SharedNames, SubtractOutcomeTagsAreVariantIndices) {
    EXPECT_EQ(csg::SubtractOutcome(csg::Changed{}).index(), 0u);
    EXPECT_EQ(csg::SubtractOutcome(csg::Remeshed{}).index(), 1u);
    EXPECT_EQ(csg::SubtractOutcome(csg::Rejected{csg::GroupReject::EmptyHost}).index(), 2u);
}

TEST(SharedNames, ProgramErrorMessages) {
    const char* names[] = {"UnsupportedRetained", "WrongPayload",    "WrongOwner", "Outstanding",
                           "StaleRequest",        "AlreadyExecuted", "NotExecuted"};
    // The message is a fixed prefix followed by the error's name: code 2 gives "geometry program
    // protocol: WrongOwner".
    for (std::uint8_t code = 0; code < 7; ++code) {
        const auto error = static_cast<program::ProgramError>(code);
        EXPECT_EQ(program::program_error_name(error), names[code]);
        EXPECT_EQ(program::program_error_message(error),
                  std::string("geometry program protocol: ") + names[code]);
    }
}

// The removal mode is a separate code and must not be taken from the enumerator's value. Repair
// has value 0 but removal mode 1, and Plain has value 1 but removal mode 0; the two numbers agree
// for CollinearRepair alone, at 2.
TEST(SharedNames, SliverModesAndTheirRemovalModes) {
    using program::product::SliverMode;
    struct Case {
        SliverMode mode;
        std::uint8_t value;
        const char* name;
        std::uint8_t removal;
    };
    const Case cases[] = {{SliverMode::Repair, 0, "Repair", 1},
                          {SliverMode::Plain, 1, "Plain", 0},
                          {SliverMode::CollinearRepair, 2, "CollinearRepair", 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<std::uint8_t>(c.mode), c.value);
        EXPECT_EQ(program::product::sliver_mode_name(c.mode), c.name);
        EXPECT_EQ(program::product::removal_mode(c.mode), c.removal);
    }
    // The host flag chooses between the two repairing modes. Neither value of it leads to Plain.
    EXPECT_EQ(program::product::sliver_mode_for_host(true), SliverMode::CollinearRepair);
    EXPECT_EQ(program::product::sliver_mode_for_host(false), SliverMode::Repair);
}

TEST(SharedNames, RectFastCountersInKeyOrder) {
    // Eight different values in field order make a swapped pair visible: values() must give i + 1
    // at index i.
    rect_fast::RectFastStats stats{1, 2, 3, 4, 5, 6, 7, 8};
    const auto values = stats.values();
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], i + 1);
    // The keys are a separate array that is matched to values() by index, so index 1 and the last
    // index, 7, are sampled.
    EXPECT_EQ(rect_fast::RECT_FAST_STAT_KEYS[1], "openingsCut");
    EXPECT_EQ(rect_fast::RECT_FAST_STAT_KEYS[7], "deferTooManyOpenings");
    // Addition goes field by field. The first and last fields change, 1 + 10 = 11 and 8 + 1 = 9.
    stats += rect_fast::RectFastStats{10, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(stats.fired, 11u);
    EXPECT_EQ(stats.defer_too_many_openings, 9u);
}

// Only the exact text "0" switches off. An unset (null) or empty value counts as on, and so do
// "false", "00" and " 0", because the text is neither trimmed nor read as a number or a word.
TEST(SharedNames, RectFastSwitchValues) {
    struct Case {
        const char* value;
        bool on;
    };
    const Case cases[] = {{nullptr, true}, {"0", false}, {"1", true}, {"false", true},
                          {"00", true},    {"", true},   {" 0", true}};
    for (const Case& c : cases)
        EXPECT_EQ(rect_fast::switch_value_on(c.value), c.on) << (c.value ? c.value : "unset");
}

} // namespace

namespace {

// The codes of the kernel's and the boolean machine's small enumerations and tagged outcomes.
TEST(SharedNames, KernelAndMachineCodes) {
    using namespace tessik::geometry::kernel;
    // The codes are not the arithmetic signs: Negative is 0 and Zero is 1, so comparing a code
    // with 0 asks for negative, and negating a code does not flip the sign.
    EXPECT_EQ(static_cast<int>(Sign::Negative), 0);
    EXPECT_EQ(static_cast<int>(Sign::Zero), 1);
    EXPECT_EQ(static_cast<int>(Sign::Positive), 2);
    // 255 is the largest value of a byte and lies clear of the three sign codes.
    EXPECT_EQ(UNDECIDED, 255);
    // Default payloads are enough, as the tag depends only on which alternative is held.
    EXPECT_EQ(ImplicitPoint{Explicit{}}.index(), 0u);
    EXPECT_EQ(ImplicitPoint{Lpi{}}.index(), 1u);
    EXPECT_EQ(ImplicitPoint{Tpi{}}.index(), 2u);
    // The outcomes stand in the order of the variant's alternatives, so that position i must
    // report index i.
    const tritri::TriTriIntersection outcomes[] = {tritri::NoIntersection{}, tritri::PointHit{},
                                                   tritri::SegmentHit{}, tritri::Coplanar{}};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(outcomes[i].index(), i);
    // NO_ANSWER is nonzero like INSIDE, so a plain truth test on the code would mix the two up.
    EXPECT_EQ(plane_weld::separate_incidence::OUTSIDE, 0);
    EXPECT_EQ(plane_weld::separate_incidence::INSIDE, 1);
    EXPECT_EQ(plane_weld::separate_incidence::NO_ANSWER, 2);
    // projection_axis returns this value in place of an axis 0, 1 or 2 when the three corners lie
    // on one line or coincide.
    EXPECT_EQ(retriangulate::DEGENERATE_AXIS, 255);
    using tessik::geometry::program::boolean::NextStep;
    EXPECT_EQ(static_cast<int>(NextStep::Finished), 0);
    EXPECT_EQ(static_cast<int>(NextStep::Source), 1);
    EXPECT_EQ(static_cast<int>(NextStep::Numerical), 2);
    // The three limits are written out as literals, so changing one of them has to be repeated
    // here.
    EXPECT_EQ(tessik::geometry::program::boolean::MAX_DEPTH, 10u);
    EXPECT_EQ(tessik::geometry::program::boolean::MAX_ACTIVE_PATH, 64u);
    EXPECT_EQ(tessik::geometry::program::boolean::MAX_VISITS, 1024u);
}

} // namespace
