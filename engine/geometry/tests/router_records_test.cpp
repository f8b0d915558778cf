// The router's settings, the records that opening-cut effects publish into it, and the void
// entry points while the cutting strategies are not built.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "csg/clipping_processor.hpp"
#include "exact_topology.hpp"
#include "ifc_model.hpp"
#include "mesh_check/volume.hpp"
#include "mesh_fixtures.hpp"
#include "program/effects.hpp"
#include "program/execute.hpp"
#include "program/program.hpp"
#include "tessik/geometry/router/router.hpp"
#include "tessik/geometry/router/voids/voids.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;

// Built without an id, so the attributed_id checked after publishing must come from the host it
// was recorded for.
BoolFailure failure(BoolFailureKind kind) {
    return {kind, std::nullopt, BoolOp::DIFFERENCE};
}

TEST(RouterSettings, UnitScaleAcceptsOnlyPositiveFiniteNumbers) {
    // The stored column is what the router answers afterwards: the given scale if accepted, and
    // 1.0 if refused, so a refused value does not linger.
    struct Case {
        double scale;
        bool accepted;
        double stored;
    };
    // The smallest positive double is accepted, so the lower bound is zero itself and not some
    // small tolerance.
    const double subnormal = std::numeric_limits<double>::denorm_min();
    const Case cases[] = {{0.001, true, 0.001},
                          {subnormal, true, subnormal},
                          {0.0, false, 1.0},
                          {-0.0, false, 1.0},
                          {-2.0, false, 1.0},
                          {std::nan(""), false, 1.0},
                          {std::numeric_limits<double>::infinity(), false, 1.0}};
    for (const Case& c : cases) {
        GeometryRouter router;
        const auto before = router.execution_owner().identity().generation;
        EXPECT_EQ(router.set_unit_scale(c.scale), c.accepted) << c.scale;
        EXPECT_EQ(router.unit_scale(), c.stored);
        EXPECT_EQ(router.length_unit_refused(), !c.accepted);
        // A refused scale advances the generation too. It changes what the router will do, so
        // programs bound before it must not go on.
        EXPECT_EQ(router.execution_owner().identity().generation, before + 1);
    }
}

TEST(RouterSettings, QualityChangeAloneAdvancesTheGeneration) {
    GeometryRouter router = GeometryRouter::with_scale(0.001);
    EXPECT_EQ(router.unit_scale(), 0.001);
    EXPECT_EQ(router.tessellation_quality(), tessellation::TessellationQuality::Medium);
    EXPECT_EQ(router.local_frame_mode, 2);
    const auto before = router.execution_owner().identity().generation;
    // Medium is already set, so nothing changes and programs in progress stay valid. Advancing
    // here would reject their replies for no reason.
    router.set_tessellation_quality(tessellation::TessellationQuality::Medium);
    EXPECT_EQ(router.execution_owner().identity().generation, before);
    router.set_tessellation_quality(tessellation::TessellationQuality::High);
    EXPECT_EQ(router.execution_owner().identity().generation, before + 1);
}

// Effects are gathered in the execution and reach the router in one publish, so cutting work does
// not touch the router while it runs.
TEST(RouterRecords, PublishedEffectsReachTheRouter) {
    GeometryRouter router;
    program::execute::Execution execution(2);
    // Published counters are added field by field: 1 + 1 = 2 in the first, 2 + 0 = 2 in the second
    // and 0 + 3 = 3 in the last.
    execution.record_rect_fast({1, 2, 0, 0, 0, 0, 0, 0});
    execution.record_rect_fast({1, 0, 0, 0, 0, 0, 0, 3});
    execution.record_host_failures(
        40, {failure(BoolFailureKind::NoBoundsOverlap), failure(BoolFailureKind::EmptyOperand)});
    execution.record_void_consumed_host(41);
    execution.record_host_cut_effect(40, 12, 28, 2, router::diagnostics::HostBbox{});
    execution.take_effects().publish(router);

    EXPECT_EQ(router.take_rect_fast_stats(), (rect_fast::RectFastStats{2, 2, 0, 0, 0, 0, 0, 3}));
    // Taking resets the counters, so a second take gives zeros and no count is reported twice.
    EXPECT_EQ(router.take_rect_fast_stats(), rect_fast::RectFastStats{});
    EXPECT_TRUE(router.host_consumed_by_void(41));
    // Failures and a recorded cut do not make a host consumed; that needs its own record, as 41
    // has.
    EXPECT_FALSE(router.host_consumed_by_void(40));

    const auto diagnostics = router.take_host_opening_diagnostics();
    const auto& host = diagnostics.at(40);
    // The failure list and the cut effect were recorded separately for host 40 and meet in one
    // entry. The label is that of the first failure in list order.
    EXPECT_EQ(host.csg_failures, 2u);
    EXPECT_EQ(host.first_failure_label, "NoBoundsOverlap");
    EXPECT_EQ(host.triangles_before, 12u);
    EXPECT_EQ(host.triangles_after, 28u);
    EXPECT_EQ(host.openings_applied, 2u);

    const auto failures = router.take_current_csg_failures();
    ASSERT_EQ(failures.at(40).size(), 2u);
    for (const BoolFailure& f : failures.at(40)) EXPECT_EQ(f.attributed_id, 40u);
}

