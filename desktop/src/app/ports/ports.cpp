/*
 * Connects the hub, settings, platform, model and edit modules to the native renderer and the
 * panels by handing each of them callbacks, so that they reach the renderer through ports.
 * install() registers the groups once, and from then on control enters here only through the
 * stored callbacks or the two exported helpers. Requests that touch windows are moved to the main
 * loop first, while renderer work goes out as commands or api calls. For exports, edit_hooks()
 * leads into the edit history, and write_edited_step is registered there as the writer of the
 * edited STEP text.
 */
#include "app/ports/ports.hpp"

#include "app/renderer_caches/program_caches.hpp"
#include "bridge/automation/screenshot.hpp"
#include "models/scan_native/native_stream.hpp"
#include "bridge/ipc/default_bodies.hpp"
#include "models/export_native/export_native.hpp"
#include "models/native_demesh/native_demesh.hpp"
#include "models/native_model/native_model.hpp"
#include "models/scan_native/reader.hpp"
#include "state/native_edits/deletion.hpp"
#include "state/native_edits/export_log.hpp"
#include "state/panel_state/change_listeners.hpp"
#include "state/panel_state/commands.hpp"
#include "state/panel_state/renderer_port.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/renderer_settings/renderer_port.hpp"
#include "system/platform/native_input.hpp"
#include "system/platform/viewer_host.hpp"
#include "system/shell/shell.hpp"
#include "tessik/export/step_log.hpp"
#include "viewer/hub_adapter/forwarding.hpp"
#include "viewer/native_gizmo/gizmo.hpp"
#include "viewer/native_renderer/api.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "viewer/native_renderer/camera/input.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/load/entry.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "windows/native_panels/layout.hpp"
#include "windows/native_panels/main_thread.hpp"
#include "windows/native_panels/surfaces.hpp"

#include <mutex>

