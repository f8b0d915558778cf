// The geometry program protocol, the item control's fallback chain, and the router's CSG failure
// scopes, driven with small processors registered for the test.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "mesh_fixtures.hpp"
#include "processors/capture.hpp"
#include "program/geometry_program.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/router.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using router::processor::BooleanRecorder;
using router::processor::GeometryProcessor;
using T = core::IfcType;

// Supplies the list that the recorder base asks for. What record_failure puts into it stays apart
// from TestProcessor::pending, so a test can place failures in the two stores a processor may hold
// and check that the router drains both.
struct ListRecorder : BooleanRecorder {
    BoolFailureList list;
    BoolFailureList& failure_list() override { return list; }
};

// A processor for chosen item types: meshes a unit box, optionally lowers into an empty plan,
// optionally records booleans, and notes a refused face when asked.
class TestProcessor : public GeometryProcessor {
    using TessellationQuality = tessellation::TessellationQuality;

public:
    // Decline answers with an empty optional, so the item control falls through to process.
    // EmptyPlan answers with a successful plan that builds nothing, so process is not reached for
    // that item.
    enum class Lowering { Decline, EmptyPlan };
    TestProcessor(std::vector<T> types, Lowering lowering = Lowering::Decline,
                  bool records_booleans = false)
        : types_(std::move(types)), lowering_(lowering), records_(records_booleans) {}

    // Ignores the item and returns the box in raw file units, so any scaling seen in a finished
    // mesh was done by the router's side and not here.
    Result<Mesh> process(const core::DecodedEntity&, core::EntityDecoder&, const core::IfcSchema&,
                         TessellationQuality) override {
        ++process_calls;
        // The refusal is noted beside the mesh, not in place of it. The call still succeeds, and
        // the note has to travel to the router by another way than the result.
        if (refuse_face) processors::bounds::note_face_refused(T(T::IfcAdvancedFace));
        return tessik::test::box({0, 0, 0}, {1000, 2000, 3000});
    }
    // The outer optional and the inner Result say different things: an empty optional means that
    // this processor does not lower the item, while an error inside the Result would be a failed
    // lowering. This processor gives the first or a success.
    std::optional<Result<program::OwnedConstructor>>
    lower_owned(const core::DecodedEntity&, core::EntityDecoder&, TessellationQuality,
                const std::optional<router::processor::Offset>&) override {
        ++lower_calls;
        if (lowering_ == Lowering::Decline) return std::nullopt;
        return Result<program::OwnedConstructor>(program::construct::Empty{});
    }
    std::vector<T> supported_types() const override { return types_; }
    // Hands over what is pending and leaves the recorder's own list alone. A failure given to the
    // recorder must therefore reach the router through boolean_recorder.
    std::vector<BoolFailure> take_bool_failures() override { return pending.take(); }
    // Stays zero even while pending holds entries, so a test that finds those entries in the
    // router's map shows that collecting them does not hinge on this count.
    std::size_t bool_failure_count() const override { return 0; }
    // A null pointer is how a processor says that it does not record booleans. The item control
    // asks again at a later step, so the answer may change while an item is in progress if another
    // processor takes over the type.
    BooleanRecorder* boolean_recorder() override { return records_ ? &recorder : nullptr; }

    // The two counters tell apart a path that was tried from one that gave the mesh: after a
    // declined lowering followed by direct meshing both stand at 1.
    int process_calls = 0;
    int lower_calls = 0;
    bool refuse_face = false;
    ListRecorder recorder;
    BoolFailureList pending;

private:
    std::vector<T> types_;
    Lowering lowering_;
    bool records_;
};

// The attribute list is empty, so code that looks for an operand or another attribute finds none.
// The missing FirstOperand error expected further down depends on this.
core::DecodedEntity entity(std::uint32_t id, T::Variant type) {
    return core::DecodedEntity(id, T(type), {});
}

// The middle member is left empty, so an id found on the failure later was put there by the router
// when it was recorded.
BoolFailure failure(BoolFailureKind kind) {
    return {kind, std::nullopt, BoolOp::DIFFERENCE};
}

