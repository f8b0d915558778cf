// The edit snapshot a page stores: refused against a stale revision or a placement the open models
// do not allow, kept otherwise as a new revision, published as "native.edits" and handed to the
// hub's listeners (the renderer's adapter, which places the models by its "transforms", is one).
#include "state/native_edits/edits.hpp"
#include "state/native_edits/export_log.hpp"
#include "state/panel_state/change_listeners.hpp"
#include "state/panel_state/model_placement.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quovix::native_edits {
namespace {

using panel_state::Json;

// A placement the store accepts, with all seven numbers given. The refusal cases change the scale
// or the offset to values it does not accept.
const Json PLACED = {{"tx", 3.0},
                     {"ty", -2.5},
                     {"tz", 0.0},
                     {"rx", 0.0},
                     {"ry", 0.0},
                     {"rz", 90.0},
                     {"lengthUnitScale", 1.0}};

// A complete snapshot with these placements.
Json placed(Json transforms) {
    // Starts from the default because a snapshot needs its other parts too: an empty object is
    // refused with "Invalid edit mirror: reparented".
    Json s = default_snapshot();
    s["transforms"] = std::move(transforms);
    return s;
}

// A hub with one open model, the house, and two recorders: emitted_ for what goes to the pages and
// heard_ for what reaches the change listeners.
class NativeEditsTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = std::make_shared<panel_state::SharedState>(nullptr);
        state_->set_emitter([this](const panel_state::Change& c) { emitted_.push_back(c.key); });
        // Listeners are registered apart from state_, so a new state does not drop them. This one
        // captures the fixture and must be removed in TearDown, or a later change would call into
        // a destroyed object.
        listener_ = panel_state::add_change_listener(
            [this](const panel_state::Change& c, const std::vector<panel_state::ModelRecord>&) {
                heard_.push_back(c.key);
            });
        auto house = panel_state::register_federation_model(*state_, "/m/house.ifc", "house.ifc",
                                                            1.0, 500, false);
        ASSERT_TRUE(house) << house.error();
        house_ = *house;
        // Drops whatever opening the model has sent, so that tests can compare the recorders with
        // exact lists.
        emitted_.clear();
        heard_.clear();
    }
    void TearDown() override { panel_state::remove_change_listener(listener_); }

    // The revision a page would have read last. apply and session take it as proof that the caller
    // saw the current document.
    std::uint64_t revision() { return document(*state_)["revision"].get<std::uint64_t>(); }

    std::shared_ptr<panel_state::SharedState> state_;
    panel_state::ModelRecord house_;
    panel_state::ListenerId listener_ = 0;
    std::vector<std::string> emitted_;
    std::vector<std::string> heard_;
};

TEST_F(NativeEditsTest, StoredPlacementIsPublishedAndForwarded) {
    const std::uint64_t before = revision();
    // Keyed by the id the registry gave the model; an id that is not open is refused, as the "m7"
    // case below shows.
    auto doc = apply(*state_, "left", before, placed({{house_.id, PLACED}}));
    ASSERT_TRUE(doc) << doc.error();

    EXPECT_EQ((*doc)["revision"], before + 1);
    EXPECT_EQ((*doc)["snapshot"]["transforms"][house_.id], PLACED);
    EXPECT_EQ((*doc)["undoDepth"], 1);
    // The document the reply carries is the one every page reads afterwards.
    EXPECT_EQ(*doc, document(*state_));
    // Exactly one entry in each list: a single apply reaches both the listeners and the pages
    // once, under the same key.
    EXPECT_EQ(heard_, std::vector<std::string>{std::string(EDITS_KEY)});
    EXPECT_EQ(emitted_, std::vector<std::string>{std::string(EDITS_KEY)});
    // What the renderer's adapter reads from the forwarded key: the placement as stored.
    const Json published = state_->with_hub(
        [](panel_state::StateHub& hub) { return hub.value(EDITS_KEY).value_or(Json()); });
    EXPECT_EQ(published["snapshot"]["transforms"][house_.id], PLACED);
}

