// The opening control and its rectangle and planar stages, driven by the host loop over small
// slab and wall models or fed replies by hand: what each stage proves or refuses, the switches
// that choose the stages, and the control's protocol failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ifc_model.hpp"
#include "mesh_fixtures.hpp"
#include "opening_driver.hpp"
#include "program/voids/host.hpp"
#include "program/voids/planar.hpp"
#include "program/voids/rectangle.hpp"
#include "router/voids/probe/extruded.hpp"
#include "tessik/geometry/router/router.hpp"
#include "void_blocks.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using program::voids::OpeningControl;
using program::voids::OpeningOutput;
using program::voids::OpeningPoll;
using program::voids::OpeningReady;
using program::voids::OpeningReply;
using program::voids::OpeningSwitches;
using program::voids::RectangleStage;
using program::voids::RectParam;
using program::voids::planar::Capture;
using router::voids::BoxCutter;
using test::openings::Trace;
using test::voids::block_records;
namespace output = program::voids::output;
namespace reply = program::voids::reply;
namespace request = program::voids::request;

// Each id is the base number given to block_records in slab_model plus 9: base 140 makes #149,
// base 100 makes #109. Change the two together.
constexpr std::uint32_t SLAB = 149;
constexpr std::uint32_t SQUARE = 109;    // a square hole through the slab, wholly inside
constexpr std::uint32_t OVER_EDGE = 119; // a box through the slab that overhangs its edge
// A block that goes through the slab like the openings but is written as an IFCWALL, so only its
// type rules it out.
constexpr std::uint32_t NOT_OPENING = 129;
constexpr std::uint32_t ROUND = 139;  // a round duct through the slab
constexpr std::uint32_t TURNED = 159; // a square hole turned about the slab's normal
// No record carries this id, nor the next one, which a later test also uses.
constexpr std::uint32_t MISSING = 999;

// The position of the merge among the alternatives of a ready request. The trace writes it as
// "r7", so reordering those alternatives changes this number.
constexpr std::size_t MERGE = 7;
// Kinds of read that a component asks its host loop for, passed to source() and written to the
// trace as "s0", "s4" and so on.
constexpr std::uint8_t DECODE = 0, HOST_RECTANGLE = 4, HOST_SOLID = 6, UNIT_FRAME = 8;

// A 5 x 4 x 0.3 slab and its openings, all without a parent placement; `turn` (radians) turns
// the square hole #159 about z.
std::string slab_model(double turn = 0.0) {
    // #9 is the z axis and #8 the turned x axis of the placement of #159. With a turn of 0, #8 is
    // {1, 0, 0} and the hole is square to the slab.
    std::string out = "#9=IFCDIRECTION((0.,0.,1.));\n#8=IFCDIRECTION((" +
                      test::voids::step_real(std::cos(turn)) + "," +
                      test::voids::step_real(std::sin(turn)) + ",0.));\n";
    out += block_records(140, {0, 0, 0, 5, 4, 0.3}, "IFCSLAB");
    // The openings run from z = -0.1 to 0.4 and so stick out 0.1 beyond both faces of the 0.3
    // thick slab.
    out += block_records(100, {3, 2.5, -0.1, 0.6, 0.6, 0.5}, "IFCOPENINGELEMENT");
    // From x = 4.8 to 5.3, across the slab's edge at x = 5.
    out += block_records(110, {4.8, 1, -0.1, 0.5, 0.5, 0.5}, "IFCOPENINGELEMENT");
    out += block_records(120, {1, 1, -0.1, 0.5, 0.5, 0.5}, "IFCWALL");
    out += block_records(130, {1.8, 1.8, -0.1, 0.4, 0.4, 0.5}, "IFCOPENINGELEMENT", "$", 0.2);
    std::string turned = block_records(150, {1, 2.5, -0.1, 0.6, 0.6, 0.5}, "IFCOPENINGELEMENT");
    const std::string plain = "IFCAXIS2PLACEMENT3D(#150,$,$)";
    // The placement text must match what block_records writes. If it does not, find returns npos
    // and replace throws std::out_of_range, so a change of format cannot quietly leave the hole
    // unturned.
    turned.replace(turned.find(plain), plain.size(), "IFCAXIS2PLACEMENT3D(#150,#9,#8)");
    return out + turned;
}