// An empty list must not create a key, or a reader would take the mere presence of an id for a
// failure.
TEST(RouterRecords, EmptyFailureListsCreateNoEntries) {
    GeometryRouter router;
    router.record_csg_failures(7, {});
    router.record_host_failure_summary(7, {}, 0);
    EXPECT_TRUE(router.take_current_csg_failures().empty());
    EXPECT_TRUE(router.take_host_opening_diagnostics().empty());
}

TEST(RouterRecords, ProductScopeDiscardsWhatItDidNotTakeAndRestoresTheOuterRecord) {
    GeometryRouter router;
    // Follow the keys: 1 is recorded, set aside while the inner scope holds 2, and back after it.
    // The inner scope returns 5 and the outer adds 1, giving 6.
    const int value = router.with_product_csg_scope([&] {
        router.record_csg_failures(1, {failure(BoolFailureKind::OperandTooLarge)});
        const int inner = router.with_product_csg_scope([&] {
            EXPECT_TRUE(router.take_current_csg_failures().empty());
            router.record_csg_failures(2, {failure(BoolFailureKind::EmptyOperand)});
            return 5;
        });
        const auto outer = router.take_current_csg_failures();
        EXPECT_EQ(outer.size(), 1u);
        EXPECT_TRUE(outer.contains(1));
        // Recorded after the take and not taken again, so it has to vanish when the scope ends.
        router.record_csg_failures(3, {failure(BoolFailureKind::EmptyOperand)});
        return inner + 1;
    });
    EXPECT_EQ(value, 6);
    EXPECT_TRUE(router.take_current_csg_failures().empty());
}

// A boolean result kept although it fails the closure audit is recorded against the product whose
// work made it, as the open-topology finding it is; outside a product nothing is kept.
TEST(RouterRecords, AnOpenTopologyFindingJoinsTheProductsFailures) {
    Mesh open_box = tessik::test::box({0, 0, 0}, {1, 1, 1});
    // A box has 36 indices; dropping 6 removes two of its 12 triangles, which leaves edges with
    // one neighbour and so an open surface.
    open_box.indices.resize(open_box.indices.size() - 6);
    // The clipper is local and gone when the call returns. The router can still pick up the
    // finding later, so it must also be kept outside the processor.
    const auto tear = [&](BoolOp op) {
        csg::ClippingProcessor clipper{{}, 1e-6, 1.0};
        clipper.record_topology_tear(op, open_box);
        // The processor's own failure list, on which its callers decide, does not grow.
        EXPECT_TRUE(clipper.failures.borrow()->empty());
        EXPECT_EQ(clipper.findings.borrow()->size(), 1u);
    };
    GeometryRouter router;
    // Made before the scope opens, so the product that follows must not see it.
    tear(BoolOp::UNION);
    router.with_product_csg_scope([&] {
        EXPECT_TRUE(router.take_current_csg_failures().empty()) << "nothing from before";
        tear(BoolOp::DIFFERENCE);
        tear(BoolOp::INTERSECTION);
        const auto failures = router.take_current_csg_failures();
        ASSERT_EQ(failures.size(), 1u);
        // Key 0 again stands for not yet attributed: the findings carry no host id. They keep the
        // order in which they were made.
        const auto& list = failures.at(0);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].op, BoolOp::DIFFERENCE);
        EXPECT_EQ(list[1].op, BoolOp::INTERSECTION);
        for (const BoolFailure& f : list) {
            EXPECT_EQ(f.reason.kind(), BoolFailureKind::KernelError);
            EXPECT_EQ(f.reason.text(), csg::OPEN_TOPOLOGY_FINDING);
        }
        // A finding the product's work did not take is discarded with the scope.
        tear(BoolOp::UNION);
    });
    // A second product on the same router would show the last finding if the scope had left it
    // behind.
    router.with_product_csg_scope([&] { EXPECT_TRUE(router.take_current_csg_failures().empty()); });
}

