// The IPC handler: picks a command by its exact name, checks the caller, decodes the arguments
// and runs the command's body, sending exactly one reply. Sync bodies run on the calling thread
// (the main thread); async bodies run on the runtime's blocking pool and their reply is posted
// to the main loop.
//
// Every row of the command table has a body from the start: the ones built so far, and a
// stand-in for each of the others (stand_ins.hpp). A module that builds bodies registers them
// by name, replacing the stand-ins.
#pragma once

#include "bridge/ipc/args.hpp"
#include "bridge/ipc/command_table.hpp"
#include "bridge/ipc/invocation.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quovix::ipc {

// What a body learns about its call besides the arguments: the calling web view and window.
struct CallContext {
    const Caller& caller;
};

// A body's result: its reply, or the English error text the page receives unchanged.
using BodyResult = std::expected<Reply, std::string>;
// Bodies of async commands run on pool threads, several at once: they must be safe for that.
using Body = std::function<BodyResult(const Args&, const CallContext&)>;

// The refusal of a command that takes the calling window, called from a web view that is not
// its window's own (a child web view inside another window). No argument is read before it.
inline constexpr std::string_view NOT_A_WEBVIEW_WINDOW = "current webview is not a WebviewWindow";

// A web view is its window's own when it carries the window's label.
inline bool has_calling_window(const Caller& caller) {
    return !caller.window_label.empty() && caller.webview_label == caller.window_label;
}

inline Reply reply_null() {
    return Reply::json("null");
}
// A JSON string reply of plain text.
Reply reply_string(std::string_view text);
inline Reply reply_bool(bool value) {
    return Reply::json(value ? "true" : "false");
}

// The refusal of a caller that may not call `spec`, or nothing when it may: only the top frame
// of the app's own scheme, of "eula" and of "native-renderer" may call, each only the commands
// on its allow-list.
std::optional<std::string> refuse_caller(const CommandSpec& spec, const Caller& caller);

class Dispatcher {
public:
    // Every row gets its body: the built ones and the stand-ins.
    Dispatcher();

    // True when `invocation.command` names a command: it then replies once (maybe later, from
    // the main loop). False for any other name; the invocation is left untouched for the shell
    // to reject.
    bool handle(Invocation&& invocation);

    // Sets the body of a command of the table, replacing what was there, and how its argument
    // errors read; false for a name that is not in the table. Call before the loop starts.
    bool register_body(std::string_view name, Body body, ArgErrors errors = ArgErrors::plain);
    bool has_body(std::string_view name) const;

private:
    struct Entry {
        const CommandSpec* spec;
        std::shared_ptr<const Body> body; // shared with async tasks still running
        ArgErrors errors = ArgErrors::plain;
    };
    std::unordered_map<std::string_view, Entry> entries_;
};

// Registers the bodies that live in the dispatch layer itself (health check, environment
// switches, which viewer the main window is).
void register_app_commands(Dispatcher& dispatcher);

} // namespace quovix::ipc
