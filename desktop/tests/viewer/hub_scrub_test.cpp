// The removal of a model from the hub: what each key that names elements keeps, the order of
// the changes, and what the edit state forgets (the model's whole reserve, nothing of the next
// model).
#include "state/panel_state/registry.hpp"
#include "../support/scene_support.hpp"

#include <gtest/gtest.h>

namespace quovix::scene_test {
namespace {

// "m0" (offset 0, maxExpressId 100), "m1" (offset 1000101, maxExpressId 10) and "m2" (offset
// 2000112). Removing m1 scrubs R = [1000101, 1000111].
class Scrub : public ::testing::Test {
protected:
    Scrub() : hub_(100, true) {}

    void put(std::string_view key, std::string_view json) {
        hub_.state->with_hub([&](panel_state::StateHub& h) { return h.set(key, J(json), "main"); });
    }
    void put_ids(std::string_view key, std::vector<ElementId> ids) {
        hub_.state->with_hub(
            [&](panel_state::StateHub& h) { return h.patch_ids(key, ids, {}, "main"); });
    }
    std::vector<std::string> remove(std::string_view id) {
        auto changes =
            hub_.state->with_hub([&](panel_state::StateHub& h) { return h.remove_model(id); });
        std::vector<std::string> keys;
        for (const auto& c : changes) {
            EXPECT_EQ(c.origin, "hub");
            keys.push_back(c.key);
        }
        return keys;
    }
    std::string stored(std::string_view key) { return panel_state::dump(hub_.stored(key)); }