TEST(VoidEntryPoints, HostsComeBackUncutAndOpeningsNeedSubtraction) {
    GeometryRouter router;
    core::EntityDecoder decoder("");
    program::execute::Execution execution(2);
    const Mesh host = tessik::test::box({0, 0, 0}, {4, 1, 3});
    router::voids::VoidContext context;
    // The box runs from -1 to 2 in y while the wall spans 0 to 1, so it passes right through and
    // leaves no thin skin on either side.
    context.cutters.push_back({router::voids::BoxCutter{{1, -1, 1}, {2, 2, 2}, std::nullopt}});
    context.merged_cutters = context.cutters;
    // The host is passed as a copy because the cut takes its mesh by value and the original stays
    // const here.
    const Mesh cut = router::voids::apply_void_context(execution, Mesh(host), context, 9);
    // The prism step, which comes before the wall-local cut, takes the box opening out of the
    // box host and records the host cut.
    EXPECT_TRUE(exact_topology::strict_closed_mesh(cut));
    // The wall has volume 4 * 1 * 3 = 12. Of the box only the part inside the wall counts, 1 * 1 *
    // 1 = 1, so 11 is left.
    EXPECT_NEAR(mesh_check::volume::signed_volume(cut), 4 * 1 * 3 - 1 * 1 * 1, 1e-9);
    const auto effects = execution.take_effects();
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_TRUE(
        std::holds_alternative<program::effects::HostCutEffect>(effects.effects()[0].payload));
    EXPECT_TRUE(router::voids::opening_requires_subtraction(router, 12, decoder));
}

// The residual context sits behind a unique_ptr, which does not copy by itself. The copy must
// build its own context: other address, equal content.
TEST(VoidEntryPoints, TwoDimensionalCutCopiesItsResidualContext) {
    router::voids::strategy::Bool2dCut cut;
    cut.profile.outer = {{0, 0}, {1, 0}, {1, 1}};
    cut.rest = std::make_unique<router::voids::VoidContext>();
    cut.rest->cutters.push_back({router::voids::BoxCutter{}});
    const router::voids::strategy::Bool2dCut copy = cut;
    ASSERT_NE(copy.rest, nullptr);
    EXPECT_NE(copy.rest.get(), cut.rest.get());
    EXPECT_EQ(copy.rest->cutters, cut.rest->cutters);
    EXPECT_EQ(copy.profile, cut.profile);

    router::voids::VoidContext context;
    // Moved in only after the comparisons above, since cut.rest is null afterwards.
    context.bool2d = std::move(cut);
    // Pins the place of NotApplicable among the outcome's alternatives for code that goes by the
    // index.
    EXPECT_EQ(router::voids::StrategyOutcome(router::voids::NotApplicable{}).index(), 2u);
}

} // namespace

namespace {

TEST(RouterRecords, AcceptedCutOutcomePublishesAndYieldsItsMesh) {
    GeometryRouter router;
    program::execute::NumericalOutcome outcome;
    outcome.mesh = tessik::test::box({0, 0, 0}, {1, 1, 1});
    outcome.effects.push({5, program::effects::VoidConsumedHost{}});
    // Publishing consumes the outcome: its effects go to the router and its mesh comes back, so a
    // caller does not get the mesh while its effects are forgotten.
    const auto mesh = std::move(outcome).publish(router);
    ASSERT_TRUE(mesh.has_value());
    EXPECT_EQ(mesh->triangle_count(), 12u);
    EXPECT_TRUE(router.host_consumed_by_void(5));
}

TEST(RouterRecords, ProtocolErrorsReachCallersAsGeometryErrors) {
    EXPECT_EQ(program::into_error(program::ProgramError::WrongOwner).message(),
              "Geometry processing error: geometry program protocol: WrongOwner");
}

} // namespace

namespace {

// A wall #5 placed at (100, 200, 300) with its axes turned a quarter about z, and one (#6)
// without placement.
constexpr std::string_view PLACED_WALLS = R"(#1=IFCCARTESIANPOINT((100.,200.,300.));
#2=IFCDIRECTION((0.,0.,1.));
#3=IFCDIRECTION((0.,1.,0.));
#4=IFCAXIS2PLACEMENT3D(#1,#2,#3);
#7=IFCLOCALPLACEMENT($,#4);
#5=IFCWALL('0DWgwt6o1FOx7466fPk$jl',$,$,$,$,#7,$,$,$);
#6=IFCWALL('1DWgwt6o1FOx7466fPk$jl',$,$,$,$,$,$,$,$);
)";

