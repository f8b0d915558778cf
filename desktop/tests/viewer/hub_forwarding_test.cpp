// The bridge from the hub to the renderer: global ids grouped into element pairs, the
// selection's elements, and each forwarded key turned into its renderer command (a recording
// inbox stands in for the renderer thread).
#include "state/panel_state/model_placement.hpp"
#include "../support/scene_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <algorithm>
#include <limits>

namespace quovix::scene_test {
namespace {

using panel_state::RendererGroups;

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
        // Walk settings arrive sanitised; a value that does not read sends nothing.
        {{"walk", R"({"active":true,"speed":1e9,"mode":"WALK","personHeight":3})"},
         {R"(walk {"active":true,"speed":20.0,"mode":"fly","collision":false,"personHeight":2.0999999046325684,"flySize":0.699999988079071,"capsuleWidth":0.6000000238418579,"fovDeg":75.0,"passThroughTypes":["IfcSpace","IfcOpeningElement","IfcOpeningStandardCase","IfcVoidingFeature","IfcDoor","IfcDoorStandardCase","IfcVirtualElement","IfcAnnotation","IfcGrid","IfcSpatialZone","IfcExternalSpatialElement","IfcAlignment","IfcReferent"]})"}},
        {{"walk", R"({"active":true,"speed":"fast"})"}, {}},
        {{"walk", R"([true])"}, {}},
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
        {"walk", {}},
    };
    for (const Case& c : cases) {
        hub_.patch(c.key, {1}, {});
        EXPECT_EQ(inbox.take(), c.commands) << c.key;
    }
}

TEST_F(ForwardingToRenderer, EditsPlaceTheModelsThenRefreshTheSceneEffects) {
    RecordingInbox inbox;
    // The rebuild runs on its worker thread, soon after the change.
    std::atomic<int> rebuilds{0};
    api::set_placement_rebuild({[&]() -> native_renderer::Status {
                                    ++rebuilds;
                                    return {};
                                },
                                nullptr, [] { return true; }});
    auto after = [&](int n) {
        for (int i = 0; i < 1000 && rebuilds < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return rebuilds.load();
    };
    const char* placed =
        R"({"snapshot":{"transforms":{"m1":{"tx":1,"ty":2,"tz":3,"rx":0,"ry":0,"rz":0}}}})";
    hub_.set("native.edits", J(placed));
    EXPECT_EQ(inbox.take(), std::vector<std::string>{"scene_effects"});
    EXPECT_EQ(panel_state::model_placement::for_renderer(2).ty, 2.0);
    EXPECT_EQ(after(1), 1);
    // An edit that leaves the placements as they are rebuilds nothing.
    hub_.set(
        "native.edits",
        J(R"({"deleted":[5],"snapshot":{"transforms":{"m1":{"tx":1,"ty":2,"tz":3,"rx":0,"ry":0,"rz":0}}}})"));
    EXPECT_EQ(rebuilds, 1);
    // A document without placements takes them all away.
    hub_.set("native.edits", J(R"({"snapshot":null})"));
    EXPECT_EQ(panel_state::model_placement::for_renderer(2), panel_state::Placement{});
    EXPECT_EQ(after(2), 2);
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

} // namespace
} // namespace quovix::scene_test
