// Solid unwrapping follows mapped items (accumulating their transforms, outer first) and, when
// asked, boolean first operands down to an extruded solid; multi-item maps, cycles and other
// types give none; a stop is the only error. Mapped-item transforms combine target and origin.
#include <gtest/gtest.h>

#include <string>

#include "ifc_model.hpp"
#include "representation/mapped_transform.hpp"
#include "representation/unwrap.hpp"
#include "tessik/geometry/resource/resource.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
namespace unwrap = geometry::representation::unwrap;
namespace mapped_transform = geometry::representation::mapped_transform;

// Ties the parsed test records to the call under test, so each case names only a record id and its
// two switches. The inherited constructor takes the record text that nested() builds.
struct Model : tessik::test::IfcModel {
    using IfcModel::IfcModel;
    // The result has two layers: the outer Result fails only on an error, while the optional
    // inside it is empty when no solid was reached. A found pair holds the solid's entity and an
    // optional matrix. Leaving out `start` passes no matrix at all, which the tests keep apart
    // from passing the identity.
    Result<std::optional<unwrap::Unwrapped>> unwrap(std::uint32_t id, bool booleans, bool single,
                                                    std::optional<placement::Matrix> start = {}) {
        // The member function has the same name as the namespace alias. Lookup of a name before
        // `::` ignores functions, so this still reaches the namespace.
        return unwrap::unwrap_solid(get(id), start, booleans, single, decoder);
    }
};

// The solid #10; the identity origin #22; a mapped item #25 translating by (1, 0, 0) around it;
// a mapped item #34 around #25 translating by (0, 2, 0) and scaling by `outer_scale`.
std::string nested(const std::string& outer_scale = "$") {
    // The adjacent literals join before the `+`, so `outer_scale` lands in record #31 alone; the
    // default `$` leaves that attribute unset. Record #999 is deliberately absent, and the last
    // test appends records from #90 on, so new ids here must stay clear of both.
    return "#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.);\n"
           "#2=IFCCARTESIANPOINT((0.,0.,0.));\n"
           "#9=IFCDIRECTION((0.,0.,1.));\n"
           "#10=IFCEXTRUDEDAREASOLID(#1,$,#9,1.);\n"
           "#20=IFCCARTESIANPOINT((1.,0.,0.));\n"
           "#21=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#20,$,$);\n"
           "#22=IFCAXIS2PLACEMENT3D(#2,$,$);\n"
           "#23=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#10));\n"
           "#24=IFCREPRESENTATIONMAP(#22,#23);\n"
           "#25=IFCMAPPEDITEM(#24,#21);\n"
           "#30=IFCCARTESIANPOINT((0.,2.,0.));\n"
           "#31=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#30," +
           outer_scale +
           ",$);\n"
           "#32=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#25));\n"
           "#33=IFCREPRESENTATIONMAP(#22,#32);\n"
           "#34=IFCMAPPEDITEM(#33,#31);\n"
           // A map of two items.
           "#40=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#10,#25));\n"
           "#41=IFCREPRESENTATIONMAP(#22,#40);\n"
           "#42=IFCMAPPEDITEM(#41,$);\n"
           // A boolean whose first operand is the solid.
           "#50=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#10,#10);\n"
           // A mapped item whose representation holds itself.
           "#60=IFCMAPPEDITEM(#61,$);\n"
           "#61=IFCREPRESENTATIONMAP(#22,#62);\n"
           "#62=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#60));\n"
           // A mapped item of a map without a representation, and a block.
           "#70=IFCREPRESENTATIONMAP(#22,$);\n"
           "#71=IFCMAPPEDITEM(#70,$);\n"
           "#72=IFCBLOCK(#22,1.,1.,1.);\n"
           // Wrong and missing origins.
           "#80=IFCREPRESENTATIONMAP(#2,#23);\n"
           "#81=IFCMAPPEDITEM(#80,$);\n"
           "#82=IFCREPRESENTATIONMAP(#999,#23);\n"
           "#83=IFCREPRESENTATIONMAP($,#23);\n";
}

