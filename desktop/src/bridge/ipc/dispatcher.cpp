/*
 * Routes each IPC call to the body registered for its command and turns every outcome into a
 * reply. handle finds the entry, checks the caller, then calls run_body either directly or on the
 * blocking pool, depending on the row's kind. run_body checks the window, decodes the arguments
 * and converts errors and exceptions from the body into error replies. The entries are created
 * once from the command table, and registration fills or replaces their bodies, so it cannot add a
 * command.
 */
#include "bridge/ipc/dispatcher.hpp"

#include "bridge/ipc/stand_ins.hpp"
#include "base/script_text/script_text.hpp"
#include "bridge/ipc/default_bodies.hpp"
#include "base/runtime/runtime.hpp"

#include "bridge/ipc/join.hpp"
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

namespace quovix::ipc {
namespace {

// An unknown scheme gives 0, which shares no bit with any mask, so refuse_caller turns it away
// whatever the row allows.
std::uint8_t caller_role(std::string_view scheme) {
    if (scheme == "quovix") return caller_app;
    if (scheme == "eula") return caller_eula;
    if (scheme == "native-renderer") return caller_panels;
    return 0;
}

bool takes_window(const CommandSpec& spec) {
    for (const auto& p : spec.params)
        if (p.type == ParamType::window) return true;
    return false;
}

// Moves the payload and headers out of `inv`, so it can run once per invocation; the caller and
// the reply function stay intact for use during and after it.
Reply run_body(const CommandSpec& spec, const Body& body, ArgErrors errors, Invocation& inv) {
    // Injected values come first, so a missing calling window is refused before any argument.
    if (takes_window(spec) && !has_calling_window(inv.caller))
        return Reply::error_text(NOT_A_WEBVIEW_WINDOW);
    auto args = decode_args(spec, std::move(inv.payload), std::move(inv.headers), errors);
    if (!args) return Reply::error_text(args.error());
    try {
        BodyResult result = body(*args, CallContext{inv.caller});
        if (!result) return Reply::error_text(result.error());
        return std::move(*result);
    } catch (const std::exception& e) {
        // A body must not throw; if one does, the page still gets its one reply.
        return Reply::error_text(join({"command ", spec.name, " failed: ", e.what()}));
    } catch (...) {
        return Reply::error_text(join({"command ", spec.name, " failed"}));
    }
}

} // namespace

Reply reply_string(std::string_view text) {
    return Reply::json(script_text::json_string(text));
}

// With callers 3 (app and eula), "eula" gives 3 & 2 = 2 and passes, while "native-renderer" gives
// 3 & 4 = 0 and is refused.
std::optional<std::string> refuse_caller(const CommandSpec& spec, const Caller& caller) {
    if (!caller.top_frame)
        return join(
            {"command ", spec.name, " refused: only the top frame of a page may call commands"});
    if ((spec.callers & caller_role(caller.scheme)) == 0)
        return join({"command ", spec.name, " refused: not allowed for a page of scheme \"",
                     caller.scheme, "\""});
    return std::nullopt;
}

namespace {

// A function-local static is built on first use, so set_default_bodies works even when called
// during another unit's static initialisation.
std::mutex& default_bodies_mutex() {
    static std::mutex m;
    return m;
}

std::function<void(Dispatcher&)>& default_bodies() {
    static std::function<void(Dispatcher&)> registration;
    return registration;
}

} // namespace

void set_default_bodies(std::function<void(Dispatcher&)> registration) {
    std::lock_guard lock(default_bodies_mutex());
    default_bodies() = std::move(registration);
}

// The entries must exist first, since register_body refuses unknown names. Later registrations
// replace earlier ones, so the default bodies have the last word.
Dispatcher::Dispatcher() {
    for (const CommandSpec& spec : command_table()) entries_.emplace(spec.name, Entry{&spec, {}});
    register_stand_ins(*this);
    register_app_commands(*this);
    std::function<void(Dispatcher&)> registration;
    {
        // Copied under the lock but run outside it, so a registration that calls
        // set_default_bodies does not deadlock.
        std::lock_guard lock(default_bodies_mutex());
        registration = default_bodies();
    }
    if (registration) registration(*this);
}

bool Dispatcher::register_body(std::string_view name, Body body, ArgErrors errors) {
    auto it = entries_.find(name);
    if (it == entries_.end()) return false;
    // A new object is allocated rather than the old one overwritten, so a task still running keeps
    // the body it started with.
    it->second.body = std::make_shared<const Body>(std::move(body));
    it->second.errors = errors;
    return true;
}

bool Dispatcher::has_body(std::string_view name) const {
    auto it = entries_.find(name);
    // Tests both the pointer and the function, because an empty Body can be registered.
    return it != entries_.end() && it->second.body && *it->second.body;
}

bool Dispatcher::handle(Invocation&& invocation) {
    auto it = entries_.find(std::string_view(invocation.command));
    if (it == entries_.end()) return false;
    const CommandSpec& spec = *it->second.spec;
    // Moved only once the command is known, which keeps the invocation intact when false is
    // returned. From here on, use `inv`.
    Invocation inv = std::move(invocation);

    if (auto refusal = refuse_caller(spec, inv.caller)) {
        inv.reply(Reply::error_text(*refusal));
        return true;
    }
    auto body = it->second.body;
    const ArgErrors errors = it->second.errors;
    if (!body || !*body) {
        inv.reply(Reply::error_text(not_built_error(spec.name)));
        return true;
    }
    if (spec.kind == CommandKind::sync) {
        inv.reply(run_body(spec, *body, errors, inv));
        return true;
    }
    // The task shares ownership of the body and refers to the table's row, not to this dispatcher
    // or its map. It is mutable because run_body and the reply step move parts out of `inv`.
    runtime::spawn_blocking(
        [&spec, body = std::move(body), errors, inv = std::move(inv)]() mutable {
            Reply reply = run_body(spec, *body, errors, inv);
            runtime::post_main([send = std::move(inv.reply), reply = std::move(reply)]() mutable {
                send(std::move(reply));
            });
        });
    return true;
}

// Scans the table directly, so it works without a Dispatcher.
const CommandSpec* find_command(std::string_view name) {
    for (const CommandSpec& spec : command_table())
        if (spec.name == name) return &spec;
    return nullptr;
}

} // namespace quovix::ipc