// The reference is taken before the move, because p is null afterwards. The router owns the
// processor from then on, so the reference must not be used after the router is gone or after
// another processor has taken over the same type.
TestProcessor& install(GeometryRouter& router, std::unique_ptr<TestProcessor> p) {
    TestProcessor& ref = *p;
    router.register_with_origin(std::move(p), 1);
    return ref;
}

// Begins at the Auto source, whose first step asks the processor to lower the item. With a
// declining TestProcessor the direct step follows, so such a program takes two rounds.
program::GeometryProgram item_program(std::uint32_t id, T::Variant type) {
    return program::GeometryProgram::item(
        entity(id, type), program::ItemControl(program::item::SourceKind::Auto, {0, 0, 0}, false));
}

// Pins both the numeric value and the text of the errors, since the value can be stored as a byte
// and the text reaches callers inside a geometry error.
TEST(ProgramErrors, EveryVariantHasItsProtocolText) {
    using program::ProgramError;
    const std::pair<ProgramError, const char*> cases[] = {
        {ProgramError::UnsupportedRetained, "UnsupportedRetained"},
        {ProgramError::WrongPayload, "WrongPayload"},
        {ProgramError::WrongOwner, "WrongOwner"},
        {ProgramError::Outstanding, "Outstanding"},
        {ProgramError::StaleRequest, "StaleRequest"},
        {ProgramError::AlreadyExecuted, "AlreadyExecuted"},
        {ProgramError::NotExecuted, "NotExecuted"},
    };
    // The array is in numeric order and the counter runs along with it, from 0 for
    // UnsupportedRetained to 6 for NotExecuted. An enumerator put in the middle shifts the later
    // ones and fails here.
    std::uint8_t code = 0;
    for (const auto& [error, name] : cases) {
        EXPECT_EQ(static_cast<std::uint8_t>(error), code++);
        EXPECT_EQ(program::into_error(error).message(),
                  std::string("Geometry processing error: geometry program protocol: ") + name);
    }
}

TEST(ProgramProtocol, RequestExecuteAcceptFinishInOrder) {
    GeometryRouter router;
    core::EntityDecoder decoder("");
    TestProcessor& p = install(
        router, std::make_unique<TestProcessor>(std::vector<T>{T(T::IfcExtrudedAreaSolid)}));
    auto program = item_program(7, T::IfcExtrudedAreaSolid);
    EXPECT_EQ(program.root_kind(), program::RootKind::Item);

    // Auto lowering declines, then the direct path meshes.
    std::vector<std::uint8_t> kinds;
    // A request has three outcomes: a protocol error, a success holding an empty optional, which
    // means that the program is complete, or a step to carry out. The outer check must come before
    // the inner one is read.
    for (;;) {
        auto req = program.request();
        ASSERT_TRUE(req.has_value());
        if (!*req) break;
        EXPECT_EQ((*req)->program_id, program.id());
        // Sequence numbers start at 1. The kind is pushed only after this check, so the list holds
        // 0 entries at request 1 and 1 entry at request 2.
        EXPECT_EQ((*req)->sequence, kinds.size() + 1);
        kinds.push_back((*req)->step_kind);
        auto executed = program.execute(**req, router, decoder);
        ASSERT_TRUE(executed.has_value());
        // The reply is moved in, and the router is passed again so that the program can check that
        // the reply still belongs to the router's present state. Only after this call may the next
        // request be made.
        ASSERT_TRUE(program.accept(std::move(*executed), router).has_value());
    }
    EXPECT_EQ(kinds, (std::vector<std::uint8_t>{0, 1}));
    EXPECT_EQ(p.lower_calls, 1);
    EXPECT_EQ(p.process_calls, 1);
    // Finishing takes the program as an rvalue: it hands its mesh out and is not to be stepped
    // again.
    auto mesh = std::move(program).finish();
    ASSERT_TRUE(mesh.has_value());
    EXPECT_EQ(mesh->triangle_count(), 12u);
}