TEST_F(NativeEditsTest, RefusalsChangeNothingAndPublishNothing) {
    // The revision is given as a distance from the stored one, so the table does not depend on how
    // many revisions the setup has used.
    struct Case {
        const char* name;
        std::int64_t revision_delta;
        Json snapshot;
        std::string error;
    };
    // The last two snapshots hold nothing but "transforms" and still get the placement's error, so
    // that check comes before the one for missing parts. 3.4e38 is finite and just within the
    // range of a float, yet too far away to be accepted.
    const Case cases[] = {
        {"an older revision", -1, placed(Json::object()), std::string(STALE_REVISION)},
        {"a newer revision", 1, placed(Json::object()), std::string(STALE_REVISION)},
        {"no object", 0, Json::array(), std::string(INVALID_SNAPSHOT)},
        {"a model that is not open", 0, placed({{"m7", PLACED}}),
         std::string(panel_state::model_placement::NOT_LOADED)},
        {"a scale of 0", 0,
         Json{{"transforms",
               {{house_.id,
                 {{"tx", 1},
                  {"ty", 0},
                  {"tz", 0},
                  {"rx", 0},
                  {"ry", 0},
                  {"rz", 0},
                  {"lengthUnitScale", 0}}}}}},
         std::string(panel_state::model_placement::NOT_FINITE)},
        {"an offset of 3.4e38", 0,
         Json{{"transforms",
               {{house_.id,
                 {{"tx", 3.4e38},
                  {"ty", 0},
                  {"tz", 0},
                  {"rx", 0},
                  {"ry", 0},
                  {"rz", 0},
                  {"lengthUnitScale", 1}}}}}},
         std::string(panel_state::model_placement::OUT_OF_REACH)},
    };
    // A first placement, so that a refusal could be seen to overwrite it.
    ASSERT_TRUE(apply(*state_, "left", revision(), placed({{house_.id, PLACED}})));
    const Json kept = document(*state_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emitted_.clear();
        heard_.clear();
        // Computed in signed numbers so that a distance of -1 works: with revision 5 stored, the
        // case asks with 4.
        const auto asked = static_cast<std::uint64_t>(
            static_cast<std::int64_t>(kept["revision"].get<std::uint64_t>()) + c.revision_delta);
        auto doc = apply(*state_, "left", asked, c.snapshot);
        ASSERT_FALSE(doc);
        // Only the start is compared, which leaves room for details after the fixed text.
        EXPECT_TRUE(doc.error().starts_with(c.error)) << doc.error();
        // Compares the whole document, so a refusal may not move the revision or add an undo step
        // either.
        EXPECT_EQ(document(*state_), kept);
        EXPECT_TRUE(emitted_.empty());
        EXPECT_TRUE(heard_.empty());
    }
}

TEST_F(NativeEditsTest, TheSameSnapshotAgainKeepsTheRevision) {
    const Json snapshot = placed({{house_.id, PLACED}});
    auto first = apply(*state_, "left", revision(), snapshot);
    ASSERT_TRUE(first);
    emitted_.clear();
    // Asks with the revision the first call returned, since the older one would be refused as
    // stale before the snapshots could be compared.
    auto again = apply(*state_, "left", (*first)["revision"].get<std::uint64_t>(), snapshot);
    ASSERT_TRUE(again) << again.error();
    // Equal as a whole, undo depth included: repeating a snapshot does not add a step that undo
    // would then have to pass.
    EXPECT_EQ(*again, *first);
    EXPECT_TRUE(emitted_.empty()) << "an unchanged document is not sent again";
}

TEST_F(NativeEditsTest, PlacementLeftOutOfTheNextSnapshotIsGone) {
    auto moved = apply(*state_, "left", revision(), placed({{house_.id, PLACED}}));
    ASSERT_TRUE(moved);
    auto cleared =
        apply(*state_, "left", (*moved)["revision"].get<std::uint64_t>(), placed(Json::object()));
    ASSERT_TRUE(cleared) << cleared.error();
    // A snapshot replaces the stored one and is not merged into it, so a page must send every
    // placement it wants to keep.
    EXPECT_EQ((*cleared)["snapshot"]["transforms"], Json::object());
    EXPECT_EQ((*cleared)["revision"], (*moved)["revision"].get<std::uint64_t>() + 1);
}

// A snapshot that differs from the default by its "created" list.
Json created(int n) {
    // The number tells snapshots apart: created(1) has the list [[1]] and created(2) has [[2]], so
    // a test can see which step undo has reached.
    Json s = default_snapshot();
    s["created"] = Json::array({Json::array({n})});
    return s;
}