// The component run to its end against the model, with what it asked for.
template <class Component>
Result<OpeningOutput> drive(Component& component, router::GeometryRouter& router,
                            core::EntityDecoder& decoder, Trace* trace = nullptr) {
    // Reads go back to the component's own source(), which lets the same driver run either stage
    // or the whole control. Without a trace pointer the run is the same but the caller gets no
    // log.
    return test::openings::drive_model(
        component, router, decoder,
        [&](std::uint8_t kind) { return component.source(kind, router, decoder); },
        [](const Trace&) {}, trace);
}

// Matches whole entries, "s" plus a kind for a read or "r" plus an index for a ready request, so
// "s4" does not count a longer entry that begins the same way.
std::size_t asked(const Trace& trace, const std::string& request) {
    return static_cast<std::size_t>(std::count(trace.begin(), trace.end(), request));
}

// A success turns into plain text, so a test that expects an error fails with a readable
// comparison and does not reach for an error that is not there.
std::string message(const Result<OpeningOutput>& result) {
    return result ? std::string("no error") : result.error().message();
}

// The prefix that the expected failures share, including those injected through
// OpeningReply::failure: failure("somewhere") is expected back as this text ending in "somewhere".
std::string protocol(const std::string& name) {
    return "Geometry processing error: opening program protocol: " + name;
}

TEST(RectangleStage, EveryOpeningMustBeARectangleOnTheHostsAxes) {
    struct Case {
        const char* what;
        double turn;
        std::vector<std::uint32_t> ids;
        std::size_t parameters; // 0: no rectangle result
        std::size_t opening_probes;
    };
    // The result is all or nothing: one unsuitable opening also discards the rectangles already
    // found. The last number shows where the stage stops. A wall or a missing id is turned down
    // before its probe, so only the square hole is probed, while the turned hole and the round
    // duct are probed first and then refused.
    const Case cases[] = {
        {"a square hole", 0.0, {SQUARE}, 1, 1},
        {"two square holes", 0.0, {SQUARE, TURNED}, 2, 2},
        {"turned by 0.01 rad about the host's normal", 0.01, {TURNED}, 0, 1},
        {"the second opening not an IfcOpeningElement", 0.0, {SQUARE, NOT_OPENING}, 0, 1},
        {"the second opening missing", 0.0, {SQUARE, MISSING}, 0, 1},
        {"a round duct", 0.0, {ROUND}, 0, 1},
        {"no openings", 0.0, {}, 0, 0},
    };
    for (const Case& c : cases) {
        test::IfcModel m(slab_model(c.turn));
        router::GeometryRouter router;
        const core::DecodedEntity host = m.get(SLAB);
        RectangleStage stage(host, c.ids);
        Trace log;
        auto result = drive(stage, router, m.decoder, &log);
        ASSERT_TRUE(result) << c.what << ": " << message(result);
        const auto* rect = std::get_if<output::RectangleResult>(&result->value);
        // A refusal is a normal result whose rectangles are empty, not an error, so both outcomes
        // arrive as this type.
        ASSERT_NE(rect, nullptr) << c.what;
        // Kind 5 is the probe of a single opening, asked for once per opening that gets that far.
        EXPECT_EQ(asked(log, "s" + std::to_string(5)), c.opening_probes) << c.what;
        // The host is read once however many openings there are, and not at all when the list is
        // empty.
        EXPECT_EQ(asked(log, "s" + std::to_string(HOST_RECTANGLE)), c.ids.empty() ? 0u : 1u)
            << c.what;
        if (c.parameters == 0) {
            EXPECT_FALSE(rect->rectangles) << c.what;
            continue;
        }
        ASSERT_TRUE(rect->rectangles) << c.what;
        EXPECT_EQ(rect->rectangles->openings.size(), c.parameters) << c.what;
        // The product of the half extents times 8 is the full volume, here 6, and does not depend
        // on which axis comes first.
        EXPECT_NEAR(rect->rectangles->half_extents[0] * rect->rectangles->half_extents[1] *
                        rect->rectangles->half_extents[2] * 8,
                    5 * 4 * 0.3, 1e-9)
            << c.what;
        // Both square holes measure 0.6 x 0.6 x 0.5 = 0.18. The parameters keep the opening's full
        // height and are not cut down to the slab's 0.3.
        for (const RectParam& p : rect->rectangles->openings)
            EXPECT_NEAR(p.half_extents[0] * p.half_extents[1] * p.half_extents[2] * 8,
                        0.6 * 0.6 * 0.5, 1e-9)
                << c.what;
        // The same stage answers nothing more once its result is out.
        EXPECT_EQ(message(std::get<Result<OpeningOutput>>(stage.poll().value)),
                  protocol("rectangle already complete"))
            << c.what;
    }
}

