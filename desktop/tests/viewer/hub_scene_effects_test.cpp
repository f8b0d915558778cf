// The slot queries and the scene effects: a table of element pairs stands in for the renderer's
// slot resolver, and a plain reference checks the sorted walk whatever the slots' order.
#include "../support/scene_support.hpp"
#include "system/shell/test_shell.hpp"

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

using panel_state::Slot;
using panel_state::SlotEffects;

// The renderer's slots: 0 (1,1), 1 (1,2), 2 (1,42), 3 (2,3), 4 (1,0: no element), 5 (9,1: no
// such model), 6 (2,1). Global ids: 1, 2, 42, 1000104, -, -, 1000102.
const std::vector<ElementPair> SLOT_PAIRS{{1, 1}, {1, 2}, {1, 42}, {2, 3}, {1, 0}, {9, 1}, {2, 1}};
// Lists each index of SLOT_PAIRS, so a pair added there needs its slot here.
const std::vector<Slot> SLOTS{0, 1, 2, 3, 4, 5, 6};

// A slot outside the table throws, so a query that asks for a slot it was not given fails the
// test.
ElementPair resolve_slot(Slot s) {
    return SLOT_PAIRS.at(s);
}

SlotEffects effects_of(SceneHub& hub) {
    return panel_state::scene_effects(*hub.state, SLOTS, resolve_slot);
}

// JSON text has no way to write NaN, so the coordinate is put in after parsing.
Json with_nan_coordinate() {
    Json clip = J(R"({"min":[0,0,0],"max":[1,2,3],"margin":0.5})");
    clip["max"][1] = std::numeric_limits<double>::quiet_NaN();
    return clip;
}

TEST(SceneEffects, ColourLayersFiltersFocusClipAndDeletions) {
    // The effects carry red in the lowest byte, while the hub's colour numbers carry it in the
    // highest: 16711680 in a layer comes out as RED = 255, and 255 comes out as BLUE. Green is the
    // same in both.
    constexpr std::uint32_t RED = 255, GREEN = 255 << 8, BLUE = 255 << 16; // packed
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, Json>> writes; // key, value; "focus.ids" is patched
        SlotEffects effects;
        // The highest express id of m0; one case lowers it to put an element outside the model.
        std::int64_t m0_max = 100;
        std::vector<ElementId> deleted{};
    };
    const panel_state::ClashClip box{{0, 0, 0}, {1, 2, 3}, 0.5f};
    // In "later entries win" id 2 is coloured twice and keeps the second colour. An alpha of 300
    // does not fit a byte, so the colour applies without it. Filter groups add up, but the text
    // "2" is no id, so slots 1, 2 and 6 are filtered out. With m0 ending at 30, the focused 42
    // counts as not loaded and ghosts nothing. A focus on 1 and a ghost-except of 2 together spare
    // slots 0 and 1. Slots 4 and 5 name no element and get no effect in any case.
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
            // The focus is held as an id set, so it is written by a patch that adds ids; the other
            // keys take plain JSON values.
            if (std::string_view(key) == "focus.ids")
                hub.patch(key, value.get<std::vector<ElementId>>(), {});
            else
                hub.set(key, value);
        }
        // Deletions are kept in the edit log and not under a key that could be written above.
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
        // -0.0 equals 0.0, so the comparison of the clips cannot tell them apart; the sign bit
        // shows that a margin of -0.0 is passed on as it is.
        if (got.clip && c.effects.clip) {
            EXPECT_EQ(std::signbit(got.clip->margin), std::signbit(c.effects.clip->margin));
        }
    }
}

