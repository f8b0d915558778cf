// The program's fixed pages as a real web view shows them: the right document per address,
// and the bridge present on their schemes.
#include "gui_harness.hpp"

#include "bridge/schemes/schemes.hpp"

#include <gtest/gtest.h>

namespace quovix::gui_test {
namespace {

using nlohmann::json;

TEST(ShellPagesGui, FixedPagesLoadWithTheBridge) {
    struct Case {
        const char* url;
        const char* title;
    };
    const Case cases[] = {
        {"eula://localhost/x?y", "Quovix Desktop — Licence & Data Notice"},
        {"native-renderer://localhost/panel/right", "Native renderer — right WebView"},
        {"native-renderer://localhost/RIGHT", "Native renderer — left WebView"},
        {"native-renderer://localhost", "Native renderer — left WebView"},
    };
    GuiRun run("pages");
    run.app().register_scheme(std::string(schemes::eula_scheme),
                              [](const shell::SchemeRequest& r) { return schemes::eula(r); });
    run.app().register_scheme(
        std::string(schemes::native_renderer_scheme),
        [](const shell::SchemeRequest& r) { return schemes::native_renderer(r); });
    std::vector<json> seen;
    std::size_t next = 0;
    bool in_flight = false;
    run.run([&](shell::App& app) {
        auto window = app.create_window({"pages", "Pages", {1000, 700}, cases[0].url, true});
        ASSERT_TRUE(window) << window.error();
        run.poll([&] {
            if (in_flight) return false;
            in_flight = true;
            app.webview("pages")->evaluate_javascript(
                "document.readyState === 'complete' ? JSON.stringify([location.href, "
                "document.title, typeof window.__QUOVIX_IPC__]) : ''",
                [&](shell::EvalResult result) {
                    in_flight = false;
                    if (!result || *result == "\"\"") return;
                    json page = json::parse(json::parse(*result).get<std::string>());
                    // Until the next address commits, the previous page still answers.
                    std::string href = page[0], wanted = cases[next].url;
                    if (href != wanted && href != wanted + "/") return;
                    seen.push_back(page);
                    if (++next == std::size(cases)) return app.quit();
                    app.webview("pages")->navigate(cases[next].url);
                });
            return false;
        });
    });
    ASSERT_FALSE(run.timed_out()) << "pages seen: " << seen.size();
    ASSERT_EQ(seen.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(seen[i][1], cases[i].title) << cases[i].url;
        EXPECT_EQ(seen[i][2], "object") << cases[i].url << ": no bridge";
    }
}

} // namespace
} // namespace quovix::gui_test