// Works through the misuses on one outstanding request. The order matters: a rejected call must
// leave the request as it was, since the next check builds on the same one.
TEST(ProgramProtocol, EachMisuseGivesItsError) {
    using program::ProgramError;
    GeometryRouter router;
    core::EntityDecoder decoder("");
    install(router, std::make_unique<TestProcessor>(std::vector<T>{T(T::IfcExtrudedAreaSolid)}));
    auto program = item_program(7, T::IfcExtrudedAreaSolid);

    auto first = program.request();
    ASSERT_TRUE(first && *first);
    // A copy is kept so that altered variants can be sent while the true request stays at hand.
    const program::ProgramRequest req = **first;
    // One request at a time: the first has not been answered, so a second is refused even though
    // nothing has been executed yet.
    EXPECT_EQ(program.request().error(), ProgramError::Outstanding);

    // A reply built for the outstanding request but never executed.
    program::ExecutedReply unexecuted{program::ReplyValue{std::in_place_index<0>}, req};
    auto rejected = program.accept(std::move(unexecuted), router);
    ASSERT_FALSE(rejected.has_value());
    EXPECT_EQ(rejected.error().error, ProgramError::NotExecuted);
    program::ProgramRequest other_kind = req;
    // This reply has not been executed either, yet the error is StaleRequest and not NotExecuted.
    // The match with the outstanding request is thus checked before the execution state.
    other_kind.step_kind = 9;
    rejected = program.accept({program::ReplyValue{std::in_place_index<0>}, other_kind}, router);
    EXPECT_EQ(rejected.error().error, ProgramError::StaleRequest);

    program::ProgramRequest off_by_one = req;
    // The outstanding request has sequence 1 and this one 2. Refusing it must not mark the true
    // request as executed, or the next execute would fail.
    ++off_by_one.sequence;
    EXPECT_EQ(program.execute(off_by_one, router, decoder).error(), ProgramError::StaleRequest);

    auto executed = program.execute(req, router, decoder);
    ASSERT_TRUE(executed.has_value());
    // A step runs once per request, even when its reply has not been accepted. Running it again
    // could repeat the side effects of the work.
    EXPECT_EQ(program.execute(req, router, decoder).error(), ProgramError::AlreadyExecuted);

    // A reply of another frame kind than the root's.
    rejected = program.accept(
        {program::ReplyValue{std::in_place_index<3>, program::product::MergeDone{true}}, req},
        router);
    EXPECT_EQ(rejected.error().error, ProgramError::WrongPayload);

    // A setting change between execute and accept: the reply comes back with the rejection.
    router.set_tessellation_quality(tessellation::TessellationQuality::High);
    // High differs from the default Medium, so the router's generation has moved on since the
    // reply was made. Setting the same quality again would not have caused the rejection.
    rejected = program.accept(std::move(*executed), router);
    ASSERT_FALSE(rejected.has_value());
    EXPECT_EQ(rejected.error().error, ProgramError::WrongOwner);
    // The reply was moved into accept, so the rejection has to carry it back together with its
    // request, or the caller would lose the work.
    EXPECT_EQ(rejected.error().reply.request, req);
    EXPECT_TRUE(std::holds_alternative<program::ItemReply>(rejected.error().reply.reply));

    // Stopped between execute and accept, the program cannot finish.
    EXPECT_EQ(std::move(program).finish().error().message(),
              "Geometry processing error: geometry program finished before completion");
}

TEST(ProgramProtocol, RunReportsProtocolErrorsAndFinishChecksTheForm) {
    GeometryRouter router;
    core::EntityDecoder decoder("");
    install(router, std::make_unique<TestProcessor>(std::vector<T>{T(T::IfcExtrudedAreaSolid)}));
    auto program = item_program(7, T::IfcExtrudedAreaSolid);
    // Runs the request, execute and accept rounds to the end. Its own result reports protocol
    // errors, while a failure to mesh the item is kept for finish to return.
    ASSERT_TRUE(program.run(router, decoder).has_value());
    EXPECT_EQ(std::move(program).finish_parts().error().message(),
              "Geometry processing error: this program does not complete as frame parts");

    // A program bound to the router's old generation is refused on its next step.
    auto bound = item_program(8, T::IfcExtrudedAreaSolid);
    // One round by hand ties the program to the router's current generation. The lowering was
    // declined, so the direct step is still to come and the program is not complete.
    auto req = bound.request();
    auto executed = bound.execute(**req, router, decoder);
    ASSERT_TRUE(bound.accept(std::move(*executed), router).has_value());
    // A new unit scale starts a new generation. Going on would mix steps done under two scales, so
    // the remaining step is refused although the last reply was accepted.
    router.set_unit_scale(0.5);
    EXPECT_EQ(bound.run(router, decoder).error().message(),
              "Geometry processing error: geometry program protocol: WrongOwner");
}

