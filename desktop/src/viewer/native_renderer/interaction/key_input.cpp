#include "viewer/native_renderer/interaction/key_input.hpp"

#include "base/runtime/runtime.hpp"
#include "state/native_edits/deletion.hpp"
#include "system/platform/native_input.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/renderer.hpp"

#include <nlohmann/json.hpp>

namespace quovix::native_renderer {

namespace interaction {

std::string native_key_payload(bool alt, bool ctrl, bool shift, std::uint16_t vk) {
    nlohmann::ordered_json payload;
    payload["alt"] = alt;
    payload["ctrl"] = ctrl;
    payload["shift"] = shift;
    payload["vk"] = vk;
    return payload.dump();
}

} // namespace interaction

void NativeRenderer::emit_native_key(bool alt, bool ctrl, bool shift, std::uint16_t vk) {
    if (!app_) return;
    // Every web view hears it on the main loop: the tools strip runs the bound action, and a
    // tool window may have its own use for the key. An emit error is ignored.
    shell::App* app = app_;
    runtime::post_main([app, text = interaction::native_key_payload(alt, ctrl, shift, vk)] {
        for (const std::string& label : app->webview_labels())
            if (auto view = app->webview(label))
                view->emit(interaction::NATIVE_KEY_EVENT, text);
    });
}

void NativeRenderer::viewport_action(std::string_view action) {
    if (app_) native_edits::viewport_action(*app_, action);
}

void NativeRenderer::focus_surface() {
    if (!app_) return;
    shell::App* app = app_;
    runtime::post_main([app] {
        if (auto window = app->window(std::string(layout::VIEWER_WINDOW))) {
            // The ask comes from a page, often in a tool window that holds the keyboard: the
            // viewer window takes it back before the viewport does.
            (void)window->focus();
            platform::linux::take_keyboard(*window);
        }
    });
}

} // namespace quovix::native_renderer
