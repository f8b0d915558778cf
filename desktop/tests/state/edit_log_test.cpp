// The edit log on its own: its document, the bounded undo history, sessions, and what forgetting
// a model leaves behind.
#include "state/native_edits/edit_log.hpp"
#include "state/panel_state/hub.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quovix::native_edits {
namespace {

// The tests drive an EditLog through applies, deletions, undo, redo, requests and sessions, and
// read the outcome from document(), the accessors or a returned error. Two of them call
// selected_ids and forget_snapshot directly on literals parsed by J. An apply stores a whole
// snapshot, so snapshot_with starts from the defaults and changes one key; a step's undo state is
// what the log held before it. Revisions are mostly compared as differences from a saved value,
// because calls such as begin, request and undo move the counter too.
Json J(const char* text) {
    return Json::parse(text);
}

// A default snapshot with one key changed, so that consecutive applies differ.
Json snapshot_with(const char* key, Json value) {
    // Starting from the full default keeps the other keys present. Two calls that set different
    // keys do not add up: applying the second result puts the first key back to its default.
    Json s = default_snapshot();
    s[key] = std::move(value);
    return s;
}

// The dump is compared as text, so the test also fixes the member names, their order and the nulls
// for a missing owner and request.
TEST(EditLog, FreshDocumentIsExactlyTheEmptyState) {
    EXPECT_EQ(panel_state::dump(EditLog{}.document()),
              R"({"deleted":[],"owner":null,"redoDepth":0,"request":null,"revision":0,)"
              R"("snapshot":)" +
                  panel_state::dump(default_snapshot()) + R"(,"undoDepth":0})");
    // The comparison above calls default_snapshot() on both sides and would hold for whatever it
    // returned; these lines pin down its shape.
    EXPECT_EQ(default_snapshot()["overlays"], Json::object());
    EXPECT_EQ(default_snapshot()["demeshed"], Json::array());
    EXPECT_EQ(default_snapshot().size(), 13u);
}

TEST(EditLog, UndoKeepsTheNewestHundredSteps) {
    EditLog log;
    for (int i = 1; i <= 101; ++i)
        ASSERT_TRUE(log.apply(snapshot_with("created", Json::array({i})), empty_selection()));
    // The first step is the 101st from the top and falls out of the history, while the revision
    // still counts every apply.
    EXPECT_EQ(log.document()["undoDepth"], 100);
    EXPECT_EQ(log.revision(), 101u);
    // Stepping all the way back ends at the state after the first apply: its step was dropped.
    while (log.undo()) {
    }
    EXPECT_EQ(log.snapshot()["created"], Json::array({1}));
    // Undone steps move to the redo stack, so the 100 steps taken back are all there.
    EXPECT_EQ(log.redo_depth(), 100u);
}

TEST(EditLog, AHugeBeforeSnapshotLeavesOnlyTheNewestStep) {
    // One character more than the budget, so this value alone exceeds it wherever it is stored.
    const Json huge(std::string(UNDO_BYTES + 1, 'x'));
    struct Case {
        const char* name;
        std::size_t huge_apply; // the apply whose snapshot is huge (1-based)
    };
    // Three applies: step n's before-snapshot is what apply n - 1 stored. A huge second apply
    // makes the newest step's before huge; a huge first apply the second-newest's.
    const Case cases[] = {{"on the newest", 2}, {"on the second newest", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditLog log;
        for (std::size_t i = 1; i <= 3; ++i) {
            // With huge_apply 2 the three before-snapshots are fresh, [1], huge; with huge_apply 1
            // they are fresh, huge, [2].
            const Json value = i == c.huge_apply ? huge : Json(i);
            ASSERT_TRUE(
                log.apply(snapshot_with("created", Json::array({value})), empty_selection()));
        }
        // In the first case the newest step stays although it exceeds the budget by itself, and
        // the older two go. In the second the newest is small, but the huge one below it does not
        // fit, and the small one under that goes with it.
        EXPECT_EQ(log.undo_depth(), 1u);
        ASSERT_TRUE(log.undo());
        EXPECT_EQ(log.snapshot()["created"][0], c.huge_apply == 2 ? huge : Json(2));
    }
    EditLog small;
    // Even the first apply is a change, since [0] differs from the default list. The null
    // selection is accepted here in place of an empty one.
    for (int i = 0; i < 5; ++i) small.apply(snapshot_with("created", Json::array({i})), nullptr);
    EXPECT_EQ(small.undo_depth(), 5u) << "small steps are all kept";
}

TEST(EditLog, AnEqualSnapshotIsNoStep) {
    EditLog log;
    ASSERT_TRUE(log.apply(snapshot_with("created", J("[[5]]")), empty_selection()));
    const auto revision = log.revision();
    // The request sits between the two applies so that the second one has something to drop if it
    // were wrongly taken for a change.
    log.request({7});
    EXPECT_FALSE(log.apply(snapshot_with("created", J("[[5]]")), empty_selection()));
    EXPECT_EQ(log.revision(), revision + 1) << "only the request moved it";
    EXPECT_TRUE(log.pending()) << "an unchanged snapshot keeps the request";
}

TEST(EditLog, CancelRestoresTheCheckpoint) {
    EditLog log;
    log.apply(snapshot_with("created", J("[[1]]")), empty_selection());
    // Gives the checkpoint a deletion as well as a snapshot, so that both have to come back.
    log.confirm({41, 42}, empty_selection());
    const Json before = log.document();
    // Differs from the empty selection passed elsewhere, so the value returned by the cancel can
    // only be the one given to begin.
    const Json at_begin = J(R"({"selectedId":41,"multi":[],"groupIds":[],"frameSeq":3})");
    ASSERT_TRUE(log.begin("left", at_begin));
    EXPECT_EQ(log.document()["owner"], "left");
    log.apply(snapshot_with("created", J("[[2]]")), empty_selection());
    log.apply(snapshot_with("created", J("[[3]]")), empty_selection());
    // Leaves a step on the redo stack. Before the cancel the depths are 3 and 1; the checkpoint
    // had 2 and 0.
    log.undo();
    auto selection = log.cancel_session();
    ASSERT_TRUE(selection);
    EXPECT_EQ(*selection, at_begin);
    Json after = log.document();
    // Begin, two applies, the undo and the cancel each add one. Cancelling restores the content
    // but moves the revision forward, so a revision read during the session does not become
    // current again.
    EXPECT_EQ(after["revision"], before["revision"].get<std::uint64_t>() + 5);
    for (const char* key : {"snapshot", "deleted", "undoDepth", "redoDepth"})
        EXPECT_EQ(after[key], before[key]) << key;
    EXPECT_EQ(after["owner"], nullptr);
}

TEST(EditLog, SessionRefusals) {
    EditLog log;
    EXPECT_EQ(log.commit_session().error(), "No edit session is open");
    EXPECT_EQ(log.cancel_session().error(), "No edit session is open");
    ASSERT_TRUE(log.begin("left", empty_selection()));
    // The same owner is refused too: sessions do not nest.
    EXPECT_EQ(log.begin("left", empty_selection()).error(), "An edit session is already open");
    EXPECT_EQ(log.check_owner("right").error(),
              "Finish or cancel the edit session in its panel first");
    EXPECT_TRUE(log.check_owner("left"));
    // Begin has already moved the revision above zero, so subtracting one from the unsigned
    // counter does not wrap.
    EXPECT_EQ(log.check_revision(log.revision() - 1).error(), STALE_REVISION);
}

TEST(EditLog, DeletionStepsUndoAndRedo) {
    EditLog log;
    const Json selection = J(R"({"selectedId":268,"multi":[],"groupIds":[],"frameSeq":1})");
    EXPECT_TRUE(log.confirm({268, 2380}, selection));
    EXPECT_FALSE(log.confirm({268}, selection)) << "nothing new: no step";
    EXPECT_EQ(log.undo_depth(), 1u);
    auto undone = log.undo();
    ASSERT_TRUE(undone);
    // Undo hands back the selection that was passed along with the step.
    EXPECT_EQ(undone->selection, selection);
    EXPECT_TRUE(log.effective_deleted().empty());
    ASSERT_TRUE(log.redo());
    EXPECT_EQ(log.effective_deleted(), (GlobalIds{268, 2380}));
    EXPECT_FALSE(log.redo()) << "an empty stack";
}

TEST(EditLog, EffectiveDeletedJoinsTheSnapshotsIntegers) {
    EditLog log;
    log.confirm({9}, empty_selection());
    // 9 is already deleted by the log and must appear once. The fraction and the text are skipped,
    // and so is 18446744073709551615, which does not fit a signed id; a plain cast would turn it
    // into -1.
    log.apply(snapshot_with("deleted", J(R"([3, 9, 4.5, "7", 18446744073709551615, -2])")),
              empty_selection());
    EXPECT_EQ(log.effective_deleted(), (GlobalIds{-2, 3, 9}));
    // The document publishes the joined, sorted list, not just the ids that were confirmed.
    EXPECT_EQ(log.document()["deleted"], J("[-2,3,9]"));
}

TEST(EditLog, SelectedIdsReadsMultiGroupThenSelected) {
    struct Case {
        const char* selection;
        GlobalIds ids;
    };
    // Order and repeats are kept: in the first case 3 comes from the multi list and again from
    // selectedId. Entries that are not integers in range are skipped, and a selection that is not
    // an object gives no ids.
    const Case cases[] = {
        {R"({"multi":[3,1],"groupIds":[8],"selectedId":3})", {3, 1, 8, 3}},
        {R"({"multi":[1.5,"2",4],"selectedId":null})", {4}},
        {R"({"selectedId":18446744073709551615})", {}},
        {R"([1,2])", {}},
    };
    for (const Case& c : cases) {
        const Json s = J(c.selection);
        EXPECT_EQ(selected_ids(&s), c.ids) << c.selection;
    }
    EXPECT_TRUE(selected_ids(nullptr).empty());
}

// The model m1 owns ids (100, 300]; m2 lies above.
TEST(EditLog, ForgetSnapshotRemovesOneModelFromEveryList) {
    Json s = J(R"({
        "overlays": {"m1": "x", "m2": "y"}, "newEntities": {"m1": [], "m2": []},
        "transforms": {"m1": {}, "m2": {}},
        "reparented": [[150, 400], [400, 150], 7],
        "demeshed": [[300, 2], [301, 2], [100, 1]],
        "created": [[120]], "matAssigned": [[500]], "matRel": [[200, 1]],
        "docLinks": [[101, []]], "approvals": [[350, []]],
        "georefEdits": [["m1", {}], ["m2", {}]], "siteRefEdits": [["m1", {}], [5]],
        "deleted": [101, 301, 100], "demeshInfo": {"m1": 1}})");
    // The lower bound is exclusive and the upper inclusive: id 100 stays and 300 goes.
    forget_snapshot(s, "m1", 100, 300);
    // The first element of an entry decides, so [150, 400] goes and [400, 150] stays. Entries
    // without a usable id or model name, such as 7 and [5], are left alone, and so is demeshInfo,
    // even under the key m1.
    EXPECT_EQ(s, J(R"({
        "overlays": {"m2": "y"}, "newEntities": {"m2": []}, "transforms": {"m2": {}},
        "reparented": [[400, 150], 7], "demeshed": [[301, 2], [100, 1]],
        "created": [], "matAssigned": [[500]], "matRel": [], "docLinks": [], "approvals": [[350, []]],
        "georefEdits": [["m2", {}]], "siteRefEdits": [[5]],
        "deleted": [301, 100], "demeshInfo": {"m1": 1}})"));
}

TEST(EditLog, ForgetKeepsOnlyStepsThatStillChangeSomething) {
    EditLog log;
    // 1: a deletion of m1 only; 2: a demesh edit of m1 only; 3: m1 and m2 together.
    log.confirm({150, 160}, empty_selection());
    log.apply(snapshot_with("demeshed", J("[[150, 2]]")), empty_selection());
    log.apply(snapshot_with("demeshed", J("[[150, 2], [450, 3]]")), empty_selection());
    log.confirm({170, 450}, empty_selection());
    ASSERT_TRUE(log.begin("left", empty_selection()));
    log.request({200});
    // Taken after the session and the request were opened, so the difference below belongs to
    // forget alone.
    const auto revision = log.revision();

    log.forget("m1", 100, 300);

    // Filtering the state and both kinds of step, and dropping session and request, is one move of
    // the revision.
    EXPECT_EQ(log.revision(), revision + 1);
    Json doc = log.document();
    EXPECT_EQ(doc["owner"], nullptr) << "the session is dropped, not cancelled";
    EXPECT_EQ(doc["request"], nullptr);
    EXPECT_EQ(doc["deleted"], J("[450]"));
    EXPECT_EQ(doc["snapshot"]["demeshed"], J("[[450, 3]]"));
    EXPECT_EQ(doc["undoDepth"], 2) << "the m2 apply and the m2 part of the last deletion";
    // The m2 steps still undo: first the deletion of 450, then the m2 demesh.
    log.undo();
    EXPECT_TRUE(log.effective_deleted().empty());
    // This step's before-snapshot held [[150, 2]], which forget has filtered as well; otherwise
    // the undo would bring the m1 edit back.
    log.undo();
    EXPECT_EQ(log.snapshot()["demeshed"], J("[]"));
}

TEST(EditLog, ClearEmptiesEverything) {
    EditLog log;
    log.apply(snapshot_with("created", J("[[1]]")), empty_selection());
    log.confirm({5}, empty_selection());
    // Fills the redo stack, so that clear has an undo step, a redo step and an open session to
    // remove.
    log.undo();
    log.begin("left", empty_selection());
    const auto revision = log.revision();
    log.clear();
    Json doc = log.document();
    EXPECT_EQ(doc["revision"], revision + 1);
    // The revision goes on counting through a clear instead of returning to 0, so it is checked
    // apart and left out of the comparison with a fresh log.
    doc.erase("revision");
    Json fresh = EditLog{}.document();
    fresh.erase("revision");
    EXPECT_EQ(doc, fresh);
}

TEST(EditLog, RequestTokenIsTheNewRevision) {
    EditLog log;
    log.apply(snapshot_with("created", J("[[1]]")), empty_selection());
    const auto token = log.request({5, 9});
    // The token is read after the request has moved the revision, so it equals the current one
    // until the next change.
    EXPECT_EQ(token, log.revision());
    EXPECT_EQ(log.document()["request"], (Json{{"ids", {5, 9}}, {"token", token}}));
    log.apply(snapshot_with("created", J("[[2]]")), empty_selection());
    EXPECT_EQ(log.document()["request"], nullptr) << "a changed snapshot drops the request";
}

} // namespace
} // namespace quovix::native_edits
