/*
 * Fills the dispatcher by calling the registration functions of the modules one after another,
 * each with just what it needs: the dispatcher, often the application handle, and in two cases a
 * part of the environment. No call returns anything that is used here or passes a result to a
 * later one. Besides registering, the function wires up two links between modules: a callback from
 * the federation write to the edit log, and the closing of scan sessions on page loads.
 */
#include "app/command_bodies/command_bodies.hpp"

#include "bridge/automation/automation.hpp"
#include "models/clash/commands.hpp"
#include "models/geometry_stream/disk_cache.hpp"
#include "models/geometry_stream/streaming.hpp"
#include "models/ifczip/ifczip.hpp"
#include "models/scan_native/commands.hpp"
#include "app/async_bodies/async_bodies.hpp"
#include "app/eula/eula.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/memory_commands/memory_commands.hpp"
#include "state/native_edits/edits.hpp"
#include "state/save_file/save_file.hpp"
#include "app/session/session.hpp"
#include "app/setup/setup.hpp"
#include "app/update_commands/update_commands.hpp"
#include "viewer/native_commands/load_commands.hpp"
#include "viewer/native_commands/native_commands.hpp"
#include "models/native_files/file_reads.hpp"
#include "models/native_files/open_queue.hpp"
#include "models/native_model/commands.hpp"
#include "windows/native_panels/commands.hpp"
#include "viewer/native_renderer/scene/context_meshes.hpp"
#include "viewer/native_renderer/frame/culling.hpp"
#include "viewer/native_renderer/overlays/grid_overlay.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "app/federation_commands/federation_commands.hpp"
#include "state/panel_state/federation_read.hpp"
#include "state/panel_state/federation_write.hpp"
#include "state/panel_state/shared_state.hpp"
#include "viewer/hub_adapter/labels.hpp"
#include "state/renderer_settings/commands.hpp"
#include "app/renderer_mode/mode.hpp"
#include "windows/settings_window/settings_window.hpp"
#include "windows/marketplace_window/marketplace_window.hpp"
#include "windows/tool_window/commands.hpp"

namespace quovix::startup {

// Some modules split their commands over several functions, renderer_settings over three that are
// not all adjacent, so look for every call of a module before moving or removing it.
void register_command_bodies(ipc::Dispatcher& dispatcher, shell::App& app,
                             const CommandEnvironment& environment) {
    eula::register_commands(dispatcher, app);
    // Setup gets only the flag for an automated run, not the whole environment.
    setup::register_commands(dispatcher, environment.automated);
    memory::register_commands(dispatcher);
    automation::register_commands(dispatcher);
    save_file::register_commands(dispatcher, app);
    async_bodies::register_bodies(dispatcher, app);
    // The version is copied into a string of its own, and the environment built from it is handed
    // to the update commands.
    update_commands::register_commands(dispatcher, app,
                                       update_commands::program_environment(std::string(setup::APP_VERSION)));
    native_edits::register_commands(dispatcher, app);
    native_files::register_commands(dispatcher, app);
    native_files::register_file_commands(dispatcher);
    ifczip::register_commands(dispatcher);
    panel_state::register_federation_commands(dispatcher, environment.args);
    // The federation write gets a callback that marks the hub's edit log as saved. The state is
    // looked up when the callback runs, not at registration, and if there is none the callback
    // does nothing. It holds app by reference, one reason why app must outlive the dispatcher.
    panel_state::register_federation_write(dispatcher, [&app] {
        if (auto state = panel_state::shared_state(app))
            state->with_hub([](panel_state::StateHub& hub) { hub.edit_log().mark_saved(); });
    });
    clash::register_commands(dispatcher, app);
    scan_native::register_commands(dispatcher);
    // This takes the application and not the dispatcher: it ties scan sessions to page loads and
    // adds no command body through this dispatcher argument.
    scan_native::close_sessions_on_page_loads(app);
    geometry_stream::register_disk_cache_commands(dispatcher);
    geometry_stream::register_commands(dispatcher);
    renderer_settings::register_mode_commands(dispatcher, app);
    renderer_settings::register_settings_commands(dispatcher, app);
    native_commands::register_commands(dispatcher);
    native_commands::register_load_commands(dispatcher);
    native_model::register_commands(dispatcher);
    panel_state::register_label_commands(dispatcher);
    native_renderer::layout::register_commands(dispatcher, app);
    native_renderer::culling::register_commands(dispatcher);
    native_renderer::native_grids::register_commands(dispatcher);
    native_renderer::context::register_commands(dispatcher);
    native_panels::register_commands(dispatcher, app);
    renderer_settings::register_settings_window_commands(dispatcher, app);
    marketplace_window::register_marketplace_window_commands(dispatcher, app);
    tool_window::register_commands(dispatcher, app);
    session::register_commands(dispatcher, app);
}

} // namespace quovix::startup
