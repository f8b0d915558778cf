// The edit snapshot a page stores: refused against a stale revision or a placement the open models
// do not allow, kept otherwise as a new revision, published as "native.edits" and handed to the
// hub's listeners (the renderer's adapter, which places the models by its "transforms", is one).
#include "state/native_edits/edits.hpp"
#include "state/panel_state/change_listeners.hpp"
#include "state/panel_state/model_placement.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace quovix::native_edits {
namespace {

using panel_state::Json;

const Json PLACED = {{"tx", 3.0},
                     {"ty", -2.5},
                     {"tz", 0.0},
                     {"rx", 0.0},
                     {"ry", 0.0},
                     {"rz", 90.0},
                     {"lengthUnitScale", 1.0}};

class NativeEditsTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = std::make_shared<panel_state::SharedState>(nullptr);
        state_->set_emitter([this](const panel_state::Change& c) { emitted_.push_back(c.key); });
        listener_ = panel_state::add_change_listener(
            [this](const panel_state::Change& c, const std::vector<panel_state::ModelRecord>&) {
                heard_.push_back(c.key);
            });
        auto house = panel_state::register_federation_model(*state_, "/m/house.ifc", "house.ifc",
                                                            1.0, 500, false);
        ASSERT_TRUE(house) << house.error();
        house_ = *house;
        emitted_.clear();
        heard_.clear();
    }
    void TearDown() override { panel_state::remove_change_listener(listener_); }

    std::uint64_t revision() { return document(*state_)["revision"].get<std::uint64_t>(); }

    std::shared_ptr<panel_state::SharedState> state_;
    panel_state::ModelRecord house_;
    panel_state::ListenerId listener_ = 0;
    std::vector<std::string> emitted_;
    std::vector<std::string> heard_;
};

TEST_F(NativeEditsTest, StoredPlacementIsPublishedAndForwarded) {
    const std::uint64_t before = revision();
    auto doc = apply(*state_, before, Json{{"transforms", {{house_.id, PLACED}}}});
    ASSERT_TRUE(doc) << doc.error();

    EXPECT_EQ((*doc)["revision"], before + 1);
    EXPECT_EQ((*doc)["snapshot"]["transforms"][house_.id], PLACED);
    EXPECT_EQ((*doc)["undoDepth"], 0);
    // The document the reply carries is the one every page reads afterwards.
    EXPECT_EQ(*doc, document(*state_));
    EXPECT_EQ(heard_, std::vector<std::string>{std::string(EDITS_KEY)});
    EXPECT_EQ(emitted_, std::vector<std::string>{std::string(EDITS_KEY)});
    // What the renderer's adapter reads from the forwarded key: the placement as stored.
    const Json published = state_->with_hub(
        [](panel_state::StateHub& hub) { return hub.value(EDITS_KEY).value_or(Json()); });
    EXPECT_EQ(published["snapshot"]["transforms"][house_.id], PLACED);
}

TEST_F(NativeEditsTest, RefusalsChangeNothingAndPublishNothing) {
    struct Case {
        const char* name;
        std::int64_t revision_delta;
        Json snapshot;
        std::string error;
    };
    const Case cases[] = {
        {"an older revision", -1, Json{{"transforms", Json::object()}},
         std::string(STALE_REVISION)},
        {"a newer revision", 1, Json{{"transforms", Json::object()}}, std::string(STALE_REVISION)},
        {"no object", 0, Json::array(), std::string(INVALID_SNAPSHOT)},
        {"a model that is not open", 0, Json{{"transforms", {{"m7", PLACED}}}},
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
    ASSERT_TRUE(apply(*state_, revision(), Json{{"transforms", {{house_.id, PLACED}}}}));
    const Json kept = document(*state_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emitted_.clear();
        heard_.clear();
        const auto asked = static_cast<std::uint64_t>(
            static_cast<std::int64_t>(kept["revision"].get<std::uint64_t>()) + c.revision_delta);
        auto doc = apply(*state_, asked, c.snapshot);
        ASSERT_FALSE(doc);
        EXPECT_TRUE(doc.error().starts_with(c.error)) << doc.error();
        EXPECT_EQ(document(*state_), kept);
        EXPECT_TRUE(emitted_.empty());
        EXPECT_TRUE(heard_.empty());
    }
}

TEST_F(NativeEditsTest, TheSameSnapshotAgainKeepsTheRevision) {
    const Json snapshot{{"transforms", {{house_.id, PLACED}}}};
    auto first = apply(*state_, revision(), snapshot);
    ASSERT_TRUE(first);
    emitted_.clear();
    auto again = apply(*state_, (*first)["revision"].get<std::uint64_t>(), snapshot);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *first);
    EXPECT_TRUE(emitted_.empty()) << "an unchanged document is not sent again";
}

TEST_F(NativeEditsTest, PlacementLeftOutOfTheNextSnapshotIsGone) {
    auto placed = apply(*state_, revision(), Json{{"transforms", {{house_.id, PLACED}}}});
    ASSERT_TRUE(placed);
    auto cleared = apply(*state_, (*placed)["revision"].get<std::uint64_t>(),
                         Json{{"transforms", Json::object()}});
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_EQ((*cleared)["snapshot"]["transforms"], Json::object());
    EXPECT_EQ((*cleared)["revision"], (*placed)["revision"].get<std::uint64_t>() + 1);
}

} // namespace
} // namespace quovix::native_edits
