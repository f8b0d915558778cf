/*
 * Answers newline-separated JSON-RPC messages read from a descriptor. Each line is checked, parsed
 * and dispatched by method, and whatever has to go back passes through the server's writer, which
 * a batch swaps for a collector while its messages run. Tool listing and tool calls go over the
 * bridge to the running program, while the handshake and the empty lists are answered here. The
 * one state kept between messages is whether the last listing reached the program, which decides
 * if a later launch tells the client to list again.
 */
#include "mcp.hpp"

#include <cerrno>
#include <unistd.h>

namespace cli::mcp {
namespace {

// The first entry answers a client that names no version or one not listed here, so the order
// matters: "2024-11-05" is echoed back, 7 or "1.0" gets "2025-06-18".
constexpr const char* kVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};
constexpr std::uint64_t kCommandsS = 10;
constexpr std::uint64_t kPingS = 5;
constexpr const char* kLaunchTool = "launch_quovix";

// Described here rather than fetched, so it can be listed while the program is down and the bridge
// has nothing to offer.
Json launch_tool() {
    return Json{{"name", kLaunchTool},
                {"description",
                 "Start Quovix Desktop if it is not running and wait until it is ready. Returns the app "
                 "version. Call this when other tools report that Quovix is not running."},
                {"inputSchema", Json{{"type", "object"}, {"properties", Json::object()}}}};
}

Json text_item(const std::string& text) { return Json{{"type", "text"}, {"text", text}}; }

// Turns a tool's result into MCP content: the JSON as text first, then the picture as an item of
// its own so its base64 does not fill the text. An "error" key marks the reply as failed but stays
// in the text for the assistant to read.
Json shape_result(Json result) {
    const bool is_error = result.is_object() && result.contains("error");
    Json content = Json::array();
    Json image;
    if (result.is_object() && result.contains("imageBase64")) {
        // Copied before the erase, which destroys the member. A value that is not a string is
        // dropped from the text and yields no image, and mimeType then stays in the text.
        Json data = result["imageBase64"];
        result.erase("imageBase64");
        if (data.is_string()) {
            Json mime = result.contains("mimeType") ? result["mimeType"] : Json();
            result.erase("mimeType");
            image = Json{{"type", "image"}, {"data", data}, {"mimeType", mime.is_string() ? mime : Json("image/png")}};
        }
    }
    // Results that are not objects come through here too: the string text is sent as "text" with
    // its quotes.
    content.push_back(text_item(compact(result)));
    if (!image.is_null()) content.push_back(image);
    return Json{{"content", content}, {"isError", is_error}};
}

void write_fd(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A signal interrupted the write before any byte went out, so the same position is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the assistant went away: keep reading until the input ends
        done += std::size_t(n);
    }
}

}  // namespace

const std::string& instructions() {
    static const std::string text =
        "Quovix is a desktop BIM / IFC viewer running on the user's computer; these tools drive the live app the user is looking at.\n"
        "- Start with list_models / get_model_summary to see what is open. If nothing is open, open_file takes a path on this computer. If Quovix is not running, call launch_quovix.\n"
        "- Find elements with find_elements / filter_elements; act on them with hide_elements, isolate_elements, select_elements, color_elements, xray_elements, set_section. Element ids are global ids from those results.\n"
        "- Look at the result with screenshot: it returns an image of the current 3D view.\n"
        "- Edits to the model (set_property, set_attribute, retype_element, delete_element) are undoable with undo_edit; tell the user what you changed.\n"
        "- Results are capped to stay small; ask narrower questions rather than requesting everything.";
    return text;
}

// Bridge failures travel as a normal reply with isError set, not as a JSON-RPC error, so the
// assistant gets the message and the hint. Each hint starts with a space because it is appended
// directly to the message.
Json tool_error(const BridgeError& error) {
    std::string hint;
    if (error.kind == BridgeError::Kind::NotRunning) hint = " Call launch_quovix to start it.";
    else if (error.kind == BridgeError::Kind::App && error.code == "not_ready") hint = " Wait a few seconds and retry.";
    return Json{{"content", Json::array({text_item(error.message + hint)})}, {"isError", true}};
}