// Ids start at 1, so id minus one gives the place in the sequence: the quotient by
// PROGRAM_ID_BLOCK is the block and the remainder the place within it. With a block of size N,
// blocks begin at 1, N + 1 and 2N + 1.
TEST(ProgramIds, UniqueNonZeroAndTakenInBlocksPerThread) {
    const std::uint64_t a = program::next_program_id();
    const std::uint64_t b = program::next_program_id();
    EXPECT_NE(a, 0u);
    EXPECT_EQ(b, a + 1);
    std::uint64_t other = 0;
    // Joining at once orders the thread's write before the reads below, so the plain variable
    // needs no atomic.
    std::thread([&] { other = program::next_program_id(); }).join();
    // Another thread starts a block of its own.
    EXPECT_EQ((other - 1) % program::PROGRAM_ID_BLOCK, 0u);
    // The new thread did not continue the block that this thread is still using, which is what
    // lets threads hand out ids without meeting on each one.
    EXPECT_NE((other - 1) / program::PROGRAM_ID_BLOCK, (a - 1) / program::PROGRAM_ID_BLOCK);
}

// Both cases run to the end without a protocol error. The unsupported type is a result of the item
// and comes out of finish.
TEST(ItemControl, UnknownTypesAndARefusedUnitAreUnsupported) {
    core::EntityDecoder decoder("");
    {
        GeometryRouter router;
        // No processor is installed here, and the ones a router starts with do not cover IfcWall,
        // so the fallback chain ends without a mesh.
        auto program = item_program(3, T::IfcWall);
        ASSERT_TRUE(program.run(router, decoder).has_value());
        EXPECT_EQ(std::move(program).finish().error().message(),
                  "Geometry processing error: Unsupported representation type: IfcWall");
    }
    {
        GeometryRouter router;
        install(router,
                std::make_unique<TestProcessor>(std::vector<T>{T(T::IfcExtrudedAreaSolid)}));
        // The installed processor could mesh this type, but without an accepted length unit the
        // size of the result would be unknown, so the item is refused as if its type had no
        // processor.
        router.refuse_length_unit();
        auto program = item_program(3, T::IfcExtrudedAreaSolid);
        ASSERT_TRUE(program.run(router, decoder).has_value());
        EXPECT_EQ(std::move(program).finish().error().message(),
                  "Geometry processing error: Unsupported representation type: "
                  "IfcExtrudedAreaSolid");
    }
}

TEST(ItemControl, UnitScaleMultipliesPositionsOnlyWhenNotOne) {
    core::EntityDecoder decoder("");
    // With 0.001 the box edge of 3000 becomes about 3; with 1.0 the positions must come back
    // untouched, bit for bit.
    for (double scale : {0.001, 1.0}) {
        GeometryRouter router = GeometryRouter::with_scale(scale);
        install(router,
                std::make_unique<TestProcessor>(std::vector<T>{T(T::IfcExtrudedAreaSolid)}));
        auto program = item_program(3, T::IfcExtrudedAreaSolid);
        ASSERT_TRUE(program.run(router, decoder).has_value());
        // Finish is dereferenced without a check, which is valid only because the run before it
        // completed and the processor does not fail.
        const Mesh mesh = *std::move(program).finish();
        const Mesh raw = tessik::test::box({0, 0, 0}, {1000, 2000, 3000});
        ASSERT_EQ(mesh.positions.size(), raw.positions.size());
        for (std::size_t i = 0; i < raw.positions.size(); ++i)
            EXPECT_EQ(mesh.positions[i], raw.positions[i] * static_cast<float>(scale));
        // Scaling moves the positions, and the result carries no object bounds that could be left
        // in the old unit.
        EXPECT_FALSE(mesh.object_bounds.has_value());
    }
}

