// Processor slots keep their defaults, registrations win over built-in families, and an item type
// whose family is not built has no processor.
#include <gtest/gtest.h>

#include <cstddef>

#include "tessik/geometry/program/construct.hpp"
#include "tessik/geometry/router/processor.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using namespace tessik::geometry::router::processor;

// One schema is built on the first call and lives until the program ends, so a processor that
// keeps the reference it was created with cannot outlive it.
const core::IfcSchema& unused_schema() {
    static const core::IfcSchema schema;
    return schema;
}

// Overrides nothing beyond process and supported_types, so a call to any other slot reaches the
// base class default. The list it is given decides which types the registry files it under.
class TypesOnly final : public GeometryProcessor {
public:
    explicit TypesOnly(std::vector<core::IfcType> types) : types_(std::move(types)) {}
    Result<Mesh> process(const core::DecodedEntity&, core::EntityDecoder&, const core::IfcSchema&,
                         TessellationQuality) override {
        return Mesh{};
    }
    std::vector<core::IfcType> supported_types() const override { return types_; }

private:
    std::vector<core::IfcType> types_;
};

// Is processor and recorder in one object: boolean_recorder hands out this same object, and what
// is recorded through that pointer lands in failures_, where failure_list finds it. The pointer
// owns nothing and is valid only as long as the processor.
class Recording final : public GeometryProcessor, public BooleanRecorder {
public:
    Result<Mesh> process(const core::DecodedEntity&, core::EntityDecoder&, const core::IfcSchema&,
                         TessellationQuality) override {
        return Mesh{};
    }
    // The tests call this processor directly and never register it, so it needs no types.
    std::vector<core::IfcType> supported_types() const override { return {}; }
    BoolFailureList& failure_list() override { return failures_; }
    BooleanRecorder* boolean_recorder() override { return this; }

private:
    BoolFailureList failures_;
};

TEST(ProcessorRegistry, DefaultSlotsAnswerNothing) {
    TypesOnly p({});
    core::EntityDecoder decoder("");
    const core::DecodedEntity item(1, core::IfcType(core::IfcType::IfcBlock), {});
    EXPECT_FALSE(p.process_in_rtc_frame(item, decoder, unused_schema(), TessellationQuality::Medium,
                                        {1, 2, 3})
                     .has_value());
    EXPECT_FALSE(
        p.lower_owned(item, decoder, TessellationQuality::Medium, std::nullopt).has_value());
    EXPECT_TRUE(p.take_bool_failures().empty());
    EXPECT_EQ(p.bool_failure_count(), 0u);
    // A processor without a failure list must still accept a truncation, so callers can roll back
    // without asking first whether it records.
    p.truncate_bool_failures_to(0);
    // A null recorder is how a caller tells an ordinary processor from a boolean one.
    EXPECT_EQ(p.boolean_recorder(), nullptr);
}

TEST(ProcessorRegistry, RecorderAppendsUnattributedFailures) {
    Recording p;
    BooleanRecorder* recorder = p.boolean_recorder();
    ASSERT_NE(recorder, nullptr);
    // No entity id is passed here, so the entry must come out with attributed_id empty rather than
    // with some default id.
    recorder->record_failure(BoolOp::UNKNOWN, BoolFailureKind::OperandBudgetExhausted);
    const auto list = p.failure_list().take();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].op, BoolOp::UNKNOWN);
    EXPECT_FALSE(list[0].attributed_id.has_value());
}

// Work that may be abandoned marks the list, counts what it added and truncates back; a mark at
// or past the end takes nothing away.
TEST(ProcessorRegistry, RecorderTruncatesToAMark) {
    Recording p;
    BooleanRecorder& recorder = *p.boolean_recorder();
    recorder.record_failure(BoolOp::UNION, BoolFailureKind::EmptyOperand);
    // The mark is the number of entries so far, here 1, and not a handle to an entry; it stays
    // usable while the list grows.
    const std::size_t mark = recorder.failure_mark();
    EXPECT_EQ(mark, 1u);
    recorder.record_failure(BoolOp::DIFFERENCE, BoolFailureKind::EmptyOperand);
    recorder.record_failure(BoolOp::INTERSECTION, BoolFailureKind::EmptyOperand);
    // Three entries minus the mark of 1 leaves 2.
    EXPECT_EQ(recorder.failures_since(mark), 2u);
    // A mark of 9 exceeds the 3 entries. The count has to stop at 0, because 3 - 9 in unsigned
    // arithmetic would wrap to a huge number.
    EXPECT_EQ(recorder.failures_since(9), 0u);
    recorder.truncate_failures(9);
    EXPECT_EQ(recorder.failure_mark(), 3u);
    // Cutting back to 1 drops DIFFERENCE and INTERSECTION and keeps UNION, which was recorded
    // before the mark.
    recorder.truncate_failures(mark);
    const auto list = p.failure_list().take();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].op, BoolOp::UNION);
}

