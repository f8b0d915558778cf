/*
 * Fills the dispatcher with the command bodies of the desktop program's modules, by calling one
 * registration function after another. A module gets the dispatcher alone when its bodies need
 * nothing else, and the app as well when they do. Two values of the environment are handed on, the
 * automated flag and the arguments. The calls run unconditionally and return nothing, so control
 * passes straight from the first module to the last.
 */
#include "lib/command_bodies.hpp"

#include "geometry_stream/disk_cache.hpp"
#include "geometry_stream/streaming.hpp"
#include "ifczip/ifczip.hpp"
#include "lib/async_bodies/async_bodies.hpp"
#include "lib/eula.hpp"
#include "lib/ipc/dispatcher.hpp"
#include "lib/memory.hpp"
#include "lib/save_file.hpp"
#include "lib/setup.hpp"
#include "native_commands/load_commands.hpp"
#include "native_commands/native_commands.hpp"
#include "native_files/file_reads.hpp"
#include "native_files/open_queue.hpp"
#include "native_model/commands.hpp"
#include "native_panels/commands.hpp"
#include "native_renderer/context_meshes.hpp"
#include "native_renderer/culling.hpp"
#include "native_renderer/grid_overlay.hpp"
#include "native_renderer/layout.hpp"
#include "panel_state/federation_read.hpp"
#include "panel_state/federation_write.hpp"
#include "panel_state/labels.hpp"
#include "renderer_settings/commands.hpp"
#include "renderer_settings/mode.hpp"
#include "renderer_settings/settings_window.hpp"
#include "tool_window/commands.hpp"

namespace quovix::startup {

void register_command_bodies(ipc::Dispatcher& dispatcher, shell::App& app,
                             const CommandEnvironment& environment) {
    eula::register_commands(dispatcher, app);
    setup::register_commands(dispatcher, environment.automated);
    memory::register_commands(dispatcher);
    save_file::register_commands(dispatcher, app);
    async_bodies::register_bodies(dispatcher, app);
    native_files::register_commands(dispatcher, app);
    native_files::register_file_commands(dispatcher);
    ifczip::register_commands(dispatcher);
    // The read side takes the arguments, the write side below takes the dispatcher alone.
    panel_state::register_federation_commands(dispatcher, environment.args);
    panel_state::register_federation_write(dispatcher);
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
    tool_window::register_commands(dispatcher, app);
}

} // namespace quovix::startup
