// Script values on the real shell: replies that commands give on worker threads reach the page
// through the main loop, so the values that carry them are made on the main thread; a reply
// held past the life of the script context its message came in (WebKit replaces that context a
// second after making it, while the page goes on receiving events) still arrives whole. The
// thread rule is armed in the real shell: a call from a worker is reported.
#include "gui_harness.hpp"

#include "base/runtime/runtime.hpp"
#include "system/shell/main_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quovix::gui_test {
namespace {

using nlohmann::json;

std::mutex g_mutex;
std::vector<std::string> g_breaches;

void record_breach(std::string_view what) {
    std::lock_guard lock(g_mutex);
    g_breaches.emplace_back(what);
}

std::vector<std::string> breaches() {
    std::lock_guard lock(g_mutex);
    return g_breaches;
}

constexpr int kEchoes = 48;
constexpr int kRawBytes = 70000;

const std::string page = std::string(R"(<!doctype html><html><head><meta charset="utf-8">
<title>t</title></head><body><script>
)") + report_script + R"(
const ipc = window.__QUOVIX_IPC__;
let ticks = 0;
ipc.listen('tick', () => { ticks += 1; });
(async () => {
  const echoes = await Promise.all(
    Array.from({length: 48}, (_, i) => ipc.invoke('worker_echo', {i, text: 'é'.repeat(i)})));
  const raw = await ipc.invoke('worker_raw', {});
  const held = await ipc.invoke('held', {});
  report({echoes, raw: raw.byteLength, rawLast: new Uint8Array(raw)[raw.byteLength - 1],
          held, ticks});
})().catch((e) => report({failed: String(e && e.message || e)}));
</script></body></html>)";

TEST(ScriptValuesGui, RepliesFromWorkersAndAfterTheContextIsReplacedReachThePage) {
    ::setenv("XDG_CONFIG_HOME", temp_dir("config").c_str(), 1);
    GuiRun run("scriptvalues");
    const shell::ThreadRuleBreach previous = shell::set_thread_rule_breach(record_breach);
    std::vector<std::thread> workers;
    std::mutex workers_mutex;
    auto on_worker = [&](std::move_only_function<void()> fn) {
        std::lock_guard lock(workers_mutex);
        workers.emplace_back([fn = std::move(fn)]() mutable { fn(); });
    };
    std::optional<json> result;
    std::atomic<bool> held_answered{false};
    std::atomic<bool> worker_call_reported{false};

    run.serve("/index.html", page);
    run.on_command("worker_echo", [&](ipc::Invocation& call) {
        const json args = json::parse(std::get<ipc::JsonText>(call.payload).text);
        on_worker([args, reply = std::move(call.reply)]() mutable {
            reply(ipc::Reply::json(json{{"i", args["i"]}, {"text", args["text"]}}.dump()));
        });
        return true;
    });
    run.on_command("worker_raw", [&](ipc::Invocation& call) {
        on_worker([reply = std::move(call.reply)]() mutable {
            ipc::Bytes bytes(kRawBytes);
            for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 7);
            reply(ipc::Reply::raw(std::move(bytes)));
        });
        return true;
    });
    run.on_command("held", [&](ipc::Invocation& call) {
        // Answered from a worker after 1.5 s, while the main loop sends the page an event every
        // 50 ms: each event's result is a script value of WebKit's shared context, which it
        // drops a second after making it, so by the answer the message's context is an old one.
        on_worker([&, reply = std::move(call.reply)]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            held_answered = true;
            reply(ipc::Reply::json("\"held answer\""));
        });
        auto last = std::make_shared<std::chrono::steady_clock::time_point>();
        run.poll([&, last] {
            const auto now = std::chrono::steady_clock::now();
            if (now - *last >= std::chrono::milliseconds(50)) {
                *last = now;
                if (auto view = run.app().webview("main")) view->emit("tick", "{}");
            }
            return held_answered.load();
        });
        return true;
    });
    run.on_report([&](const json& r) {
        result = r;
        // The rule is armed in the real shell: a worker's call is reported (and the call itself
        // is only a read of the labels, which the idle main loop does not change meanwhile).
        on_worker([&] {
            (void)run.app().webview_labels();
            worker_call_reported = true;
            runtime::post_main([&] { run.app().quit(); });
        });
    });
    int status = run.run(
        [&](shell::App& app) {
            auto main = app.create_window(GuiRun::main_window("quovix://localhost/index.html"));
            ASSERT_TRUE(main) << main.error();
            ASSERT_TRUE(main->show());
        },
        std::chrono::seconds(60));
    for (auto& worker : workers) worker.join();
    shell::set_thread_rule_breach(previous);
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(run.timed_out());
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->contains("failed")) << result->dump();
    ASSERT_EQ((*result)["echoes"].size(), std::size_t(kEchoes));
    for (int i = 0; i < kEchoes; ++i) {
        EXPECT_EQ((*result)["echoes"][i]["i"], i);
        std::string want;
        for (int k = 0; k < i; ++k) want += "é";
        EXPECT_EQ((*result)["echoes"][i]["text"], want);
    }
    EXPECT_EQ((*result)["raw"], kRawBytes);
    EXPECT_EQ((*result)["rawLast"], std::uint8_t((kRawBytes - 1) * 7));
    EXPECT_EQ((*result)["held"], "held answer");
    EXPECT_GE((*result)["ticks"].get<int>(), 10) << "the page heard too few events to churn";
    EXPECT_TRUE(worker_call_reported);
    EXPECT_EQ(breaches(), std::vector<std::string>{"App::webview_labels"});
}

} // namespace
} // namespace quovix::gui_test
