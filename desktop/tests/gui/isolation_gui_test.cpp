// The front end's own archive on the app scheme, as the real web view reads it: every answer
// carries COOP same-origin and COEP require-corp, and the engine for the page comes as
// application/wasm that the web view compiles from its bytes, as the page does on this scheme
// (streaming compilation of a response of this scheme never settles on a fresh profile).
// Whether WebKitGTK then makes the page cross-origin isolated is recorded, not required: it does
// not (2.50), so large model bytes mesh in the page's thread there
// (scripts/webkit-isolation-probe.sh shows it in small).
#include "gui_harness.hpp"

#include "lib/assets.hpp"
#include "lib/schemes.hpp"

#include <cstdio>

#include <gtest/gtest.h>

namespace quovix::gui_test {
namespace {

using nlohmann::json;

// The web view compiles the whole engine module before the probe answers: seconds on an idle
// machine, far more on two loaded cores under the sanitizers' neighbours. A hang guard only.
constexpr std::chrono::seconds ENGINE_COMPILE_LIMIT{180};

constexpr const char* probe_script = R"JS(
window.__isolationProbe = null;
(async () => {
  const out = { isolated: self.crossOriginIsolated, shared: typeof SharedArrayBuffer };
  const page = await fetch(location.href);
  out.coop = page.headers.get('cross-origin-opener-policy');
  out.coep = page.headers.get('cross-origin-embedder-policy');
  const engine = await fetch('engine/tessik-web.wasm');
  out.engineStatus = engine.status;
  out.engineType = engine.headers.get('content-type');
  if (engine.ok) {
    try {
      const module = await WebAssembly.compile(await engine.arrayBuffer());
      out.engineExports = WebAssembly.Module.exports(module).length;
    } catch (e) {
      out.engineError = String(e);
    }
  }
  window.__isolationProbe = out;
})().catch((e) => { window.__isolationProbe = { error: String(e) }; });
'started'
)JS";

TEST(IsolationGui, TheAppSchemeSendsIsolationHeadersAndTheEngineAsWasm) {
    const assets::Archive& web = assets::web();
    // The probe page is a file of the front end's build that runs no script of its own.
    ASSERT_TRUE(web.find("licenses.txt")) << "the front end's build has no licenses.txt";
    GuiRun run("isolation");
    run.app().register_scheme(
        std::string(schemes::app_scheme),
        [&web](const shell::SchemeRequest& r) { return schemes::app(web, r); });
    json seen;
    // Waiting for the document, then starting the probe, then reading its answer.
    enum class Stage { loading, starting, reading } stage = Stage::loading;
    bool in_flight = false;
    run.run(
        [&](shell::App& app) {
            auto window = app.create_window(GuiRun::main_window("quovix://localhost/licenses.txt"));
            ASSERT_TRUE(window) << window.error();
            window->show();
            run.poll([&] {
                if (in_flight) return false;
                in_flight = true;
                std::string script = stage == Stage::loading ? "document.readyState"
                                     : stage == Stage::starting
                                         ? std::string(probe_script)
                                         : "JSON.stringify(window.__isolationProbe ?? null)";
                app.webview("main")->evaluate_javascript(script, [&](shell::EvalResult result) {
                    in_flight = false;
                    if (!result) return;
                    json value = json::parse(*result, nullptr, false);
                    if (stage == Stage::loading) {
                        if (value == "complete") stage = Stage::starting;
                        return;
                    }
                    if (stage == Stage::starting) {
                        if (value == "started") stage = Stage::reading;
                        return;
                    }
                    if (!value.is_string()) return;
                    json probe = json::parse(value.get<std::string>(), nullptr, false);
                    if (probe.is_null() || probe.is_discarded()) return;
                    seen = probe;
                    app.quit();
                });
                return false;
            });
        },
        ENGINE_COMPILE_LIMIT);
    ASSERT_FALSE(run.timed_out()) << "the probe never answered";
    ASSERT_FALSE(seen.contains("error")) << seen.dump();
    EXPECT_EQ(seen["coop"], "same-origin") << seen.dump();
    EXPECT_EQ(seen["coep"], "require-corp") << seen.dump();
    std::printf("[isolation] app scheme page: crossOriginIsolated=%s SharedArrayBuffer=%s\n",
                seen["isolated"].dump().c_str(), seen["shared"].dump().c_str());
    RecordProperty("crossOriginIsolated", seen["isolated"].dump());
    if (seen["engineStatus"] == 404) GTEST_SKIP() << "this build's front end has no engine module";
    EXPECT_EQ(seen["engineStatus"], 200) << seen.dump();
    EXPECT_EQ(seen["engineType"], "application/wasm") << seen.dump();
    EXPECT_FALSE(seen.contains("engineError")) << seen.dump();
    EXPECT_GT(seen.value("engineExports", 0), 0) << seen.dump();
}

} // namespace
} // namespace quovix::gui_test
