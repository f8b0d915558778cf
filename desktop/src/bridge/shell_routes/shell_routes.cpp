/*
 * Answers the six window-shell commands a page can send. handle() checks the command name and the
 * caller, then passes the call to one route function, which decodes the JSON arguments, acts on
 * shell::App or the caller's window, and replies. The argument helpers return std::expected, so
 * the first refusal travels up unchanged and becomes the text of the error reply. The two dialog
 * routes move call.reply into a callback and answer when the dialog's result arrives, after
 * recording chosen paths in the PathRegistry; the other routes answer before they return.
 */
#include "bridge/shell_routes/shell_routes.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "base/file_location/file_location.hpp"
#include "bridge/schemes/schemes.hpp"
#include "system/shell/shell.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

namespace quovix::shell_routes {

namespace {

using nlohmann::json;

std::string invalid(std::string_view route, std::string_view why) {
    return "invalid args for " + std::string(route) + ": " + std::string(why);
}

// A payload that is not JSON text is refused here, before any key is looked up, so the callers can
// use find() on a value known to be an object.
std::expected<json, std::string> arguments(std::string_view route, const ipc::Invocation& call) {
    const auto* text = std::get_if<ipc::JsonText>(&call.payload);
    if (!text) return std::unexpected(invalid(route, "expected a JSON object"));
    // With exceptions turned off, broken text parses to a discarded value. That is neither null
    // nor an object, so the is_object test below refuses it with the same message.
    json args = json::parse(text->text, nullptr, false);
    // A null payload counts as an empty object, so a dialog call without arguments works and other
    // routes can name the key they miss.
    if (args.is_null()) args = json::object();
    if (!args.is_object()) return std::unexpected(invalid(route, "expected a JSON object"));
    return args;
}

// The optional "filters" argument of a dialog route: [{name, extensions: [non-empty string]}].
std::expected<std::vector<shell::FileFilter>, std::string> filters_argument(std::string_view route,
                                                                            const json& args) {
    std::vector<shell::FileFilter> filters;
    auto it = args.find("filters");
    if (it == args.end() || it->is_null()) return filters;
    if (!it->is_array()) return std::unexpected(invalid(route, "filters is not a list"));
    for (const json& filter : *it) {
        auto name = filter.is_object() ? filter.find("name") : json::const_iterator{};
        auto extensions = filter.is_object() ? filter.find("extensions") : json::const_iterator{};
        // The is_object test has to come first: for any other value, name and extensions are
        // default-made iterators that belong to no container and must not be compared or
        // dereferenced.
        if (!filter.is_object() || name == filter.end() || !name->is_string() ||
            extensions == filter.end() || !extensions->is_array())
            return std::unexpected(
                invalid(route, "a filter is not {name: string, extensions: [string]}"));
        shell::FileFilter out{name->get<std::string>(), {}};
        // An empty extensions list passes here and gives a filter without extensions; save_request
        // applies its own stricter count afterwards.
        for (const json& extension : *extensions) {
            if (!extension.is_string() || extension.get<std::string>().empty())
                return std::unexpected(invalid(route, "an extension is not a non-empty string"));
            out.extensions.push_back(extension.get<std::string>());
        }
        filters.push_back(std::move(out));
    }
    return filters;
}

// The optional string argument `key`; empty when absent or null.
std::expected<std::string, std::string> optional_text(std::string_view route, const json& args,
                                                      std::string_view key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::string();
    if (!it->is_string())
        return std::unexpected(invalid(route, std::string(key) + " is not a string"));
    return it->get<std::string>();
}

// Checks title, multiple and filters in that order and stops at the first bad one, so the page
// hears of one problem at a time. An absent or null "multiple" leaves the request's default in
// place.
std::expected<shell::OpenDialogRequest, std::string> open_request(const json& args) {
    shell::OpenDialogRequest request;
    auto title = optional_text(OPEN_DIALOG, args, "title");
    if (!title) return std::unexpected(title.error());
    request.title = std::move(*title);
    if (auto it = args.find("multiple"); it != args.end() && !it->is_null()) {
        if (!it->is_boolean())
            return std::unexpected(invalid(OPEN_DIALOG, "multiple is not a boolean"));
        request.multiple = it->get<bool>();
    }
    auto filters = filters_argument(OPEN_DIALOG, args);
    if (!filters) return std::unexpected(filters.error());
    request.filters = std::move(*filters);
    return request;
}

std::expected<shell::SaveDialogRequest, std::string> save_request(const json& args) {
    shell::SaveDialogRequest request;
    auto title = optional_text(SAVE_DIALOG, args, "title");
    if (!title) return std::unexpected(title.error());
    request.title = std::move(*title);
    auto proposed = optional_text(SAVE_DIALOG, args, "defaultPath");
    if (!proposed) return std::unexpected(proposed.error());
    // An absent, null or empty defaultPath ends up the same: file_name and folder keep their
    // defaults. The test also makes the back() call below valid.
    if (!proposed->empty()) {
        const std::filesystem::path path(*proposed);
        // A bare name opens in the download folder; a path with folders must say which ones.
        if (proposed->find('\0') != std::string::npos || proposed->back() == '/' ||
            (path.has_parent_path() && !path.is_absolute()))
            return std::unexpected(
                invalid(SAVE_DIALOG, "defaultPath is neither a file name nor an absolute path"));
        // On a POSIX system "/home/a/plan.ifc" gives file_name "plan.ifc" and folder "/home/a",
        // while "plan.ifc" gives the file name alone. "sub/plan.ifc" was refused above, since it
        // has a parent but is not absolute.
        request.file_name = path.filename().string();
        if (path.is_absolute()) request.folder = path.parent_path().string();
    }
    auto filters = filters_argument(SAVE_DIALOG, args);
    if (!filters) return std::unexpected(filters.error());
    // The system's save dialog proposes one type: a second choice would be dropped unseen.
    if (filters->size() > 1 || (filters->size() == 1 && filters->front().extensions.size() != 1))
        return std::unexpected(
            invalid(SAVE_DIALOG, "the save dialog takes at most one filter with one extension"));
    // The size checks above guarantee that a filter present here has exactly one extension, so
    // both front() calls are valid.
    if (!filters->empty()) {
        request.filter_label = filters->front().name;
        request.filter_extension = filters->front().extensions.front();
    }
    return request;
}

void open_dialog(shell::App& app, ipc::Invocation& call) {
    auto args = arguments(OPEN_DIALOG, call);
    // Folds both steps into one result: a failure in reading the payload and a failure in a single
    // argument both arrive in request.error(), so one check answers either.
    auto request = args ? open_request(*args) : std::unexpected(args.error());
    if (!request) return call.reply(ipc::Reply::error_text(request.error()));
    request->parent = call.caller.window_label;
    // The callback owns the reply and captures nothing else of the call, so it does not depend on
    // how long the Invocation lives. Once call.reply is moved out, nothing later in this function
    // may use it.
    app.choose_open_paths(
        std::move(*request), [reply = std::move(call.reply)](shell::OpenDialogResult r) mutable {
            if (!r) return reply(ipc::Reply::error_text(r.error()));
            // The result has two layers: the outer one holds an error, the inner one is empty when
            // the user cancelled. Cancelling is therefore a null reply and not an error.
            if (!*r) return reply(ipc::reply_null());
            json paths = json::array();
            for (const std::string& path : **r) {
                // What the user chose may be read by the commands that take paths.
                PathRegistry::global().record(path, PathSource::picked);
                paths.push_back(path);
            }
            // File names may hold bytes that are not UTF-8, on which a strict dump would throw
            // inside the callback. The replace handler writes a replacement character for them.
            reply(ipc::Reply::json(paths.dump(-1, ' ', false, json::error_handler_t::replace)));
        });
}

void save_dialog(shell::App& app, ipc::Invocation& call) {
    auto args = arguments(SAVE_DIALOG, call);
    auto request = args ? save_request(*args) : std::unexpected(args.error());
    if (!request) return call.reply(ipc::Reply::error_text(request.error()));
    app.choose_save_path(
        std::move(*request), [reply = std::move(call.reply)](shell::SaveDialogResult r) mutable {
            if (!r) return reply(ipc::Reply::error_text(r.error()));
            if (!*r) return reply(ipc::reply_null());
            // The dialog yields a location, which has to become a path before it is recorded. A
            // location that cannot be converted is an error reply, and nothing enters the
            // registry.
            auto path = file_location::path_from_location(**r);
            if (!path) return reply(ipc::Reply::error_text(path.error()));
            // The commands that write a file the user chose (a federation setup) may write here.
            PathRegistry::global().record(*path, PathSource::picked);
            reply(ipc::Reply::json(
                json(path->string()).dump(-1, ' ', false, json::error_handler_t::replace)));
        });
}

// The caller's own top-level window, or the refusal.
std::expected<shell::Window, std::string> own_window(shell::App& app, const ipc::Caller& caller) {
    // The label is taken from the caller and not from the arguments, so a page has no way to name
    // another window.
    if (!ipc::has_calling_window(caller))
        return std::unexpected(std::string(ipc::NOT_A_WEBVIEW_WINDOW));
    auto window = app.window(caller.window_label);
    if (!window) return std::unexpected("no window labelled \"" + caller.window_label + "\"");
    return *window;
}

void window_op(shell::App& app, ipc::Invocation& call) {
    auto reply = [&call](const shell::Status& status) {
        call.reply(status ? ipc::reply_null() : ipc::Reply::error_text(status.error()));
    };
    // The window is looked up before the arguments are read, so a caller without one gets that
    // refusal whatever it sent. Each path through this function replies exactly once.
    auto window = own_window(app, call.caller);
    if (!window) return reply(std::unexpected(window.error()));
    auto args = arguments(WINDOW_OP, call);
    if (!args) return reply(std::unexpected(args.error()));
    auto op = args->find("op");
    if (op == args->end() || !op->is_string())
        return reply(std::unexpected(invalid(WINDOW_OP, "op is not a string")));
    const std::string name = op->get<std::string>();
    // Only set_title needs a title; the other operations ignore one if it is sent. An empty title
    // is a string and is passed on.
    if (name == "set_title") {
        auto title = args->find("title");
        if (title == args->end() || !title->is_string())
            return reply(std::unexpected(invalid(WINDOW_OP, "title is not a string")));
        return reply(window->set_title(title->get<std::string>()));
    }
    if (name == "show") return reply(window->show());
    if (name == "hide") return reply(window->hide());
    if (name == "focus") return reply(window->focus());
    reply(std::unexpected("unknown window operation: " + name));
}

// The payload is not read, so arguments sent with this command have no effect. The null reply says
// that the close was requested, not that the window has closed.
void close_window(shell::App& app, ipc::Invocation& call) {
    auto window = own_window(app, call.caller);
    if (!window) return call.reply(ipc::Reply::error_text(window.error()));
    // Answered first: the page goes with its window.
    call.reply(ipc::reply_null());
    (void)window->request_close();
}

// The one string argument `key` of a route, or the refusal.
std::expected<std::string, std::string>
text_argument(std::string_view route, const ipc::Invocation& call, std::string_view key) {
    // Unlike optional_text, this refuses an absent or null key. An empty string passes, and the
    // routes' own tests turn it down.
    auto args = arguments(route, call);
    if (!args) return std::unexpected(args.error());
    auto it = args->find(key);
    if (it == args->end() || !it->is_string())
        return std::unexpected(invalid(route, std::string(key) + " is not a string"));
    return it->get<std::string>();
}

void reply_status(ipc::Invocation& call, const shell::Status& status) {
    call.reply(status ? ipc::reply_null() : ipc::Reply::error_text(status.error()));
}

void open_url(shell::App& app, ipc::Invocation& call) {
    auto url = text_argument(OPEN_URL, call, "url");
    if (!url) return reply_status(call, std::unexpected(url.error()));
    // The test only reads the address; the text handed to the system is the one received, with its
    // letter case and escapes as they were.
    if (!is_web_address(*url)) return reply_status(call, std::unexpected(std::string(URL_REFUSED)));
    reply_status(call, app.open_uri(*url));
}

void show_in_folder(shell::App& app, ipc::Invocation& call) {
    auto path = text_argument(SHOW_IN_FOLDER, call, "path");
    if (!path) return reply_status(call, std::unexpected(path.error()));
    // The error_code overload keeps a failing file query from throwing; the failure is refused
    // like a missing file. The query follows symbolic links, so a link to a regular file passes,
    // and the folder opened is the one holding the link.
    const std::filesystem::path file(*path);
    std::error_code ec;
    // A folder, a device or a missing path is refused alike; only the holder of a file opens.
    if (path->empty() || !file.is_absolute() || !std::filesystem::is_regular_file(file, ec) || ec)
        return reply_status(call, std::unexpected(std::string(PATH_REFUSED)));
    reply_status(call, app.open_uri(folder_uri(file.parent_path().string())));
}

} // namespace

bool is_web_address(std::string_view url) {
    // The bytes are read as unsigned so that those of non-ASCII characters, 0x80 and up, pass; as
    // negative values they would fall under the 0x20 limit.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f || c == '\\') return false;
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) return false;
    std::string scheme(url.substr(0, colon));
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (scheme != "http" && scheme != "https") return false;
    std::string_view authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    std::string_view host = authority;
    // An IPv6 address contains colons, so a bracketed host ends at its bracket; cutting at the
    // first colon, as done for other hosts, would leave only a piece of it.
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        host = host.substr(1, close - 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    return !host.empty();
}

std::string folder_uri(std::string_view directory) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : directory) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           c == '/';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // With c unsigned, both halves lie between 0 and 15 and stay inside HEX. The UTF-8
            // bytes C3 A9 become "%C3%A9".
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
    if (out.back() != '/') out.push_back('/');
    return out;
}

bool handle(shell::App& app, ipc::Invocation& call) {
    // Keep this list and the chain below in step: the last else takes whatever passed this test as
    // CLOSE_WINDOW, so a route added only here would close the caller's window.
    const bool route = call.command == OPEN_DIALOG || call.command == SAVE_DIALOG ||
                       call.command == WINDOW_OP || call.command == CLOSE_WINDOW ||
                       call.command == OPEN_URL || call.command == SHOW_IN_FOLDER;
    if (!route || !call.caller.top_frame || call.caller.scheme != schemes::app_scheme) return false;
    if (call.command == OPEN_DIALOG)
        open_dialog(app, call);
    else if (call.command == SAVE_DIALOG)
        save_dialog(app, call);
    else if (call.command == OPEN_URL)
        open_url(app, call);
    else if (call.command == SHOW_IN_FOLDER)
        show_in_folder(app, call);
    else if (call.command == WINDOW_OP)
        window_op(app, call);
    else
        close_window(app, call);
    // True means the call was taken, also when the route refused it; for a dialog the reply may
    // still be to come.
    return true;
}

} // namespace quovix::shell_routes
