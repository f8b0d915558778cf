// The viewport's delete, undo and redo keys: each runs on a thread of its own, so the renderer
// thread that hands them over never takes the shared-state lock, and a refusal reaches the user
// as the notice.
#include "state/native_edits/deletion.hpp"
#include "state/native_edits/edits.hpp"
#include "state/panel_state/registry.hpp"

#include "../support/notice_hub.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quovix::native_edits {
namespace {

class EditKeys : public ::testing::Test {
protected:
    void SetUp() override {
        set_thread_starter([this](std::function<void()> work) {
            if (refuse_) return false;
            started_.push_back(std::move(work));
            return true;
        });
        auto model = panel_state::register_federation_model(hub_.state(), "/m/a.ifc", "a.ifc", 1.0,
                                                            100, false);
        ASSERT_TRUE(model);
        model_ = *model;
    }
    void TearDown() override { set_thread_starter({}); }

    // Runs the started actions on a thread that is not the caller's, as the program does.
    void run_started() {
        for (auto& work : started_) std::thread(std::move(work)).join();
        started_.clear();
    }
    std::uint64_t revision() { return document(hub_.state())["revision"].get<std::uint64_t>(); }

    test_support::NoticeHub hub_;
    ModelRecord model_;
    std::vector<std::function<void()>> started_;
    bool refuse_ = false;
};

TEST_F(EditKeys, ActionsNeverTakeTheLockOnTheCallersThread) {
    Json s = default_snapshot();
    s["created"] = Json::parse("[[1]]");
    ASSERT_TRUE(apply(hub_.state(), "left", revision(), s));
    // With the lock held by the caller, handing the keys over must still return at once.
    hub_.state().with_hub([&](panel_state::StateHub&) {
        viewport_action(hub_.app(), "undo");
        viewport_action(hub_.app(), "redo");
        viewport_action(hub_.app(), "delete");
        return 0;
    });
    ASSERT_EQ(started_.size(), 3u);
    std::vector<std::function<void()>> undo_only;
    undo_only.push_back(std::move(started_[0]));
    started_ = std::move(undo_only);
    run_started();
    EXPECT_EQ(document(hub_.state())["undoDepth"], 0);
    EXPECT_EQ(document(hub_.state())["redoDepth"], 1);
    viewport_action(hub_.app(), "anything else means redo");
    run_started();
    EXPECT_EQ(document(hub_.state())["undoDepth"], 1);
}

TEST_F(EditKeys, ARefusedDeleteBecomesTheNotice) {
    panel_state::set_shared(hub_.state(), "selection",
                            Json{{"selectedId", model_.offset + 100 + CREATED_BAND + 1},
                                 {"multi", Json::array()},
                                 {"groupIds", Json::array()},
                                 {"frameSeq", 0},
                                 {"selectedFileModelId", nullptr}},
                            "page");
    viewport_action(hub_.app(), "delete");
    run_started();
    EXPECT_EQ(hub_.notice(), NOT_LOADED);
}

TEST_F(EditKeys, AnActionThatCannotStartIsDropped) {
    Json s = default_snapshot();
    s["created"] = Json::parse("[[1]]");
    ASSERT_TRUE(apply(hub_.state(), "left", revision(), s));
    refuse_ = true;
    const auto before = revision();
    viewport_action(hub_.app(), "undo");
    EXPECT_TRUE(started_.empty());
    EXPECT_EQ(revision(), before);
}

} // namespace
} // namespace quovix::native_edits