TEST(RectangleStage, ParameterVolumeAgainstTheMeshedVolume) {
    // A unit cube measured against one box of parameters `ratio` times its volume.
    const struct {
        // The two ends behave differently: a ratio of exactly 0.97 is accepted, while 1.03 is
        // already refused.
        double ratio;
        bool accepted;
    } cases[] = {{1.03, false}, {0.97, true}, {1.0, true}, {1.0299, true}, {0.9699, false}};
    for (const auto& c : cases) {
        // The cube has volume 1, so the parameter volume is the ratio itself: half extents 0.515,
        // 0.5 and 0.5 give 1.03. The meshes are moved into the request and so are built anew for
        // each case.
        std::vector<Mesh> meshes{test::box({0, 0, 0}, {1, 1, 1})};
        const std::vector<RectParam> params = {{{}, {}, {0.5 * c.ratio, 0.5, 0.5}}};
        OpeningReply answer = OpeningReady{request::Reconcile{params, std::move(meshes)}}.execute();
        const auto* fitted = std::get_if<reply::Reconciled>(&answer.value);
        ASSERT_NE(fitted, nullptr) << c.ratio;
        EXPECT_EQ(fitted->rectangles.has_value(), c.accepted) << c.ratio;
    }
    // With no mesh to compare, the answer is still a Reconciled reply, only without rectangles,
    // and not a Failure.
    OpeningReply without_meshes = OpeningReady{request::Reconcile{{{}}, {}}}.execute();
    EXPECT_FALSE(std::get<reply::Reconciled>(without_meshes.value).rectangles);
}

// One misuse of a stage over the square hole, made with the stage's first request outstanding;
// the next poll fails with `expected`, and so does the stage's child and its refused source.
template <class Stage>
struct Misuse {
    const char* what;
    // Runs after the first poll and before any reply. An action that does nothing makes the
    // following poll itself the misuse.
    std::function<void(Stage&, router::GeometryRouter&)> act;
    std::string expected;
};

// Works for both stages because they share the constructor, poll, resume, child and source. A
// fresh stage is made for each case, since a protocol failure ends the one it happens in.
template <class Stage>
void expect_misuse(std::span<const Misuse<Stage>> cases, const std::string& child,
                   std::uint8_t foreign_kind, const std::string& source) {
    test::IfcModel m(slab_model());
    router::GeometryRouter router;
    const core::DecodedEntity host = m.get(SLAB);
    const std::vector<std::uint32_t> ids{SQUARE};
    for (const Misuse<Stage>& c : cases) {
        Stage stage(host, ids);
        // The first request must be a read that the stage cannot answer itself; this guarantees
        // that a reply is owed when the action runs.
        ASSERT_TRUE(std::holds_alternative<program::voids::poll::Source>(stage.poll().value))
            << c.what;
        c.act(stage, router);
        EXPECT_EQ(message(std::get<Result<OpeningOutput>>(stage.poll().value)), c.expected)
            << c.what;
    }
    // A stage that has not been polled refuses both calls as well. child() returns the error in
    // its result, while source() wraps it in a Failure reply, the form in which the host loop
    // receives answers.
    Stage stage(host, ids);
    EXPECT_EQ(stage.child(router).error().message(), child);
    const OpeningReply refused = stage.source(foreign_kind, router, m.decoder);
    ASSERT_TRUE(std::holds_alternative<reply::Failure>(refused.value));
    EXPECT_EQ(std::get<reply::Failure>(refused.value).error.message(), source);
}

