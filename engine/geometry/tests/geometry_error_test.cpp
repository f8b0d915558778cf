/*
 * Checks the text, kind and tag of the geometry Error, and how core errors, program stops and
 * shape errors convert into it. Ordinary kinds put a fixed prefix before their detail, while a
 * stop shows its own text unprefixed. A ShapeError turns into the Geometry kind unless it wraps a
 * core error, which comes out as the Core kind.
 */
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/representation.hpp"

#include <gtest/gtest.h>

using tessik::geometry::Error;
using tessik::geometry::representation::ShapeError;
namespace core = tessik::core;

namespace {

// Whole strings are compared, so a change to any prefix fails here. An empty detail still leaves
// the prefix with its trailing space.
TEST(GeometryError, DisplayTextPerKind) {
    const struct {
        Error error;
        const char* display;
    } cases[] = {
        {core::Error(core::InvalidEntityRef{5}), "Core parser error: Invalid entity reference: #5"},
        {Error::TriangulationFailed{"Unknown"}, "Triangulation failed: Unknown"},
        {Error::InvalidProfile{"Selected shape has no contours"},
         "Invalid profile: Selected shape has no contours"},
        {Error::InvalidExtrusion{"depth is zero"}, "Invalid extrusion parameters: depth is zero"},
        {Error::EmptyMesh{"no triangles"}, "Empty mesh: no triangles"},
        {Error::geometry("bad axis"), "Geometry processing error: bad axis"},
        {Error::geometry(""), "Geometry processing error: "},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.display);
}

TEST(GeometryError, StopShowsItsOwnTextAndKeepsItsKind) {
    using core::resource_stop::Dimension;
    using core::resource_stop::RefusalReason;
    // 4096 bytes asked for with 100 remaining. The four values reappear in the expected text in
    // this same order.
    const core::ProgramStop refused =
        core::ProgramStop::refused({Dimension::CopyBytes, 4096, 100, RefusalReason::Limit});
    const struct {
        Error error;
        const char* display;
    } cases[] = {
        {core::ProgramStop::cancelled(), "execution cancelled"},
        {refused, "resource admission refused: ResourceFailure { dimension: CopyBytes, requested: "
                  "4096, remaining: 100, reason: Limit }"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.error.is_stop());
        // Cancelled and refused share tag 1, so the tag tells that an error is a stop but not
        // which one.
        EXPECT_EQ(c.error.tag(), 1u);
        EXPECT_EQ(c.error.message(), c.display);
    }
    // The counterpart: ordinary errors are not stops, and their tags are pinned at 2 and 6, so
    // reordering the kinds would show up here.
    EXPECT_FALSE(Error::geometry("x").is_stop());
    EXPECT_EQ(Error(Error::TriangulationFailed{"x"}).tag(), 2u);
    EXPECT_EQ(Error(Error::Geometry{"x"}).tag(), 6u);
}

TEST(GeometryError, CoreErrorConvertsIntoCoreKind) {
    // Copy initialisation compiles only while the conversion from core::Error is implicit.
    const Error e = core::Error::not_found(12);
    // Must be an ASSERT, since the next line dereferences the pointer from get_if, which has
    // nothing to point to for another kind.
    ASSERT_TRUE(e.is<Error::Core>());
    EXPECT_EQ(e.get_if<Error::Core>()->error, core::Error::not_found(12));
    EXPECT_EQ(e.message(), "Core parser error: Parse error at position 0: Entity #12 not found");
}

TEST(ShapeErrorConversion, KindsBecomeGeometryWithTheirText) {
    const struct {
        ShapeError shape;
        const char* display;
    } cases[] = {
        {ShapeError::MissingRepresentationAttribute{12},
         "Geometry processing error: Element #12 has no representation attribute"},
        {ShapeError::UnresolvedRepresentation{},
         "Geometry processing error: Failed to resolve representation"},
        {ShapeError::NotProductDefinitionShape{"IfcShapeRepresentation"},
         "Geometry processing error: Expected IfcProductDefinitionShape, got "
         "IfcShapeRepresentation"},
        {ShapeError::MissingRepresentations{},
         "Geometry processing error: IfcProductDefinitionShape missing Representations"},
        {ShapeError::MissingItems{},
         "Geometry processing error: IfcShapeRepresentation missing Items"},
    };
    for (const auto& c : cases) {
        // The implicit conversion flattens the shape error into text: element id 12 and the type
        // name found are visible only inside the message.
        const Error e = c.shape;
        EXPECT_TRUE(e.is<Error::Geometry>()) << c.display;
        EXPECT_EQ(e.message(), c.display);
    }
}

TEST(ShapeErrorConversion, CoreErrorKeepsItsPrefixAndText) {
    // The core error is wrapped in a ShapeError first, then converted. The result must equal the
    // directly built Error, so the detour adds neither a Geometry prefix nor a second core prefix.
    const Error e = ShapeError(core::Error(core::InvalidEntityRef{7}));
    ASSERT_TRUE(e.is<Error::Core>());
    EXPECT_EQ(e, Error(core::Error(core::InvalidEntityRef{7})));
    EXPECT_EQ(e.message(), "Core parser error: Invalid entity reference: #7");
}

} // namespace
