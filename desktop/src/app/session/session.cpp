#include "app/session/session.hpp"

#include "base/logging/logging.hpp"
#include "base/runtime/runtime.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/open_hook/open_hook.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/native_files/open_queue.hpp"
#include "state/panel_state/shared_state.hpp"
#include "viewer/native_renderer/switches.hpp"

#include <unistd.h>

#include <mutex>
#include <system_error>

namespace quovix::session {
namespace {

namespace fs = std::filesystem;
using session_marker::Marker;
using session_marker::OpenModel;
using session_marker::Session;

constexpr std::string_view MODELS_KEY = "models";
constexpr std::string_view SETUP_FILE_KEY = "federation.setupFile";

struct State {
    std::mutex mutex;
    std::optional<fs::path> directory; // where the marker lives; nothing: none this run
    bool ended = false;
    Marker marker;
    std::optional<Session> previous;
    // The newest revision applied per key: writers on different threads may emit out of order.
    std::uint64_t models_rev = 0;
    std::uint64_t setup_rev = 0;
    // Where this process last wrote a marker: one found there with its own pid is its own (a
    // second start in one process, as tests make), not a run that ended badly.
    std::optional<fs::path> written_in;
};

State& state() {
    static State s;
    return s;
}

std::string file_name_of(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    return name.empty() ? path : name;
}

// Writes the marker as it stands; the caller holds the lock. A failure is logged once per run:
// the marker is a safety net, never a reason to stop.
void write_locked(State& s) {
    if (!s.directory || s.ended) return;
    static bool warned = false;
    auto written = session_marker::write(*s.directory, s.marker);
    if (written) {
        s.written_in = s.directory;
    } else if (!warned) {
        warned = true;
        logging::warn(LOG_TARGET, "session marker not written: " + written.error());
    }
}

std::vector<OpenModel> models_from(const panel_state::Json& value) {
    std::vector<OpenModel> models;
    if (!value.is_array()) return models;
    for (const auto& record : value) {
        if (!record.is_object()) continue;
        auto path = record.find("path");
        if (path == record.end() || !path->is_string() || path->get_ref<const std::string&>().empty())
            continue;
        auto hidden = record.find("hiddenOnLoad");
        models.push_back(
            {path->get<std::string>(), hidden != record.end() && hidden->is_boolean() && hidden->get<bool>()});
    }
    return models;
}

// The hub's watcher: the two keys that say what is open.
void on_change(const panel_state::Change& change) {
    if (!change.is_value() || (change.key != MODELS_KEY && change.key != SETUP_FILE_KEY)) return;
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (change.key == MODELS_KEY) {
        if (change.rev < s.models_rev) return;
        s.models_rev = change.rev;
        auto models = models_from(*change.value);
        if (models == s.marker.session.models) return;
        s.marker.session.models = std::move(models);
    } else {
        if (change.rev < s.setup_rev) return;
        s.setup_rev = change.rev;
        std::optional<std::string> setup;
        if (change.value->is_string() && !change.value->get_ref<const std::string&>().empty())
            setup = change.value->get<std::string>();
        if (setup == s.marker.session.setup_file) return;
        s.marker.session.setup_file = std::move(setup);
    }
    write_locked(s);
}

bool is_regular_file(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

} // namespace

std::string unclean_end_notice(const Session& previous) {
    std::string text = "Quovix closed unexpectedly last time";
    if (previous.setup_file)
        text += ", with the federation \"" + file_name_of(*previous.setup_file) + "\" open";
    else if (previous.models.size() == 1)
        text += ", with \"" + file_name_of(previous.models.front().path) + "\" open";
    else if (previous.models.size() > 1)
        text += ", with " + std::to_string(previous.models.size()) + " models open";
    // With files to reopen the button says what to do; without, where to look. The strip is
    // narrow: one sentence each.
    return text + (previous.empty() ? ". The log has the details." : ".");
}

void begin(shell::App& app, const std::optional<fs::path>& config_dir) {
    State& s = state();
    std::optional<Session> unclean;
    {
        std::lock_guard lock(s.mutex);
        s.directory = config_dir;
        s.ended = false;
        s.marker = Marker{static_cast<long>(getpid()), session_marker::local_time_text(), {}};
        s.previous.reset();
        s.models_rev = 0;
        s.setup_rev = 0;
        if (!config_dir) return;
        const auto found = session_marker::read(*config_dir);
        const bool own = found.marker && found.marker->pid == static_cast<long>(getpid()) &&
                         s.written_in == config_dir;
        if (own) {
            // Left by an earlier start of this same process: nothing ended.
        } else if (found.marker) {
            const Marker& left = *found.marker;
            logging::warn(LOG_TARGET,
                          "the previous run (process " + std::to_string(left.pid) + ", started " +
                              left.started + ") did not end in order; it had " +
                              std::to_string(left.session.models.size()) + " model(s) open" +
                              (left.session.setup_file ? " from " + *left.session.setup_file : ""));
            unclean = left.session;
            if (!left.session.empty()) s.previous = left.session;
        } else if (found.present()) {
            // Written by a run that did not end in order too, but it names nothing to reopen.
            logging::warn(LOG_TARGET, "the previous run did not end in order; its session marker "
                                      "was ignored: " + found.damaged);
            unclean = Session{};
        }
        write_locked(s); // replaces the one found: it has been read
    }
    auto hub = panel_state::shared_state(app);
    if (!hub) return;
    hub->set_watcher(on_change);
    if (!unclean) return;
    if (unclean->empty())
        panel_state::post_error_notice(*hub, unclean_end_notice(*unclean));
    else
        panel_state::post_error_notice(
            *hub, unclean_end_notice(*unclean),
            panel_state::NoticeAction{std::string(REOPEN_LABEL), std::string(REOPEN_COMMAND)});
}

void end() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.ended) return;
    s.ended = true;
    s.written_in.reset();
    if (s.directory) session_marker::remove(*s.directory);
}

