#pragma once
// `quovix-cli mcp`: an MCP server over standard input and output that offers the running
// program's automation tools, plus launch_quovix, to an AI assistant.

#include <functional>

#include "bridge.hpp"

namespace cli::mcp {

using Writer = std::function<void(const Json&)>;

struct Server {
    Bridge& bridge;
    std::uint64_t tool_timeout_s;
    Writer write;
    bool app_tools_listed = false;
};

/// Serves until standard input ends, is not UTF-8 or fails.
void serve(Bridge& bridge, std::uint64_t tool_timeout_s);
/// Reads lines from `fd` and answers through `server.write`.
void serve_fd(Server& server, int fd);
/// One parsed message: zero, one or two messages written.
void handle_message(Server& server, const Json& message);
Json tool_error(const BridgeError& error);
const std::string& instructions();

}  // namespace cli::mcp
