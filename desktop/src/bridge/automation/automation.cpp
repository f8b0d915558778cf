/*
 * Starts the process's automation server, publishes it and connects it to the web views. start
 * makes a token, binds the server, writes the control file with port and token, begins accepting,
 * and only then stores the server in g_server, where the IPC commands, info and shutdown find it
 * through instance. A request goes out to a web view through the emitter, and the page answers by
 * the automation_reply command. shutdown removes the control file but leaves the server in place.
 */
#include "bridge/automation/automation.hpp"

#include "base/control_file/control_file.hpp"
#include "base/logging/logging.hpp"
#include "base/runtime/main_wait.hpp"
#include "base/utf8/utf8.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "system/shell/shell.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/random.h>
#include <unistd.h>

namespace quovix::automation {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view LOG_TARGET = "automation";
constexpr std::string_view NOT_RUNNING = "automation server is not running";
// Where a development build puts the command-line program, below the third ancestor of the
// desktop program's folder.
constexpr std::string_view DEV_CLI = "build/release/cli/quovix-cli";

// Guards g_starting. Where both mutexes are needed this one is taken first, then g_server_mutex;
// keep that order, or two threads can deadlock.
std::mutex g_start_mutex;
// True from the moment a start is admitted until settle runs, so that a second call fails while
// the first is still binding or writing, with no lock held during that work.
bool g_starting = false;
// Set once, after the listener, the file and the accept thread all succeeded; never dropped.
std::shared_ptr<Server> g_server;
std::mutex g_server_mutex;

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// An empty file gives an empty string, and only a file that cannot be opened gives nothing;
// copy_out_of_appimage relies on the difference.
std::optional<std::string> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An AppImage's mount goes with the program: a copy in the data folder outlives it.
fs::path copy_out_of_appimage(const fs::path& program) {
    const auto file = control_file_path();
    if (!file || file->parent_path().empty()) return program;
    const fs::path bin = file->parent_path() / "bin";
    const fs::path copy = bin / "quovix-cli";
    const auto have = slurp(copy), want = slurp(program);
    // An identical copy is reused without writing, so the file is replaced only when the program's
    // bytes have changed.
    if (have && want && *have == *want) return copy;
    if (!have && !want) return program; // nothing to compare: the found program still runs
    std::error_code ec;
    fs::create_directories(bin, ec);
    if (!ec) fs::copy_file(program, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        logging::warn(LOG_TARGET, "quovix-cli not copied out of the AppImage: " +
                                      control_file::os_error_text(ec.value()));
        // A failed copy is not fatal: the path inside the mount is returned, which works for as
        // long as the mount lasts.
        return program;
    }
    std::error_code ignored;
    fs::permissions(copy, fs::perms(0755), fs::perm_options::replace, ignored);
    return copy;
}

// Gives the command as an argument array, or null when no program is found. Flatpak is tried
// first, because there the program is started through flatpak run and not by a path.
Json cli_command(const std::optional<fs::path>& executable) {
    if (const auto flatpak = env("FLATPAK_ID"); flatpak && !flatpak->empty() &&
                                                control_file::valid_utf8(*flatpak))
        return Json::array({"flatpak", "run", "--command=quovix-cli", *flatpak});
    if (!executable || !executable->has_parent_path()) return nullptr;
    const fs::path dir = executable->parent_path();
    std::optional<fs::path> program;
    // A program beside the executable wins over a development build. For a folder /w/a/b/c the
    // second try is /w/build/release/cli/quovix-cli.
    if (regular_file(dir / "quovix-cli")) program = dir / "quovix-cli";
    else if (const fs::path up = dir.parent_path().parent_path().parent_path();
             !up.empty() && regular_file(up / DEV_CLI))
        program = up / DEV_CLI;
    if (!program) return nullptr;
    // The variable only has to be present; even an empty value selects the copy.
    if (env("APPIMAGE")) program = copy_out_of_appimage(*program);
    return Json::array({utf8::lossy(program->string())});
}

} // namespace