Session current() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.marker.session;
}

std::optional<Session> previous() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.previous;
}

Reopen files_to_reopen(const Session& previous) {
    Reopen out;
    if (previous.setup_file && is_regular_file(*previous.setup_file)) {
        out.paths.push_back(*previous.setup_file);
        return out;
    }
    for (const OpenModel& model : previous.models) {
        if (!is_regular_file(model.path)) continue;
        out.paths.push_back(model.path);
        if (model.hidden) out.hidden.push_back(model.path);
    }
    return out;
}

std::expected<void, std::string> reopen(shell::App& app) {
    std::optional<Session> left;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        left = s.previous;
    }
    if (!left) return std::unexpected(std::string(NOTHING_TO_REOPEN));
    Reopen files = files_to_reopen(*left);
    if (files.paths.empty()) return std::unexpected(std::string(NOTHING_TO_REOPEN));
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        s.previous.reset(); // offered once: a second click opens nothing twice
    }
    // The user opened these files in the run before; the commands that read them may now.
    for (const std::string& path : files.paths) PathRegistry::global().record(path, PathSource::opened);
    logging::info(LOG_TARGET, "reopening " + std::to_string(files.paths.size()) +
                                  " file(s) of the previous session");
    if (!native_renderer::enabled()) {
        // The web viewer opens one file at a time: the first.
        if (auto main = app.window("main")) {
            auto view = main->webview();
            open_hook::open_ifc_in_webview(view, files.paths.front());
        }
        return {};
    }
    runtime::spawn_blocking([&app, files = std::move(files)] {
        auto opened = native_files::open_request(app, files.paths, false, files.hidden);
        if (opened) return; // the queue reports refused files itself
        logging::warn(LOG_TARGET, "the previous session was not reopened: " + opened.error());
        if (auto hub = panel_state::shared_state(app))
            panel_state::post_error_notice(*hub, opened.error());
    });
    return {};
}

void register_commands(ipc::Dispatcher& dispatcher, shell::App& app) {
    dispatcher.register_body(REOPEN_COMMAND,
                             [&app](const ipc::Args&, const ipc::CallContext&) -> ipc::BodyResult {
                                 if (auto done = reopen(app); !done)
                                     return std::unexpected(std::move(done.error()));
                                 return ipc::BodyResult(ipc::reply_null());
                             });
}

} // namespace quovix::session
