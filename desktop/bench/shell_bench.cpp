// Costs of the window shell's bridge, measured through a real web view. Run by hand under
// Xvfb: xvfb-run -a dbus-run-session -- quovix_shell_bench
// Prints `name: value` lines (milliseconds):
//   json_round_trip_1kb_median_ms   invoke() of 1 KB of JSON answered with the same text (the
//                                   median over batches of 25 calls, per call)
//   raw_reply_10mb_median_ms        invoke() answered with 10 MB of raw bytes
//   raw_body_10mb_median_ms         invoke() sending 10 MB as a raw body
//   events_1000_ms                  1,000 emit() calls until the page has seen the last one
#include "base/runtime/runtime.hpp"
#include "system/shell/shell.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

using namespace quovix;
using Clock = std::chrono::steady_clock;

// Has to equal the literal 10000000 in the page script. The page throws 'short reply' when
// bench_raw_reply brings another length, and bench_raw_body answers "short body" when the page's
// array has another length.
constexpr std::size_t ten_mb = 10 * 1000 * 1000;

// The script awaits each step, so no two measurements overlap. It grows the JSON argument until
// its text reaches 1024 characters, then makes 50 untimed calls before timing 40 batches of 25,
// each batch divided by 25. For an even number of runs the median is the upper middle value: index
// 20 of 40, and index 3 of 7 for the raw transfers. The tick listener is registered before
// bench_events_start is sent, so no early event is missed.
constexpr const char* bench_page = R"(<!doctype html><html><head><meta charset="utf-8"></head>
<body><script>
const ipc = window.__QUOVIX_IPC__;
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
async function timed(runs, fn) {
  const times = [];
  for (let i = 0; i < runs; i++) { const t = performance.now(); await fn(); times.push(performance.now() - t); }
  return median(times);
}
(async () => {
  const args = { items: [] };
  while (JSON.stringify(args).length < 1024) args.items.push({ id: args.items.length, name: 'item' });
  for (let i = 0; i < 50; i++) await ipc.invoke('bench_json', args);
  // Timers may be coarse (1 ms) in a page: the median is taken over batches of 25 calls.
  const json = (await timed(40, async () => { for (let i = 0; i < 25; i++) await ipc.invoke('bench_json', args); })) / 25;
  const rawReply = await timed(7, async () => {
    const b = await ipc.invoke('bench_raw_reply', {});
    if (b.byteLength !== 10000000) throw 'short reply';
  });
  const body = new Uint8Array(10000000);
  for (let i = 0; i < body.length; i += 4096) body[i] = i & 255;
  const rawBody = await timed(7, () => ipc.invoke('bench_raw_body', body, { 'x-bench': '1' }));
  let seen = 0;
  ipc.listen('bench-tick', (p) => { if (++seen === 1000) ipc.invoke('bench_events_done', {}); });
  await ipc.invoke('bench_result', { json, rawReply, rawBody, jsonBytes: JSON.stringify(args).length });
  await ipc.invoke('bench_events_start', {});
})().catch((e) => ipc.invoke('bench_failed', { error: String(e) }));
</script></body></html>)";

} // namespace

int main(int argc, char** argv) {
    shell::App app("org.quovix.bench.p" + std::to_string(::getpid()));
    // Built once, outside the timed calls, and passed as an lvalue so that it is still there for
    // each of the page's seven requests.
    ipc::Bytes reply_bytes(ten_mb, 7);
    Clock::time_point events_started;
    int status = 0;

    // The request is ignored: any URL under the scheme gets the same page.
    app.register_scheme("quovix", [](const shell::SchemeRequest&) {
        std::string html = bench_page;
        return shell::SchemeResponse{200,
                                     {{"Content-Type", "text/html; charset=utf-8"},
                                      {"Cross-Origin-Opener-Policy", "same-origin"},
                                      {"Cross-Origin-Embedder-Policy", "require-corp"}},
                                     {html.begin(), html.end()}};
    });
    // Returns true for each command it answers; the captured locals have to live until run()
    // returns.
    app.set_ipc_handler([&](ipc::Invocation&& call) {
        const std::string& cmd = call.command;
        if (cmd == "bench_json") {
            call.reply(ipc::Reply::json(std::get<ipc::JsonText>(call.payload).text));
        } else if (cmd == "bench_raw_reply") {
            call.reply(ipc::Reply::raw(reply_bytes));
        } else if (cmd == "bench_raw_body") {
            // A payload that is not raw bytes gives null here and gets the same error as a wrong
            // length.
            auto* body = std::get_if<ipc::Bytes>(&call.payload);
            call.reply(body && body->size() == ten_mb ? ipc::Reply::json("null")
                                                      : ipc::Reply::error_text("short body"));
        } else if (cmd == "bench_result") {
            std::string text = std::get<ipc::JsonText>(call.payload).text;
            // {"json":a,"rawReply":b,"rawBody":c,"jsonBytes":n}: printed as the page measured.
            double json = 0, raw_reply = 0, raw_body = 0;
            int bytes = 0;
            // The keys are matched literally and in this order, so the object the page builds and
            // this format have to change together. Scanning stops at the first mismatch, and the
            // values after it stay 0.
            std::sscanf(text.c_str(), R"({"json":%lf,"rawReply":%lf,"rawBody":%lf,"jsonBytes":%d)",
                        &json, &raw_reply, &raw_body, &bytes);
            std::printf("json_round_trip_1kb_median_ms: %.3f\n", json);
            std::printf("json_round_trip_payload_bytes: %d\n", bytes);
            std::printf("raw_reply_10mb_median_ms: %.1f\n", raw_reply);
            std::printf("raw_body_10mb_median_ms: %.1f\n", raw_body);
            call.reply(ipc::Reply::json("null"));
        } else if (cmd == "bench_events_start") {
            call.reply(ipc::Reply::json("null"));
            auto view = app.webview("main");
            // Read after the reply and just before the first emit. The loop's 1000 has to match
            // the count the page waits for: with fewer ticks it would never send
            // bench_events_done, which ends the run.
            events_started = Clock::now();
            for (int i = 0; i < 1000; ++i)
                view->emit("bench-tick", R"({"i":)" + std::to_string(i) + R"(,"text":"tick"})");
        } else if (cmd == "bench_events_done") {
            // Both readings come from this process's clock, so the figure includes the page's
            // closing message back.
            std::chrono::duration<double, std::milli> took = Clock::now() - events_started;
            std::printf("events_1000_ms: %.1f\n", took.count());
            call.reply(ipc::Reply::json("null"));
            app.quit();
        } else if (cmd == "bench_failed") {
            std::fprintf(stderr, "bench failed: %s\n",
                         std::get<ipc::JsonText>(call.payload).text.c_str());
            call.reply(ipc::Reply::json("null"));
            // quit() is given no exit code, so the failure is kept here for main to return.
            status = 1;
            app.quit();
        } else {
            // An unknown command is left without a reply.
            return false;
        }
        return true;
    });
    app.on_ready([](shell::App& self) {
        // The label is the one bench_events_start looks up, and the URL's scheme is the one
        // registered above.
        auto main =
            self.create_window({"main", "Quovix bench", {1000, 700}, "quovix://localhost/", true});
        if (main) main->show();
    });
    int ran = app.run(argc, argv);
    std::fflush(stdout);
    // A failure reported by the page wins over the loop's own code: status 1 with ran 0 returns 1,
    // status 0 with ran 3 returns 3.
    return status ? status : ran;
}