std::expected<std::string, std::string> random_token() {
    unsigned char bytes[32];
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on until all 32 are filled. Any other error ends the call, and no partly filled token
    // gets out.
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(control_file::os_error_text(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string token;
    token.reserve(64);
    for (unsigned char b : bytes) {
        // High half first: byte 0xA7 adds "a7".
        token += HEX[b >> 4];
        token += HEX[b & 15];
    }
    return token;
}

// Installed as the server's before_exec hook. Other tools, arguments that are no object and
// entries that are no text are passed over silently, since the hook has no way to report an error.
void record_open_paths(const std::string& tool, const Json& args) {
    if (tool != "open_file" || !args.is_object()) return;
    std::vector<std::string> paths;
    if (const auto it = args.find("paths"); it != args.end() && it->is_array())
        for (const Json& p : *it)
            if (p.is_string()) paths.push_back(p.get<std::string>());
    if (const auto it = args.find("path"); it != args.end() && it->is_string())
        paths.push_back(it->get<std::string>());
    for (const std::string& raw : paths) {
        const std::string_view trimmed = utf8::trim(raw);
        const fs::path path{std::string(trimmed)};
        // A relative path is skipped, not resolved against the working directory. The test uses
        // the trimmed text, so " /tmp/a.stl " is recorded as /tmp/a.stl.
        if (!trimmed.empty() && path.is_absolute())
            PathRegistry::global().record(path, PathSource::opened);
    }
}

std::shared_ptr<Server> instance() {
    std::lock_guard lock(g_server_mutex);
    return g_server;
}

std::optional<fs::path> control_file_path() {
    return control_file::path();
}

// The emitter keeps a reference to app, and the server that holds it is never dropped after a
// successful start, so app must outlive every request.
Server::Emit shell_emitter(shell::App& app) {
    return [&app](const std::string& label, const std::string& payload)
               -> std::expected<void, std::string> {
        using Result = std::expected<void, std::string>;
        // Label and payload are captured by value because the inner function runs on the main
        // loop, apart from the caller's own variables.
        return runtime::ask_main<Result>(
            [&app, label, payload](runtime::MainAnswer<Result> answer) {
                auto view = app.webview(label);
                // The view may be unknown or already gone; both give the same error. Success means
                // only that the event was emitted, not that the page has handled it.
                if (!view || !view->exists()) {
                    answer(std::unexpected("no web view labelled " + label));
                    return;
                }
                view->emit(REQUEST_EVENT, payload);
                answer({});
            },
            Result(std::unexpected(std::string("the window shell has stopped"))));
    };
}

std::expected<void, std::string> start(shell::App& app, const std::string& version) {
    {
        std::lock_guard lock(g_start_mutex);
        if (g_starting || instance()) return std::unexpected("already started");
        g_starting = true;
    }
    // Ends a start on every path below. The flag is cleared and the server published under one
    // hold of g_start_mutex, so no other start can see both "not starting" and "no server" after a
    // success.
    const auto settle = [](std::shared_ptr<Server> server) {
        std::lock_guard lock(g_start_mutex);
        g_starting = false;
        if (server) {
            std::lock_guard inner(g_server_mutex);
            g_server = std::move(server);
        }
    };
    auto token = random_token();
    // The comma runs settle before the error is returned; a failure path without it would leave
    // g_starting set, and every later start would be refused.
    if (!token) return settle(nullptr), std::unexpected(token.error());
    Server::Options options;
    options.before_exec = record_open_paths;
    auto server = Server::bind(*token, version, shell_emitter(app), options);
    if (!server) return settle(nullptr), std::unexpected(server.error());
    const auto file = control_file_path();
    if (!file) return settle(nullptr), std::unexpected("no user data directory");
    control_file::Record record;
    record.exe = control_file::current_exe();
    record.pid = ::getpid();
    record.port = (*server)->port();
    record.token = *token;
    record.version = version;
    // The port is known only after binding, so the file comes after bind. It is written before
    // accepting begins, and so has to be taken back if that step fails.
    if (auto written = control_file::write(*file, record); !written)
        return settle(nullptr), std::unexpected(written.error());
    if (auto accepting = (*server)->start_accepting(); !accepting) {
        control_file::remove_if_token(*file, *token);
        return settle(nullptr), std::unexpected(accepting.error());
    }
    logging::info(LOG_TARGET, "automation server on 127.0.0.1:" +
                                  std::to_string((*server)->port()) + " (" + file->string() + ")");
    settle(*server);
    return {};
}

void shutdown() {
    const auto server = instance();
    if (!server) return;
    // The token is compared so that a control file written since by another process stays where it
    // is.
    if (const auto file = control_file_path()) control_file::remove_if_token(*file, server->token());
}

// cliCommand and controlFile are null when unknown. Paths go through lossy because a file name may
// hold bytes that are not UTF-8, which JSON text cannot carry.
Json info(const std::optional<fs::path>& executable) {
    Json out = Json::object();
    out["cliCommand"] = cli_command(executable);
    const auto file = control_file_path();
    out["controlFile"] = file ? Json(utf8::lossy(file->string())) : Json(nullptr);
    out["running"] = instance() != nullptr;
    return out;
}

void register_commands(ipc::Dispatcher& dispatcher) {
    dispatcher.register_body(
        "automation_host_register",
        [](const ipc::Args& args, const ipc::CallContext& ctx) -> ipc::BodyResult {
            const auto server = instance();
            if (!server) return std::unexpected(std::string(NOT_RUNNING));
            // With exceptions turned off, bad JSON gives a discarded value that is no array; it is
            // counted as 0 tools and still handed to register_host, which decides.
            Json tools = Json::parse(args.get<ipc::JsonArg>("tools").text, nullptr, false);
            // Counted now because tools is moved from in the next call.
            const std::size_t count = tools.is_array() ? tools.size() : 0;
            if (auto ok = server->register_host(ctx.caller.webview_label, std::move(tools)); !ok)
                return std::unexpected(ok.error());
            logging::info(LOG_TARGET, "automation host: " + ctx.caller.webview_label + " (" +
                                          std::to_string(count) + " tools)");
            return ipc::reply_null();
        });
    dispatcher.register_body(
        "automation_reply",
        [](const ipc::Args& args, const ipc::CallContext& ctx) -> ipc::BodyResult {
            const auto server = instance();
            if (!server) return std::unexpected(std::string(NOT_RUNNING));
            std::optional<Json> result;
            // A missing result stays empty, while one that does not parse becomes a discarded
            // value, so reply can tell the two apart.
            if (auto r = args.optional<ipc::JsonArg>("result"))
                result = Json::parse(r->text, nullptr, false);
            auto ok = server->reply(ctx.caller.webview_label, args.get<std::uint64_t>("id"),
                                    args.get<bool>("ok"), std::move(result),
                                    args.optional<std::string>("error"));
            if (!ok) return std::unexpected(ok.error());
            return ipc::reply_null();
        });
    dispatcher.register_body("automation_info",
                             [](const ipc::Args&, const ipc::CallContext&) -> ipc::BodyResult {
                                 std::optional<fs::path> exe;
                                 std::error_code ec;
                                 // When the link cannot be read exe stays empty, and info then
                                 // gives a null cliCommand unless the program runs under Flatpak.
                                 if (auto p = fs::read_symlink("/proc/self/exe", ec); !ec)
                                     exe = p;
                                 return ipc::Reply::json(compact(info(exe)));
                             });
}

} // namespace quovix::automation
