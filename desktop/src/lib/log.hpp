// The program's log facade: one call for every module, one sink behind it. Until the logging
// plugin installs its file sink at setup, warnings and errors go to standard error and the rest
// is dropped, so a start that fails early still says why.
#pragma once

#include <functional>
#include <string_view>

namespace quovix::log {

enum class Level { error, warn, info };

using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

// Replaces the sink; an empty one restores the standard-error default.
void set_sink(Sink sink);

void write(Level level, std::string_view target, std::string_view message);

} // namespace quovix::log