// Adds short forms for the command tests, which move through many revisions and would otherwise
// have to carry each one along.
class EditCommandsTest : public NativeEditsTest {
protected:
    Json doc() { return document(*state_); }
    std::uint64_t rev() { return doc()["revision"].get<std::uint64_t>(); }
    // Sets the selection as a page would, outside the edit document: it does not move the
    // revision.
    void select(Json selection) {
        panel_state::set_shared(*state_, "selection", std::move(selection), "page");
    }
    // Null when no selection was ever published, which differs from the object empty_selection()
    // returns.
    Json selection() {
        return state_->with_hub(
            [](panel_state::StateHub& hub) { return hub.value("selection").value_or(Json()); });
    }
    // Applies with the revision of the moment, so it is never stale. The assertion leaves only
    // this helper: after a failure the calling test is marked as failed but goes on.
    void applied(int n, std::string_view view = "left") {
        auto d = apply(*state_, view, rev(), created(n));
        ASSERT_TRUE(d) << d.error();
    }
};

// Differs from the empty selection by its selected id, so a restored selection can be told from a
// cleared one.
const Json AT_BEGIN = {{"selectedId", 7},
                       {"multi", Json::array()},
                       {"groupIds", Json::array()},
                       {"frameSeq", 1},
                       {"selectedFileModelId", nullptr}};

TEST_F(EditCommandsTest, CancelRestoresTheStateBeforeBeginAndItsSelection) {
    applied(1);
    select(AT_BEGIN);
    const Json before = doc();
    ASSERT_TRUE(session(*state_, "left", rev(), "begin"));
    // Clears the selection during the session, so that finding AT_BEGIN at the end proves cancel
    // put it back.
    select(empty_selection());
    applied(2);
    applied(3);
    auto cancelled = session(*state_, "left", rev(), "cancel");
    ASSERT_TRUE(cancelled) << cancelled.error();
    for (const char* key : {"snapshot", "deleted", "undoDepth", "redoDepth", "owner"})
        EXPECT_EQ((*cancelled)[key], before[key]) << key;
    // The revision never goes back, even when the content does. Begin, two applies and cancel add
    // one each: from 5 the document goes through 6, 7 and 8 to 9.
    EXPECT_EQ((*cancelled)["revision"], before["revision"].get<std::uint64_t>() + 4);
    EXPECT_EQ(selection(), AT_BEGIN) << "the selection at begin is published again";
}

TEST_F(EditCommandsTest, CommitKeepsEachApplyAsItsOwnStep) {
    const auto depth = doc()["undoDepth"].get<std::size_t>();
    ASSERT_TRUE(session(*state_, "left", rev(), "begin"));
    applied(1);
    applied(2);
    auto committed = session(*state_, "left", rev(), "commit");
    ASSERT_TRUE(committed) << committed.error();
    // Two applies give two steps; begin and commit add none of their own.
    EXPECT_EQ((*committed)["undoDepth"], depth + 2);
    EXPECT_EQ((*committed)["owner"], nullptr);
    // One undo takes back only the second apply, so the session was not folded into a single step.
    undo(*state_);
    EXPECT_EQ(doc()["snapshot"], created(1));
}