// An empty plan is a valid answer and not a reason to fall back: the steps are 0 for lowering and
// 2 for evaluating the plan, and direct step 1 does not occur.
TEST(ItemControl, EmptyPlanGivesAnEmptyMeshAndRefusedFacesAreCounted) {
    core::EntityDecoder decoder("");
    GeometryRouter router;
    install(router, std::make_unique<TestProcessor>(std::vector<T>{T(T::IfcExtrudedAreaSolid)},
                                                    TestProcessor::Lowering::EmptyPlan));
    auto program = item_program(3, T::IfcExtrudedAreaSolid);
    auto req = program.request();
    EXPECT_EQ((*req)->step_kind, 0);
    // Execute's reply is a temporary here, so it can be passed straight to accept. The request
    // inside req stays readable until req is assigned anew.
    ASSERT_TRUE(program.accept(*program.execute(**req, router, decoder), router).has_value());
    req = program.request();
    EXPECT_EQ((*req)->step_kind, 2); // the owned plan is evaluated
    ASSERT_TRUE(program.accept(*program.execute(**req, router, decoder), router).has_value());
    auto mesh = std::move(program).finish();
    ASSERT_TRUE(mesh.has_value());
    // The finish succeeds with no positions, which callers must tell apart from an error.
    EXPECT_TRUE(mesh->positions.empty());

    // Registered for another type, so the empty-plan processor stays in place for its own.
    TestProcessor& refusing =
        install(router, std::make_unique<TestProcessor>(std::vector<T>{T(T::IfcFacetedBrep)}));
    refusing.refuse_face = true;
    auto brep = item_program(4, T::IfcFacetedBrep);
    ASSERT_TRUE(brep.run(router, decoder).has_value());
    // The count goes under the refused face's type and not under IfcFacetedBrep, although the item
    // itself gave a mesh. Taking the items also hands them over, so the caller reads them once.
    EXPECT_EQ(router.take_unsupported_items(),
              (std::unordered_map<std::string, std::uint64_t>{{"IfcAdvancedFace", 1}}));
    // The item's records were its own: the thread keeps none of them.
    EXPECT_TRUE(processors::capture::face_refused().empty());
}

// Drives the item control by hand, without a program around it, so that its step and stage can be
// looked at between rounds and the processor can be swapped in the middle.
TEST(ItemControl, BooleanStateEndsWhenTheProcessorNoLongerRecords) {
    core::EntityDecoder decoder("");
    GeometryRouter router;
    install(router, std::make_unique<TestProcessor>(std::vector<T>{T(T::IfcBooleanResult)},
                                                    TestProcessor::Lowering::Decline, true));
    auto control = program::ItemControl(program::item::SourceKind::Auto, {0, 0, 0}, false);
    const auto item = entity(6, T::IfcBooleanResult);
    auto lowered = control.execute(item, router, decoder);
    // Accepting is what moves the control to its next step; execute alone only prepares the reply.
    control.accept(std::move(*lowered), router);
    // A declined lowering of a processor that records booleans: the boolean machine is next.
    ASSERT_TRUE(std::holds_alternative<program::item::Boolean>(control.step()));
    // Its first frame enters the node: a sourcing step.
    EXPECT_EQ(*control.stage(), 1);
    // A later registration takes over the type. The new processor returns a null recorder, so the
    // boolean step has nowhere to put its failures and must end in an error instead of using the
    // old recorder.
    install(router, std::make_unique<TestProcessor>(std::vector<T>{T(T::IfcBooleanResult)}));
    auto stepped = control.execute(item, router, decoder);
    control.accept(std::move(*stepped), router);
    // The optional says whether the control is done, and the Result inside it whether it ended in
    // a mesh or an error. Here it is done and holds an error.
    auto result = control.take_result();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->error().message(),
              "Geometry processing error: the selected processor no longer records this boolean");

    // With the recorder still in place the machine walks the item itself, which has no operands.
    GeometryRouter second;
    install(second, std::make_unique<TestProcessor>(std::vector<T>{T(T::IfcBooleanResult)},
                                                    TestProcessor::Lowering::Decline, true));
    auto program = item_program(6, T::IfcBooleanResult);
    ASSERT_TRUE(program.run(second, decoder).has_value());
    EXPECT_EQ(std::move(program).finish().error().message(),
              "Geometry processing error: BooleanResult missing FirstOperand");
}

