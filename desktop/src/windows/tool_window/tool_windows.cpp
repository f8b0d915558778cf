/*
 * Each entry point first turns the tool's name into a surface label, so an unknown name ends the
 * call before a surface or the hub is touched. The label then addresses the surface in
 * native_panels, which does the window work. Both toggles share one path that closes, or records
 * an anchor and opens; a plain open joins that path at its last step. Nothing is stored here: what
 * is open is asked of native_panels each time.
 */
#include "windows/tool_window/tool_windows.hpp"

#include "windows/native_panels/layout.hpp"
#include "windows/tool_window/tools.hpp"

namespace quovix::tool_window {

double tool_window_width(std::string_view tool) {
    if (tool == "grids") return 280;
    if (tool == "markup") return 540;
    return 340;
}

std::string tool_window_page(std::string_view tool) {
    return "index.html?panel=tool&tool=" + std::string(tool);
}

namespace {

// Opening once the label is known: the surface first, the hub only when the surface is there.
Status open_labelled(shell::App& app, std::string_view label, std::string_view tool) {
    // Published first, a refused open would leave the tool marked open in the hub with no window
    // behind it.
    if (auto opened = native_panels::open(app, label, tool_window_page(tool),
                                          tool_window_width(tool), TOOL_WINDOW_HEIGHT, true);
        !opened)
        return opened;
    publish_open(app, tool, true);
    return {};
}

Status toggle(shell::App& app, std::string_view webview, std::string_view tool,
              const native_panels::Anchor* anchor) {
    auto l = label(tool);
    if (!l) return std::unexpected(std::move(l.error()));
    // A window whose page has not reported in yet is opened again rather than closed: the
    // press that opened it may come twice before its page is up.
    if (native_panels::is_open(*l) && native_panels::is_ready(*l))
        return native_panels::close(app, *l);
    // The anchor is recorded before the open, and a failure to record it ends the toggle with
    // nothing opened. A first press takes this way; so does a second one before the page is ready,
    // with its newer anchor.
    if (anchor)
        if (auto remembered = native_panels::remember(app, *l, webview, *anchor); !remembered)
            return remembered;
    return open_labelled(app, *l, tool);
}

} // namespace

Status native_tool_window_open(shell::App& app, std::string_view tool) {
    auto l = label(tool);
    if (!l) return std::unexpected(std::move(l.error()));
    return open_labelled(app, *l, tool);
}

Status native_tool_window_fit(shell::App& app, std::string_view tool, double height) {
    auto l = label(tool);
    if (!l) return std::unexpected(std::move(l.error()));
    return native_panels::fit_content(app, *l, height);
}

Status native_tool_window_close(shell::App& app, std::string_view tool) {
    auto l = label(tool);
    if (!l) return std::unexpected(std::move(l.error()));
    return native_panels::request_close(app, *l);
}

Status native_tool_popup_toggle(shell::App& app, std::string_view webview, std::string_view tool,
                                const std::optional<native_panels::Anchor>& anchor) {
    // The pointer looks into the caller's optional and is used only until toggle returns.
    return toggle(app, webview, tool, anchor ? &*anchor : nullptr);
}

Status native_grids_popup_toggle(shell::App& app, std::string_view webview,
                                 const native_panels::Anchor& anchor) {
    return toggle(app, webview, "grids", &anchor);
}

Status native_tool_popup_anchor(shell::App& app, std::string_view webview, std::string_view tool,
                                const native_panels::Anchor& anchor) {
    auto l = label(tool);
    if (!l) return std::unexpected(std::move(l.error()));
    return native_panels::remember(app, *l, webview, anchor);
}

} // namespace quovix::tool_window