// Every family has its processor; the boolean one records its failures, and types outside the
// families have none.
TEST(ProcessorRegistry, EveryFamilyHasAProcessorOtherTypesNone) {
    ProcessorRegistry registry;
    // Calls the factory directly, past the registry, so a family index without a processor shows
    // up even if no type leads to it. The index is printed as int because a uint8_t would be
    // streamed as a character.
    for (std::uint8_t family = 0; family < BUILTIN_FAMILY_COUNT; ++family)
        EXPECT_NE(create(family, unused_schema()), nullptr) << int(family);
    GeometryProcessor* boolean =
        registry.get(core::IfcType(core::IfcType::IfcBooleanResult), unused_schema());
    ASSERT_NE(boolean, nullptr);
    EXPECT_NE(boolean->boolean_recorder(), nullptr);
    EXPECT_EQ(registry.get(core::IfcType(core::IfcType::IfcWall), unused_schema()), nullptr);
    const auto clipping =
        builtin_processor(core::IfcType(core::IfcType::IfcBooleanClippingResult), unused_schema());
    ASSERT_NE(clipping, nullptr);
    // A processor lists its whole family and not just the type it was asked for. The vectors are
    // compared in order, so swapping the two types in the list fails as well.
    EXPECT_EQ(clipping->supported_types(),
              (std::vector{core::IfcType(core::IfcType::IfcBooleanResult),
                           core::IfcType(core::IfcType::IfcBooleanClippingResult)}));
}

// Two registrations in turn: the first takes one of the two boolean types and leaves the built-in
// processor to serve the other, the second takes both and leaves the built-in with nothing to
// serve.
TEST(ProcessorRegistry, RegistrationCoversTypesAndEmptiesWholeFamilies) {
    const core::IfcType result(core::IfcType::IfcBooleanResult);
    const core::IfcType clipping(core::IfcType::IfcBooleanClippingResult);
    // A name outside the schema still gives a usable type, which is what lets a registration add
    // support for it. Its spelling in capitals must find the same entry.
    const core::IfcType unknown = core::IfcType::from_str("IfcMadeUpSolid");
    ProcessorRegistry registry;

    registry.register_with_origin(std::make_unique<TypesOnly>(std::vector{result, unknown}), 0);
    GeometryProcessor* first = registry.get(result, unused_schema());
    ASSERT_NE(first, nullptr);
    // Both types lead to the same pointer: a registration stores one processor for its whole list,
    // not one for each type.
    EXPECT_EQ(registry.get(unknown, unused_schema()), first);
    EXPECT_EQ(registry.get(core::IfcType::from_str("IFCMADEUPSOLID"), unused_schema()), first);
    // The clipping type keeps its family's built-in processor.
    GeometryProcessor* builtin = registry.get(clipping, unused_schema());
    ASSERT_NE(builtin, nullptr);
    EXPECT_NE(builtin, first);
    // The origin passed at registration is kept with the entry of each type, so it can be read
    // back by type.
    EXPECT_EQ(registry.registered().at(result).origin, 0);

    // Registering IfcBooleanResult again replaces its earlier entry, so the latest registration
    // wins. The pointer in builtin is not used after this, because the slot that held it is
    // emptied.
    registry.register_with_origin(std::make_unique<TypesOnly>(std::vector{result, clipping}), 1);
    GeometryProcessor* second = registry.get(clipping, unused_schema());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(registry.get(result, unused_schema()), second);
    // Slot 5 is the boolean family. The get for the clipping type above had returned its built-in
    // processor, so a null here shows that the registration removed it.
    EXPECT_EQ(registry.slots()[5], nullptr);
}

