// The asynchronous command bodies behind the real bridge: a window's own page and a child web
// view inside it call them as the front end does, and get the argument errors, the calling-window
// refusal and raw bytes exactly as the bodies shape them.
#include "gui_harness.hpp"

#include "models/geometry_stream/streaming.hpp"
#include "app/async_bodies/async_bodies.hpp"
#include "app/async_bodies/seams.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "state/native_bcf/store.hpp"
#include "../support/view_renderer_fake.hpp"

#include <gtest/gtest.h>

namespace quovix::gui_test {
namespace {

using nlohmann::json;
namespace seams = async_bodies::seams;

std::string page(const std::string& body_script) {
    return std::string("<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title>"
                       "</head><body><script>\n") +
           report_script + body_script + "\n</script></body></html>";
}

TEST(AsyncBodiesGui, PagesGetWrappedErrorsTheWindowRefusalAndBytes) {
    seams::reset();
    // A renderer of the test's own answers the element geometry table.
    view_test::ViewRenderer renderer;
    renderer.geometry = {1, 0, 0, 0, 0, 0, 0, 0, 200};
    // An empty folder of the test's own for the saved-views document: nothing stored reads null.
    ::setenv(std::string(native_bcf::TEST_SETTINGS_FILE_ENV).c_str(),
             (temp_dir("bcf") + "/settings.json").c_str(), 1);
    GuiRun run("async-bodies");
    ipc::Dispatcher dispatcher;
    async_bodies::register_bodies(dispatcher, run.app());
    for (std::string_view name : async_bodies::commands())
        run.on_command(std::string(name),
                       [&](ipc::Invocation& call) { return dispatcher.handle(std::move(call)); });

    // A project with nothing to draw: the reply is small and the same in both forms.
    const std::string model =
        "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
        "FILE_NAME('e.ifc','2026-01-01T00:00:00',(''),(''),'','','');\n"
        "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n#7=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
        "#8=IFCUNITASSIGNMENT((#7));\n#9=IFCPROJECT('0000000000000000000001',$,'E',$,$,$,$,$,#8);"
        "\nENDSEC;\nEND-ISO-10303-21;\n";
    run.serve("/index.html", page("const MODEL = " + json(model).dump() + ";\n" + R"JS(
const ipc = window.__QUOVIX_IPC__;
const settle = (p) => p.then(
  (v) => (v instanceof ArrayBuffer ? { bytes: Array.from(new Uint8Array(v)) } : { ok: v }),
  (e) => ({ err: e }));
(async () => {
  const out = { label: ipc.label };
  out.stream = await settle(ipc.invoke('get_geometry_streaming_from_path', { path: '/m/a.ifc', cacheKey: ipc.label }));
  if (ipc.label === 'main') {
    out.chunk = await settle(ipc.invoke('read_ifc_chunk', { path: '/m/a.ifc', offset: 0 }));
    out.geometry = await settle(ipc.invoke('native_element_geometry', { model: 1 }));
    out.nothing = await settle(ipc.invoke('native_bcf_document_get', {}));
    // get_geometry's buffer as the raw body (an ArrayBuffer argument) and as JSON numbers.
    out.emptyRaw = await settle(ipc.invoke('get_geometry', new Uint8Array(0)));
    out.emptyJson = await settle(ipc.invoke('get_geometry', { buffer: [] }));
    const model = new TextEncoder().encode(MODEL);
    out.modelRaw = await settle(ipc.invoke('get_geometry', model));
    out.modelJson = await settle(ipc.invoke('get_geometry', { buffer: Array.from(model) }));
  }
  report(out);
})();
)JS"));
    std::map<std::string, json> by_label;
    run.on_report([&](const json& r) {
        by_label[r.value("label", "?")] = r;
        if (by_label.size() == 2) run.app().quit();
    });
    run.run([&](shell::App& app) {
        auto main = app.create_window(GuiRun::main_window("quovix://localhost/index.html"));
        ASSERT_TRUE(main) << main.error();
        main->show();
        auto panel = app.create_child_webview("main", "panel", {100, 50, 400, 300},
                                              "quovix://localhost/index.html");
        ASSERT_TRUE(panel) << panel.error();
    });
    ASSERT_FALSE(run.timed_out());
    ASSERT_EQ(by_label.size(), 2u);

    const json& main = by_label["main"];
    // The stream reaches the streaming module, which refuses a path no user action gave.
    EXPECT_EQ(main["stream"], json({{"err", path_not_allowed("/m/a.ifc")}})) << main.dump();
    EXPECT_EQ(main["chunk"],
              json({{"err", "invalid args `len` for command `read_ifc_chunk`: command "
                            "read_ifc_chunk missing required key len"}}));
    EXPECT_EQ(main["geometry"], json({{"bytes", {1, 0, 0, 0, 0, 0, 0, 0, 200}}}));
    const auto received = renderer.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].kind, "element_geometry");
    EXPECT_EQ(received[0].models, std::vector<std::uint32_t>{1});
    EXPECT_EQ(main["nothing"], json({{"ok", nullptr}}));
    ::unsetenv(std::string(native_bcf::TEST_SETTINGS_FILE_ENV).c_str());
    EXPECT_EQ(main["emptyRaw"], json({{"err", "empty IFC buffer"}})) << main.dump();
    EXPECT_EQ(main["emptyJson"], json({{"err", "empty IFC buffer"}}));
    ASSERT_TRUE(main["modelRaw"].contains("ok")) << main.dump();
    EXPECT_EQ(main["modelRaw"]["ok"]["meshes"], json::array());
    EXPECT_EQ(main["modelRaw"], main["modelJson"]);
    EXPECT_EQ(by_label["panel"]["stream"],
              json({{"err", "current webview is not a WebviewWindow"}}));

    // Only the main page's stream was started.
    EXPECT_TRUE(geometry_stream::get_native_geometry_cache_stream_status("main"));
    EXPECT_FALSE(geometry_stream::get_native_geometry_cache_stream_status("panel"));
    seams::reset();
    geometry_stream::testing::reset_streams();
}

} // namespace
} // namespace quovix::gui_test