TEST(RectangleStage, ProtocolFailures) {
    using R = RectangleStage;
    const Misuse<R> cases[] = {
        {"a second poll before the reply", [](R&, router::GeometryRouter&) {},
         protocol("rectangle reply pending")},
        {"a reply of another kind",
         [](R& s, router::GeometryRouter& r) { s.resume(OpeningReply{reply::HostSolid{}}, r); },
         protocol("rectangle reply")},
        {"an error reply",
         [](R& s, router::GeometryRouter& r) { s.resume(OpeningReply::failure("somewhere"), r); },
         protocol("somewhere")},
    };
    // HOST_SOLID is the read used by the planar stage, so the rectangle stage must not serve it.
    // The planar test below does the reverse with HOST_RECTANGLE.
    expect_misuse<R>(cases, protocol("rectangle child"), HOST_SOLID, protocol("rectangle source"));
}

TEST(PlanarStage, AnOpeningOutsideTheProfileGoesToTheResidual) {
    // Either order: the overhanging box is classified again as the residual and cut by its box
    // cutter, the round duct contributes its one footprint.
    const std::vector<std::vector<std::uint32_t>> orders = {{OVER_EDGE, ROUND}, {ROUND, OVER_EDGE}};
    for (const auto& ids : orders) {
        test::IfcModel m(slab_model());
        router::GeometryRouter router;
        const core::DecodedEntity host = m.get(SLAB);
        // The stage is kept after the run because its residual list and transform flag are read
        // from it directly, beside the result.
        Capture stage(host, ids);
        Trace log;
        auto result = drive(stage, router, m.decoder, &log);
        const std::string what = ids.front() == ROUND ? "residual last" : "residual first";
        ASSERT_TRUE(result) << what << ": " << message(result);
        auto* planar = std::get_if<output::PlanarResult>(&result->value);
        ASSERT_TRUE(planar && planar->cut) << what;
        const auto& cut = *planar->cut;
        ASSERT_EQ(cut.footprints.size(), 1u) << what;
        // The overhanging box would give a footprint of four corners, so more than eight points
        // shows that the duct was the one projected.
        EXPECT_GT(cut.footprints[0].outer.size(), 8u) << what << ": a circle";
        EXPECT_TRUE(stage.transform_captured()) << what;
        EXPECT_EQ(std::vector<std::uint32_t>(stage.residual().begin(), stage.residual().end()),
                  std::vector<std::uint32_t>{OVER_EDGE})
            << what;
        // The transform is read once, and the single merge below is for the residual's cutters.
        EXPECT_EQ(asked(log, "s" + std::to_string(UNIT_FRAME)), 1u) << what;
        EXPECT_EQ(asked(log, "r" + std::to_string(MERGE)), 1u) << what;
        ASSERT_TRUE(cut.rest) << what;
        ASSERT_EQ(cut.rest->cutters.size(), 1u) << what;
        const auto* box = std::get_if<BoxCutter>(&cut.rest->cutters[0].value);
        ASSERT_NE(box, nullptr) << what;
        // The cutter keeps the opening's own extent from 4.8 to 5.3 and is not clipped at the
        // slab's edge at x = 5.
        EXPECT_NEAR(box->min[0], 4.8, 1e-6) << what;
        EXPECT_NEAR(box->max[0], 5.3, 1e-6) << what;
        EXPECT_EQ(cut.rest->merged_cutters.size(), 1u) << what;
        // The residual's context holds plain cutters only: it has no planar cut or rectangle
        // parameters of its own, so the stages do not nest.
        EXPECT_FALSE(cut.rest->bool2d) << what;
        EXPECT_FALSE(cut.rest->param_rect) << what;
        // The residual classifier records nothing.
        const auto stats = router.take_classification_stats();
        EXPECT_EQ(stats[0] + stats[1] + stats[2], 0u) << what;
    }
}

