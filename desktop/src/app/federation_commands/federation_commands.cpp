/*
 * Works out which paths the native layout opens at start and offers that, together with reading a
 * federation file, as dispatcher commands. Registration only stores the handlers: the resume file,
 * the environment and the arguments are consulted when the command is called, and the chosen paths
 * are recorded before the reply leaves.
 */
#include "app/federation_commands/federation_commands.hpp"

#include "app/setup/setup.hpp"
#include "base/call_record/call_record.hpp"
#include "base/script_text/script_text.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/native_files/launch_paths.hpp"
#include "state/panel_state/federation_read.hpp"
#include "state/renderer_settings/resume.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

namespace quovix::panel_state {

namespace {

using Ordered = nlohmann::ordered_json;

std::string strings_json_text(const std::vector<std::string>& texts) {
    // The replace handler puts U+FFFD where a path is not valid UTF-8; the default handler would
    // throw instead.
    return Ordered(texts).dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

} // namespace

std::vector<std::string> layout_auto_open(const std::vector<std::string>& args) {
    std::vector<std::string> paths = renderer_settings::take_startup_paths();
    // The count, under the name tests read.
    call_record::record("renderer_settings::take_startup_paths", std::to_string(paths.size()));
    if (paths.empty()) {
        const char* value = std::getenv(std::string(setup::AUTO_OPEN_ENV).c_str());
        // A value that is set but empty ends the search here: the result is one empty path and the
        // arguments are not looked at.
        if (value && script_text::valid_utf8(value))
            paths.emplace_back(value);
        else if (auto named = native_files::native_path_from_args(args))
            paths.push_back(std::move(*named));
    }
    // An empty path stays in the result but names no file, so it gets no record.
    for (const auto& path : paths)
        if (!path.empty()) PathRegistry::global().record(path, PathSource::start);
    native_files::log_refused_launch_scans(paths);
    return paths;
}

void register_federation_commands(ipc::Dispatcher& dispatcher, std::vector<std::string> args) {
    dispatcher.register_body("federation_read",
                             [](const ipc::Args& call, const ipc::CallContext&) -> ipc::BodyResult {
                                 auto file = federation_read(call.get<std::string>("path"));
                                 if (!file) return std::unexpected(std::move(file.error()));
                                 return ipc::Reply::json(to_json_text(*file));
                             });
    // The handler owns the command line, because it is called after this function has returned.
    dispatcher.register_body(
        "layout_auto_open",
        [args = std::move(args)](const ipc::Args&, const ipc::CallContext&) -> ipc::BodyResult {
            return ipc::Reply::json(strings_json_text(layout_auto_open(args)));
        });
}

} // namespace quovix::panel_state