TEST_F(EditCommandsTest, RefusalsChangeNothing) {
    ASSERT_TRUE(session(*state_, "left", rev(), "begin"));
    struct Case {
        const char* name;
        // A function rather than a stored result, so that rev() is read when the case runs and not
        // while the table is built.
        std::function<std::expected<Json, std::string>()> call;
        std::string error;
    };
    // All cases run while "left" holds the session. Apart from the fault each one names, the call
    // is in order: the apply from "right", for example, brings a valid snapshot and the current
    // revision.
    const Case cases[] = {
        {"a capitalised action", [&] { return session(*state_, "left", rev(), "Begin"); },
         "Unknown edit session action"},
        {"another view's begin", [&] { return session(*state_, "right", rev(), "begin"); },
         "Finish or cancel the edit session in its panel first"},
        {"another view's apply", [&] { return apply(*state_, "right", rev(), created(5)); },
         "Finish or cancel the edit session in its panel first"},
        {"the owner's second begin", [&] { return session(*state_, "left", rev(), "begin"); },
         "An edit session is already open"},
        {"a stale revision", [&] { return apply(*state_, "left", rev() - 1, created(5)); },
         std::string(STALE_REVISION)},
        {"a stale session action", [&] { return session(*state_, "left", rev() + 1, "commit"); },
         std::string(STALE_REVISION)},
        {"an invalid snapshot", [&] { return apply(*state_, "left", rev(), Json::object()); },
         "Invalid edit mirror: reparented"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json kept = doc();
        emitted_.clear();
        auto got = c.call();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
        EXPECT_EQ(doc(), kept);
        EXPECT_TRUE(emitted_.empty());
    }
    // The refused commit from "right" leaves the session open, so "left" can still commit it.
    // After that there is nothing for cancel to close.
    EXPECT_EQ(session(*state_, "right", rev(), "commit").error(),
              "Finish or cancel the edit session in its panel first");
    ASSERT_TRUE(session(*state_, "left", rev(), "commit"));
    EXPECT_EQ(session(*state_, "left", rev(), "cancel").error(), "No edit session is open");
}

TEST_F(EditCommandsTest, UndoAndRedoStepTheSharedHistory) {
    // Undo of nothing: nothing published.
    const auto start = rev();
    emitted_.clear();
    undo(*state_);
    redo(*state_);
    EXPECT_EQ(rev(), start);
    EXPECT_TRUE(emitted_.empty());

    applied(1);
    applied(2);
    // Another view's session does not stop undo.
    ASSERT_TRUE(session(*state_, "right", rev(), "begin"));
    // Two undos take back both applies and end at the default snapshot, with two steps waiting for
    // redo.
    undo(*state_);
    undo(*state_);
    EXPECT_EQ(doc()["redoDepth"], 2);
    EXPECT_EQ(doc()["snapshot"], default_snapshot());
    // The session has to end here: while "right" owns it, the apply from "left" further down would
    // be refused.
    ASSERT_TRUE(session(*state_, "right", rev(), "commit"));
    select(AT_BEGIN);
    // Redoes one of the two steps, so one is still waiting when the new edit comes and the final 0
    // means something.
    redo(*state_);
    EXPECT_EQ(doc()["snapshot"], created(1));
    EXPECT_EQ(selection(), empty_selection()) << "redo clears the selection";
    applied(9);
    EXPECT_EQ(doc()["redoDepth"], 0) << "a new edit empties redo";
}

TEST_F(EditCommandsTest, UndoDropsASelectionOfAModelThatLeft) {
    auto second =
        panel_state::register_federation_model(*state_, "/m/b.ifc", "b.ifc", 1.0, 50, false);
    ASSERT_TRUE(second);
    // Selection ids run across all open models: the model's offset plus the id within it. This is
    // entity 3 of the second model.
    const std::int64_t in_second = second->offset + 3;
    select(Json{{"selectedId", in_second},
                {"multi", Json::array()},
                {"groupIds", Json::array()},
                {"frameSeq", 2},
                {"selectedFileModelId", nullptr}});
    // The step remembers the selection present when it is applied. The selection is cleared right
    // afterwards, so that its return on undo can be seen.
    applied(1);
    select(empty_selection());
    undo(*state_);
    EXPECT_EQ(selection()["selectedId"], in_second) << "the selection of the step";
    // Puts the step back so that it can be undone a second time, now with the model its selection
    // points into gone.
    redo(*state_);
    panel_state::remove_federation_model(*state_, second->id);
    undo(*state_);
    EXPECT_EQ(selection(), empty_selection());
}

// Every change record reaches the page with the shared-state lock free: a page's handler that
// reads the hub at once must not wait for the writer.
TEST_F(EditCommandsTest, ChangesAreEmittedOnlyAfterTheLockIsReleased) {
    std::vector<bool> free_at_emit;
    // Replaces the fixture's recorder, so emitted_ stays as it was for the rest of this test.
    state_->set_emitter([&](const panel_state::Change&) {
        bool taken = false;
        // The hub is read from a second thread, as a page's handler might do. If the emitting
        // thread still held the lock, join would never return, so a mistake here shows as a
        // hanging test and not as a failed check.
        std::thread reader(
            [&] { state_->with_hub([&](panel_state::StateHub&) { taken = true; }); });
        reader.join();
        free_at_emit.push_back(taken);
    });
    select(AT_BEGIN);
    applied(1);
    ASSERT_TRUE(session(*state_, "left", rev(), "begin"));
    ASSERT_TRUE(session(*state_, "left", rev(), "cancel"));
    undo(*state_);
    redo(*state_);
    // Six calls, each sending at least one change; some may send the selection as well. The lower
    // bound also keeps the next check from passing on an empty list.
    EXPECT_GE(free_at_emit.size(), 6u);
    EXPECT_TRUE(std::ranges::all_of(free_at_emit, [](bool b) { return b; }));
}

TEST_F(EditCommandsTest, ClearingAndRemovingModelsMoveTheRevision) {
    applied(1);
    ASSERT_TRUE(session(*state_, "left", rev(), "begin"));
    const auto before = rev();
    // Removing a model ends the open session and moves the revision, so a page that still works
    // from the old document is refused as stale.
    panel_state::remove_federation_model(*state_, house_.id);
    EXPECT_EQ(rev(), before + 1);
    EXPECT_EQ(doc()["owner"], nullptr);
    panel_state::clear_federation_models(*state_);
    EXPECT_EQ(rev(), before + 2);
    // Clearing all models also empties the history, so undo cannot bring back edits of models that
    // are closed.
    EXPECT_EQ(doc()["undoDepth"], 0);
}

TEST_F(EditCommandsTest, ExportLogsCarryTheModelsEditsAndDeletions) {
    // The same path opened twice gives two models with ids and offsets of their own, so the path
    // alone no longer names one.
    auto twin = panel_state::register_federation_model(*state_, "/m/house.ifc", "house.ifc", 1.0,
                                                       500, false);
    ASSERT_TRUE(twin) << twin.error();
    // An overlay deleting #12 of the house, and confirmed deletions of #12 and #30 (house) and
    // #12 of the twin.
    Json s = default_snapshot();
    // Ids inside an overlay are the model's own, so 12 is written without the offset. The
    // confirmed deletions below run across all models and need it added.
    s["overlays"][house_.id] = R"({"mutations":[{"type":"DELETE_ENTITY","entityId":12}]})";
    state_->with_hub([&](panel_state::StateHub& hub) {
        hub.edit_log().commit(s);
        hub.edit_log().confirm({house_.offset + 12, house_.offset + 30, twin->offset + 12},
                               empty_selection());
        return 0;
    });
    // Keeps the order of the log and any repeats, so the comparisons below check both.
    auto deleted_ids = [](const MutationLog& log) {
        std::vector<std::uint32_t> out;
        for (const auto& m : log.mutations)
            if (m.kind == step_log::MutationKind::DeleteEntity) out.push_back(m.entity_id);
        return out;
    };
    auto house = export_log(*state_, "/m/house.ifc", house_.id, true);
    ASSERT_TRUE(house) << house.error();
    // Entity 12 is deleted by the overlay and confirmed as well, but is listed once; 30 comes from
    // the confirmed list alone.
    EXPECT_EQ(deleted_ids(*house), (std::vector<std::uint32_t>{12, 30}));
    EXPECT_TRUE(house->mutations.back().id.empty());
    EXPECT_FALSE(house->mutations.back().new_value);
    auto other = export_log(*state_, "/m/house.ifc", twin->id, true);
    ASSERT_TRUE(other) << other.error();
    // The confirmed id is turned back into the twin's own 12, and nothing of the house's 30
    // appears.
    EXPECT_EQ(deleted_ids(*other), (std::vector<std::uint32_t>{12}));

    // Without a model id the two open copies cannot be told apart, and the call fails rather than
    // pick one. An id that is not open is an error too, not an empty log.
    EXPECT_EQ(export_log(*state_, "/m/house.ifc", std::nullopt, true).error(), AMBIGUOUS_MEMBER);
    EXPECT_EQ(export_log(*state_, "/m/house.ifc", std::string("m77"), true).error(),
              EXPORT_MODEL_GONE);
    // A path that no open model has gives an empty log. So does passing false as the last
    // argument, even for the path that is ambiguous otherwise.
    EXPECT_TRUE(export_log(*state_, "/m/other.ifc", std::nullopt, true)->is_empty());
    EXPECT_TRUE(export_log(*state_, "/m/house.ifc", std::nullopt, false)->is_empty());

    const std::string source = "ISO-10303-21;\nDATA;\n#1=IFCWALL('x');\nENDSEC;\n";
    EXPECT_EQ(*apply_log(source, MutationLog{}), source) << "no edits: the source unchanged";
}

} // namespace
} // namespace quovix::native_edits