TEST(PlanarStage, NothingWhenNoOpeningProjects) {
    // All residual: no unit frame is asked for and no cut is prepared; without openings not
    // even the host is read.
    struct Case {
        const char* what;
        std::vector<std::uint32_t> ids;
        std::size_t host_reads;
    };
    const Case cases[] = {
        {"over the edge, not an opening, missing", {OVER_EDGE, NOT_OPENING, MISSING}, 1},
        {"no openings", {}, 0},
    };
    for (const Case& c : cases) {
        test::IfcModel m(slab_model());
        router::GeometryRouter router;
        const core::DecodedEntity host = m.get(SLAB);
        Capture stage(host, c.ids);
        Trace log;
        auto result = drive(stage, router, m.decoder, &log);
        ASSERT_TRUE(result) << c.what << ": " << message(result);
        EXPECT_FALSE(std::get<output::PlanarResult>(result->value).cut) << c.what;
        EXPECT_FALSE(stage.transform_captured()) << c.what;
        // Ids that cannot be used at all, such as a wall or a missing record, are also handed to
        // the residual and not dropped, so its size equals the input's.
        EXPECT_EQ(stage.residual().size(), c.ids.size()) << c.what;
        EXPECT_EQ(asked(log, "s" + std::to_string(UNIT_FRAME)), 0u) << c.what;
        EXPECT_EQ(asked(log, "s" + std::to_string(HOST_SOLID)), c.host_reads) << c.what;
        EXPECT_EQ(asked(log, "r" + std::to_string(MERGE)), 0u) << c.what;
    }
    // A residual the classifier finds nothing to cut for leaves no residual context.
    test::IfcModel m(slab_model());
    router::GeometryRouter router;
    const core::DecodedEntity host = m.get(SLAB);
    // The missing id becomes the residual and the square hole the footprint. The residual is
    // classified but yields no cutter, so the cut is returned with its rest empty.
    const std::vector<std::uint32_t> ids{MISSING, SQUARE};
    Capture stage(host, ids);
    auto result = drive(stage, router, m.decoder);
    ASSERT_TRUE(result) << message(result);
    const auto& cut = std::get<output::PlanarResult>(result->value).cut;
    ASSERT_TRUE(cut);
    EXPECT_FALSE(cut->rest);
    EXPECT_EQ(cut->footprints.size(), 1u);
}

TEST(PlanarStage, ProtocolFailures) {
    // In the last case finish() is called while the read of the host is still unanswered, so the
    // stage has no host to work with when it is polled.
    const Misuse<Capture> cases[] = {
        {"a second poll before the reply", [](Capture&, router::GeometryRouter&) {},
         protocol("planar reply pending")},
        {"a reply of another kind",
         [](Capture& s, router::GeometryRouter& r) {
             s.resume(OpeningReply{reply::HostRectangle{}}, r);
         },
         protocol("planar reply")},
        // The host is gone before the transform is read.
        {"no planar host when the footprints are done",
         [](Capture& s, router::GeometryRouter&) { s.finish(std::nullopt); },
         protocol("planar host")},
    };
    expect_misuse<Capture>(cases, protocol("planar child"), HOST_RECTANGLE,
                           protocol("planar source"));
    test::IfcModel m(slab_model());
    router::GeometryRouter router;
    const core::DecodedEntity host = m.get(SLAB);
    const std::vector<std::uint32_t> ids{SQUARE};
    // A host read but no transform captured yet.
    Capture stage(host, ids);
    // Played by hand to stop between two replies: the host's solid is read, then prepared, and
    // finish() comes before the transform has been asked for.
    ASSERT_TRUE(stage.poll().is_request());
    stage.resume(OpeningReply{reply::HostSolid{
                     router::voids::probe::host_extruded_solid(router, host, m.decoder)}},
                 router);
    auto prepare = stage.poll();
    ASSERT_TRUE(std::holds_alternative<program::voids::poll::Ready>(prepare.value));
    // The prepared host has to go back into the stage, otherwise the next failure would be about
    // the host and not the transform.
    stage.resume(std::move(std::get<program::voids::poll::Ready>(prepare.value).ready).execute(),
                 router);
    stage.finish(std::nullopt);
    EXPECT_EQ(message(std::get<Result<OpeningOutput>>(stage.poll().value)),
              protocol("planar transform"));
    // The failure is handed out once; after that the stage counts as complete.
    EXPECT_EQ(message(std::get<Result<OpeningOutput>>(stage.poll().value)),
              protocol("planar already complete"));
}

