#include "app/ports/ports.hpp"

#include "app/renderer_caches/program_caches.hpp"
#include "app/seams/native_edits.hpp"
#include "app/seams/scan_native.hpp"
#include "bridge/ipc/default_bodies.hpp"
#include "models/export_native/export_native.hpp"
#include "models/scan_native/reader.hpp"
#include "state/panel_state/change_listeners.hpp"
#include "state/panel_state/commands.hpp"
#include "state/panel_state/renderer_port.hpp"
#include "state/renderer_settings/renderer_port.hpp"
#include "system/platform/native_input.hpp"
#include "system/platform/viewer_host.hpp"
#include "viewer/hub_adapter/forwarding.hpp"
#include "viewer/native_gizmo/gizmo.hpp"
#include "viewer/native_renderer/api.hpp"
#include "viewer/native_renderer/camera/input.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "windows/native_panels/surfaces.hpp"

#include <mutex>

namespace quovix::ports {

namespace {

void install_hub_ports() {
    // Every dispatcher carries the hub's commands.
    ipc::set_default_bodies(
        [](ipc::Dispatcher& dispatcher) { panel_state::register_commands(dispatcher); });
    // The renderer follows the hub's keys through its adapter.
    panel_state::add_change_listener(
        [](const panel_state::Change& change, const std::vector<panel_state::ModelRecord>& models) {
            panel_state::forward_to_renderer(change, models, change.value.get());
        });
    panel_state::RendererPort port;
    // Its result is the layout's business: the hub ignores it.
    port.memory_advice = [](shell::App& app, bool shown) {
        (void)native_renderer::layout::hub_memory_advice(app, shown);
    };
    port.memory_advice_height = [](shell::App& app, double height) {
        native_renderer::layout::hub_memory_advice_height(app, height);
    };
    port.gizmo_set_locale = [](std::string_view locale) { native_gizmo::set_locale(locale); };
    // Without a running renderer the send fails, and there is no lettering to redraw.
    port.refresh_welcome = [] {
        (void)native_renderer::api::send_render(native_renderer::command::RefreshWelcome{});
    };
    panel_state::set_renderer_port(std::move(port));
}

void install_settings_ports() {
    renderer_settings::set_program_caches(renderer_settings::program_caches());
    namespace api = native_renderer::api;
    renderer_settings::RendererPort port;
    port.graphics_refresh = [] { return api::hub_graphics_refresh(); };
    port.lighting = [](std::string_view lighting, float exposure) {
        api::hub_lighting(lighting, exposure);
    };
    port.shadows = [](bool on, std::uint32_t resolution) { api::hub_shadows(on, resolution); };
    port.color_presentation = [](bool calm) { return api::hub_color_presentation(calm); };
    port.surface_zoom = [](bool on) { api::hub_surface_zoom(on); };
    renderer_settings::set_renderer_port(std::move(port));
}

// The viewer window's input goes to the renderer thread, and its hit test reads the renderer's
// layout. The pointer over the viewport leaves the keyboard to a modal surface that waits for an
// answer (the renderer ignores the viewport's input meanwhile anyway).
void install_platform_ports() {
    platform::linux::set_hover_focus_guard([] { return !native_panels::has_modal(); });
    platform::linux::set_input_sender([](native_renderer::NativeInput event) {
        native_renderer::input::send_native_input(std::move(event));
    });
    platform::linux::set_layout_reader([]() -> std::optional<platform::linux::ViewportLayout> {
        const std::optional<native_renderer::layout::Layout> layout =
            native_renderer::layout::current_layout();
        if (!layout) return std::nullopt;
        return platform::linux::ViewportLayout{layout->height, layout->top,
                                               layout->bottom, layout->advice,
                                               layout->left,   layout->viewport_width};
    });
}

// The open queue asks the point-cloud reader about a file before it registers it, and the
// native exports ask for a model's edit log; until their owners land, stand-ins answer.
void install_model_ports() {
    scan_native::set_hooks({.native_reader = seams::scan_native::native_reader});
    export_native::set_edit_hooks({.export_log = seams::native_edits::export_log,
                                   .apply_log = seams::native_edits::apply_log});
}

} // namespace

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        install_hub_ports();
        install_settings_ports();
        install_platform_ports();
        install_model_ports();
    });
}

} // namespace quovix::ports