TEST(LoweredPlans, EmptyPlanGivesEmptyMeshPrimitivesEvaluate) {
    auto empty = program::construct::construct(program::construct::Empty{});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->is_empty());

    // The index and the type name are read before the plan is moved into construct, which consumes
    // it.
    program::OwnedConstructor block = program::construct::Block{{1, 2, 3}, std::nullopt};
    // Pins the position of Block among the alternatives; inserting or reordering one ahead of it
    // changes this number.
    EXPECT_EQ(block.index(), 6u);
    EXPECT_EQ(program::construct::plan_item_type(block), "IfcBlock");
    const auto box = program::construct::construct(std::move(block));
    ASSERT_TRUE(box.has_value());
    // Six faces with four corners each give 24 vertices: the faces do not share the 8 corners of
    // the box.
    EXPECT_EQ(box->vertex_count(), 24u);
    EXPECT_EQ(std::variant_size_v<program::OwnedConstructor>, 19u);
}

} // namespace

namespace {

// Built families answer with their processor; the registry keeps the one it created.
TEST(ProcessorRegistry, BuiltFamiliesCreateTheirProcessors) {
    using tessik::core::IfcType;
    // The number beside each type is how many types its processor supports, so types of one family
    // carry the same number, as the three edge types do with 3. The boolean and CSG types are left
    // out because the loop expects no recorder.
    const std::pair<IfcType::Variant, std::size_t> built[] = {
        {IfcType::IfcExtrudedAreaSolid, 1},
        {IfcType::IfcTriangulatedFaceSet, 2},
        {IfcType::IfcTriangulatedIrregularNetwork, 2},
        {IfcType::IfcPolygonalFaceSet, 1},
        {IfcType::IfcFacetedBrep, 2},
        {IfcType::IfcFacetedBrepWithVoids, 2},
        {IfcType::IfcExtrudedAreaSolidTapered, 1},
        {IfcType::IfcSweptDiskSolid, 1},
        {IfcType::IfcRevolvedAreaSolid, 1},
        {IfcType::IfcSurfaceCurveSweptAreaSolid, 2},
        {IfcType::IfcFixedReferenceSweptAreaSolid, 2},
        {IfcType::IfcAdvancedBrep, 2},
        {IfcType::IfcAdvancedBrepWithVoids, 2},
        {IfcType::IfcBSplineSurfaceWithKnots, 2},
        {IfcType::IfcRationalBSplineSurfaceWithKnots, 2},
        {IfcType::IfcShellBasedSurfaceModel, 1},
        {IfcType::IfcFaceBasedSurfaceModel, 1},
        {IfcType::IfcSurfaceOfLinearExtrusion, 1},
        {IfcType::IfcSectionedSolidHorizontal, 1},
        {IfcType::IfcAlignment, 1},
        {IfcType::IfcEdge, 3},
        {IfcType::IfcEdgeCurve, 3},
        {IfcType::IfcOrientedEdge, 3},
        {IfcType::IfcFaceSurface, 2},
        {IfcType::IfcAdvancedFace, 2},
        {IfcType::IfcBlock, 1},
        {IfcType::IfcSphere, 1},
    };
    ProcessorRegistry registry;
    for (const auto& [variant, types] : built) {
        const IfcType type(variant);
        GeometryProcessor* p = registry.get(type, unused_schema());
        ASSERT_NE(p, nullptr) << type.name();
        // A second request must return the same object and not build another, since callers hold
        // plain pointers to it.
        EXPECT_EQ(registry.get(type, unused_schema()), p);
        EXPECT_EQ(p->supported_types().size(), types);
        EXPECT_EQ(p->boolean_recorder(), nullptr);
        // Unlike the registry, builtin_processor builds a new object and gives it to the caller.
        // Both are alive at the comparison, so different addresses prove different objects.
        auto fresh = builtin_processor(type, unused_schema());
        ASSERT_NE(fresh, nullptr);
        EXPECT_NE(fresh.get(), p);
    }
    // The CSG solid is a boolean item: it records its own failures.
    GeometryProcessor* csg = registry.get(IfcType(IfcType::IfcCsgSolid), unused_schema());
    ASSERT_NE(csg, nullptr);
    EXPECT_NE(csg->boolean_recorder(), nullptr);
    core::EntityDecoder decoder("");
    const core::DecodedEntity solid(1, IfcType(IfcType::IfcCsgSolid), {});
    // No offset is passed, so this refusal has nothing to do with rebasing: the CSG solid gives no
    // plan here at all.
    EXPECT_FALSE(
        csg->lower_owned(solid, decoder, TessellationQuality::Medium, std::nullopt).has_value());
}

} // namespace

