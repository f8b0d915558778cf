// The hub's change listeners: who hears a forwarded write, in which order against the web views,
// and what a listener that throws or leaves while hearing does to the others.
#include "state/panel_state/change_listeners.hpp"
#include "state/panel_state/shared_state.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quovix::panel_state {
namespace {

// A hub of its own (no app, so nothing reaches a shell) whose emission lands in `log`, and
// listeners that are gone again when the test ends, whatever it asserted.
class ChangeListenersTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = std::make_shared<SharedState>(nullptr);
        state_->set_emitter([this](const Change& c) { log_.push_back("emit " + c.key); });
    }
    void TearDown() override {
        for (ListenerId id : ids_) remove_change_listener(id);
    }

    // Logs "NAME KEY@REV (N models)" for each change it hears.
    ListenerId listen(std::string name) {
        const ListenerId id = add_change_listener(
            [this, name](const Change& c, const std::vector<ModelRecord>& models) {
                log_.push_back(name + " " + c.key + "@" + std::to_string(c.rev) + " (" +
                               std::to_string(models.size()) + " models)");
            });
        ids_.push_back(id);
        return id;
    }

    std::shared_ptr<SharedState> state_;
    std::vector<std::string> log_;
    std::vector<ListenerId> ids_;
};

TEST_F(ChangeListenersTest, RegisteredListenerHearsEveryForwardedWriteUntilRemoved) {
    const ListenerId id = listen("a");
    set_shared(*state_, "selection", Json{{"selectedId", 7}}, "main");
    const ElementId ids[] = {3, 4};
    patch_shared(*state_, "hidden.ids", ids, {}, "main");
    ModelRecord record;
    record.id = "m0";
    Change change;
    change.key = "theme";
    change.rev = 9;
    change.value = std::make_shared<const Json>("dark");
    broadcast(*state_, {record}, {change});

    remove_change_listener(id);
    set_shared(*state_, "selection", Json{{"selectedId", 8}}, "main");

    EXPECT_EQ(log_, (std::vector<std::string>{
                        "a selection@1 (0 models)", "emit selection",
                        "a hidden.ids@1 (0 models)", "emit hidden.ids",
                        "a theme@9 (1 models)", "emit theme",
                        "emit selection", // after the removal only the web views hear it
                    }));
}

TEST_F(ChangeListenersTest, NoticesAreNotForwardedToListeners) {
    listen("a");
    post_notice(*state_, "disk almost full");
    for (const std::string& line : log_) EXPECT_TRUE(line.starts_with("emit ")) << line;
    EXPECT_FALSE(log_.empty()) << "the notice still reaches the web views";
}

TEST_F(ChangeListenersTest, ListenersHearInRegistrationOrderBeforeTheWebViews) {
    listen("first");
    listen("second");
    set_shared(*state_, "theme", Json("light"), "main");
    EXPECT_EQ(log_, (std::vector<std::string>{"first theme@1 (0 models)",
                                              "second theme@1 (0 models)", "emit theme"}));
}

TEST_F(ChangeListenersTest, AThrowingListenerKeepsTheChangeFromNobodyElse) {
    ids_.push_back(add_change_listener([](const Change&, const std::vector<ModelRecord>&) {
        throw std::runtime_error("listener fault");
    }));
    listen("after");
    set_shared(*state_, "theme", Json("dark"), "main");
    EXPECT_EQ(log_, (std::vector<std::string>{"after theme@1 (0 models)", "emit theme"}));
    // The write itself stands.
    EXPECT_EQ(state_->with_hub([](StateHub& hub) { return hub.rev("theme"); }), 1u);
}

TEST_F(ChangeListenersTest, AListenerMayLeaveWhileHearing) {
    ListenerId self = 0;
    int heard = 0;
    self = add_change_listener([&](const Change&, const std::vector<ModelRecord>&) {
        ++heard;
        remove_change_listener(self); // takes the registry's lock: must not be held here
    });
    ids_.push_back(self);
    listen("stays");
    set_shared(*state_, "theme", Json("dark"), "main");
    set_shared(*state_, "theme", Json("light"), "main");
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(log_, (std::vector<std::string>{"stays theme@1 (0 models)", "emit theme",
                                              "stays theme@2 (0 models)", "emit theme"}));
}

TEST_F(ChangeListenersTest, IdsAreNotReusedSoAStaleRemovalLeavesOthersAlone) {
    const ListenerId gone = listen("gone");
    remove_change_listener(gone);
    const ListenerId next = listen("next");
    EXPECT_NE(next, gone);
    remove_change_listener(gone); // a second removal of the old id
    set_shared(*state_, "theme", Json("dark"), "main");
    EXPECT_EQ(log_, (std::vector<std::string>{"next theme@1 (0 models)", "emit theme"}));
}

} // namespace
} // namespace quovix::panel_state