// A cache program wraps an item program: on a miss it runs the item as an inner frame and comes
// back to publish what that frame made.
TEST(CacheControl, MissMeshesTheItemThenPublishesWithItsTemplateReference) {
    core::EntityDecoder decoder("");
    GeometryRouter router;
    install(router, std::make_unique<TestProcessor>(std::vector<T>{T(T::IfcExtrudedAreaSolid)}));
    auto program = program::GeometryProgram::cache(entity(3, T::IfcExtrudedAreaSolid),
                                                   program::CacheControl({0, 0, 0}, false));
    EXPECT_EQ(program.root_kind(), program::RootKind::Cache);
    std::vector<std::uint8_t> kinds;
    for (;;) {
        auto req = program.request();
        ASSERT_TRUE(req.has_value());
        if (!*req) break;
        // The kind is numbered within its frame, so it does not tell alone which step runs: the
        // first 0 belongs to the cache frame and the second to the item frame.
        kinds.push_back((*req)->step_kind);
        auto executed = program.execute(**req, router, decoder);
        ASSERT_TRUE(executed.has_value());
        ASSERT_TRUE(program.accept(std::move(*executed), router).has_value());
    }
    // Lookup, the item's auto and direct steps, publication.
    EXPECT_EQ(kinds, (std::vector<std::uint8_t>{0, 0, 1, 2}));
    EXPECT_EQ(std::move(program).finish()->triangle_count(), 12u);

    const Mesh a = tessik::test::box({0, 0, 0}, {1, 1, 1});
    // Two separate meshes with equal content must give the same reference, so it has to be built
    // from the content and not from addresses.
    Mesh b = a;
    EXPECT_EQ(program::cache::template_reference(a), program::cache::template_reference(b));
    // Flips the lowest bit of one index and leaves the positions alone, so a reference built from
    // positions only would miss the change.
    b.indices[0] ^= 1;
    EXPECT_NE(program::cache::template_reference(a), program::cache::template_reference(b));
    // The shift by 63 leaves the top bit of the second word, which a reference made here carries
    // set.
    EXPECT_EQ((*program::cache::template_reference(a))[1] >> 63, 1u);
    // A mesh without content gets no reference, so empty results cannot be taken for instances of
    // one shared template.
    EXPECT_FALSE(program::cache::template_reference(Mesh{}).has_value());
    Mesh instanced = a;
    // Even a default binding is enough: a mesh that is already an instance does not become a
    // template itself.
    instanced.instance = InstanceBinding{};
    EXPECT_FALSE(program::cache::template_reference(instanced).has_value());
}

// Counts over the whole map and drops the ids, so a test can compare reasons without caring under
// which key they were stored.
std::map<std::string, int> counts_by_reason(const router::CsgFailureMap& map) {
    std::map<std::string, int> out;
    for (const auto& [id, list] : map)
        for (const BoolFailure& f : list) ++out[std::string(f.reason.name())];
    return out;
}