// Treats `p` as a point, so column 3, the translation, is added in full. Applied to (0, 0, 0) it
// returns just that column, which is how the tests below read off an accumulated offset.
std::array<double, 3> apply(const placement::Matrix& m, std::array<double, 3> p) {
    std::array<double, 3> out{};
    for (std::size_t r = 0; r < 3; ++r)
        out[r] = m.at(r, 0) * p[0] + m.at(r, 1) * p[1] + m.at(r, 2) * p[2] + m.at(r, 3);
    return out;
}

TEST(SolidUnwrap, ExtrudedSolidIsItselfWithTheStartTransform) {
    Model m(nested());
    const auto none = m.unwrap(10, false, true);
    // The first operand checks for an error, the second for an empty optional. Both must hold
    // before the double dereference below.
    ASSERT_TRUE(none && *none);
    EXPECT_EQ((*none)->first.id, 10u);
    EXPECT_FALSE((*none)->second.has_value());
    const auto identity = m.unwrap(10, false, true, placement::Matrix::identity());
    ASSERT_TRUE(identity && *identity);
    // An identity passed as the start must come back as a matrix, not be reduced to no transform.
    EXPECT_EQ((*identity)->second, placement::Matrix::identity());
}

TEST(SolidUnwrap, NestedMappedItemsAccumulateOuterFirst) {
    {
        Model m(nested());
        const auto found = m.unwrap(34, false, true);
        ASSERT_TRUE(found && *found);
        EXPECT_EQ((*found)->first.id, 10u);
        ASSERT_TRUE((*found)->second);
        // Two pure translations commute, so (1, 2, 0) proves that both were applied but not in
        // which order. The scaled case below settles the order.
        EXPECT_EQ(apply(*(*found)->second, {0, 0, 0}), (std::array<double, 3>{1, 2, 0}));
    }
    {
        // Scaled by 2 outside: the inner translation is scaled too.
        Model m(nested("2."));
        const auto found = m.unwrap(34, false, true, placement::Matrix::identity());
        ASSERT_TRUE(found && *found);
        // The inner item moves the origin to (1, 0, 0), then the outer one doubles it and adds (0,
        // 2, 0), giving (2, 2, 0). Multiplying in the reverse order would give (1, 2, 0).
        EXPECT_EQ(apply(*(*found)->second, {0, 0, 0}), (std::array<double, 3>{2, 2, 0}));
    }
}