TEST(PlanarStage, TheHostsIntervalFollowsItsExtrusionSign) {
    router::voids::probe::ExtrudedSolidInfo solid;
    solid.profile.outer = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    solid.depth = 2.0;
    const struct {
        double sign, low, high;
    } cases[] = {{1.0, 0.0, 2.0}, {-1.0, -2.0, 0.0}, {0.0, 0.0, 2.0}};
    // The request is executed without a stage. A depth of 2 spans 0 to 2 along the extrusion and
    // -2 to 0 against it. A sign of 0 gives no host, so the limits in that row are not read.
    for (const auto& c : cases) {
        solid.direction_sign = c.sign;
        OpeningReply answer = OpeningReady{request::PrepareHost{solid}}.execute();
        const auto& host = std::get<reply::Planar>(answer.value).host;
        if (c.sign == 0.0) {
            EXPECT_FALSE(host) << "no extrusion direction";
            continue;
        }
        ASSERT_TRUE(host) << c.sign;
        EXPECT_EQ(host->z_low, c.low) << c.sign;
        EXPECT_EQ(host->z_high, c.high) << c.sign;
    }
}

TEST(OpeningControl, TheSwitchesChooseTheStages) {
    // A square hole through the slab: a rectangle when the rectangle stage runs, a footprint
    // when the planar stage runs.
    struct Case {
        OpeningSwitches switches;
        bool rectangles, planar;
    };
    // The first switch turns on the rectangle stage and the second the planar stage; the two work
    // independently, and both may run.
    const Case cases[] = {{{true, false}, true, false},
                          {{false, false}, false, false},
                          {{false, true}, false, true},
                          {{true, true}, true, true}};
    for (const Case& c : cases) {
        const std::string what = std::string("rectangles ") + (c.rectangles ? "on" : "off") +
                                 ", planar " + (c.planar ? "on" : "off");
        test::IfcModel m(slab_model());
        router::GeometryRouter router;
        const core::DecodedEntity host = m.get(SLAB);
        const std::vector<std::uint32_t> ids{SQUARE};
        OpeningControl control(host, ids, c.switches);
        Trace log;
        auto result = drive(control, router, m.decoder, &log);
        ASSERT_TRUE(result) << what << ": " << message(result);
        auto* host_result = std::get_if<output::HostResult>(&result->value);
        ASSERT_NE(host_result, nullptr) << what;
        const auto& context = host_result->context;
        // The box cutter and its merged form are there in all four cases: the stages add their
        // results to the context and do not replace the general cutter.
        EXPECT_EQ(context.cutters.size(), 1u) << what;
        EXPECT_EQ(context.merged_cutters.size(), 1u) << what;
        EXPECT_EQ(context.param_rect.has_value(), c.rectangles) << what;
        EXPECT_EQ(context.bool2d.has_value(), c.planar) << what;
        EXPECT_EQ(control.state().rectangle_slot.has_value(), c.rectangles) << what;
        // A stage that is switched off does not even read its view of the host.
        EXPECT_EQ(asked(log, "s" + std::to_string(HOST_RECTANGLE)), c.rectangles ? 1u : 0u) << what;
        EXPECT_EQ(asked(log, "s" + std::to_string(HOST_SOLID)), c.planar ? 1u : 0u) << what;
        // One merge even with the planar stage on, since the square hole projects and leaves no
        // residual to merge.
        EXPECT_EQ(asked(log, "r" + std::to_string(MERGE)), 1u) << what;
        const auto stats = router.take_classification_stats();
        EXPECT_EQ(stats[0], 1u) << what << ": one box cutter classified, with recording";
        EXPECT_EQ(message(std::get<Result<OpeningOutput>>(control.poll().value)),
                  protocol("host openings already complete"))
            << what;
    }
}

