// The native open hook in a real web view: a path full of characters that break a naive script
// splice reaches the page's hook byte for byte, also when the page installs its hook late.
#include "gui_harness.hpp"

#include "bridge/open_hook/open_hook.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quovix::gui_test {
namespace {

using nlohmann::json;

// The page installs its hooks 300 ms after load, as a viewer that mounts late would, and
// reports what they receive with the pending flag it found.
const char* late_hooks_page = R"(<!doctype html><html><head><meta charset="utf-8"><title>t</title>
</head><body><script>
const report = (o) => window.__QUOVIX_IPC__.invoke('report', o);
report({hook: 'loaded'});
setTimeout(() => {
  window.__devOpen = (p) => report({hook: 'dev', path: p, pending: window.__quovixPendingOpen === true});
  window.__quovixOpenPaths = (ps) => report({hook: 'paths', paths: ps});
  report({hook: 'ready'});
}, 300);
</script></body></html>)";

TEST(OpenHookGui, AnAwkwardPathReachesTheLateHookUnchanged) {
    ::setenv("XDG_CONFIG_HOME", temp_dir("config").c_str(), 1);
    GuiRun run("openhook");
    const std::string path = "/tmp/a \"quoted\" \\back\\slash\nline\u2028sep/model.ifc";
    const std::vector<std::string> paths = {"/models/one.ifc", "C:\\two \"2\".ifc"};
    json dev, many;
    run.serve("/index.html", late_hooks_page);
    run.on_report([&](const json& r) {
        if (r["hook"] == "loaded") {
            // The page is there but its viewer is not: the scripts must wait for the hooks.
            auto view = run.app().webview("main");
            ASSERT_TRUE(view);
            open_hook::open_ifc_in_webview(*view, path);
            view->evaluate_javascript(open_hook::open_paths_script(paths));
        }
        if (r["hook"] == "dev") dev = r;
        if (r["hook"] == "paths") many = r;
        if (!dev.is_null() && !many.is_null()) run.app().quit();
    });
    int status = run.run([&](shell::App& app) {
        auto main = app.create_window(GuiRun::main_window("quovix://localhost/index.html"));
        ASSERT_TRUE(main) << main.error();
        ASSERT_TRUE(main->show());
    });
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(run.timed_out());
    EXPECT_EQ(dev["path"], path);
    EXPECT_EQ(dev["pending"], true);
    EXPECT_EQ(many["paths"], json(paths));
}

// A window's own page loads after the hand-over of a launch path was made: the path still
// reaches the hook, once, and a reload does not open it again.
TEST(OpenHookGui, AHandOverMadeBeforeThePageLoadsArrivesOnceAndNotAgainOnReload) {
    ::setenv("XDG_CONFIG_HOME", temp_dir("config").c_str(), 1);
    GuiRun run("openhook-early");
    const std::string path = "/models/house \"1\".ifc";
    const std::string page = std::string(late_hooks_page)
                                 .replace(std::string(late_hooks_page).find("</script>"), 0,
                                          "setTimeout(() => report({hook: 'idle'}), 900);\n");
    run.serve("/index.html", page);
    std::vector<json> opened;
    int loads = 0;
    run.on_report([&](const json& r) {
        if (r["hook"] == "loaded") ++loads;
        if (r["hook"] == "dev") opened.push_back(r);
        if (r["hook"] != "idle") return;
        if (loads == 1) {
            auto view = run.app().webview("main");
            ASSERT_TRUE(view);
            ASSERT_TRUE(view->navigate("quovix://localhost/index.html"));
        } else {
            run.app().quit();
        }
    });
    int status = run.run([&](shell::App& app) {
        auto main = app.create_window(GuiRun::main_window("quovix://localhost/index.html"));
        ASSERT_TRUE(main) << main.error();
        auto view = main->webview();
        open_hook::open_ifc_in_webview(view, path); // the page is still loading
        ASSERT_TRUE(main->show());
    });
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(run.timed_out());
    EXPECT_EQ(loads, 2);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]["path"], path);
    EXPECT_EQ(opened[0]["pending"], true);
}

} // namespace
} // namespace quovix::gui_test
