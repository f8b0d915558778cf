// The pipeline's structured log events: one line on standard error per event, "LEVEL target:
// message key=value ...", written in one call so that lines of several threads do not mix.
// Warnings are written by default; informational and debug events only once the embedding
// program raises the level, so that a library user who did not ask for them sees none.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A span of work: its fields are the ones given at its creation and those recorded while it is
// open (a key recorded again keeps its first place and takes the new value), and it is written
// as one line when it closes, "LEVEL target: close NAME key=value ...". Nothing is kept or
// written when its level is off.
class Span {
public:
    Span(Level level, std::string_view target, std::string_view name,
         std::initializer_list<Field> fields = {});
    ~Span() { close(); }
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

    void record(std::string_view key, std::string value);
    // Writes the span's line; a closed span records and writes nothing more.
    void close();

private:
    Level level_;
    bool open_;
    std::string_view target_;
    std::string_view name_;
    std::vector<std::pair<std::string_view, std::string>> fields_;
};

// The line a span is written as when it closes (without the newline).
std::string format_span(Level level, std::string_view target, std::string_view name,
                        std::span<const std::pair<std::string_view, std::string>> fields);

} // namespace tessik::processing::log
