// Placement failures show their own texts, and axis placements give right-handed frames.
#include <gtest/gtest.h>

#include <cmath>

#include "axis_projection.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/placement/placement.hpp"

namespace {

using namespace tessik;
using geometry::placement::Axis2Placement;
using geometry::placement::PlacementError;
using geometry::placement::Vec3;

// Cyclic, Unsupported, Missing and Invalid put the record id into their text: a cycle names it
// last, the other three lead with it, as in "#12: ". Stopped and Core add nothing of their own and
// pass on the text of the error they hold.
TEST(PlacementValues, ErrorTexts) {
    struct Case {
        PlacementError error;
        std::string text;
    };
    const Case cases[] = {
        {PlacementError::Cyclic{57}, "placement chain is cyclic at #57"},
        {PlacementError::Unsupported{core::IfcType(core::IfcType::IfcLocalPlacement), 12},
         "#12: unsupported placement record IfcLocalPlacement"},
        {PlacementError::Missing{"Location", 3}, "#3: missing Location"},
        {PlacementError::Invalid{"placement frame is not invertible", 9},
         "#9: placement frame is not invertible"},
        {PlacementError::Stopped{core::ProgramStop::cancelled()}, "execution cancelled"},
        {PlacementError::Core{core::Error(core::MalformedRecord{4})},
         core::Error(core::MalformedRecord{4}).message()},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

// The kind of failure must survive the conversion. A placement fault becomes a Geometry error and
// gains a prefix, a stop is still recognised by is_stop() with its text unchanged, and a wrapped
// core error comes out as the Core alternative.
TEST(PlacementValues, ConversionIntoTheGeometryError) {
    const geometry::Error cyclic(PlacementError(PlacementError::Cyclic{57}));
    EXPECT_TRUE(cyclic.is<geometry::Error::Geometry>());
    EXPECT_EQ(cyclic.message(), "Geometry processing error: placement chain is cyclic at #57");

    const geometry::Error stopped(
        PlacementError(PlacementError::Stopped{core::ProgramStop::cancelled()}));
    EXPECT_TRUE(stopped.is_stop());
    EXPECT_EQ(stopped.message(), "execution cancelled");

    const core::Error malformed(core::MalformedRecord{4});
    const geometry::Error from_core(PlacementError(PlacementError::Core{malformed}));
    // ASSERT rather than EXPECT, because the next line dereferences what get_if returns and must
    // not run for another alternative.
    ASSERT_TRUE(from_core.is<geometry::Error::Core>());
    EXPECT_EQ(from_core.get_if<geometry::Error::Core>()->error, malformed);
}

void expect_column(const geometry::placement::Matrix& m, int column, Vec3 expected) {
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(m.at(r, column), expected[r], 1e-12) << column;
}

TEST(PlacementValues, AxisPlacementFrames) {
    struct Case {
        const char* name;
        Axis2Placement placement;
        Vec3 x, y, z;
    };
    // Each placement lists axis, ref direction, location and the planar flag. For "ref made
    // perpendicular", Z is (0, 0, 1); taking the part along Z out of (1, 1, 1) leaves (1, 1, 0),
    // which normalises to X, and Y is Z x X. With both directions up nothing is left, so X is (1,
    // 0, 0) x Z = (0, -1, 0).
    const Case cases[] = {
        {"location only",
         {std::nullopt, std::nullopt, {1, 2, 3}, false},
         {1, 0, 0},
         {0, 1, 0},
         {0, 0, 1}},
        {"zero axis is absent",
         {Vec3{0, 0, 0}, std::nullopt, {0, 0, 0}, false},
         {1, 0, 0},
         {0, 1, 0},
         {0, 0, 1}},
        {"axis and ref both up",
         {Vec3{0, 0, 1}, Vec3{0, 0, 1}, {0, 0, 0}, false},
         {0, -1, 0},
         {1, 0, 0},
         {0, 0, 1}},
        {"ref made perpendicular",
         {Vec3{0, 0, 2}, Vec3{1, 1, 1}, {0, 0, 0}, false},
         {std::sqrt(0.5), std::sqrt(0.5), 0},
         {-std::sqrt(0.5), std::sqrt(0.5), 0},
         {0, 0, 1}},
        {"planar rotated",
         {Vec3{0, 0, 1}, Vec3{0, 1, 0}, {5, 0, 0}, true},
         {0, 1, 0},
         {-1, 0, 0},
         {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = c.placement.matrix();
        expect_column(m, 0, c.x);
        expect_column(m, 1, c.y);
        expect_column(m, 2, c.z);
        // The translation column is checked against the placement's own location, so the table
        // needs no origin field.
        expect_column(m, 3, c.placement.location);
        EXPECT_EQ(m.at(3, 3), 1.0);
        EXPECT_EQ(m.at(3, 0), 0.0);
    }
}

TEST(PlacementValues, OperatorAxesFallBackForParallelSources) {
    // z source tilted (|z.z| < 0.9) with a parallel x source: world z crossed with z.
    const auto [x, z] = geometry::axis_projection::operator_xz_axes({1, 0, 0}, {2, 0, 0});
    // The parallel source has no part perpendicular to z, so x is (0, 0, 1) x (1, 0, 0) = (0, 1,
    // 0).
    EXPECT_NEAR(x[0], 0.0, 1e-12);
    EXPECT_NEAR(x[1], 1.0, 1e-12);
    EXPECT_NEAR(z[0], 1.0, 1e-12);
}

} // namespace