namespace {

// How each built-in family answers an item far from the origin: the processors that rebase an
// offset must never decline it (the item would lose its resolution in f32), and the others
// decline it without reading the item, so that it is lowered unshifted and moved in f64 later.
TEST(ProcessorSlots, EachFamilyRebasesOrDeclinesAnOffsetAsItsPlanCan) {
    using tessik::core::IfcType;
    struct Case {
        IfcType::Variant type;
        // Whether lower_owned answers when it is given an offset.
        bool rebases;
        // Whether `process_in_rtc_frame` has a path of its own.
        bool framed;
    };
    // The two flags agree in each row, yet they test separate methods: a family that gains a
    // rebase in lower_owned but not in process_in_rtc_frame needs them to differ. Nothing here
    // loops over the family count, so a new family has to be added by hand.
    const Case cases[] = {
        {IfcType::IfcExtrudedAreaSolid, false, false},
        {IfcType::IfcExtrudedAreaSolidTapered, false, false},
        {IfcType::IfcTriangulatedFaceSet, true, true},
        {IfcType::IfcPolygonalFaceSet, true, true},
        {IfcType::IfcFacetedBrep, true, true},
        {IfcType::IfcBooleanClippingResult, false, false},
        {IfcType::IfcSweptDiskSolid, false, false},
        {IfcType::IfcRevolvedAreaSolid, false, false},
        {IfcType::IfcSurfaceCurveSweptAreaSolid, false, false},
        {IfcType::IfcSectionedSolidHorizontal, false, false},
        {IfcType::IfcAdvancedBrep, true, true},
        {IfcType::IfcBSplineSurfaceWithKnots, true, true},
        {IfcType::IfcShellBasedSurfaceModel, true, true},
        {IfcType::IfcFaceBasedSurfaceModel, true, true},
        {IfcType::IfcBlock, false, false},
        {IfcType::IfcSphere, false, false},
        {IfcType::IfcCsgSolid, false, false},
        {IfcType::IfcAlignment, false, false},
        {IfcType::IfcEdgeCurve, false, false},
        {IfcType::IfcFaceSurface, true, true},
        {IfcType::IfcSurfaceOfLinearExtrusion, true, true},
    };
    core::EntityDecoder decoder("");
    // At 2000 neighbouring f32 values lie about 0.00012 apart, against about 0.00000012 at 1,
    // which is the resolution a rebase preserves.
    const Offset offset{2000.0, 0.0, 0.0};
    for (const Case& c : cases) {
        const IfcType type(c.type);
        SCOPED_TRACE(std::string(type.name()));
        auto p = builtin_processor(type, unused_schema());
        ASSERT_NE(p, nullptr);
        // An item without attributes: a processor that reads it fails, one that declines does not
        // look at it.
        const core::DecodedEntity item(1, type, {});
        const auto lowered = p->lower_owned(item, decoder, TessellationQuality::Medium, offset);
        // has_value separates an answer from a refusal, not success from failure. A rebasing
        // processor reads the item, finds no attributes and answers with an error, and that still
        // counts as true.
        EXPECT_EQ(lowered.has_value(), c.rebases);
        const auto framed = p->process_in_rtc_frame(item, decoder, unused_schema(),
                                                    TessellationQuality::Medium, offset);
        EXPECT_EQ(framed.has_value(), c.framed);
        // Only the boolean families are marked as boolean items.
        const bool boolean =
            c.type == IfcType::IfcBooleanClippingResult || c.type == IfcType::IfcCsgSolid;
        EXPECT_EQ(p->boolean_recorder() != nullptr, boolean);
    }
}

} // namespace