TEST(CsgScopes, FailuresInAScopeAreAttributedCountedAndTakenOnFinish) {
    GeometryRouter router;
    TestProcessor& p =
        install(router, std::make_unique<TestProcessor>(std::vector<T>{T(T::IfcBooleanResult)},
                                                        TestProcessor::Lowering::Decline, true));
    router::CsgFailureMap taken;
    // The scope returns what the callable returns, hence the otherwise unused zero. Its depth is 1
    // inside and falls back when the callable ends.
    router.with_product_csg_scope([&] {
        EXPECT_EQ(router.csg_scope_depth(), 1u);
        // Settling comes first because it discards what was left in the processors from before.
        // Called after the records below, it would throw away this product's own failures.
        router.settle_opaque_csg_failures();
        // The three records take three ways in: the processor's recorder, its pending list, and
        // the router directly under id 303.
        p.recorder.record_failure(BoolOp::DIFFERENCE, BoolFailureKind::KernelOutputInvalid);
        p.pending.borrow()->push_back(failure(BoolFailureKind::EmptyOperand));
        router.record_csg_failures(303, {failure(BoolFailureKind::OperandTooLarge),
                                         failure(BoolFailureKind::OperandTooLarge)});
        // Must run inside the scope. It drains the processors, hands over the map and marks the
        // product finished, which is why the router is not opaque after the scope ends.
        taken = *router.finish_product_csg_failures();
        EXPECT_TRUE(router.csg_product_finished());
        return 0;
    });
    EXPECT_EQ(router.csg_scope_depth(), 0u);
    EXPECT_FALSE(router.csg_opaque());
    // The id is kept twice, as the key of the map and on the failures themselves. Both entries
    // were recorded without one.
    ASSERT_EQ(taken.at(303).size(), 2u);
    for (const BoolFailure& f : taken.at(303)) EXPECT_EQ(f.attributed_id, 303u);
    // Key 0 holds what the processors held, not yet attributed.
    ASSERT_EQ(taken.at(0).size(), 2u);
    EXPECT_FALSE(taken.at(0)[0].attributed_id.has_value());
    // Four failures in total: one from the recorder, one from the pending list, and two equal ones
    // under 303, which are counted separately and not merged.
    EXPECT_EQ(counts_by_reason(taken),
              (std::map<std::string, int>{
                  {"EmptyOperand", 1}, {"KernelOutputInvalid", 1}, {"OperandTooLarge", 2}}));
}

TEST(CsgScopes, UnfinishedAndStoppedWorkIsDiscardedNeverReportedElsewhere) {
    GeometryRouter router;
    TestProcessor& p =
        install(router, std::make_unique<TestProcessor>(std::vector<T>{T(T::IfcBooleanResult)},
                                                        TestProcessor::Lowering::Decline, true));
    // A product that never finishes: its failures are dropped and the router turns opaque.
    router.with_product_csg_scope([&] {
        // Finish is not called in this scope, so the failure under id 1 has no product to be
        // reported with.
        router.record_csg_failures(1, {failure(BoolFailureKind::NoBoundsOverlap)});
        return 0;
    });
    EXPECT_TRUE(router.csg_opaque());
    // Left in a processor list after the scope: discarded when the next product settles.
    p.pending.borrow()->push_back(failure(BoolFailureKind::EmptyOperand));
    router.with_product_csg_scope([&] {
        // Clears the opaque state and empties the processor's list in one go. From here on, what
        // the processors hold can belong to this product.
        router.settle_opaque_csg_failures();
        EXPECT_FALSE(router.csg_opaque());
        EXPECT_TRUE(p.pending.borrow()->empty());
        // A stop just after the failures were taken: the product gets the stop, not them.
        auto terminal = resource::terminal_scope();
        router.record_csg_failures(2, {failure(BoolFailureKind::EmptyOperand)});
        // The stop is raised after the failure was recorded and before finish. Finish then returns
        // an error and leaves the product unfinished, so the router becomes opaque again just as
        // if finish had not been called.
        resource::stop(core::ProgramStop::cancelled());
        auto finished = router.finish_product_csg_failures();
        EXPECT_FALSE(finished.has_value());
        EXPECT_FALSE(router.csg_product_finished());
        EXPECT_TRUE(router.csg_opaque());
        return 0;
    });
    // The failure under id 2 went with its scope. If it were still here, the next product would
    // report it as its own.
    EXPECT_TRUE(router.take_current_csg_failures().empty());

    // A nested product starts empty; the outer record comes back at its end, and what was
    // drained while opaque is in neither.
    GeometryRouter nested;
    TestProcessor& q =
        install(nested, std::make_unique<TestProcessor>(std::vector<T>{T(T::IfcBooleanResult)},
                                                        TestProcessor::Lowering::Decline, true));
    nested.with_product_csg_scope([&] {
        nested.record_csg_failures(10, {failure(BoolFailureKind::EmptyOperand)});
        // The outer product is not finished when this scope opens, so the inner one starts opaque.
        // It does not settle, and what it drains cannot be attributed.
        nested.with_product_csg_scope([&] {
            EXPECT_TRUE(nested.csg_opaque());
            q.pending.borrow()->push_back(failure(BoolFailureKind::KernelOutputInvalid));
            // The take empties the processor's list but returns nothing, because what is drained
            // while opaque is dropped.
            EXPECT_TRUE(nested.take_current_csg_failures().empty());
            return 0;
        });
        auto outer = *nested.finish_product_csg_failures();
        // One entry from id 10 is left. KernelOutputInvalid is missing although no settle was
        // called, since the inner take had already removed it from the processor.
        EXPECT_EQ(counts_by_reason(outer), (std::map<std::string, int>{{"EmptyOperand", 1}}));
        return 0;
    });
}