TEST(SolidUnwrap, WhatIsNotFollowedGivesNone) {
    Model m(nested());
    // An empty `found` expects a successful result without a solid. Record #40 lists #10 before
    // #25, so taking the first item of #42 leads straight to the solid.
    const struct {
        const char* what;
        std::uint32_t id;
        bool booleans;
        bool single;
        std::optional<std::uint32_t> found;
    } cases[] = {
        {"two items, single item required", 42, false, true, std::nullopt},
        {"two items, first taken", 42, false, false, 10},
        {"boolean followed", 50, true, false, 10},
        {"boolean not followed", 50, false, false, std::nullopt},
        {"a map holding itself", 60, true, false, std::nullopt},
        {"a map without representation", 71, true, false, std::nullopt},
        {"a block", 72, true, false, std::nullopt},
        {"an origin that is no placement", 81, true, false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto result = m.unwrap(c.id, c.booleans, c.single);
        // Even the cycle #60, #61, #62 and the wrong origin of #81 must end in success here. The
        // last test shows that mapped_item_local_transform reports an error for that same origin.
        ASSERT_TRUE(result) << c.what;
        ASSERT_EQ(result->has_value(), c.found.has_value()) << c.what;
        if (c.found) {
            EXPECT_EQ((*result)->first.id, *c.found) << c.what;
        }
    }
}

TEST(SolidUnwrap, StopInForceIsTheOnlyError) {
    Model m(nested());
    const auto account = resource::ExecutionAccount::create(resource::Limits());
    account.source_scope([&] {
        account.cancel();
        // Without the stop, #10 and #34 would give a solid and #72 would give none. All three must
        // fail alike, so the stop outranks both outcomes.
        for (std::uint32_t id : {10u, 34u, 72u}) {
            const auto result = m.unwrap(id, true, false);
            ASSERT_FALSE(result) << id;
            EXPECT_TRUE(result.error().is_stop());
        }
        // The probe itself succeeds with 1, so the error can come only from the cancelled account.
        const auto probed =
            unwrap::checked_probe([] { return Result<std::optional<int>>(std::optional<int>(1)); });
        ASSERT_FALSE(probed);
        EXPECT_TRUE(probed.error().is_stop());
    });
}

TEST(SolidUnwrap, CheckedProbePassesValuesAndTurnsFailuresIntoNone) {
    // Dereferencing the Result leaves an optional, and an empty one never equals 7, so this checks
    // presence and value together.
    EXPECT_EQ(*unwrap::checked_probe([] { return Result<std::optional<int>>(7); }), 7);
    const auto failed = unwrap::checked_probe([] {
        return Result<std::optional<int>>(std::unexpected(Error::geometry("no such solid")));
    });
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->has_value());
    // A stop recorded while the probe runs wins over its value.
    const auto account = resource::ExecutionAccount::create(resource::Limits());
    account.source_scope([&] {
        // The cancel happens inside the probe, so a check made only before running it would miss
        // the stop.
        const auto stopped = unwrap::checked_probe([&] {
            account.cancel();
            return Result<std::optional<int>>(3);
        });
        ASSERT_FALSE(stopped);
        EXPECT_TRUE(stopped.error().is_stop());
    });
}

TEST(MappedTransform, TargetAfterOriginAndTheIdentityAsNone) {
    Model m(nested("2.") + "#90=IFCAXIS2PLACEMENT3D(#20,$,$);\n"
                           "#91=IFCREPRESENTATIONMAP(#90,#23);\n"
                           "#92=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#2,2.,$);\n"
                           "#93=IFCMAPPEDITEM(#91,#92);\n"
                           "#94=IFCCARTESIANPOINT((1.E-13,0.,0.));\n"
                           "#95=IFCAXIS2PLACEMENT3D(#94,$,$);\n"
                           "#96=IFCREPRESENTATIONMAP(#95,#23);\n");
    // Scale 2 after an origin at (1, 0, 0): the map's origin lands at (2, 0, 0).
    const auto scaled =
        mapped_transform::mapped_item_local_transform(m.get(93), m.get(91), m.decoder);
    ASSERT_TRUE(scaled && *scaled);
    // The origin takes (0, 0, 0) to (1, 0, 0) and the target doubles that. The opposite order
    // would scale zero first and end at (1, 0, 0).
    EXPECT_EQ(apply(**scaled, {0, 0, 0}), (std::array<double, 3>{2, 0, 0}));
    // No target and an origin at the identity (or within 1e-12 of it): none.
    for (std::uint32_t map : {24u, 96u, 83u}) {
        const auto none =
            mapped_transform::mapped_item_local_transform(m.get(42), m.get(map), m.decoder);
        ASSERT_TRUE(none) << map;
        EXPECT_FALSE(none->has_value()) << map;
    }
    const auto wrong =
        mapped_transform::mapped_item_local_transform(m.get(81), m.get(80), m.decoder);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "Geometry processing error: RepresentationMap "
                                       "MappingOrigin is IfcCartesianPoint, not an "
                                       "IfcAxis2Placement");
    const auto refused = m.decoder.refused_record_ids();
    // The refused record is the point #2 used as the origin, not the map #80 that refers to it.
    EXPECT_NE(std::find(refused.begin(), refused.end(), 2u), refused.end());
    // An origin that names an undefined record is an error, unlike the unset origin of #83 above,
    // which counts as the identity.
    const auto missing =
        mapped_transform::mapped_item_local_transform(m.get(42), m.get(82), m.decoder);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "Geometry processing error: RepresentationMap MappingOrigin does not resolve");
}

} // namespace