    SceneHub hub_;
};

TEST_F(Scrub, SelectionKeepsOnlyWhatLiesOutsideTheModel) {
    struct Case {
        const char* before;
        const char* after; // null: unchanged
    };
    const Case cases[] = {
        // Three in "multi", two of them in the model: the third becomes the selection.
        {R"({"selectedId":1000102,"multi":[5,1000102,1000103],"groupIds":[],"frameSeq":3,"selectedFileModelId":null})",
         R"({"frameSeq":3,"groupIds":[],"multi":[],"selectedFileModelId":null,"selectedId":5})"},
        // "multi" holding one id, in the model: it ends empty, "selectedId" survives outside R.
        {R"({"selectedId":1000102,"multi":[1000102],"groupIds":[],"selectedFileModelId":null})",
         R"({"groupIds":[],"multi":[],"selectedFileModelId":null,"selectedId":null})"},
        {R"({"selectedId":5,"multi":[1000102],"groupIds":[],"selectedFileModelId":null})",
         R"({"groupIds":[],"multi":[],"selectedFileModelId":null,"selectedId":5})"},
        // Two left of three stay a multi-selection.
        {R"({"selectedId":7,"multi":[5,7,1000111],"groupIds":[1000101,8],"selectedFileModelId":"m0"})",
         R"({"groupIds":[8],"multi":[5,7],"selectedFileModelId":"m0","selectedId":7})"},
        // A selection of the removed file is cleared whatever it names.
        {R"({"selectedId":5,"multi":[5,6],"groupIds":[9],"selectedFileModelId":"m1","extra":1})",
         R"({"extra":1,"groupIds":[],"multi":[],"selectedFileModelId":null,"selectedId":null})"},
        // Members are rebuilt in their plain form: other elements go, a missing member comes.
        {R"({"selectedId":5,"multi":["x",2.5],"selectedFileModelId":7})",
         R"({"groupIds":[],"multi":[],"selectedFileModelId":null,"selectedId":5})"},
        {"null", R"({"groupIds":[],"multi":[],"selectedFileModelId":null,"selectedId":null})"},
        {R"({"selectedId":5,"multi":[],"groupIds":[],"selectedFileModelId":null})", nullptr},
        // What a page stores there that is no selection is left alone.
        {"[1000102]", nullptr},
    };
    for (const Case& c : cases) {
        SceneHub hub(100, true);
        hub.state->with_hub(
            [&](panel_state::StateHub& h) { return h.set("selection", J(c.before), "main"); });
        auto changes =
            hub.state->with_hub([](panel_state::StateHub& h) { return h.remove_model("m1"); });
        const bool changed =
            std::ranges::any_of(changes, [](const auto& ch) { return ch.key == "selection"; });
        EXPECT_EQ(changed, c.after != nullptr) << c.before;
        EXPECT_EQ(panel_state::dump(hub.stored("selection")),
                  c.after ? c.after : panel_state::dump(J(c.before)))
            << c.before;
    }
}

TEST_F(Scrub, IdSetsLoseTheModelsIdsFromOffsetToItsHighestExpressId) {
    // offset and offset + maxExpressId are scrubbed; offset + maxExpressId + 1 is not, though
    // it lies in the model's reserve.
    const std::vector<ElementId> ids{5, 1000100, 1000101, 1000106, 1000111, 1000112, 2000113};
    for (const char* key : {"hidden.ids", "hidden.defaultIds", "transparent.ids", "focus.ids"})
        put_ids(key, ids);
    put_ids("other.ids", ids);
    EXPECT_EQ(remove("m1"), (std::vector<std::string>{"hidden.ids", "hidden.defaultIds",
                                                      "transparent.ids", "focus.ids", "models"}));
    for (const char* key : {"hidden.ids", "hidden.defaultIds", "transparent.ids", "focus.ids"})
        EXPECT_EQ(stored(key), "[5,1000100,1000112,2000113]") << key;
    EXPECT_EQ(stored("other.ids"), "[5,1000100,1000101,1000106,1000111,1000112,2000113]");
}

TEST_F(Scrub, FiltersDropTheModelsIdsAndGroupsLeftEmpty) {
    put("filter.groups",
        R"([{"ids":[1000102,1000103],"name":"a"},{"ids":[5,1000104,"x",1000112]},{"name":"none"},{"ids":[6]},7])");
    put("filter.result", R"({"ids":[5,1000102,1.5,"1000103"],"n":2})");
    EXPECT_EQ(remove("m1"), (std::vector<std::string>{"filter.result", "filter.groups", "models"}));
    EXPECT_EQ(stored("filter.groups"),
              R"([{"ids":[5,"x",1000112]},{"name":"none"},{"ids":[6]},7])");
    EXPECT_EQ(stored("filter.result"), R"({"ids":[5,1.5,"1000103"],"n":2})");
    auto filter =
        hub_.state->with_hub([](panel_state::StateHub& h) { return h.filter_group_ids(); });
    ASSERT_TRUE(filter);
    EXPECT_EQ(*filter, (std::vector<ElementId>{5, 6, 1000112})) << "the derived table follows";
}

TEST_F(Scrub, TheClashViewIsClosedOnlyWhenItShowsTheModel) {
    const char* clip = R"({"min":[0,0,0],"max":[1,1,1],"margin":0})";
    struct Case {
        const char* ghost_except; // null: absent
        const char* clash_colours;
        std::vector<std::string> changes;
    };
    const Case cases[] = {
        {"[5,1000105]",
         "[[255,[5]]]",
         {"clash.ghostExcept", "clash.clip", "colors.clash", "models"}},
        {nullptr, "[[255,[5]],[65280,[1000111]]]", {"clash.clip", "colors.clash", "models"}},
        {"[5]", "[[255,[5]],[-1,[1000102]]]", {"models"}},
        {"[1000112]", "null", {"models"}},
        {"null", "[[255,[1000101]]]", {"clash.clip", "colors.clash", "models"}},
    };
    for (const Case& c : cases) {
        SceneHub hub(100, true);
        hub.state->with_hub([&](panel_state::StateHub& h) {
            if (c.ghost_except) h.set("clash.ghostExcept", J(c.ghost_except), "main");
            h.set("clash.clip", J(clip), "main");
            return h.set("colors.clash", J(c.clash_colours), "main");
        });
        auto changes =
            hub.state->with_hub([](panel_state::StateHub& h) { return h.remove_model("m1"); });
        std::vector<std::string> keys;
        for (const auto& ch : changes) keys.push_back(ch.key);
        EXPECT_EQ(keys, c.changes) << c.clash_colours;
    }
    // An id set under the colour key never shows the model.
    SceneHub hub(100, true);
    hub.state->with_hub([&](panel_state::StateHub& h) {
        h.set("clash.clip", J(clip), "main");
        const ElementId id[] = {1000102};
        return h.patch_ids("colors.clash", id, {}, "main");
    });
    EXPECT_EQ(panel_state::dump(hub.stored("clash.clip")), panel_state::dump(J(clip)));
}

TEST_F(Scrub, ChangesComeInTheirFixedOrderAndAnUnknownModelChangesNothing) {
    put("clash.ghostExcept", "[1000102]");
    put("clash.clip", R"({"min":[0,0,0],"max":[1,1,1],"margin":0})");
    put("colors.clash", "[[255,[1000102]]]");
    put("filter.result", R"({"ids":[1000102]})");
    for (const char* key : {"hidden.ids", "hidden.defaultIds", "transparent.ids", "focus.ids"})
        put_ids(key, {1000102});
    put("filter.groups", R"([{"ids":[1000102]}])");
    put("selection", R"({"selectedId":1000102})");
    put("native.edits", "{}");
    EXPECT_EQ(remove("m9"), std::vector<std::string>{}) << "not registered";
    EXPECT_EQ(remove("m1"), (std::vector<std::string>{
                                "clash.ghostExcept", "clash.clip", "colors.clash", "filter.result",
                                "hidden.ids", "hidden.defaultIds", "transparent.ids", "focus.ids",
                                "filter.groups", "selection", "native.edits", "models"}));
    EXPECT_EQ(stored("filter.groups"), "[]");
    EXPECT_TRUE(hub_.state->with_hub(
        [](panel_state::StateHub& h) { return h.colour_overrides().empty(); }));
    EXPECT_EQ(remove("m1"), std::vector<std::string>{}) << "already gone";
}

TEST_F(Scrub, TheEditStateForgetsTheWholeReserveAndNothingOfTheNextModel) {
    // m1's highest express id raised into its reserve: offset + maxExpressId + 1,000,000 would
    // now reach into m2.
    auto raised = hub_.state->with_hub(
        [](panel_state::StateHub& h) { return h.configure_model("m1", 0, "", {}, 900000); });
    ASSERT_TRUE(raised) << raised.error();
    const ElementId m1 = hub_.m1.offset, m2 = hub_.m2.offset;
    hub_.state->with_hub([&](panel_state::StateHub& h) {
        const ElementId deleted[] = {5, m1 + 1, m1 + 900000, m2 - 1, m2 + 1, m2 + 3};
        h.edit_log().mark_deleted(deleted);
        h.edit_log().commit(J(R"({"transforms":{"m0":[1,0,0,0,0,0],"m1":[2,0,0,0,0,0],)"
                              R"("m2":[3,0,0,0,0,0]}})"));
        return h.set("native.edits", h.edit_log().document(), "hub");
    });
    EXPECT_EQ(remove("m1"), (std::vector<std::string>{"native.edits", "models"}));
    const Json edits = hub_.stored("native.edits");
    EXPECT_EQ(edits["deleted"], Json::array({5, m2 + 1, m2 + 3}));
    EXPECT_EQ(panel_state::dump(edits["snapshot"]),
              R"({"transforms":{"m0":[1,0,0,0,0,0],"m2":[3,0,0,0,0,0]}})");

    // m0 now owns the gap up to m2's offset; the last model's reserve runs to next offset.
    EXPECT_EQ(remove("m2"), (std::vector<std::string>{"native.edits", "models"}));
    EXPECT_EQ(hub_.stored("native.edits")["deleted"], Json::array({5}));
}

TEST_F(Scrub, RemovalThroughTheRegistryBroadcastsTheScrub) {
    RecordingInbox inbox;
    put_ids("hidden.ids", {5, 1000102});
    put("selection",
        R"({"selectedId":1000102,"multi":[],"groupIds":[],"selectedFileModelId":null})");
    panel_state::remove_federation_model(*hub_.state, "m1");
    EXPECT_EQ(hub_.emitted_keys(), (std::vector<std::string>{"hidden.ids", "selection", "models"}));
    // The forwarding sees the registry without the model, so its ids are shown nowhere.
    EXPECT_EQ(inbox.take(), std::vector<std::string>{"selection none [] 0"});
}

} // namespace
} // namespace quovix::scene_test