// The depth goes 1, 2, 1, 0 in each round. Three rounds on one router would let a step missed on
// the way out add up and show at the end.
TEST(CsgScopes, NestedDepthIsRestoredExactly) {
    GeometryRouter router;
    for (int i = 0; i < 3; ++i)
        router.with_product_csg_scope([&] {
            router.with_product_csg_scope([&] {
                EXPECT_EQ(router.csg_scope_depth(), 2u);
                return 0;
            });
            EXPECT_EQ(router.csg_scope_depth(), 1u);
            return 0;
        });
    EXPECT_EQ(router.csg_scope_depth(), 0u);
}

TEST(RouterRecords, UnsupportedItemsAndBudgetRefusals) {
    GeometryRouter router;
    // An opening is counted once per id: the two records for 40 add 1. The first for 41 falls
    // under the switch and adds nothing, the second adds 1, which gives the 2 expected below.
    router.record_unmeshable_opening(40, T(T::IfcOpeningElement));
    router.record_unmeshable_opening(40, T(T::IfcOpeningElement));
    // Switches are stacked, and 0 turns recording off until the matching pop. A record made
    // meanwhile is dropped and its id not remembered, or opening 41 could not be counted later.
    router.push_unsupported_switch(0);
    router.record_unsupported_item(T(T::IfcSphere));
    router.record_unmeshable_opening(41, T(T::IfcOpeningElement));
    router.pop_unsupported_switch();
    router.record_unmeshable_opening(41, T(T::IfcOpeningElement));
    auto items = router.take_unsupported_items();
    EXPECT_EQ(items, (std::unordered_map<std::string, std::uint64_t>{{"IfcOpeningElement", 2}}));
    // Sorted by falling count and then by name: 5 comes first, and the two entries with 2 follow
    // in the order IfcA, IfcB, whatever order the input map has.
    EXPECT_EQ(router::format_unsupported_breakdown({{"IfcA", 2}, {"IfcC", 5}, {"IfcB", 2}}),
              "IfcC=5, IfcA=2, IfcB=2");
    EXPECT_EQ(router::format_unsupported_breakdown({}), "");

    EXPECT_EQ(router.take_budget_refusal_report().first, 0u);
    // The first attribute is the string that the report returns as global_id, so the product needs
    // it although nothing else here reads attributes.
    const core::DecodedEntity product(
        9, T(T::IfcWall),
        {core::AttributeValue(core::AttributeValue::String{"0DWgwt6o1FOx7466fPk$jl"})});
    router.record_budget_refusal(5, "walk Items members", 65536, 65537, product);
    // The same refusal a second time adds nothing to the total.
    router.record_budget_refusal(5, "walk Items members", 65536, 65537, product);
    // Ids 100 to 116 are 17 further refusals, so the total is 1 + 17 = 18. The rows stop at 16,
    // and the total is what tells a reader that some are not listed.
    for (std::uint32_t i = 0; i < 17; ++i)
        router.record_budget_refusal_identity(100 + i, "walk mapped attempts", 65536, 65537,
                                              std::nullopt);
    auto [total, rows] = router.take_budget_refusal_report();
    EXPECT_EQ(total, 18u);
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_EQ(rows[0].product_type, "IfcWall");
    EXPECT_EQ(rows[0].global_id, "0DWgwt6o1FOx7466fPk$jl");
    // The first refusal keeps the first row, and the next row comes from the loop, which passed no
    // product.
    EXPECT_FALSE(rows[1].product_id.has_value());
}

} // namespace
