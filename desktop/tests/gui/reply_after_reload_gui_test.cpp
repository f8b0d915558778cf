// A reply that arrives after its page has gone: the page reloaded, or its window closed while a
// command was still running. The reply is dropped; the new page and the program carry on.
#include "gui_harness.hpp"

#include "base/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace quovix::gui_test {
namespace {

using nlohmann::json;

// The first load asks a slow command and reloads at once; the second load reports and asks a
// fast one, whose answer must be its own.
const char* reloading_page = R"(<!doctype html><html><head><meta charset="utf-8"><title>t</title>
</head><body><script>
const ipc = window.__QUOVIX_IPC__;
if (!sessionStorage.getItem('reloaded')) {
  sessionStorage.setItem('reloaded', '1');
  ipc.invoke('slow', {}).then((v) => ipc.invoke('report', {stale: v}));
  ipc.invoke('report', {first: true});
} else {
  ipc.invoke('fast', {}).then((v) => ipc.invoke('report', {second: v}));
}
</script></body></html>)";

TEST(ReplyToAGonePage, IsDroppedAfterAReloadAndAfterTheWindowCloses) {
    ::setenv("XDG_CONFIG_HOME", temp_dir("config").c_str(), 1);
    GuiRun run("gonepage");
    std::optional<ipc::ReplyFn> held_reload, held_close;
    std::vector<json> seen;
    run.serve("/index.html", reloading_page);
    run.serve("/closing.html", R"(<!doctype html><html><body><script>
window.__QUOVIX_IPC__.invoke('slow_close', {});
window.__QUOVIX_IPC__.invoke('report', {closing: true});
</script></body></html>)");
    run.on_command("slow", [&](ipc::Invocation& call) {
        held_reload = std::move(call.reply);
        return true;
    });
    run.on_command("slow_close", [&](ipc::Invocation& call) {
        held_close = std::move(call.reply);
        return true;
    });
    run.on_command("fast", [&](ipc::Invocation& call) {
        // The stale answer goes out first, to a page that no longer exists.
        if (held_reload) (*held_reload)(ipc::Reply::json("\"stale\""));
        call.reply(ipc::Reply::json("\"fresh\""));
        return true;
    });
    run.on_report([&](const json& r) {
        seen.push_back(r);
        if (r.contains("first"))
            run.app().webview("main")->evaluate_javascript("location.reload()");
        if (r.contains("second")) {
            auto other = run.app().create_window(
                {"closing", "closing", {400, 300}, "quovix://localhost/closing.html"});
            ASSERT_TRUE(other) << other.error();
        }
        if (r.contains("closing")) {
            ASSERT_TRUE(run.app().window("closing")->close());
            // Answered once the window and its view are gone; then a last round trip on main.
            runtime::post_main([&] {
                if (held_close) (*held_close)(ipc::Reply::json("\"late\""));
                runtime::post_main([&] { run.app().quit(); });
            });
        }
    });
    int status = run.run([&](shell::App& app) {
        auto main = app.create_window(GuiRun::main_window("quovix://localhost/index.html"));
        ASSERT_TRUE(main) << main.error();
        ASSERT_TRUE(main->show());
    });
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(run.timed_out());
    bool fresh = false;
    for (const auto& r : seen) {
        EXPECT_FALSE(r.contains("stale")) << r.dump();
        if (r.contains("second")) fresh = r["second"] == "fresh";
    }
    EXPECT_TRUE(fresh);
}

} // namespace
} // namespace quovix::gui_test