namespace quovix::ports {

namespace {

// The automation screenshot reaches the native renderer's capture.
void install_automation_ports() {
    // Only success or the error text crosses the port; what the capture reports about a finished
    // screenshot is dropped here.
    automation::set_capture_port([](const std::string& path) -> std::expected<void, std::string> {
        auto info = native_renderer::api::screenshot(path);
        if (!info) return std::unexpected(std::move(info.error()));
        return {};
    });
}

void install_hub_ports() {
    // Every dispatcher carries the hub's commands.
    ipc::set_default_bodies(
        [](ipc::Dispatcher& dispatcher) { panel_state::register_commands(dispatcher); });
    // The renderer follows the hub's keys through its adapter.
    panel_state::add_change_listener(
        [](const panel_state::Change& change, const std::vector<panel_state::ModelRecord>& models) {
            panel_state::forward_to_renderer(change, models, change.value.get());
        });
    // The port is filled completely before it is handed over by move at the end, so the hub gets
    // all its callbacks in one call. A new callback has to be assigned before that move.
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

// The settings side receives its program caches and a port into the renderer's api. Graphics
// refresh and colour presentation return the renderer's answer to the caller; lighting, shadows
// and surface zoom report nothing back.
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
    // The guard answers true when the hover may take the focus, hence the negation: with a modal
    // surface open it returns false.
    platform::linux::set_hover_focus_guard([] { return !native_panels::has_modal(); });
    platform::linux::set_input_sender([](native_renderer::NativeInput event) {
        native_renderer::input::send_native_input(std::move(event));
    });
    // The layout is read anew on each call, so the hit test follows resizes and panel changes.
    // While no layout exists the result is nullopt, which the reader must tell apart from a layout
    // of size zero.
    platform::linux::set_layout_reader([]() -> std::optional<platform::linux::ViewportLayout> {
        const std::optional<native_renderer::layout::Layout> layout =
            native_renderer::layout::current_layout();
        if (!layout) return std::nullopt;
        // The initialisers are positional: height, top, bottom, advice, left, viewport_width. A
        // change to the order of the fields in ViewportLayout must be repeated here, since swapped
        // values of the same type would still compile.
        return platform::linux::ViewportLayout{layout->height, layout->top,
                                               layout->bottom, layout->advice,
                                               layout->left,   layout->viewport_width};
    });
}

// The open queue asks the point-cloud reader about a file before it registers it; the native
// exports take a model's edit log from the edit history and
// apply it with the edited STEP writer.
void install_model_ports() {
    scan_native::set_hooks({.native_reader = scan_native::check_native_reader});
    native_edits::set_log_writer(write_edited_step);
    export_native::set_edit_hooks(edit_hooks());
}

// Shows the delete confirmation by one of two routes, chosen by whether the main native window
// exists: as a panel surface of that window, or as a separate window. Both ask for 460 by 300. It
// creates and shows windows, so it has to run on the main loop; the confirmation port below sees
// to that.
std::expected<void, std::string> open_confirmation(shell::App& app) {
    const std::string label(native_edits::CONFIRM_LABEL);
    if (app.window(std::string(native_panels::MAIN_WINDOW)))
        return native_panels::open_impl(app, label, native_edits::CONFIRM_PAGE, 460, 300, false,
                                        std::nullopt, true);
    // The web viewer: a small window of its own.
    if (auto shown = app.window(label)) {
        // A second request while the window exists reuses it, because the label identifies it. A
        // failure to show ends the request before the focus is tried.
        if (auto s = shown->show(); !s) return s;
        return shown->focus();
    }
    shell::WindowConfig config;
    config.label = label;
    config.title = "Quovix \u2014 Delete";
    config.size = {460, 300};
    config.min_size = {360, 260};
    config.url = native_panels::app_url(native_edits::CONFIRM_PAGE);
    config.centred = true;
    auto window = app.create_window(config);
    if (!window) return std::unexpected(std::move(window.error()));
    // Closing the window by any means counts as a refusal: once it is destroyed, the pending
    // deletion is cancelled. If no panel takes the focus, it goes back to the viewport. The
    // handler returns false for every event, including those it ignores.
    return window->add_event_handler([app = &app](const shell::WindowEvent& event) {
        if (event.kind != shell::WindowEvent::Kind::destroyed) return false;
        if (auto state = panel_state::shared_state(*app))
            native_edits::cancel(*state, std::nullopt);
        if (!native_panels::focus_active(*app))
            (void)native_renderer::api::send_render(native_renderer::command::FocusViewport{});
        return false;
    });
}

std::expected<void, std::string> close_confirmation(shell::App& app) {
    const std::string label(native_edits::CONFIRM_LABEL);
    // Starts out as success, so without the main native window the function reports success. Only
    // the result of closing the panel surface can turn it into an error.
    std::expected<void, std::string> closed;
    if (app.window(std::string(native_panels::MAIN_WINDOW)))
        closed = native_panels::close(app, label);
    // The label is looked up whichever route opened the confirmation, so a separate window is
    // closed as well. Its close result is ignored.
    if (auto window = app.window(label)) (void)window->close();
    if (!native_panels::focus_active(app))
        (void)native_renderer::api::send_render(native_renderer::command::FocusViewport{});
    return closed;
}

// The edits read the open models' sources, and the delete confirmation is a modal surface of
// the native window that hands the focus back when it closes.
void install_edit_ports() {
    native_edits::set_source_lookup(
        [](const std::string& path) -> std::expected<native_edits::Source, std::string> {
            auto model = native_model::get(path);
            if (!model) return std::unexpected(std::move(model.error()));
            // This copy of the share keeps the model alive for as long as the Source is used, even
            // if the model is closed meanwhile. The span callback holds a copy of its own, so it
            // stays valid when it is separated from the Source.
            native_model::ModelShare share = *model;
            native_edits::Source out;
            out.bytes = share->bytes();
            out.span =
                [share](
                    std::uint32_t id) -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
                // Spans are looked up per id on demand. An id without a span gives nullopt, and a
                // found one becomes a pair of start and end, not start and length.
                auto span = share->span(id);
                if (!span) return std::nullopt;
                return std::pair{span->start, span->end};
            };
            // The columnar index is passed on only when the model's index has that form; otherwise
            // the field keeps its default and readers have the span callback.
            if (const auto* columnar =
                    std::get_if<native_model::SpanIndex::Columnar>(&share->index().form))
                out.columnar = *columnar;
            // Moved last, because the lines above still read through share.
            out.keep = std::move(share);
            return out;
        });
    // Each publication of the edits brings the renderer's simplified overlays up to date.
    native_edits::set_demesh_reconcile(native_demesh::reconcile);
    native_demesh::set_hooks({.quality = [] { return native_renderer::load::detail_from_env(); },
                              .send_demesh = [] {
                                  return native_renderer::api::send_render(
                                      native_renderer::command::Demesh{});
                              }});
    native_edits::ConfirmationPort confirmation;
    // The windows are the main loop's: the request comes from a worker or a key's thread.
    confirmation.open = [](shell::App& app) -> std::expected<void, std::string> {
        // The error passed as the last argument is the result to return when the main loop gives
        // no answer, so the caller sees a failed request. The lambda captures the address of the
        // app and not the reference parameter.
        return native_panels::on_main(
            app, [app = &app] { return open_confirmation(*app); },
            std::expected<void, std::string>(
                std::unexpected(std::string(native_panels::MAIN_LOOP_SILENT))));
    };
    confirmation.close = [](shell::App& app) -> std::expected<void, std::string> {
        return native_panels::on_main(
            app, [app = &app] { return close_confirmation(*app); },
            std::expected<void, std::string>(
                std::unexpected(std::string(native_panels::MAIN_LOOP_SILENT))));
    };
    native_edits::set_confirmation_port(std::move(confirmation));
    native_panels::set_delete_cancel([](shell::App& app) -> native_panels::Status {
        return native_edits::native_delete_cancel(app, std::nullopt);
    });
}

} // namespace

