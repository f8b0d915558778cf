// What the renderer's reports write into the hub: picks and marquees (forwarded back to the
// renderer), walk mode, the window size, telemetry, recovery, the renderer and its models, load
// progress and the section plane.
#include "state/panel_state/publishers.hpp"
#include "viewer/hub_adapter/forwarding.hpp"
#include "../support/scene_support.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quovix::scene_test {
namespace {

using panel_state::Telemetry;

// "m0" (maxExpressId 100, renderer model 1) and "m1" (offset 1000101, renderer model 2).
class Publishers : public ::testing::Test {
protected:
    // The recording is switched by free functions and not held by the hub, so whatever an earlier
    // test left is dropped before it starts; the tests count every recorded entry.
    void SetUp() override {
        panel_state::forwarding::clear_recorded();
        panel_state::forwarding::record(true);
    }
    // Switched off first, so nothing can be recorded again after the clearing.
    void TearDown() override {
        panel_state::forwarding::record(false);
        panel_state::forwarding::clear_recorded();
    }
    // Values are compared as dumped text, in which object members stand in alphabetical order; the
    // expected strings below must list them that way.
    std::string stored(std::string_view key) { return panel_state::dump(hub_.stored(key)); }

    SceneHub hub_;
};

// Builds the full expected text of a selection. "selected" and "multi" go in as raw JSON, so the
// string "null" becomes a JSON null. "groupIds" is fixed as empty because a pick or a marquee
// drops the groups.
std::string selection(std::int64_t seq, const char* selected, const char* multi) {
    return std::string(R"({"frameSeq":)") + std::to_string(seq) + R"(,"groupIds":[],"multi":)" +
           multi + R"(,"selectedFileModelId":null,"selectedId":)" + selected + "}";
}

TEST_F(Publishers, PicksSelectAndAdditivePicksToggle) {
    // Each expected value has frameSeq 9 and no groups, so the first pick has to keep the one and
    // clear the other.
    hub_.set("selection", J(R"({"frameSeq":9,"groupIds":[3]})"));
    // Takes the change of this first write out of the list, so that each step below sees only its
    // own.
    hub_.emitted_keys();
    struct Step {
        std::uint32_t model, local;
        bool additive;
        const char* selected; // null: nothing published
        const char* multi = "[]";
    };
    // The steps build on each other in one hub, so their order matters. The first gives 1000101 +
    // 7 = 1000108; the next two append 5 and 6, the newest becoming primary. Taking one out of
    // three leaves a "multi" of two, while taking one out of two leaves a single id in
    // "selectedId" and an empty "multi".
    const Step steps[] = {
        {2, 7, false, "1000108"},
        {1, 5, true, "5", "[1000108,5]"},
        {1, 6, true, "6", "[1000108,5,6]"},
        // Taken out of three: the removed element is the primary one.
        {1, 5, true, "5", "[1000108,6]"},
        // Taken out of two: the remaining one is the selection.
        {1, 6, true, "1000108"},
        {1, 0, true, nullptr},   // an additive click on nothing
        {2, 11, false, nullptr}, // past m1's highest express id
        {3, 1, false, nullptr},  // no such model
        {1, 0, false, "null"},   // a plain click on nothing clears, keeping frameSeq
        {1, 100, true, "100"},
    };
    for (const Step& s : steps) {
        // An ignored pick must leave the value as it was as well as stay silent, so both are
        // checked.
        const std::string before = stored("selection");
        panel_state::publish_pick(*hub_.state, s.model, s.local, s.additive);
        const auto keys = hub_.emitted_keys();
        if (!s.selected) {
            EXPECT_TRUE(keys.empty()) << s.model << ":" << s.local;
            EXPECT_EQ(stored("selection"), before);
            continue;
        }
        EXPECT_EQ(keys, std::vector<std::string>{"selection"});
        EXPECT_EQ(stored("selection"), selection(9, s.selected, s.multi))
            << s.model << ":" << s.local;
    }
    // Every change went to the renderer too: the seven picks and the first write.
    EXPECT_EQ(panel_state::forwarding::recorded().size(), 8u);
}

// With no model registered even the plain click on nothing, local 0, publishes no change, although
// it clears the selection in a hub that has models.
TEST_F(Publishers, AnEmptyRegistryTakesNoPickOrMarquee) {
    auto state = std::make_shared<panel_state::SharedState>(nullptr);
    std::vector<std::string> emitted;
    state->set_emitter([&](const panel_state::Change& c) { emitted.push_back(c.key); });
    panel_state::publish_pick(*state, 1, 0, false);
    panel_state::publish_pick(*state, 1, 3, false);
    const ElementPair hits[] = {{1, 3}};
    panel_state::publish_marquee(*state, hits, false, false);
    EXPECT_TRUE(emitted.empty());
}

// Only the stored value is compared here, so the emitted keys need no draining between steps.
TEST_F(Publishers, MarqueesReplaceAddToOrTakeFromTheSelection) {
    hub_.set("selection", J(R"({"frameSeq":4,"multi":[1000102,9],"selectedId":9})"));
    struct Step {
        std::vector<ElementPair> hits;
        bool additive, subtract;
        const char* selected;
        const char* multi;
    };
    // In the first step 20 is past m1's highest id of 10, local 0 is no element and model 7 does
    // not exist, which leaves 3 and 4. The second adds 1000101 + 1 = 1000102 and does not repeat
    // 3. The third takes out 4 and 1000102; the 3 left over is a single selection, so "multi" is
    // empty. An empty marquee that does not add clears everything.
    const Step steps[] = {
        {{{1, 3}, {1, 4}, {2, 20}, {1, 0}, {7, 1}}, false, false, "4", "[3,4]"},
        {{{2, 1}, {1, 3}}, true, false, "1000102", "[3,4,1000102]"},
        {{{1, 4}, {2, 1}}, false, true, "3", "[]"},
        {{}, false, false, "null", "[]"},
    };
    for (const Step& s : steps) {
        panel_state::publish_marquee(*hub_.state, s.hits, s.additive, s.subtract);
        EXPECT_EQ(stored("selection"), selection(4, s.selected, s.multi));
    }
}

TEST_F(Publishers, ValuesOfTheRenderersReports) {
    // "idle" stays at its default, which the expected text shows as false.
    Telemetry frame;
    frame.fps = 60;
    frame.triangles = 1234567;
    frame.gpu_mb = 512;
    frame.process_mb = 900;
    const panel_state::RendererModel models[] = {{2, "loaded", "/m/a.ifc", 3},
                                                 {5, "loading", "/m/b.ifc", 0}};
    struct Case {
        std::function<void(panel_state::SharedState&)> publish;
        const char* key;
        const char* value;
    };
    // The cases run in order on one hub. The second walk report changes only "active" and keeps
    // the "fly" mode and the speed 2.0 stored just before it. Window sizes are rounded with halves
    // going away from zero, 1399.5 to 1400 and -2.5 to -3, and a NaN becomes null. A default
    // Telemetry has no frame rate, which is written as null and not as 0.
    const Case cases[] = {
        {[](auto& s) { panel_state::publish_walk(s, true); }, "walk",
         R"({"active":true,"speed":0.3})"},
        {[](auto& s) {
             panel_state::publish_walk_settings(s,
                                                J(R"({"active":false,"speed":2.0,"mode":"fly"})"));
         },
         "walk", R"({"active":false,"mode":"fly","speed":2.0})"},
        {[](auto& s) { panel_state::publish_walk(s, true); }, "walk",
         R"({"active":true,"mode":"fly","speed":2.0})"},
        {[](auto& s) { panel_state::publish_window(s, 1399.5, 900.2); }, "window",
         R"({"height":900.0,"width":1400.0})"},
        {[](auto& s) {
             panel_state::publish_window(s, -2.5, std::numeric_limits<double>::quiet_NaN());
         },
         "window", R"({"height":null,"width":-3.0})"},
        {[](auto& s) { panel_state::publish_recovery(s, true, 3); }, "rendererRecovery",
         R"({"active":true,"total":3})"},
        {[](auto& s) { panel_state::publish_renderer(s, "vulkan", "llvmpipe"); }, "renderer",
         R"({"adapter":"llvmpipe","backend":"vulkan"})"},
        {[&](auto& s) { panel_state::publish_telemetry(s, frame); }, "telemetry",
         R"({"fps":60,"gpuMb":512,"idle":false,"processMb":900,"triangles":1234567})"},
        {[](auto& s) { panel_state::publish_telemetry(s, Telemetry{}); }, "telemetry",
         R"({"fps":null,"gpuMb":0,"idle":false,"processMb":0,"triangles":0})"},
        {[](auto& s) { panel_state::publish_load_progress(s, J(R"({"busy":true,"total":2})")); },
         "loadProgress", R"({"busy":true,"total":2})"},
        {[&](auto& s) { panel_state::publish_renderer_models(s, models); }, "renderer.models",
         R"([{"id":2,"path":"/m/a.ifc","revision":3,"state":"loaded"},{"id":5,"path":"/m/b.ifc","revision":0,"state":"loading"}])"},
    };
    for (const Case& c : cases) {
        c.publish(*hub_.state);
        EXPECT_EQ(stored(c.key), c.value) << c.key;
        EXPECT_EQ(hub_.emitted_keys(), std::vector<std::string>{c.key});
    }
    // An unchanged report yields no change; none of these is forwarded.
    panel_state::publish_telemetry(*hub_.state, Telemetry{});
    // This holds because the last telemetry case above stored the same default Telemetry; the
    // cases after it write other keys.
    EXPECT_TRUE(hub_.emitted_keys().empty());
    // Covers the whole test, since the recording was last cleared in SetUp.
    EXPECT_TRUE(panel_state::forwarding::recorded().empty());
}

TEST_F(Publishers, WalkStartsFromItsDefaultsOverAnythingButAnObject) {
    // Each value gets its own hub. An array, a null and a string are all discarded, and the speed
    // comes back as the default 0.3.
    for (const char* stored_walk : {"[1]", "null", R"("fast")"}) {
        SceneHub hub;
        hub.set("walk", J(stored_walk));
        panel_state::publish_walk(*hub.state, false);
        EXPECT_EQ(panel_state::dump(hub.stored("walk")), R"({"active":false,"speed":0.3})")
            << stored_walk;
    }
}

TEST_F(Publishers, TheSectionPlaneTurnsTheSectionOnOverTheStoredTools) {
    // Kept without its braces, as the members of the defaults after a plane was published. It
    // serves both an absent value and one that is no object.
    const std::string section =
        R"("arbitrary":true,"axis":"down","caps":true,"clipEnabled":false,"flipped":false,)"
        R"("margin":0.5,"normal":[0.0,0.0,1.0],"point":[1.5,-2.0,0.25],"position":50,"refit":0,)"
        R"("sectionEnabled":true)";
    struct Case {
        const char* stored; // null: absent
        std::string after;
    };
    // The plane sets "arbitrary", "flipped", "normal", "point", "position" and "sectionEnabled";
    // the rest is taken from what is stored. An absent value or a number starts from the defaults,
    // an object keeps its own members without being filled up, and a stored null starts from an
    // empty object, so no "axis" or "margin" appears.
    const Case cases[] = {
        {nullptr, "{" + section + "}"},
        {"7", "{" + section + "}"},
        {R"({"axis":"up","caps":false,"flipped":true,"extra":1})",
         R"({"arbitrary":true,"axis":"up","caps":false,"extra":1,"flipped":false,)"
         R"("normal":[0.0,0.0,1.0],"point":[1.5,-2.0,0.25],"position":50,"sectionEnabled":true})"},
        {"null",
         R"({"arbitrary":true,"flipped":false,"normal":[0.0,0.0,1.0],"point":[1.5,-2.0,0.25],)"
         R"("position":50,"sectionEnabled":true})"},
    };
    for (const Case& c : cases) {
        SceneHub hub;
        // A null pointer writes nothing, which differs from the case "null", where a JSON null is
        // stored.
        if (c.stored) hub.set("native.tools", J(c.stored));
        // The seeding write may be recorded too; clearing here makes the count below that of the
        // publisher alone.
        panel_state::forwarding::clear_recorded();
        // These coordinates are exact as floats, so widening them adds no stray digits to the
        // dumped text.
        panel_state::publish_section_plane(*hub.state, {0.0f, 0.0f, 1.0f}, {1.5f, -2.0f, 0.25f});
        EXPECT_EQ(panel_state::dump(hub.stored("native.tools")), c.after)
            << (c.stored ? c.stored : "absent");
        EXPECT_EQ(panel_state::forwarding::recorded().size(), 1u) << "handed to the forwarding";
    }
    // Checked after the loop, so it also shows that publishing a plane leaves the defaults
    // themselves unchanged.
    EXPECT_EQ(panel_state::dump(panel_state::native_tool_defaults()),
              R"({"arbitrary":false,"axis":"down","caps":true,"clipEnabled":false,"flipped":false,)"
              R"("margin":0.5,"normal":null,"point":null,"position":50,"refit":0,)"
              R"("sectionEnabled":false})");
}

TEST_F(Publishers, ToolKeysAreSetInTheStoredToolStateOrTheDefaults) {
    struct Case {
        const char* stored;
        std::string after;
    };
    // Members that the call does not name, such as "axis", stay. A stored null yields only the
    // named key, whereas an array is replaced by the full defaults before the key is set.
    const Case cases[] = {
        {R"({"axis":"up","pendingPoint":{"x":1}})",
         R"({"axis":"up","pendingPoint":{"x":1,"y":3,"z":-2}})"},
        {"null", R"({"pendingPoint":{"x":1,"y":3,"z":-2}})"},
        {"[1]", panel_state::dump([] {
             // Derived from the defaults and not spelled out, so this case follows them when they
             // change.
             Json d = panel_state::native_tool_defaults();
             d["pendingPoint"] = Json{{"x", 1}, {"y", 3}, {"z", -2}};
             return d;
         }())},
    };
    for (const Case& c : cases) {
        SceneHub hub;
        hub.set("native.tools", J(c.stored));
        panel_state::forwarding::clear_recorded();
        panel_state::publish_tool_keys(*hub.state,
                                       Json{{"pendingPoint", {{"x", 1}, {"y", 3}, {"z", -2}}}});
        EXPECT_EQ(panel_state::dump(hub.stored("native.tools")), c.after) << c.stored;
        EXPECT_EQ(panel_state::forwarding::recorded().size(), 1u);
    }
}

// The shell has no panel state attached, so the overloads taking the app must return without a
// crash and without handing anything to the forwarding.
TEST_F(Publishers, WithoutAHubPublishersDoNothing) {
    shell::TestShell shell;
    panel_state::publish_pick(shell.app(), 1, 1, false);
    panel_state::publish_window(shell.app(), 1, 1);
    panel_state::publish_section_plane(shell.app(), {0, 0, 1}, {0, 0, 0});
    EXPECT_TRUE(panel_state::forwarding::recorded().empty());
}

} // namespace
} // namespace quovix::scene_test
