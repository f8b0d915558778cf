// The ports the composition root installs: every call a lower group declares is filled, a
// dispatcher made afterwards carries the hub's commands, and the hub's writes reach the
// renderer's adapter. The test program installs them before its first test, as start-up does.
#include "app/ports/ports.hpp"
#include "app/seams/record.hpp"
#include "models/scan_native/native_stream.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "models/scan_native/reader.hpp"
#include "state/panel_state/renderer_port.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/renderer_settings/caches.hpp"
#include "state/renderer_settings/renderer_port.hpp"
#include "state/native_edits/export_log.hpp"
#include "system/shell/test_shell.hpp"
#include "../support/small_ifc.hpp"
#include "viewer/hub_adapter/forwarding.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace quovix {
namespace {

TEST(Ports, TheEditHistoryAppliesItsLogsWithTheEditedStepWriter) {
    ports::install();
    const std::string source = test_support::small_ifc::walls_ifc(2);
    ASSERT_NE(source.find("#107="), std::string::npos);
    const auto log = native_edits::MutationLog::from_json(
        R"({"mutations":[{"type":"DELETE_ENTITY","entityId":107}]})");
    ASSERT_TRUE(log.has_value());
    const auto edited = native_edits::apply_log(source, *log);
    ASSERT_TRUE(edited.has_value()) << edited.error();
    EXPECT_EQ(edited->find("#107="), std::string::npos);
    EXPECT_NE(edited->find("#115="), std::string::npos);
    // The writer's refusal reaches the caller under the edit export's prefix.
    const auto created = native_edits::MutationLog::from_json(
        R"({"mutations":[],"newEntities":[{"expressId":107,"type":"IfcWall","attributes":[]}]})");
    ASSERT_TRUE(created.has_value()) << created.error().message;
    const auto refused = native_edits::apply_log(source, *created);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("Edit export failed: export_step_with_log: created "
                                            "entity #107 reuses source id #107"))
        << refused.error();
}

TEST(Ports, InstallFillsEveryCallTheLowerGroupsDeclare) {
    ports::install(); // a second install changes nothing
    const panel_state::RendererPort hub = panel_state::renderer_port();
    EXPECT_TRUE(hub.memory_advice);
    EXPECT_TRUE(hub.memory_advice_height);
    EXPECT_TRUE(hub.gizmo_set_locale);
    EXPECT_TRUE(hub.refresh_welcome);
    const renderer_settings::RendererPort settings = renderer_settings::renderer_port();
    EXPECT_TRUE(settings.graphics_refresh);
    EXPECT_TRUE(settings.lighting);
    EXPECT_TRUE(settings.shadows);
    EXPECT_TRUE(settings.color_presentation);
    EXPECT_TRUE(settings.surface_zoom);
    // Without a test's caches in place, the program's own answer.
    renderer_settings::set_caches(std::nullopt);
    const renderer_settings::Caches caches = renderer_settings::caches();
    EXPECT_TRUE(caches.webview_usage && caches.clear_webview && caches.native_usage &&
                caches.clear_native && caches.scan_usage && caches.clear_scan &&
                caches.prune_shared_budget);
}

// The open queue's point-cloud reader is the scan reader: it is asked (and records the path),
// refuses a file that is not there and one it cannot draw; without the port nothing is read.
TEST(Ports, ThePointCloudReaderIsTheScanReader) {
    const std::string gone = "/nonexistent/quovix-scan.las";
    seams::reset();
    auto read = scan_native::native_reader(gone);
    ASSERT_FALSE(read);
    EXPECT_EQ(seams::call_names(), (std::vector<std::string>{"scan_native::native_reader"}));
    const std::string text = "/nonexistent/quovix-scan.txt";
    read = scan_native::native_reader(text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), std::string(scan_native::UNSUPPORTED_FORMAT));

    scan_native::set_hooks({});
    read = scan_native::native_reader(gone);
    scan_native::set_hooks({.native_reader = scan_native::check_native_reader});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), scan_native::NO_READER);
    seams::reset();
}

class PortsHub : public ::testing::Test {
protected:
    void SetUp() override {
        shell_.install_main_poster();
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_->handle(std::move(inv)); });
        state_ = panel_state::manage(shell_.app());
        state_->set_emitter([](const panel_state::Change&) {});
        ASSERT_TRUE(shell_.app().create_window(
            {"main", "untitled", {400, 300}, "quovix://localhost/index.html", true}));
        panel_state::forwarding::clear_recorded();
        panel_state::forwarding::record(true);
    }
    void TearDown() override {
        panel_state::forwarding::record(false);
        panel_state::forwarding::clear_recorded();
        panel_state::unmanage(shell_.app());
    }

    shell::TestShell shell_;
    // Made after the ports are in place, as start-up makes its own.
    std::unique_ptr<ipc::Dispatcher> dispatcher_ = std::make_unique<ipc::Dispatcher>();
    std::shared_ptr<panel_state::SharedState> state_;
};

TEST_F(PortsHub, AFreshDispatcherAnswersFromTheHub) {
    auto set = shell_.invoke("main", "shared_state_set", R"({"key":"theme","value":"light"})");
    ASSERT_TRUE(set->answered);
    EXPECT_EQ(set->reply.kind, ipc::Reply::Kind::json) << set->reply.text;
    auto snapshot = shell_.invoke("main", "shared_state_snapshot");
    ASSERT_TRUE(snapshot->answered);
    const nlohmann::json value = nlohmann::json::parse(snapshot->reply.text, nullptr, false);
    ASSERT_TRUE(value.is_object()) << snapshot->reply.text;
    ASSERT_TRUE(value.contains("theme")) << snapshot->reply.text;
    EXPECT_EQ(value["theme"]["value"], "light");
}

TEST_F(PortsHub, HubWritesReachTheRenderersAdapter) {
    panel_state::set_shared(shell_.app(), "theme", panel_state::Json("dark"));
    shell_.invoke("main", "shared_state_set",
                  R"({"key":"camera.projection","value":"orthographic"})");
    const auto recorded = panel_state::forwarding::recorded();
    EXPECT_EQ(recorded, (std::vector<std::string>{"theme@1", "camera.projection@1"}));
}

} // namespace
} // namespace quovix
