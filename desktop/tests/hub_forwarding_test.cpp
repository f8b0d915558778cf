// The bridge between the hub and the renderer: global ids grouped into element pairs, the
// selection's elements, each forwarded key turned into its renderer command (a recording inbox
// stands in for the renderer thread), and the slot queries with the scene effects (a table of
// element pairs stands in for the renderer's slot resolver).
#include "panel_state/model_placement.hpp"
#include "scene_support.hpp"
#include "shell/test_shell.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <set>

namespace quovix::scene_test {
namespace {

using panel_state::RendererGroups;
using panel_state::Slot;
using panel_state::SlotEffects;

// m0: offset 0, maxExpressId 100, renderer model 1; m1: offset 1000101, maxExpressId 10,
// renderer model 2.
std::vector<panel_state::ModelRecord> two_models() {
    panel_state::ModelRecord m0;
    m0.id = "m0";
    m0.max_express_id = 100;
    panel_state::ModelRecord m1;
    m1.id = "m1";
    m1.offset = 1000101;
    m1.max_express_id = 10;
    m1.model_index = 1;
    return {m0, m1};
}

TEST(Forwarding, GroupingFindsTheRecordWhoseElementsHoldEachId) {
    struct Case {
        std::vector<ElementId> ids;
        RendererGroups groups;
        bool reversed = false; // a caller's list not in offset order
    };
    const Case cases[] = {
        {{12, 5000000, 7}, {{1, {12, 7}}}},
        // offset + maxExpressId belongs; one more does not, though it lies in the reserve.
        {{100, 101}, {{1, {100}}}},
        {{1000111, 1000112, 1000101}, {{2, {10, 0}}}},
        // Groups in the order of their first id, local ids in input order, duplicates kept.
        {{1000104, 5, 1000111, 5}, {{2, {3, 10}}, {1, {5, 5}}}},
        {{1000104, 5, 1000111, 5}, {{2, {3, 10}}, {1, {5, 5}}}, true},
        {{-1, std::numeric_limits<ElementId>::max(), 1000100}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        auto models = two_models();
        if (c.reversed) std::swap(models[0], models[1]);
        EXPECT_EQ(panel_state::group_by_renderer_model(models, c.ids), c.groups)
            << ::testing::PrintToString(c.ids);
    }
    const auto models = two_models();
    EXPECT_EQ(panel_state::renderer_element(models, 1000104), (ElementPair{2, 3}));
    EXPECT_EQ(panel_state::renderer_element(models, 101), std::nullopt);
}

TEST(Forwarding, SelectedElementsComeFromMultiOrElseThePrimaryAndTheGroup) {
    const std::pair<const char*, std::vector<ElementPair>> cases[] = {
        {R"({"multi":[],"selectedId":7,"groupIds":[8,"x",9]})", {{1, 7}, {1, 8}, {1, 9}}},
        {R"({"multi":[4,5],"selectedId":7,"groupIds":[8]})", {{1, 4}, {1, 5}}},
        {R"({"selectedId":1000102,"groupIds":[3,5000000]})", {{2, 1}, {1, 3}}},
        {R"({"multi":["a"],"selectedId":7})", {}},
        {R"({"selectedId":1.5})", {}},
        {"[7]", {}},
    };
    for (const auto& [selection, elements] : cases)
        EXPECT_EQ(panel_state::selected_elements(two_models(), J(selection)), elements)
            << selection;
}

class ForwardingToRenderer : public ::testing::Test {
protected:
    void SetUp() override {
        api::clear_calls();
        panel_state::model_placement::testing::reset();
    }
    void TearDown() override {
        api::clear_calls();
        panel_state::model_placement::testing::reset();
    }
    SceneHub hub_;
};

TEST_F(ForwardingToRenderer, EachKeyBecomesItsRendererCommand) {
    RecordingInbox inbox;
    struct Write {
        const char* key;
        const char* value; // null: an id patch of `add` and `remove`
        std::vector<ElementId> add{};
        std::vector<ElementId> remove{};
    };
    struct Case {
        Write write;
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        // Hidden and x-rayed elements follow the patch's lists, grouped by model.
        {{"hidden.ids", nullptr, {3}}, {"visibility 1 hide [3]"}},
        {{"hidden.ids", nullptr, {1000105, 4, 5000000}, {3}},
         {"visibility 2 hide [4]", "visibility 1 hide [4]", "visibility 1 show [3]"}},
        {{"transparent.ids", nullptr, {2}}, {"xray 1 on [2]"}},
        {{"transparent.ids", nullptr, {}, {2}}, {"xray 1 off [2]"}},
        {{"hidden.defaultIds", nullptr, {3}}, {}},
        // A value under an id key carries no lists.
        {{"focus.ids", "[1]"}, {"scene_effects"}},
        {{"colors.ids", "[[255,[1]]]"}, {"scene_effects"}},
        {{"colors.bcf", "null"}, {"scene_effects"}},
        {{"filter.groups", "[]"}, {"scene_effects"}},
        {{"clash.ghostExcept", "[1]"}, {"scene_effects"}},
        {{"clash.clip", "null"}, {"scene_effects"}},
        {{"selection", R"({"selectedId":7,"multi":[],"groupIds":[8],"frameSeq":4})"},
         {"selection 1:7 [1:7,1:8] 4"}},
        {{"selection", R"({"selectedId":5000000,"multi":[1000102,1],"frameSeq":-1})"},
         {"selection none [2:1,1:1] 0"}},
        {{"hover", "1000102"}, {"hover 2:1"}},
        {{"hover", R"("x")"}, {"hover none"}},
        {{"camera.projection", R"("orthographic")"}, {"projection true"}},
        {{"camera.projection", R"("Orthographic")"}, {"projection false"}},
        {{"theme", R"("dark")"}, {"theme true"}},
        {{"theme", R"("sepia")"}, {"theme false"}},
        {{"theme", "5"}, {}},
        {{"walk", R"({"active":true,"speed":0.3})"}, {}},
        {{"native.grids.controls", R"({"visible":["b","a",3]})"}, {"grids a,b"}},
        {{"native.pointStyle", R"({"mode":9,"size":"x"})"},
         {"point_edl true 1", "point_classes none", "point_style 5 5"}},
        {{"native.pointStyle",
          R"({"mode":2,"size":3.5,"edlEnabled":false,"edlStrength":0.25,"classes":[2,300,-1,"x",7]})"},
         {"point_edl false 0.25", "point_classes [2,7]", "point_style 2 3.5"}},
        {{"native.pointStyle", R"({"mode":-1,"size":1e300})"},
         {"point_edl true 1", "point_classes none", "point_style 0 5"}},
        {{"precise", R"("yes")"}, {"precise false"}},
        {{"precise", "true"}, {"precise true"}},
        {{"markup", R"({"enabled":true})"}, {R"(markup {"enabled":true})"}},
        {{"input.mouse", R"({"preset":"cad"})"}, {R"(mouse {"preset":"cad"})"}},
        {{"native.appearance", R"({"edges":1})"}, {R"(appearance {"edges":1})"}},
        {{"models.opening", "true"}, {}},
        {{"window", R"({"width":1.0})"}, {}},
        // A patch of a key that holds a value changes nothing, so nothing goes out.
        {{"native.appearance", nullptr, {1}}, {}},
        {{"hover", nullptr, {1}}, {}},
    };
    for (const Case& c : cases) {
        if (c.write.value)
            hub_.set(c.write.key, J(c.write.value));
        else
            hub_.patch(c.write.key, c.write.add, c.write.remove);
        EXPECT_EQ(inbox.take(), c.commands)
            << c.write.key << " " << ::testing::PrintToString(c.write.value ? c.write.value : "");
    }
}

TEST_F(ForwardingToRenderer, KeysWithoutAValueFallBackToTheirDefaults) {
    RecordingInbox inbox;
    // A page may patch any key; the change then carries no value.
    struct Case {
        const char* key;
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {"selection", {"selection none [] 0"}},
        {"native.pointStyle", {"point_edl true 1", "point_classes none"}},
        {"precise", {"precise false"}},
        {"native.edits", {"scene_effects"}},
        {"markup", {}},
        {"theme", {}},
    };
    for (const Case& c : cases) {
        hub_.patch(c.key, {1}, {});
        EXPECT_EQ(inbox.take(), c.commands) << c.key;
    }
}

TEST_F(ForwardingToRenderer, EditsPlaceTheModelsThenRefreshTheSceneEffects) {
    RecordingInbox inbox;
    int rebuilds = 0;
    api::set_placement_rebuild([&] { ++rebuilds; });
    const char* placed =
        R"({"snapshot":{"transforms":{"m1":{"tx":1,"ty":2,"tz":3,"rx":0,"ry":0,"rz":0}}}})";
    hub_.set("native.edits", J(placed));
    EXPECT_EQ(inbox.take(), std::vector<std::string>{"scene_effects"});
    EXPECT_EQ(panel_state::model_placement::for_renderer(2).ty, 2.0);
    EXPECT_EQ(rebuilds, 1);
    // An edit that leaves the placements as they are rebuilds nothing.
    hub_.set(
        "native.edits",
        J(R"({"deleted":[5],"snapshot":{"transforms":{"m1":{"tx":1,"ty":2,"tz":3,"rx":0,"ry":0,"rz":0}}}})"));
    EXPECT_EQ(rebuilds, 1);
    // A document without placements takes them all away.
    hub_.set("native.edits", J(R"({"snapshot":null})"));
    EXPECT_EQ(panel_state::model_placement::for_renderer(2), panel_state::Placement{});
    EXPECT_EQ(rebuilds, 2);
    api::set_placement_rebuild({});
    const auto calls = api::calls();
    EXPECT_EQ(std::ranges::count(calls, std::string("hub_model_placements changed")), 2);
}

TEST_F(ForwardingToRenderer, WithoutARendererTheCallsSucceedDoingNothing) {
    hub_.patch("hidden.ids", {3, 1000102}, {});
    hub_.set("selection", J(R"({"selectedId":3})"));
    hub_.set("colors.ids", J("[[255,[3]]]"));
    hub_.set("precise", J("true"));
    EXPECT_EQ(api::calls(),
              (std::vector<std::string>{"hub_visibility +2 -0", "hub_selection 1:3 1 0",
                                        "hub_scene_effects", "hub_precise true"}));
    // A renderer that has stopped taking commands costs the writers nothing either.
    auto [tx, rx] = runtime::channel<RenderCommand>();
    api::set_render_tx(std::move(tx));
    { auto dropped = std::move(rx); }
    hub_.patch("transparent.ids", {3}, {});
    hub_.set("hover", J("3"));
    api::set_render_tx(std::nullopt);
    EXPECT_EQ(hub_.stored("transparent.ids"), J("[3]"));
}

// ---- Slot queries and scene effects ----

// The renderer's slots: 0 (1,1), 1 (1,2), 2 (1,42), 3 (2,3), 4 (1,0: no element), 5 (9,1: no
// such model), 6 (2,1). Global ids: 1, 2, 42, 1000104, -, -, 1000102.
const std::vector<ElementPair> SLOT_PAIRS{{1, 1}, {1, 2}, {1, 42}, {2, 3}, {1, 0}, {9, 1}, {2, 1}};
const std::vector<Slot> SLOTS{0, 1, 2, 3, 4, 5, 6};

ElementPair resolve_slot(Slot s) {
    return SLOT_PAIRS.at(s);
}

SlotEffects effects_of(SceneHub& hub) {
    return panel_state::scene_effects(*hub.state, SLOTS, resolve_slot);
}

Json with_nan_coordinate() {
    Json clip = J(R"({"min":[0,0,0],"max":[1,2,3],"margin":0.5})");
    clip["max"][1] = std::numeric_limits<double>::quiet_NaN();
    return clip;
}

TEST(SceneEffects, ColourLayersFiltersFocusClipAndDeletions) {
    constexpr std::uint32_t RED = 255, GREEN = 255 << 8, BLUE = 255 << 16; // packed
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, Json>> writes; // key, value; "focus.ids" is patched
        SlotEffects effects;
        std::int64_t m0_max = 100;
        std::vector<ElementId> deleted{};
    };
    const panel_state::ClashClip box{{0, 0, 0}, {1, 2, 3}, 0.5f};
    const Case cases[] = {
        {"nothing", {}, {}},
        {"later entries win",
         {{"colors.ids", J("[[16711680,[1,2]],[255,[2]]]")}},
         {.colors = {{0, RED}, {1, BLUE}}}},
        {"alpha from a third element",
         {{"colors.ids", J("[[16711680,[1],128],[255,[2]],[65280,[2],300]]")}},
         {.colors = {{0, RED}, {1, GREEN}}, .alphas = {{0, 128}}}},
        {"a negative colour colours nothing", {{"colors.ids", J("[[-1,[1]]]")}}, {}},
        {"an empty higher layer hands over",
         {{"colors.clash", J("[]")}, {"colors.ids", J("[[65280,[42,5000000],7]]")}},
         {.colors = {{2, GREEN}}, .alphas = {{2, 7}}}},
        {"filter groups",
         {{"filter.groups", J(R"([{"ids":[1,1000104]},{"ids":["2"]}])")}},
         {.filtered_out = {1, 2, 6}}},
        {"focus on an unloaded element ghosts nothing", {{"focus.ids", J("[42]")}}, {}, 30},
        {"focus on a loaded element ghosts every other slot",
         {{"focus.ids", J("[42]")}},
         {.ghosted = {0, 1, 3, 6}}},
        {"ghost-except", {{"clash.ghostExcept", J("[1000104]")}}, {.ghosted = {0, 1, 2, 6}}},
        {"focus and ghost-except together",
         {{"focus.ids", J("[1]")}, {"clash.ghostExcept", J(R"([2,"x",5000000])")}},
         {.ghosted = {2, 3, 6}}},
        {"clip",
         {{"clash.clip", J(R"({"min":[0,0,0],"max":[1,2,3],"margin":0.5})")}},
         {.clip = box}},
        {"clip with margin -0",
         {{"clash.clip", J(R"({"min":[0,0,0],"max":[1,2,3],"margin":-0.0})")}},
         {.clip = panel_state::ClashClip{{0, 0, 0}, {1, 2, 3}, -0.0f}}},
        {"clip with margin -0.5",
         {{"clash.clip", J(R"({"min":[0,0,0],"max":[1,2,3],"margin":-0.5})")}},
         {}},
        {"clip with a NaN coordinate", {{"clash.clip", with_nan_coordinate()}}, {}},
        {"clip past float range",
         {{"clash.clip", J(R"({"min":[0,0,0],"max":[1,1e300,3],"margin":0})")}},
         {}},
        {"clip without margin", {{"clash.clip", J(R"({"min":[0,0,0],"max":[1,2,3]})")}}, {}},
        {"clip with two coordinates",
         {{"clash.clip", J(R"({"min":[0,0],"max":[1,2,3],"margin":1})")}},
         {}},
        {"deleted elements", {}, {.deleted = {1, 6}}, 100, {2, 1000102, 5000000}},
    };
    for (const Case& c : cases) {
        SceneHub hub(c.m0_max);
        for (const auto& [key, value] : c.writes) {
            if (std::string_view(key) == "focus.ids")
                hub.patch(key, value.get<std::vector<ElementId>>(), {});
            else
                hub.set(key, value);
        }
        if (!c.deleted.empty())
            hub.state->with_hub([&](panel_state::StateHub& h) {
                h.edit_log().mark_deleted(c.deleted);
                return 0;
            });
        const SlotEffects got = effects_of(hub);
        EXPECT_EQ(got.filtered_out, c.effects.filtered_out) << c.name;
        EXPECT_EQ(got.deleted, c.effects.deleted) << c.name;
        EXPECT_EQ(got.colors, c.effects.colors) << c.name;
        EXPECT_EQ(got.alphas, c.effects.alphas) << c.name;
        EXPECT_EQ(got.ghosted, c.effects.ghosted) << c.name;
        EXPECT_EQ(got.clip, c.effects.clip) << c.name;
        if (got.clip && c.effects.clip) {
            EXPECT_EQ(std::signbit(got.clip->margin), std::signbit(c.effects.clip->margin));
        }
    }
}

TEST(SceneEffects, WithoutAHubThereAreNoEffects) {
    shell::TestShell shell;
    EXPECT_EQ(panel_state::scene_effects(shell.app(), SLOTS, resolve_slot), SlotEffects{});
    EXPECT_TRUE(panel_state::hidden_slots(shell.app(), SLOTS, resolve_slot).empty());
    EXPECT_TRUE(panel_state::theme_is_dark(shell.app()));
    EXPECT_FALSE(panel_state::orthographic_projection(shell.app()));
}

// Slots in any order, against a plain reference: the sorted lookups must not depend on the
// slots arriving in id order.
TEST(SceneEffects, SlotsInAnyOrderMatchAPlainReference) {
    SceneHub hub(5000, true);
    std::mt19937 random(7);
    auto some_ids = [&](int n) {
        std::vector<ElementId> ids;
        for (int i = 0; i < n; ++i) {
            const int model = static_cast<int>(random() % 3);
            const ElementId offset = model == 0 ? 0 : model == 1 ? hub.m1.offset : hub.m2.offset;
            ids.push_back(offset + static_cast<ElementId>(random() % (model == 0 ? 5001 : 11)));
        }
        return ids;
    };
    const auto filter = some_ids(3000);
    const auto coloured = some_ids(2000);
    const auto focused = some_ids(500);
    const auto deleted = some_ids(300);
    Json layer = Json::array();
    for (std::size_t i = 0; i < coloured.size(); ++i)
        layer.push_back(Json::array({static_cast<int>(i * 97 % 0xFFFFFF),
                                     Json::array({coloured[i]}), static_cast<int>(i % 256)}));
    hub.set("filter.groups", Json::array({Json{{"ids", filter}}}));
    hub.set("colors.colorize", layer);
    hub.patch("focus.ids", focused, {});
    hub.patch("hidden.ids", deleted, {});
    hub.state->with_hub([&](panel_state::StateHub& h) {
        h.edit_log().mark_deleted(deleted);
        return 0;
    });

    std::vector<ElementPair> pairs;
    for (int i = 0; i < 20000; ++i)
        pairs.push_back({static_cast<std::uint32_t>(random() % 4 + 1),
                         static_cast<std::uint32_t>(random() % 5003)});
    // A few elements whose global ids pass 2^32 (a resolver may report any local id).
    for (std::uint32_t i = 0; i < 5; ++i) pairs.push_back({3, 0xFFFFFFF0u + i});

    const std::set<ElementId> in_filter(filter.begin(), filter.end());
    const std::set<ElementId> in_focus(focused.begin(), focused.end());
    const std::set<ElementId> in_deleted(deleted.begin(), deleted.end());
    std::map<ElementId, std::pair<std::uint32_t, int>> colour_of;
    for (std::size_t i = 0; i < coloured.size(); ++i) {
        const auto c = static_cast<std::uint32_t>(i * 97 % 0xFFFFFF);
        colour_of[coloured[i]] = {(c >> 16 & 0xff) | (c & 0xff00) | (c & 0xff) << 16,
                                  static_cast<int>(i % 256)};
    }
    const ElementId offsets[] = {0, 0, hub.m1.offset, hub.m2.offset};
    auto global = [&](Slot s) -> std::optional<ElementId> {
        const ElementPair p = pairs[s];
        if (p.local == 0 || p.model > 3) return std::nullopt;
        return offsets[p.model] + p.local;
    };

    std::vector<Slot> all(pairs.size());
    std::iota(all.begin(), all.end(), Slot{0});
    std::vector<Slot> ascending = all; // by global id: the renderer's usual order
    std::ranges::stable_sort(ascending, {}, [&](Slot s) { return global(s).value_or(-1); });
    std::vector<Slot> shuffled = all;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    std::vector<Slot> narrow; // no id past 2^32
    for (Slot s : shuffled)
        if (pairs[s].local < 0xFFFFFFF0u) narrow.push_back(s);

    for (const auto& [name, slots] :
         {std::pair{"ascending", ascending}, std::pair{"shuffled", shuffled},
          std::pair{"shuffled, ids below 2^32", narrow}}) {
        const SlotEffects got =
            panel_state::scene_effects(*hub.state, slots, [&](Slot s) { return pairs[s]; });
        SlotEffects want;
        for (Slot s : slots) {
            const auto g = global(s);
            if (!g) continue;
            if (!in_filter.contains(*g)) want.filtered_out.push_back(s);
            if (auto it = colour_of.find(*g); it != colour_of.end()) {
                want.colors.emplace_back(s, it->second.first);
                want.alphas.emplace_back(s, static_cast<std::uint8_t>(it->second.second));
            }
            if (!in_focus.contains(*g)) want.ghosted.push_back(s);
            if (in_deleted.contains(*g)) want.deleted.push_back(s);
        }
        EXPECT_EQ(got.filtered_out, want.filtered_out) << name;
        EXPECT_EQ(got.colors, want.colors) << name;
        EXPECT_EQ(got.alphas, want.alphas) << name;
        EXPECT_EQ(got.ghosted, want.ghosted) << name;
        EXPECT_EQ(got.deleted, want.deleted) << name;
        EXPECT_EQ(panel_state::hidden_slots(*hub.state, slots, [&](Slot s) { return pairs[s]; }),
                  want.deleted)
            << name;
    }
}

TEST(SlotQueries, HiddenTransparentAndSelectedSlots) {
    SceneHub hub;
    hub.patch("hidden.ids", {2, 1000104, 7, 5000000}, {});
    hub.patch("transparent.ids", {1000102}, {});
    EXPECT_EQ(panel_state::hidden_slots(*hub.state, SLOTS, resolve_slot),
              (std::vector<Slot>{1, 3}));
    EXPECT_EQ(panel_state::transparent_slots(*hub.state, SLOTS, resolve_slot),
              std::vector<Slot>{6});

    struct Case {
        const char* selection;
        std::optional<Slot> primary;
        std::vector<Slot> all;
    };
    const Case cases[] = {
        {R"({"selectedId":1000102})", 6, {6}},
        {R"({"selectedId":1,"multi":[1,1000104,5]})", 0, {0, 3}},
        {R"({"selectedId":5,"groupIds":[42]})", std::nullopt, {2}},
        {R"({"selectedId":"1"})", std::nullopt, {}},
        {"null", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        hub.set("selection", J(c.selection));
        EXPECT_EQ(panel_state::selected_slot(*hub.state, SLOTS, resolve_slot), c.primary)
            << c.selection;
        EXPECT_EQ(panel_state::selected_slots(*hub.state, SLOTS, resolve_slot), c.all)
            << c.selection;
    }
}

TEST(SlotQueries, ThemeAndProjectionReadersForTheRendererStart) {
    shell::TestShell shell;
    auto state = panel_state::manage(shell.app());
    state->set_emitter([](const panel_state::Change&) {});
    struct Case {
        const char* theme;
        bool dark;
    };
    EXPECT_TRUE(panel_state::theme_is_dark(shell.app())) << "absent";
    for (const Case c : {Case{R"("light")", false}, Case{R"("dark")", true},
                         Case{R"("sepia")", true}, Case{"5", true}, Case{R"("Light")", true}}) {
        panel_state::set_shared(shell.app(), "theme", J(c.theme));
        EXPECT_EQ(panel_state::theme_is_dark(shell.app()), c.dark) << c.theme;
    }
    using P = std::pair<const char*, bool>;
    for (const auto& [projection, ortho] :
         {P{R"("orthographic")", true}, P{R"("perspective")", false}, P{"true", false}}) {
        panel_state::set_shared(shell.app(), "camera.projection", J(projection));
        EXPECT_EQ(panel_state::orthographic_projection(shell.app()), ortho) << projection;
    }
    panel_state::unmanage(shell.app());
}

} // namespace
} // namespace quovix::scene_test