TEST(OpeningControl, UnmeshableOpeningsStillPassThroughTheMerge) {
    // Nothing classifies, yet the merge runs on the empty list and both stages look at the
    // openings (and find nothing to prepare).
    test::IfcModel m(slab_model());
    router::GeometryRouter router;
    const core::DecodedEntity host = m.get(SLAB);
    // Neither id has a record in the model, so no opening can be decoded.
    const std::vector<std::uint32_t> ids{MISSING, MISSING + 1};
    OpeningControl control(host, ids, {true, true});
    Trace log;
    auto result = drive(control, router, m.decoder, &log);
    ASSERT_TRUE(result) << message(result);
    const auto& context = std::get<output::HostResult>(result->value).context;
    EXPECT_TRUE(context.cutters.empty());
    EXPECT_TRUE(context.merged_cutters.empty());
    EXPECT_FALSE(context.param_rect);
    EXPECT_FALSE(context.bool2d);
    EXPECT_EQ(asked(log, "r" + std::to_string(MERGE)), 1u);
    EXPECT_EQ(asked(log, "s" + std::to_string(HOST_RECTANGLE)), 1u);
    EXPECT_EQ(asked(log, "s" + std::to_string(HOST_SOLID)), 1u);
    // Classifier, rectangle and planar stages each decode the openings.
    EXPECT_EQ(asked(log, "s" + std::to_string(DECODE)), 2u + 1u + 2u);
    // Each missing id is counted once, although five decodes are asked for in all.
    EXPECT_EQ(router.take_unsupported_items().at("IfcFeatureElementSubtraction"), 2u);
}

TEST(OpeningControl, RepliesWhileTheMergeIsOut) {
    test::IfcModel m(slab_model());
    router::GeometryRouter router;
    const core::DecodedEntity host = m.get(SLAB);
    struct Case {
        const char* what;
        std::function<void(OpeningControl&)> act;
        std::string expected;
    };
    const Case cases[] = {
        {"a reply that is not the merge",
         [&](OpeningControl& c) { c.resume(OpeningReply{reply::HostSolid{}}, router); },
         protocol("host openings reply")},
        {"an error reply",
         [&](OpeningControl& c) { c.resume(OpeningReply::failure("elsewhere"), router); },
         protocol("elsewhere")},
        {"a poll before the reply", [](OpeningControl&) {},
         protocol("host openings reply pending")},
    };
    for (const Case& c : cases) {
        // Without openings the classifier ends at once: the first requests hand back its
        // records, then the merge.
        OpeningControl control(host, {}, {true, true});
        // Executes the requests ahead of the merge and stops with the merge polled but not
        // executed, so its reply is the one outstanding. With no openings, no read is expected on
        // the way, and the assertion stops the test if one appears.
        for (;;) {
            OpeningPoll next = control.poll();
            auto* ready = std::get_if<program::voids::poll::Ready>(&next.value);
            ASSERT_NE(ready, nullptr) << c.what;
            if (ready->ready.value.index() == MERGE) break;
            control.resume(std::move(ready->ready).execute(), router);
        }
        c.act(control);
        EXPECT_EQ(message(std::get<Result<OpeningOutput>>(control.poll().value)), c.expected)
            << c.what;
        // The failure ends the control: it is reported by one poll, and the next only says that
        // the control is complete.
        EXPECT_EQ(message(std::get<Result<OpeningOutput>>(control.poll().value)),
                  protocol("host openings already complete"))
            << c.what;
        EXPECT_EQ(control.child(router).error().message(), protocol("host openings child"))
            << c.what;
        // Decoding is a read the control does serve while it classifies openings, as the earlier
        // runs show; once it has ended it refuses that as well.
        const OpeningReply refused = control.source(DECODE, router, m.decoder);
        EXPECT_EQ(std::get<reply::Failure>(refused.value).error.message(),
                  protocol("host openings source"))
            << c.what;
    }
}

} // namespace