// Writes the log's edits into the STEP text and reports whether anything was lost on the way. Loss
// is not an error: with enum_values_refused at 1 and the other five counters at 0, the output is
// still returned, with the lost flag true. Only a failed export gives an error, reduced to its
// message.
std::expected<native_edits::WrittenLog, std::string>
write_edited_step(std::string_view bytes, const native_edits::MutationLog& log) {
    auto out = tessik::exporter::step_log::export_step_with_log(bytes, {}, log);
    if (!out) return std::unexpected(out.error().message);
    const auto& s = out->stats;
    const bool lost = s.non_numeric_reals != 0 || s.missing_owner_histories != 0 ||
                      s.ifc2x3_required_gaps != 0 || s.ifc4_required_gaps != 0 ||
                      s.enum_values_lost != 0 || s.enum_values_refused != 0;
    return native_edits::WrittenLog{std::move(out->output), lost};
}

// Built anew on each call, and the hooks capture nothing, so copies of the result are
// interchangeable.
export_native::EditHooks edit_hooks() {
    return {
        .export_log = [](shell::App& app, const std::string& path,
                         const std::optional<std::string>& model_id, bool apply_edits) {
            return native_edits::export_log(app, path, model_id, apply_edits);
        },
        .apply_log = [](std::span<const std::uint8_t> bytes, const export_native::MutationLog& log)
            -> std::expected<std::vector<std::uint8_t>, std::string> {
            // Views the bytes as text without copying them. The length is passed explicitly, so no
            // terminating zero is needed, and the view is valid only while the caller's bytes are.
            const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            auto applied = native_edits::apply_log(text, log);
            if (!applied) return std::unexpected(std::move(applied.error()));
            // The edited text is copied byte for byte into the vector type the export side
            // expects.
            return std::vector<std::uint8_t>(applied->begin(), applied->end());
        },
    };
}

// May be called repeatedly and from several threads: one call installs, concurrent ones wait until
// it is done, and later ones do nothing. This matters because a second pass would add another
// change listener, and each hub change would then be forwarded twice.
void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        install_hub_ports();
        install_automation_ports();
        install_settings_ports();
        install_platform_ports();
        install_model_ports();
        install_edit_ports();
    });
}

} // namespace quovix::ports
