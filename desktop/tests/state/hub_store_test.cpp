// The hub's store on its own: value writes and their equality, id patches, snapshots, notices,
// the derived colour and filter tables, and the texts of change records and snapshots.
#include "state/panel_state/hub.hpp"
#include "state/panel_state/key_catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

namespace quovix::panel_state {
namespace {

// Malformed text makes parse throw, which GoogleTest reports as a failure of the test, so a typing
// slip in a literal cannot pass for a null value.
Json J(std::string_view text) {
    return Json::parse(text);
}

std::string text_of(const std::optional<Change>& c) {
    return c ? to_json_text(*c) : std::string("<none>");
}

// Two JSON texts written one after the other to the same key, and whether the second write must
// yield a record. The name becomes the test's suffix, so it has to be unique and made of letters,
// digits or underscores.
struct ValueCase {
    const char* name;
    const char* first;
    const char* second;
    bool changes;
};

class HubValueEquality : public ::testing::TestWithParam<ValueCase> {};

TEST_P(HubValueEquality, SecondWriteChangesOnlyWhenStoredFormDiffers) {
    const ValueCase& c = GetParam();
    StateHub hub;
    // The first write to a new key has to report a change even when the value is null, as in
    // NullOverNull: a key that does not exist differs from a key holding null.
    ASSERT_TRUE(hub.set("k", J(c.first), "main"));
    auto second = hub.set("k", J(c.second), "main");
    EXPECT_EQ(second.has_value(), c.changes) << text_of(second);
    // The revision follows the record: 1 after the first write, 2 only if the second was reported.
    EXPECT_EQ(hub.rev("k"), c.changes ? 2u : 1u);
    // Compared as text because the library's own == holds 1 and 1.0 to be equal, which would hide
    // a wrong stored form. For IntegerOverFloat the text must have gone from "1.0" to "1"; a write
    // that changes nothing leaves the first form in place.
    EXPECT_EQ(dump(*hub.value("k")), dump(J(c.changes ? c.second : c.first)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HubValueEquality,
    ::testing::Values(ValueCase{"IntegerOverFloat", "1.0", "1", true},
                      ValueCase{"FloatOverInteger", "1", "1.0", true},
                      ValueCase{"FloatInsideArrays", "[1, {\"a\": 2}]", "[1, {\"a\": 2.0}]", true},
                      ValueCase{"SameInteger", "7", "7", false},
                      ValueCase{"NegativeAndPositive", "-1", "1", true},
                      ValueCase{"ObjectMemberOrder", "{\"a\":1,\"b\":[true]}",
                                "{\"b\":[true],\"a\":1}", false},
                      ValueCase{"ArrayOrder", "[1,2]", "[2,1]", true},
                      ValueCase{"NullOverNull", "null", "null", false},
                      ValueCase{"NullOverValue", "\"x\"", "null", true},
                      ValueCase{"StringAndNumber", "\"1\"", "1", true},
                      ValueCase{"ExtraMember", "{\"a\":1}", "{\"a\":1,\"b\":null}", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The sign type an integer is held in does not count, but its value does, and so does the
// difference between integer and floating point.
TEST(HubStore, SignedAndUnsignedIntegersOfOneValueAreEqual) {
    EXPECT_TRUE(stored_equal(Json(std::int64_t{5}), Json(std::uint64_t{5})));
    // Cast to unsigned, -1 becomes exactly this maximum, so a comparison that converts both sides
    // to one type without looking at the sign would call them equal.
    EXPECT_FALSE(
        stored_equal(Json(std::int64_t{-1}), Json(std::numeric_limits<std::uint64_t>::max())));
    EXPECT_FALSE(stored_equal(Json(5), Json(5.0)));
}

TEST(HubStore, ValueChangeRecordCarriesKeyRevOriginValueInOrder) {
    StateHub hub;
    auto first = hub.set("selection", J(R"({"multi":[3],"selectedId":3})"), "main");
    EXPECT_EQ(
        text_of(first),
        R"({"key":"selection","rev":1,"origin":"main","value":{"multi":[3],"selectedId":3}})");
    // Writing null is an ordinary value change: the key stays, its revision goes on from 1 to 2,
    // and the record carries "value":null instead of leaving the member out.
    auto cleared = hub.set("selection", Json(nullptr), "native-settings");
    EXPECT_EQ(text_of(cleared),
              R"({"key":"selection","rev":2,"origin":"native-settings","value":null})");
    // Floating-point values keep their form through the record.
    EXPECT_EQ(text_of(hub.set("h", Json(2.0), "hub")),
              R"({"key":"h","rev":1,"origin":"hub","value":2.0})");
}

// A key's first write settles whether it holds a value or an id set. A later write of the other
// kind returns no record and leaves both the revision and the content as they were.
TEST(HubStore, KindsNeverMix) {
    StateHub hub;
    const ElementId seven[] = {7};
    ASSERT_TRUE(hub.patch_ids("hidden.ids", seven, {}, "main"));
    // The same return as for an equal value, so a caller cannot tell a refused kind from an
    // unchanged one by the result alone.
    EXPECT_FALSE(hub.set("hidden.ids", J("[1]"), "main"));
    ASSERT_TRUE(hub.set("theme", Json("dark"), "main"));
    EXPECT_FALSE(hub.patch_ids("theme", seven, {}, "main"));
    EXPECT_EQ(hub.rev("hidden.ids"), 1u);
    EXPECT_EQ(hub.rev("theme"), 1u);
    EXPECT_EQ(*hub.value("theme"), Json("dark"));
    EXPECT_FALSE(hub.value("hidden.ids")) << "an id set has no JSON value";
}

// A patch that changes nothing still registers its key. The key stands at revision 0 and shows in
// the snapshot as an empty id set, though neither call returned a record.
TEST(HubStore, EmptyPatchOnNewKeyCreatesItSilently) {
    StateHub hub;
    EXPECT_FALSE(hub.patch_ids("focus.ids", {}, {}, "main"));
    const ElementId absent[] = {4, 9};
    EXPECT_FALSE(hub.patch_ids("focus.ids", {}, absent, "main")) << "removing absent ids";
    EXPECT_EQ(to_json_text(hub.snapshot()), R"({"focus.ids":{"rev":0,"kind":"ids","value":[]}})");
}

// One patch on a prepared set. The add and remove lists are in the writer's order and may repeat
// ids; after is compared element by element with the stored ids, so it must be ascending and free
// of repeats.
struct PatchCase {
    const char* name;
    std::vector<ElementId> before;
    std::vector<ElementId> add;
    std::vector<ElementId> remove;
    const char* change; // the record's text, or "" for none
    std::vector<ElementId> after;
};

class HubPatch : public ::testing::TestWithParam<PatchCase> {};

// The upper end is left out: ids_from(0, 200) gives the 200 ids 0 to 199.
std::vector<ElementId> ids_from(ElementId lo, ElementId hi) {
    std::vector<ElementId> out;
    for (ElementId i = lo; i < hi; ++i) out.push_back(i);
    return out;
}

// 0..199 without 150, with -5 and 500: a few ids against a large set.
std::vector<ElementId> large_after() {
    // The edits below keep the list ascending, -5 at the front and 500 at the back, because the
    // test compares it with the hub's sorted ids.
    auto out = ids_from(0, 200);
    std::erase(out, 150);
    out.insert(out.begin(), -5);
    out.push_back(500);
    return out;
}

TEST_P(HubPatch, ReportsWhatActuallyChanged) {
    const PatchCase& c = GetParam();
    StateHub hub;
    // An empty starting set is not patched in: that patch would change nothing, return no record
    // and fail the assertion. Such cases begin with a key the hub does not know.
    if (!c.before.empty()) {
        ASSERT_TRUE(hub.patch_ids("hidden.ids", c.before, {}, "hub"));
    }
    // An unknown key has no revision, so 0 stands in and the first reported change is expected at
    // 1. With a starting set the revision is already 1 here.
    const auto rev = hub.rev("hidden.ids").value_or(0);
    auto change = hub.patch_ids("hidden.ids", c.add, c.remove, "main");
    // Tests the first character, so the empty string selects the branch for no record.
    if (*c.change) {
        EXPECT_EQ(text_of(change), c.change);
        EXPECT_EQ(hub.rev("hidden.ids"), rev + 1);
    } else {
        EXPECT_FALSE(change) << text_of(change);
        EXPECT_EQ(hub.rev("hidden.ids"), rev);
    }
    EXPECT_EQ(*hub.ids("hidden.ids"), c.after);
}

// Removals come before additions, so an id in both lists is reported in both and stays in the set.
// WriterOrderKept traced: from {1,2,3}, removing 3, 1, 3, 6 takes out 3 and 1, as the second 3 and
// the 6 are not there. Adding 9, -4, 2, 9, 8 to {2} brings in 9, -4 and 8, as 2 is present and the
// second 9 is a repeat. The record keeps the writer's order while the stored set is sorted.
INSTANTIATE_TEST_SUITE_P(
    Table, HubPatch,
    ::testing::Values(
        PatchCase{"RemoveThenAddSameId",
                  {7},
                  {7},
                  {7},
                  R"({"key":"hidden.ids","rev":2,"origin":"main","add":[7],"remove":[7]})",
                  {7}},
        PatchCase{"RepeatedAddReportedOnce",
                  {},
                  {5, 5},
                  {},
                  R"({"key":"hidden.ids","rev":1,"origin":"main","add":[5]})",
                  {5}},
        PatchCase{"WriterOrderKept",
                  {1, 2, 3},
                  {9, -4, 2, 9, 8},
                  {3, 1, 3, 6},
                  R"({"key":"hidden.ids","rev":2,"origin":"main","add":[9,-4,8],"remove":[3,1]})",
                  {-4, 2, 8, 9}},
        PatchCase{"AbsentRemovalAndPresentAddChangeNothing", {1, 2}, {2}, {5}, "", {1, 2}},
        PatchCase{
            "FewIdsOnALargeSet",
            ids_from(0, 200),
            {500, -5, 7, 3},
            {150, 3, 150},
            R"({"key":"hidden.ids","rev":2,"origin":"main","add":[500,-5,3],"remove":[150,3]})",
            large_after()},
        PatchCase{
            "ExtremeIds",
            {},
            {std::numeric_limits<ElementId>::max(), std::numeric_limits<ElementId>::min()},
            {},
            R"({"key":"hidden.ids","rev":1,"origin":"main","add":[9223372036854775807,-9223372036854775808]})",
            {std::numeric_limits<ElementId>::min(), std::numeric_limits<ElementId>::max()}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HubStore, SnapshotSharesStoredDataAndIsNotChangedByLaterPatches) {
    StateHub hub;
    const ElementId first[] = {3, 1, 2};
    const ElementId more[] = {0};
    ASSERT_TRUE(hub.patch_ids("transparent.ids", first, {}, "main"));
    ASSERT_TRUE(hub.set("walk", J(R"({"speed":1.5,"active":false})"), "main"));
    // Has to be taken between the two patches: the later one removes 1, 2 and 3 and adds 0, and
    // none of that may show in this snapshot. Its ids read [1,2,3] although they were added as 3,
    // 1, 2.
    Snapshot before = hub.snapshot();
    ASSERT_TRUE(hub.patch_ids("transparent.ids", more, first, "main"));
    EXPECT_EQ(to_json_text(before),
              R"({"transparent.ids":{"rev":1,"kind":"ids","value":[1,2,3]},)"
              R"("walk":{"rev":1,"kind":"value","value":{"active":false,"speed":1.5}}})");
    EXPECT_EQ(to_json_text(hub.snapshot().at("transparent.ids")),
              R"({"rev":2,"kind":"ids","value":[0]})");
}

// Posting the same text twice must yield two records. The sequence number is part of the value, so
// the second value differs from the first where a plain repeated write would be dropped as equal.
TEST(HubStore, NoticesCountAndAlwaysChange) {
    StateHub hub;
    auto a = hub.post_notice("Saved");
    auto b = hub.post_notice("Saved");
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(
        to_json_text(a[0]),
        R"({"key":"notice","rev":1,"origin":"hub","value":{"level":"info","seq":1,"text":"Saved"}})");
    EXPECT_EQ((*b[0].value)["seq"], 2);
    EXPECT_EQ(b[0].rev, 2u);
    EXPECT_EQ(hub.notice_counter(), 2u);
}

TEST(HubStore, ANoticeWithAnActionCountsWithTheOthers) {
    StateHub hub;
    (void)hub.post_notice("Saved");
    // The level and action are optional arguments; without them a notice is "info" and has no
    // action member. This one takes sequence number 2 from the counter that plain notices use.
    auto crashed = hub.post_notice("Closed unexpectedly.", "error",
                                   NoticeAction{"Reopen", "session_reopen"});
    ASSERT_EQ(crashed.size(), 1u);
    EXPECT_EQ(to_json_text(crashed[0]),
              R"({"key":"notice","rev":2,"origin":"hub","value":{"action":{"command":)"
              R"("session_reopen","label":"Reopen"},"level":"error","seq":2,)"
              R"("text":"Closed unexpectedly."}})");
    // The next notice, with no action, carries none over.
    auto next = hub.post_notice("Saved");
    EXPECT_FALSE(next[0].value->contains("action"));
    EXPECT_EQ((*next[0].value)["seq"], 3);
}

// Colour layers are separate keys, and the highest layer that colours something supplies the whole
// table. Here colors.ids stands above colors.bcf.
TEST(HubStore, HigherColourLayerHidesLowerAndNullHandsOver) {
    StateHub hub;
    // The colour is one integer holding red, green and blue in a byte apiece: 16711680 is
    // 0xff0000, hence {255, 0, 0}, and the 255 on the next line is 0x0000ff, blue.
    ASSERT_TRUE(hub.set("colors.ids", J("[[16711680, [1, 2]]]"), "main"));       // red
    ASSERT_TRUE(hub.set("colors.bcf", J("[[255, [2, 3], 128]]"), "native-bcf")); // blue
    const ColourOverrides red{{1, {255, 0, 0}}, {2, {255, 0, 0}}};
    // Id 3 is coloured in the lower layer alone and must be missing here; a merge would show it in
    // blue.
    EXPECT_EQ(hub.colour_overrides(), red) << "layers are never merged";
    // Null takes the layer out of the running, so the table below comes from colors.bcf without
    // that key being written again.
    ASSERT_TRUE(hub.set("colors.ids", Json(nullptr), "main"));
    const ColourOverrides blue{{2, {0, 0, 255}}, {3, {0, 0, 255}}};
    EXPECT_EQ(hub.colour_overrides(), blue);
    // A layer that colours nothing does not win either.
    ASSERT_TRUE(hub.set("colors.clash", J(R"([[-1, [5]], "x", [65280, ["7"]]])"), "main"));
    EXPECT_EQ(hub.colour_overrides(), blue);
    // An empty list replaces the last layer that coloured something, which leaves no overrides at
    // all.
    ASSERT_TRUE(hub.set("colors.bcf", J("[]"), "main"));
    EXPECT_TRUE(hub.colour_overrides().empty());
}

// 1193046 is 0x123456 and 16777215 is 0xffffff. Id 11 is in both entries and takes the later
// colour, white, while 10 keeps the first. Within the second entry 1e3 is skipped as floating
// point and 18446744073709551615 as too large for a signed 64-bit id. The third entry has the
// number 5 where a list of ids belongs and is skipped whole.
TEST(HubStore, ColourLayerEntriesLaterWinAndBadPartsAreSkipped) {
    const ColourOverrides got = colors_from(
        J(R"([[1193046, [10, 11]], [16777215, [11, 1e3, 18446744073709551615]], [2, 5]])"));
    const ColourOverrides want{{10, {0x12, 0x34, 0x56}}, {11, {0xff, 0xff, 0xff}}};
    EXPECT_EQ(got, want);
}

TEST(HubStore, FilterGroupIdsGatherIntegerIdsOnly) {
    StateHub hub;
    // A group is skipped when it has no ids or is not an object, and so are ids that are not
    // integers. Nothing is left over here, which gives an absent result, not an empty list.
    ASSERT_TRUE(hub.set("filter.groups", J(R"([{"ids":["a", 1.5]}, {"name":"x"}, 4])"), "main"));
    EXPECT_FALSE(hub.filter_group_ids()) << "no integer ids: absent, not empty";
    ASSERT_TRUE(hub.set("filter.groups", J(R"([{"ids":[9, 3, 9]}, {"ids":[-2, "4"]}])"), "main"));
    ASSERT_TRUE(hub.filter_group_ids());
    // The ids of both groups are joined, sorted and freed of repeats: 9, 3, 9 and -2 give -2, 3,
    // 9. The string "4" is not converted.
    EXPECT_EQ(*hub.filter_group_ids(), (std::vector<ElementId>{-2, 3, 9}));
    ASSERT_TRUE(hub.set("filter.groups", J(R"({"ids":[1]})"), "main"));
    EXPECT_FALSE(hub.filter_group_ids()) << "not an array";
}

TEST(HubStore, ForgetPopupDropsOnlyThatPopupsKeys) {
    StateHub hub;
    ASSERT_TRUE(hub.set("popup.7.doc", J("{}"), "hub"));
    ASSERT_TRUE(hub.set("popup.7.action", J("{}"), "native-popup-7"));
    ASSERT_TRUE(hub.set("popup.71.doc", J("{}"), "hub"));
    // "popup.71.doc" begins with the characters "popup.7" too, so the prefix has to take in the
    // dot after the id for popup 71 to survive.
    hub.forget_popup(popup_key_prefix("7"));
    EXPECT_FALSE(hub.rev("popup.7.doc"));
    EXPECT_FALSE(hub.rev("popup.7.action"));
    EXPECT_EQ(hub.rev("popup.71.doc"), 1u);
    // A forgotten key starts again at revision 1.
    EXPECT_EQ(hub.set("popup.7.doc", J("{}"), "hub")->rev, 1u);
}

// Storing accepts the bad byte; it matters only when the record is written. The library's strict
// dump would throw there, while the record's text carries U+FFFD, the bytes EF BF BD, in place of
// 0xff.
TEST(HubStore, InvalidUtf8FromNativeWritersStillSerialises) {
    StateHub hub;
    auto change = hub.set("native.detail", Json(std::string("a\xff")), "hub");
    ASSERT_TRUE(change);
    EXPECT_EQ(
        to_json_text(*change),
        "{\"key\":\"native.detail\",\"rev\":1,\"origin\":\"hub\",\"value\":\"a\xEF\xBF\xBD\"}");
}

// The whole text is pinned: a log without edits still lists its collections as empty ones, and the
// missing owner and request as null, so a reader finds the same members before and after the first
// edit.
TEST(HubStore, EditDocumentIsEmpty) {
    EXPECT_EQ(dump(EditLog{}.document()),
              R"({"deleted":[],"owner":null,"redoDepth":0,"request":null,"revision":0,)"
              R"("snapshot":{"approvals":[],"created":[],"deleted":[],"demeshed":[],)"
              R"("docLinks":[],"georefEdits":[],"matAssigned":[],"matRel":[],)"
              R"("newEntities":{},"overlays":{},"reparented":[],"siteRefEdits":[],)"
              R"("transforms":{}},"undoDepth":0})");
}

// What a replace of the open models would lose. Each case is a path through opening, editing,
// saving and clearing, and whether unsaved work is left at its end.
TEST(HubStore, UnsavedWorkIsWhatNoFileHolds) {
    const Json opened = J(R"({"transforms":{"m1":{"x":0,"y":0}}})");
    const Json moved = J(R"({"transforms":{"m1":{"x":5,"y":0}}})");
    // Order matters: the placement must be in the log before keep_as_opened can take it as the
    // state m1 was opened with.
    const auto open = [&](StateHub& hub) {
        hub.edit_log().commit(opened);
        hub.edit_log().keep_as_opened("m1");
    };
    // The steps are held as std::function because the lambdas have different types and some
    // capture the documents above; open itself serves as one case's steps.
    struct Case {
        const char* name;
        std::function<void(StateHub&)> steps;
        bool unsaved;
    };
    const Case cases[] = {
        {"nothing open", [](StateHub&) {}, false},
        {"a setup's placement as opened", open, false},
        {"a model moved", [&](StateHub& h) { open(h); h.edit_log().commit(moved); }, true},
        {"a placement the setup never had",
         [&](StateHub& h) { h.edit_log().commit(moved); }, true},
        {"moved and moved back",
         [&](StateHub& h) {
             open(h);
             h.edit_log().commit(moved);
             // Two commits have been made since opening, yet nothing is unsaved: what counts is
             // whether the placement differs from the opened one, not whether edits took place.
             h.edit_log().commit(opened);
         },
         false},
        {"moved, then saved",
         [&](StateHub& h) {
             open(h);
             h.edit_log().commit(moved);
             h.edit_log().mark_saved();
         },
         false},
        {"saved, then moved again",
         [&](StateHub& h) {
             h.edit_log().commit(moved);
             h.edit_log().mark_saved();
             // Saving made the moved placement the one to compare with, so going back to the
             // placement first opened now counts as unsaved.
             h.edit_log().commit(opened);
         },
         true},
        {"moved, then the models cleared",
         [&](StateHub& h) {
             open(h);
             h.edit_log().commit(moved);
             h.edit_log().clear();
         },
         false},
        {"the moved model closed",
         [&](StateHub& h) {
             h.edit_log().commit(moved);
             h.edit_log().forget("m1", 0, 100);
         },
         false},
        {"a second model opened after a move keeps the move unsaved",
         [&](StateHub& h) {
             open(h);
             h.edit_log().commit(J(R"({"transforms":{"m1":{"x":5},"m2":{"x":1}}})"));
             // Must take the new state for m2 alone. If it took the whole document, m1's move from
             // x 0 to x 5 would pass for opened state and be lost without warning.
             h.edit_log().keep_as_opened("m2");
         },
         true},
        {"ids deleted",
         [](StateHub& h) {
             const ElementId ids[] = {7};
             h.edit_log().mark_deleted(ids);
         },
         true},
        {"ids deleted, then saved",
         [](StateHub& h) {
             const ElementId ids[] = {7};
             h.edit_log().mark_deleted(ids);
             h.edit_log().mark_saved();
         },
         false},
        {"a markup shape",
         [](StateHub& h) { (void)h.set("markup", J(R"({"items":[{"id":"s1"}]})"), "main"); },
         true},
        {"markup on without shapes",
         [](StateHub& h) {
             (void)h.set("markup", J(R"({"enabled":true,"items":[]})"), "main");
         },
         false},
        {"markup of another shape", [](StateHub& h) { (void)h.set("markup", J("[1]"), "main"); },
         false},
        {"a markup shape survives a setup save",
         [](StateHub& h) {
             (void)h.set("markup", J(R"({"items":[{"id":"s1"}]})"), "main");
             // Marks the edit log as saved, but the shape lies under the hub's own "markup" key,
             // which this call leaves alone, so the work still counts as unsaved.
             h.edit_log().mark_saved();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new hub for each case, so that no commit or saved mark carries over into the next.
        StateHub hub;
        c.steps(hub);
        EXPECT_EQ(unsaved_work(hub), c.unsaved);
    }
}

TEST(HubKeyCatalogue, NameOrderedWithExactlyFourIdSets) {
    auto keys = key_catalogue();
    // Sorting is checked first because the next line relies on it: adjacent_find sees two equal
    // names only when they stand side by side.
    EXPECT_TRUE(std::ranges::is_sorted(keys, std::less<>{}, &KeyInfo::key));
    EXPECT_EQ(std::ranges::adjacent_find(keys, {}, &KeyInfo::key), keys.end());
    std::vector<std::string_view> ids;
    for (const KeyInfo& k : keys)
        if (k.kind == EntryKind::ids) ids.push_back(k.key);
    EXPECT_EQ(ids, (std::vector<std::string_view>{"focus.ids", "hidden.defaultIds", "hidden.ids",
                                                  "transparent.ids"}));
    // The two lists must not overlap; a key that only the web side uses has no entry to be found.
    for (std::string_view key : web_only_keys()) EXPECT_FALSE(find_key(key)) << key;
}

TEST(HubKeyCatalogue, FindsKeysAndPopupPatterns) {
    ASSERT_TRUE(find_key("native.edits"));
    EXPECT_TRUE(find_key("native.edits")->forwarded);
    EXPECT_EQ(find_key("renderer.memoryAdviceHeight")->web, WebViewUse::write);
    EXPECT_EQ(find_key("native.surfaces")->web, WebViewUse::none);
    ASSERT_TRUE(find_key("popup.42.doc"));
    // A popup key resolves to the entry of its pattern, so the key returned is the pattern's text
    // and not the name asked for.
    EXPECT_EQ(find_key("popup.42.doc")->key, "popup.<id>.doc");
    EXPECT_EQ(find_key("popup.x.action")->key, "popup.<id>.action");
    // The id between the dots may be digits or letters but not empty, and the ending must be a
    // known one. Names match whole: "selectio" does not find "selection".
    EXPECT_FALSE(find_key("popup..doc"));
    EXPECT_FALSE(find_key("popup.42.other"));
    EXPECT_FALSE(find_key("selectio"));
}

} // namespace
} // namespace quovix::panel_state
