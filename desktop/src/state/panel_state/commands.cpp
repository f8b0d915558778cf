#include "state/panel_state/commands.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"

namespace quovix::panel_state {

namespace {

using ipc::Args;
using ipc::BodyResult;
using ipc::CallContext;

// A key's write from a page: the page's own label is its origin, and the edit state is refused
// without a word, as a write that changes nothing is.
bool page_may_write(std::string_view key) {
    return key != EDITS_KEY;
}

BodyResult snapshot(const Args&, const CallContext&) {
    auto state = shared_state();
    if (!state) return ipc::Reply::json("{}");
    Snapshot copy = state->with_hub([](StateHub& hub) { return hub.snapshot(); });
    return ipc::Reply::json(to_json_text(copy)); // serialised after the lock is released
}

BodyResult set(const Args& args, const CallContext& context) {
    const auto& key = args.get<std::string>("key");
    auto state = shared_state();
    if (!state || !page_may_write(key)) return ipc::reply_null();
    Json value = Json::parse(args.get<ipc::JsonArg>("value").text, nullptr, false);
    if (value.is_discarded()) return ipc::reply_null(); // the decoder handed valid JSON
    set_shared(*state, key, std::move(value), context.caller.webview_label);
    return ipc::reply_null();
}

BodyResult patch_ids(const Args& args, const CallContext& context) {
    const auto& key = args.get<std::string>("key");
    auto state = shared_state();
    if (!state || !page_may_write(key)) return ipc::reply_null();
    patch_shared(*state, key, args.get<std::vector<std::int64_t>>("add"),
                 args.get<std::vector<std::int64_t>>("remove"), context.caller.webview_label);
    return ipc::reply_null();
}

// "error" marks a notice of something that did not happen, which stays until dismissed; any
// other level is an ordinary "info".
BodyResult notice(const Args& args, const CallContext&) {
    auto state = shared_state();
    if (!state) return ipc::reply_null();
    const std::string text = args.get<std::string>("text");
    if (args.optional<std::string>("level").value_or("") == "error")
        post_error_notice(*state, text);
    else
        post_notice(*state, text);
    return ipc::reply_null();
}

} // namespace

void register_commands(ipc::Dispatcher& dispatcher) {
    dispatcher.register_body("shared_state_snapshot", snapshot);
    dispatcher.register_body("shared_state_set", set);
    dispatcher.register_body("shared_state_patch_ids", patch_ids);
    dispatcher.register_body("notice_post", notice);
    register_registry_commands(dispatcher);
}

} // namespace quovix::panel_state
