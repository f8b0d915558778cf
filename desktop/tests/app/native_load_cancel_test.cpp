// Cancelling the running load batch and reading IFCX metadata, as a page calls them: how the
// load state moves, what reaches the renderer and the hub, and what the composer answers.
#include "../support/ifcx_support.hpp"
#include "../support/view_commands_support.hpp"
#include "models/native_ifcx/stack_summary.hpp"

#include <unistd.h>

#include <thread>

namespace quovix::view_test {
namespace {

// --- IFCX metadata ---------------------------------------------------------------------------

TEST_F(ViewCommands, IfcxMetadataIsTheComposedDocumentsOrTheComposersError) {
    for (const char* p : {"/m/a.ifcx", "/m/b.ifcx"})
        PathRegistry::global().record(p, PathSource::opened);
    // The composer's own refusal: the file is not there.
    EXPECT_EQ(result("native_ifcx_metadata", {{"path", "/m/a.ifcx"}}), "No such file or directory");
    native_ifcx::testing::set_open_layers_answer(
        [](const std::string& path, const std::vector<panel_state::IfcxLayer>& layers)
            -> std::expected<std::shared_ptr<const native_ifcx::StackSummary>, std::string> {
            auto doc = std::make_shared<native_ifcx::StackSummary>();
            doc->metadata = {{"root", path}, {"layers", layers.size()}};
            return doc;
        });
    // Without "layers" the path is opened alone.
    EXPECT_EQ(result("native_ifcx_metadata", {{"path", "/m/a.ifcx"}}),
              R"(ok {"layers":0,"root":"/m/a.ifcx"})");
    const Json layer{{"id", "l1"}, {"path", "/m/b.ifcx"}, {"name", "B"}, {"enabled", false}};
    EXPECT_EQ(result("native_ifcx_metadata", {{"path", "/m/a.ifcx"}, {"layers", {layer}}}),
              R"(ok {"layers":1,"root":"/m/a.ifcx"})");
    std::vector<std::string> opened;
    for (const auto& c : seams::calls())
        if (c.name == "native_ifcx::open_layers") opened.push_back(c.detail);
    EXPECT_EQ(opened, (std::vector<std::string>{"/m/a.ifcx", "/m/a.ifcx", "/m/a.ifcx l1"}));
    native_ifcx::testing::set_open_layers_answer({});
}

// A page names the stack's file and every layer's: each must be one the user gave, and a refusal
// comes before any file is looked at, so it reads the same for a file that is there and one that
// is not.
TEST_F(ViewCommands, IfcxMetadataReadsOnlyFilesTheUserGave) {
    ifcx_test::Folder folder;
    const std::string given = folder.layer(
        "given.ifcx",
        Json::array({ifcx_test::element("wall", "IfcWall", {{"bsi::ifc::name", "Given wall"}})}));
    const std::string other =
        folder.layer("other.ifcx", Json::array({ifcx_test::element("door", "IfcDoor")}));
    const std::string missing = folder.path("missing.ifcx");
    // A link to a file not given is no way around the registry either.
    const std::string link = folder.path("link.ifcx");
    ASSERT_EQ(::symlink(other.c_str(), link.c_str()), 0);
    PathRegistry::global().record(given, PathSource::opened);
    native_ifcx::testing::set_open_layers_answer({}); // the real composer

    const auto layer = [](const std::string& id, const std::string& path) {
        return Json{{"id", id}, {"path", path}, {"name", id}, {"enabled", true}};
    };
    struct Case {
        std::string what;
        Json args;
        std::string refused; // the path named in the refusal
    };
    const std::vector<Case> cases = {
        {"an existing file not given", {{"path", other}}, other},
        {"a missing file", {{"path", missing}}, missing},
        {"a link to a file not given", {{"path", link}}, link},
        {"a given stack with a layer not given",
         {{"path", given}, {"layers", {layer("base", given), layer("extra", other)}}},
         other},
        {"a given stack with a missing layer",
         {{"path", given}, {"layers", {layer("base", given), layer("extra", missing)}}},
         missing},
        // Switched off or not, a layer is read for the stack's signature.
        {"a layer switched off",
         {{"path", given},
          {"layers",
           {layer("base", given),
            Json{{"id", "off"}, {"path", other}, {"name", "off"}, {"enabled", false}}}}},
         other},
        {"a stack not given with given layers",
         {{"path", other}, {"layers", {layer("base", given)}}},
         other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seams::reset();
        EXPECT_EQ(result("native_ifcx_metadata", c.args), path_not_allowed(c.refused));
        for (const auto& call : seams::calls())
            EXPECT_NE(call.name, "native_ifcx::open_layers") << "the composer was reached";
    }

    // The given file, alone and as a stack of itself, is composed and answered.
    for (const Json& args :
         {Json{{"path", given}}, Json{{"path", given}, {"layers", {layer("base", given)}}}}) {
        SCOPED_TRACE(args.dump());
        const std::string reply = result("native_ifcx_metadata", args);
        ASSERT_TRUE(reply.starts_with("ok ")) << reply;
        EXPECT_NE(reply.find("Given wall"), std::string::npos) << reply;
    }
}

// --- Cancelling a load -----------------------------------------------------------------------

class LoadCancel : public ViewCommands {
protected:
    void SetUp() override {
        ViewCommands::SetUp();
        using namespace native_renderer;
        {
            // These tests give the application handle only where they publish.
            std::lock_guard lock(APP_HANDLE.mutex);
            APP_HANDLE.app = nullptr;
        }
        {
            std::lock_guard lock(LOAD_PROGRESS.mutex);
            LOAD_PROGRESS.progress =
                LoadProgress{4, 7, 1 << 20, true, false, 3, 1, 0, "house.ifc", "Loading house"};
        }
        QUEUE_EPOCH = 4;
        CLEARED_EPOCH = 2;
        std::lock_guard lock(CANCEL_FLAGS.mutex);
        CANCEL_FLAGS.loads = {{1, flag_a_}, {3, flag_b_}};
    }
    void set_app_handle() {
        std::lock_guard lock(native_renderer::APP_HANDLE.mutex);
        native_renderer::APP_HANDLE.app = &shell_.app();
    }
    native_renderer::LoadProgress progress() {
        std::lock_guard lock(native_renderer::LOAD_PROGRESS.mutex);
        return native_renderer::LOAD_PROGRESS.progress.value();
    }
    Json published() {
        return state_->with_hub(
            [](panel_state::StateHub& hub) { return hub.value("loadProgress").value_or(nullptr); });
    }
    bool any_flag() const { return *flag_a_ || *flag_b_; }

    const native_renderer::LoadProgress busy_{4, 7, 1 << 20, true,        false,
                                              3, 1, 0,       "house.ifc", "Loading house"};
    std::shared_ptr<std::atomic<bool>> flag_a_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> flag_b_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(LoadCancel, TheRunningEpochStopsItsLoadsOnceAndARepeatDoesNothing) {
    set_app_handle();
    ViewRenderer renderer;
    EXPECT_EQ(result("native_load_cancel", {{"epoch", 4}}), "ok null");

    auto stopped = busy_;
    stopped.busy = false;
    stopped.cancelled = true;
    stopped.epoch = 5;
    stopped.revision = 8;
    stopped.message = "Loading stopped";
    EXPECT_EQ(progress(), stopped);
    EXPECT_EQ(native_renderer::QUEUE_EPOCH.load(), 5u);
    EXPECT_EQ(native_renderer::CLEARED_EPOCH.load(), 5u);
    EXPECT_TRUE(*flag_a_ && *flag_b_);
    EXPECT_EQ(published(), native_renderer::load_progress_json(stopped));
    auto got = renderer.settled();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, "cancel_loads");
    EXPECT_EQ(got[0].models, (std::vector<std::uint32_t>{1, 3}));

    // The same call again: the batch is no longer busy, nothing moves.
    EXPECT_EQ(result("native_load_cancel", {{"epoch", 4}}), "ok null");
    EXPECT_EQ(progress(), stopped);
    EXPECT_EQ(native_renderer::QUEUE_EPOCH.load(), 5u);
    EXPECT_TRUE(renderer.settled().empty());
}

TEST_F(LoadCancel, AnotherEpochOrAnIdleBatchChangesNothing) {
    set_app_handle();
    ViewRenderer renderer;
    EXPECT_EQ(result("native_load_cancel", {{"epoch", 3}}), "ok null");
    EXPECT_EQ(result("native_load_cancel", {{"epoch", 5}}), "ok null");
    EXPECT_EQ(progress(), busy_);
    {
        std::lock_guard lock(native_renderer::LOAD_PROGRESS.mutex);
        native_renderer::LOAD_PROGRESS.progress->busy = false;
    }
    EXPECT_EQ(result("native_load_cancel", {{"epoch", 4}}), "ok null");
    {
        std::lock_guard lock(native_renderer::LOAD_PROGRESS.mutex);
        native_renderer::LOAD_PROGRESS.progress.reset();
    }
    EXPECT_EQ(result("native_load_cancel", {{"epoch", 4}}), "ok null");
    EXPECT_EQ(native_renderer::QUEUE_EPOCH.load(), 4u);
    EXPECT_EQ(native_renderer::CLEARED_EPOCH.load(), 2u);
    EXPECT_FALSE(any_flag());
    EXPECT_TRUE(renderer.settled().empty());
    EXPECT_EQ(published(), nullptr);
}

TEST_F(LoadCancel, TheClearedEpochNeverGoesBack) {
    native_renderer::CLEARED_EPOCH = 9;
    ViewRenderer renderer;
    EXPECT_EQ(result("native_load_cancel", {{"epoch", 4}}), "ok null");
    EXPECT_EQ(native_renderer::QUEUE_EPOCH.load(), 5u);
    EXPECT_EQ(native_renderer::CLEARED_EPOCH.load(), 9u);
    // Without the application handle the progress changes but is not published.
    EXPECT_FALSE(progress().busy);
    EXPECT_EQ(published(), nullptr);
}

TEST_F(LoadCancel, ARendererThatTakesNoCommandFailsTheCancelAndKeepsTheProgress) {
    set_app_handle();
    EXPECT_EQ(result("native_load_cancel", {{"epoch", 4}}), kNotRunning);
    EXPECT_EQ(progress(), busy_);
    stop_renderer();
    EXPECT_EQ(result("native_load_cancel", {{"epoch", 4}}), "native renderer renderer stopped");
    EXPECT_EQ(progress(), busy_);
    EXPECT_EQ(published(), nullptr);
}

TEST_F(LoadCancel, ALoadWorkerWaitingForASlotIsWokenByTheCancel) {
    ViewRenderer renderer;
    std::atomic<bool> waiting = false;
    std::cv_status status = std::cv_status::timeout;
    std::thread worker([&] {
        std::unique_lock lock(native_renderer::load::LOAD_SLOTS);
        waiting = true;
        status = native_renderer::load::LOAD_SLOTS_CV.wait_for(lock, 5s);
    });
    while (!waiting) std::this_thread::yield();
    // Once the lock is free again the worker is inside its wait.
    { std::lock_guard lock(native_renderer::load::LOAD_SLOTS); }
    EXPECT_EQ(result("native_load_cancel", {{"epoch", 4}}), "ok null");
    worker.join();
    EXPECT_EQ(status, std::cv_status::no_timeout);
}

} // namespace
} // namespace quovix::view_test