TEST(RouterSettings, ScaledPlacementScalesOnlyTheTranslation) {
    test::IfcModel model{std::string(PLACED_WALLS)};
    core::EntityDecoder& decoder = model.decoder;
    GeometryRouter unscaled;
    const core::DecodedEntity wall = model.get(5);
    auto raw = unscaled.resolve_scaled_placement(wall, decoder);
    ASSERT_TRUE(raw.has_value()) << raw.error().message();
    GeometryRouter milli = GeometryRouter::with_scale(0.001);
    auto scaled = milli.resolve_scaled_placement(wall, decoder);
    ASSERT_TRUE(scaled.has_value()) << scaled.error().message();
    for (int i = 0; i < 16; ++i) {
        // The matrix is stored by columns, so elements 12 to 14 are the translation. Element 15 is
        // not part of it and must stay unscaled.
        const bool translation = i == 12 || i == 13 || i == 14;
        // Compared exactly: the x translation is 100 * 0.001, and the other elements must be the
        // very same numbers as in the unscaled matrix.
        EXPECT_EQ(scaled->e[i], translation ? raw->e[i] * 0.001 : raw->e[i]) << i;
    }
    EXPECT_EQ(raw->e[12], 100.0);
    // The local x axis points along (0, 1, 0) and z along (0, 0, 1), so y is their cross product
    // (-1, 0, 0). Its first component is element 4.
    EXPECT_EQ(raw->e[4], -1.0) << "the quarter turn stays unscaled";
    // A product without placement is at the identity.
    auto none = milli.resolve_scaled_placement(model.get(6), decoder);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->e, placement::Matrix::identity().e);

    // A refused length unit refuses every scaled placement.
    for (const double refused :
         {0.0, -1.0, -0.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        GeometryRouter router;
        EXPECT_FALSE(router.set_unit_scale(refused));
        // The wall's placement resolves well with an accepted scale, so the error comes from the
        // refused unit alone. Falling back to the stored 1.0 would place the wall in the wrong
        // unit without notice.
        EXPECT_EQ(router.resolve_scaled_placement(wall, decoder).error().message(),
                  "Geometry processing error: length unit refused (#7678): no scaled placement");
    }
}

TEST(RouterSettings, SkipSmallCutsReplacesBothBooleanFamiliesOnceAndKeepsTheirFailures) {
    using T = core::IfcType;
    GeometryRouter router;
    // A failure pending on the built-in boolean processor is not lost when its family goes.
    auto* builtin = router.processor_for(T(T::IfcBooleanResult));
    ASSERT_NE(builtin, nullptr);
    // Left on the built-in processor on purpose: the switch below removes that processor, and its
    // failures must be collected before it goes.
    builtin->boolean_recorder()->record_failure(BoolOp::DIFFERENCE,
                                                failure(BoolFailureKind::KernelError).reason);
    router.set_skip_small_cuts(true);
    // Read after the first switch, which does change the router. The second call must find the
    // setting in place and neither register again nor start a new generation.
    const auto generation = router.execution_owner().identity().generation;
    router.set_skip_small_cuts(true);
    EXPECT_EQ(router.execution_owner().identity().generation, generation) << "registered once";
    EXPECT_EQ(router.registry().registered().size(), 3u);
    const auto& slots = router.registry().slots();
    // The replaced processors leave null slots behind, so code that walks the slots has to expect
    // null.
    EXPECT_EQ(slots[5], nullptr);
    EXPECT_EQ(slots[16], nullptr);
    // The types are looked up through the router, so this checks what an item would really get and
    // not just what was registered.
    for (const T& type :
         {T(T::IfcBooleanResult), T(T::IfcBooleanClippingResult), T(T::IfcCsgSolid)}) {
        auto* p = router.processor_for(type);
        ASSERT_NE(p, nullptr) << type.name();
        ASSERT_NE(p->boolean_recorder(), nullptr);
        EXPECT_TRUE(p->boolean_recorder()->skip_small_cuts()) << type.name();
        // The new processors start without failures: the pending one moved to the router and not
        // to its replacement.
        EXPECT_EQ(p->bool_failure_count(), 0u);
    }
    // One failure under key 0, as it was never tied to a host. It appears once, so the second
    // switch did not collect it again.
    const router::CsgFailureMap taken = router.take_current_csg_failures();
    ASSERT_TRUE(taken.contains(0));
    ASSERT_EQ(taken.at(0).size(), 1u);
    EXPECT_EQ(taken.at(0).front().reason.kind(), BoolFailureKind::KernelError);
}

} // namespace
