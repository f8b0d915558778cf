/*
 * Pins the text and the accessors of ProgramStop, which is either cancelled or refused with a
 * ResourceFailure. Messages and names are compared word for word, so a changed spelling or field
 * order fails here.
 */
#include "tessik/core/resource_stop.hpp"

#include <gtest/gtest.h>

using namespace tessik::core;

namespace {

TEST(ProgramStopDisplay, CancelledAndRefusedTexts) {
    struct Case {
        ProgramStop stop;
        const char* text;
    };
    // The fields of a failure are given as dimension, requested, remaining, reason. The Coverage
    // row uses the largest 64-bit unsigned value, which would show as -1 if it were printed as
    // signed.
    const Case cases[] = {
        {ProgramStop::cancelled(), "execution cancelled"},
        {ProgramStop::refused({Dimension::Work, 5, 3, RefusalReason::Limit}),
         "resource admission refused: ResourceFailure { dimension: Work, requested: 5, "
         "remaining: 3, reason: Limit }"},
        {ProgramStop::refused(
             {Dimension::Coverage, 18446744073709551615ull, 0, RefusalReason::UnsupportedCoverage}),
         "resource admission refused: ResourceFailure { dimension: Coverage, requested: "
         "18446744073709551615, remaining: 0, reason: UnsupportedCoverage }"},
        {ProgramStop::refused({Dimension::LiveBytes, 1, 2, RefusalReason::Allocation}),
         "resource admission refused: ResourceFailure { dimension: LiveBytes, requested: 1, "
         "remaining: 2, reason: Allocation }"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.stop.message(), c.text);
}

TEST(ProgramStopDisplay, EveryVariantNameInOrder) {
    // The position in the array is the numeric value of the enumerator, since the loop casts i to
    // Dimension. Inserting or moving a variant needs the same change here and in the loop bound.
    const char* dims[] = {"Work",      "CopyBytes",      "OutputBytes", "Occurrences",
                          "LiveBytes", "Representation", "Coverage",    "Time"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(resource_stop::dimension_name(static_cast<Dimension>(i)), dims[i]);
    const char* reasons[] = {"Limit", "Overflow", "Allocation", "UnsupportedCoverage"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(resource_stop::refusal_reason_name(static_cast<RefusalReason>(i)), reasons[i]);
}

TEST(ProgramStopDisplay, RefusedCarriesItsFailure) {
    const ResourceFailure f{Dimension::CopyBytes, 7, 1, RefusalReason::Overflow};
    const ProgramStop stop = ProgramStop::refused(f);
    // Has to be fatal, because the next line dereferences the pointer.
    ASSERT_NE(stop.refused_failure(), nullptr);
    EXPECT_EQ(*stop.refused_failure(), f);
    EXPECT_FALSE(stop.is_cancelled());
    EXPECT_EQ(ProgramStop::cancelled().refused_failure(), nullptr);
    EXPECT_NE(stop, ProgramStop::cancelled());
}

} // namespace