// Without a panel state the readers fall back to a dark theme and a perspective camera, and the
// slot queries return empty results.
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
    // A fixed seed gives the same ids and pairs on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Local ids run from 0 to 5000 in m0 and from 0 to 10 in the other two models. Repeats are
    // certain with so many draws from so few ids, and a local 0 can turn up, so the lookups have
    // to cope with both.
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
    // One entry per id, coloured by its index: entry 300 has colour 29100 and alpha 44. An id
    // drawn twice takes the later entry, and the alpha always fits a byte.
    Json layer = Json::array();
    for (std::size_t i = 0; i < coloured.size(); ++i)
        layer.push_back(Json::array({static_cast<int>(i * 97 % 0xFFFFFF),
                                     Json::array({coloured[i]}), static_cast<int>(i % 256)}));
    hub.set("filter.groups", Json::array({Json{{"ids", filter}}}));
    hub.set("colors.colorize", layer);
    hub.patch("focus.ids", focused, {});
    // The deleted ids are hidden as well, so one expected list serves both the deletions and
    // hidden_slots at the end.
    hub.patch("hidden.ids", deleted, {});
    hub.state->with_hub([&](panel_state::StateHub& h) {
        h.edit_log().mark_deleted(deleted);
        return 0;
    });

    // Models run from 1 to 4, of which 4 does not exist, and local ids from 0 to 5002, so some
    // pairs name no element and some lie past their model's highest id.
    std::vector<ElementPair> pairs;
    for (int i = 0; i < 20000; ++i)
        pairs.push_back({static_cast<std::uint32_t>(random() % 4 + 1),
                         static_cast<std::uint32_t>(random() % 5003)});
    // A few elements whose global ids pass 2^32 (a resolver may report any local id).
    for (std::uint32_t i = 0; i < 5; ++i) pairs.push_back({3, 0xFFFFFFF0u + i});

    const std::set<ElementId> in_filter(filter.begin(), filter.end());
    const std::set<ElementId> in_focus(focused.begin(), focused.end());
    const std::set<ElementId> in_deleted(deleted.begin(), deleted.end());
    // Assigning through the index overwrites, so a repeated id ends with its last entry, as in the
    // layer.
    std::map<ElementId, std::pair<std::uint32_t, int>> colour_of;
    for (std::size_t i = 0; i < coloured.size(); ++i) {
        // Swaps the red and blue bytes to match the packed form: entry 300 has 29100 = 0x0071AC
        // and becomes 0xAC7100.
        const auto c = static_cast<std::uint32_t>(i * 97 % 0xFFFFFF);
        colour_of[coloured[i]] = {(c >> 16 & 0xff) | (c & 0xff00) | (c & 0xff) << 16,
                                  static_cast<int>(i % 256)};
    }
    // Indexed by the renderer's model number, which starts at 1; the first element is only a
    // filler.
    const ElementId offsets[] = {0, 0, hub.m1.offset, hub.m2.offset};
    auto global = [&](Slot s) -> std::optional<ElementId> {
        const ElementPair p = pairs[s];
        // Has to come before the lookup below, as model 4 would read past the end of the offsets.
        // There is no check against a model's highest id, so such elements count by their sum
        // alone.
        if (p.local == 0 || p.model > 3) return std::nullopt;
        return offsets[p.model] + p.local;
    };

    std::vector<Slot> all(pairs.size());
    std::iota(all.begin(), all.end(), Slot{0});
    std::vector<Slot> ascending = all; // by global id: the renderer's usual order
    // Slots without an element sort first as -1, and the slot number settles equal ids so that the
    // order is fully determined.
    std::ranges::sort(ascending, {}, [&](Slot s) { return std::pair(global(s).value_or(-1), s); });
    std::vector<Slot> shuffled = all;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    // The other two lists contain the five very large ids. This one leaves them out, so the walk
    // is also checked on input whose ids all fit 32 bits.
    std::vector<Slot> narrow; // no id past 2^32
    for (Slot s : shuffled)
        if (pairs[s].local < 0xFFFFFFF0u) narrow.push_back(s);

    for (const auto& [name, slots] :
         {std::pair{"ascending", ascending}, std::pair{"shuffled", shuffled},
          std::pair{"shuffled, ids below 2^32", narrow}}) {
        const SlotEffects got =
            panel_state::scene_effects(*hub.state, slots, [&](Slot s) { return pairs[s]; });
        // Filled in the order of the given slots. As the vectors are compared element by element,
        // the results must come back in that order too, even though the lookup walks the ids
        // sorted.
        SlotEffects want;
        for (Slot s : slots) {
            const auto g = global(s);
            if (!g) continue;
            // The checks are independent of each other: a slot can be filtered out, coloured,
            // ghosted and deleted at once.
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
    // 2 is slot 1 and 1000104 is slot 3; 7 and 5000000 belong to no slot and are passed over.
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
    // The primary slot comes from "selectedId" alone, the full list also from "multi" and
    // "groupIds". In the third case 5 has no slot, so there is no primary one, yet the group still
    // gives slot 2. The text "1" is no id and selects nothing.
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
    // The state has to be attached to the app before set_shared can store anything for the readers
    // to find.
    auto state = panel_state::manage(shell.app());
    state->set_emitter([](const panel_state::Change&) {});
    struct Case {
        const char* theme;
        bool dark;
    };
    EXPECT_TRUE(panel_state::theme_is_dark(shell.app())) << "absent";
    // Only the exact text "light" turns the dark theme off; another word, a number or a capital
    // letter leaves it on.
    for (const Case c : {Case{R"("light")", false}, Case{R"("dark")", true},
                         Case{R"("sepia")", true}, Case{"5", true}, Case{R"("Light")", true}}) {
        panel_state::set_shared(shell.app(), "theme", J(c.theme));
        EXPECT_EQ(panel_state::theme_is_dark(shell.app()), c.dark) << c.theme;
    }
    using P = std::pair<const char*, bool>;
    // Here too only the exact text counts, and a true does not switch to the orthographic camera.
    for (const auto& [projection, ortho] :
         {P{R"("orthographic")", true}, P{R"("perspective")", false}, P{"true", false}}) {
        panel_state::set_shared(shell.app(), "camera.projection", J(projection));
        EXPECT_EQ(panel_state::orthographic_projection(shell.app()), ortho) << projection;
    }
    // Detaches the state attached at the start, before the shell goes out of scope.
    panel_state::unmanage(shell.app());
}

} // namespace
} // namespace quovix::scene_test
