// The pipeline's structured log events: one line on standard error per event, "LEVEL target:
// message key=value ...", written in one call so that lines of several threads do not mix.
// Warnings are written by default; informational and debug events only once the embedding
// program raises the level, so that a library user who did not ask for them sees none.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tessik::processing::log {

enum class Level : std::uint8_t { Error = 0, Warn = 1, Info = 2, Debug = 3 };

// The most verbose level written; Warn until set. Process-wide, safe from any thread.
void set_max_level(Level level);
Level max_level();
bool enabled(Level level);

// A field of an event: its key and its value already formatted.
using Field = std::pair<std::string_view, std::string>;

// The line an event is written as (without the newline).
std::string format_event(Level level, std::string_view target, std::string_view message,
                         std::initializer_list<Field> fields);
// Writes the event when its level is enabled.
void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields);

} // namespace tessik::processing::log
