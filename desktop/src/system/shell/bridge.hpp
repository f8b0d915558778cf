// The page side of the IPC bridge and the checks on what arrives from it. Plain text and plain
// data, shared by the GTK shell and the unit tests.
//
// A page calls window.__QUOVIX_IPC__.invoke(cmd, args, headers?):
// - JSON arguments travel as one script message whose text is
//   {"cmd": name, "token": t, "headers": {name: value}, "args": <JSON>}; the reply is the JSON
//   text of the value (parsed in the page), a number naming a parked raw reply that the page then
//   fetches from "quovix-ipc://localhost/__reply/<n>/<cmd>" (the command's name only tells
//   the page's own fetch hooks which request it is; <n> alone finds the reply), or an error
//   whose message is the JSON
//   text of the rejection value;
// - an ArrayBuffer or typed-array argument is a raw body, POSTed to
//   "quovix-ipc://localhost/<cmd>" with the given headers; the response is the JSON reply
//   ("application/json"), the raw reply ("application/octet-stream", an ArrayBuffer in the page)
//   or, with status 400, the JSON text of the rejection.
// listen(event, cb) returns an unlisten function; cb(payload, event) gets the parsed payload.
// label is the web view's own label, so a page can tell its own writes from other views'.
// The token is a per-web-view secret held in the bridge's closure: messages without it come
// from a frame the bridge was not injected into.
#pragma once

#include "base/invocation/invocation.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::shell::bridge {

inline constexpr std::string_view message_handler_name = "quovix";
inline constexpr std::string_view ipc_scheme = "quovix-ipc";
inline constexpr std::string_view token_header = "x-quovix-token";
inline constexpr std::string_view raw_reply_prefix = "/__reply/";

// Schemes whose top frame gets the bridge.
bool scheme_may_invoke(std::string_view scheme);

// The scheme of an address ("quovix" for "quovix://localhost/"), lower-cased; empty when none.
std::string scheme_of(std::string_view uri);

// Whether a web view may go to `uri` (a navigation of a frame, or a new window): only pages of
// the program's own schemes (`own`, lower-case), "about:blank" and "about:srcdoc", and blob
// addresses made by the program's own pages. A remote page never runs inside the program.
bool may_navigate(std::string_view uri, const std::vector<std::string>& own);

// Whether the page at `page_uri` is one of the program's own side panels (role "left" or
// "right" of the app's scheme), the pages that frame plugin pages.
bool hosts_plugin_frames(std::string_view page_uri);

// Whether a frame of the page at `page_uri` may start loading `uri`: what may_navigate lets
// through, and in a side panel also http(s) addresses, for plugin frames. WebKit does not say
// here which frame navigates, so a side panel's own top-level load of such an address is
// stopped when its answer arrives (may_show_in_top_frame).
bool frame_may_load(std::string_view uri, std::string_view page_uri,
                    const std::vector<std::string>& own);

// Whether an answer may become the top frame's page: only the program's own.
bool may_show_in_top_frame(std::string_view uri, const std::vector<std::string>& own);

struct Message {
    std::string command;
    std::string token;
    std::vector<ipc::Header> headers;
    std::string args_text; // the JSON text of the arguments, unchanged ("{}" when absent)
};

// Splits a bridge message. Fails on anything but an object whose "cmd" is a string.
std::expected<Message, std::string> parse_message(std::string_view text);

// The script injected at document start into the top frame of a web view's pages; it defines
// window.__QUOVIX_IPC__ only on the allowed schemes. `label` becomes the bridge's `label`.
std::string bridge_script(std::string_view token, std::string_view label = {});

// Suppresses the page's context menu.
std::string_view context_menu_script();

// A fresh random token (32 hex digits).
std::string new_token();

// Percent-decoding of one path segment; fails on a malformed escape.
std::expected<std::string, std::string> percent_decode(std::string_view text);

} // namespace quovix::shell::bridge
