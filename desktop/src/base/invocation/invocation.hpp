// One IPC call from a web view, as the window shell hands it to the command dispatcher, and the
// one reply it gets back. Plain data: no GTK or WebKit type crosses this boundary, so the
// dispatcher and every command body run unchanged on the real shell and on its test double.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quovix::ipc {

using Bytes = std::vector<std::uint8_t>;

// Who made the call. The shell fills it from the web view that sent the message; the dispatcher
// checks it against the caller's allow-list before anything else runs.
struct Caller {
    std::string webview_label; // "main", "eula", "native-renderer", a surface or tool window
    std::string window_label;  // the window that holds the web view
    std::string scheme;        // scheme of the page's address: "quovix", "eula", "native-renderer"
    bool top_frame = true;     // false for a call from an iframe
};

struct Header {
    std::string name;
    std::string value;
};

// The arguments of a call: JSON text of one object, or a raw request body.
struct JsonText {
    std::string text;
};
using Payload = std::variant<JsonText, Bytes>;

// Exactly one reply per handled call: JSON text, raw bytes (an ArrayBuffer in the page), or an
// error whose JSON text rejects the page's promise.
struct Reply {
    enum class Kind { json, bytes, error };
    Kind kind = Kind::json;
    std::string text; // JSON text for json and error
    Bytes bytes;      // for bytes

    static Reply json(std::string json_text) { return {Kind::json, std::move(json_text), {}}; }
    static Reply raw(Bytes b) { return {Kind::bytes, {}, std::move(b)}; }
    // `message` is plain text; it is JSON-encoded as a string.
    static Reply error_text(std::string_view message);
};

using ReplyFn = std::move_only_function<void(Reply)>;

struct Invocation {
    std::string command;
    Caller caller;
    Payload payload = JsonText{"{}"};
    std::vector<Header> headers;
    ReplyFn reply; // call exactly once, on the main thread
};

} // namespace quovix::ipc