// Presence of "id" decides whether a reply is due, so an explicit null id is still answered. A
// missing or non-string method becomes an empty name and ends at the "method not found" reply.
void handle_message(Server& s, const Json& message) {
    if (!message.is_object() || !message.contains("id")) return;  // a notification
    const Json id = message["id"];
    const std::string method = message.contains("method") && message["method"].is_string()
                                   ? message["method"].get<std::string>() : std::string();
    const Json params = message.contains("params") ? message["params"] : Json(nullptr);
    auto reply = [&](Json result) { s.write(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}); };

    if (method == "ping") return reply(Json::object());
    if (method == "initialize") {
        std::string version = kVersions[0];
        if (params.is_object() && params.contains("protocolVersion") && params["protocolVersion"].is_string())
            for (const char* v : kVersions)
                if (params["protocolVersion"].get<std::string>() == v) version = v;
        return reply(Json{{"protocolVersion", version},
                          {"capabilities", Json{{"tools", Json{{"listChanged", true}}}}},
                          {"serverInfo", Json{{"name", "quovix"}, {"title", "Quovix Desktop"}, {"version", kVersion}}},
                          {"instructions", instructions()}});
    }
    if (method == "tools/list") {
        Json tools = Json::array({launch_tool()});
        // A failed call is not an error to the client: the list then holds launch_quovix alone,
        // and the flag records that the program's tools were missing.
        auto listed = s.bridge.call("commands", nullptr, kCommandsS);
        s.app_tools_listed = listed && listed->is_array();
        if (s.app_tools_listed)
            for (const auto& t : *listed) tools.push_back(t);
        return reply(Json{{"tools", tools}});
    }
    if (method == "tools/call") {
        const std::string name = params.is_object() && params.contains("name") && params["name"].is_string()
                                     ? params["name"].get<std::string>() : std::string();
        // Arguments that are absent or not an object, such as [1], are replaced by {} so the tool
        // still runs.
        Json args = params.is_object() && params.contains("arguments") && params["arguments"].is_object()
                        ? params["arguments"] : Json::object();
        if (name == kLaunchTool) {
            if (auto up = s.bridge.launch(); !up) return reply(tool_error(up.error()));
            // The launch has already succeeded here, so a failed ping still gives ok true, with
            // app null.
            auto ping = s.bridge.call("ping", nullptr, kPingS);
            // Sent ahead of the reply. The flag is left as it is, because tools/list sets it when
            // the client asks again.
            if (!s.app_tools_listed) s.write(Json{{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}});
            Json text = Json{{"app", ping ? *ping : Json(nullptr)}, {"ok", true}};
            return reply(Json{{"content", Json::array({text_item(compact(text))})}, {"isError", false}});
        }
        // Two kinds of failure part here: a call that did not get through becomes tool_error,
        // while an error reported by the tool itself is inside a good result and is marked by
        // shape_result.
        auto result = s.bridge.exec(name, args, s.tool_timeout_s);
        if (!result) return reply(tool_error(result.error()));
        return reply(shape_result(*result));
    }
    if (method == "resources/list") return reply(Json{{"resources", Json::array()}});
    if (method == "prompts/list") return reply(Json{{"prompts", Json::array()}});
    s.write(Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", -32601}, {"message", "method not found: " + method}}}});
}

void serve_fd(Server& s, int fd) {
    std::string buffer;
    bool ended = false;
    for (;;) {
        // Complete lines already buffered are served before the next read, so one read may bring
        // several messages and one message may take several reads.
        auto nl = buffer.find('\n');
        if (nl == std::string::npos && !ended) {
            char buf[65536];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // A read error counts as the end of input, and text left without a newline is then
            // served as the last line.
            if (n <= 0) ended = true;
            else buffer.append(buf, std::size_t(n));
            continue;
        }
        if (nl == std::string::npos && buffer.empty()) return;
        std::string line = nl == std::string::npos ? std::move(buffer) : buffer.substr(0, nl + 1);
        buffer = nl == std::string::npos ? std::string() : buffer.substr(nl + 1);
        // Ends the whole session without a reply, dropping any lines still in the buffer.
        if (!is_utf8(line)) return;
        if (line.ends_with('\n')) line.pop_back();
        if (line.ends_with('\r')) line.pop_back();
        std::string_view text = trim(line);
        if (text.empty()) continue;
        auto message = parse_json(text);
        if (!message) {
            s.write(Json{{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", Json{{"code", -32700}, {"message", "parse error"}}}});
            continue;
        }
        if (message->is_array()) {
            // A batch gets one array of its requests' replies; notifications the server sends on
            // its own go out at once, ahead of the array.
            Json replies = Json::array();
            // A copy, since s.write is replaced next. The replacement refers to locals of this
            // block, so the old writer must be back before they go out of scope.
            Writer outer = s.write;
            s.write = [&](const Json& m) {
                // Replies carry "id", even when it is null; notifications such as
                // tools/list_changed do not.
                if (m.contains("id")) replies.push_back(m);
                else outer(m);
            };
            for (const auto& m : *message) handle_message(s, m);
            s.write = outer;
            // A batch made up of notifications gets no answer, not an empty array.
            if (!replies.empty()) s.write(replies);
            continue;
        }
        handle_message(s, *message);
    }
}

void serve(Bridge& bridge, std::uint64_t tool_timeout_s) {
    // The newline is what separates messages; compact output has none of its own, as line breaks
    // inside strings are escaped.
    Server s{bridge, tool_timeout_s, [](const Json& m) { write_fd(1, compact(m) + "\n"); }};
    serve_fd(s, 0);
}

}  // namespace cli::mcp
