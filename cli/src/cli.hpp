#pragma once
// The command line of quovix-cli: options, commands and their output.

#include <string>
#include <vector>

#include "bridge.hpp"

namespace cli {

using Words = std::vector<std::string>;
using Outcome = std::expected<Json, BridgeError>;

inline constexpr std::uint64_t kDefaultToolTimeoutS = 180;

std::optional<std::string> take_option(Words& words, const std::string& name);
bool take_flag(Words& words, const std::string& name);
/// The tool time-out in seconds that an option value gives (180 when it is not a number).
std::uint64_t tool_timeout(const std::optional<std::string>& value);

Outcome parse_tool_args(const Words& words);
Outcome tool_result(const Json& result);
Json omit_image(Json value);
Words resolve_paths(const Words& words);
Json tool_names(const Json& reply);
BridgeError usage_error(std::string message);

const std::string& help_text();

/// Runs the command line (the words after the program name); writes the outcome to `out`
/// and returns the exit code.
int run_command_line(Words words, std::string& out);

}  // namespace cli
