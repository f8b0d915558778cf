/*
 * Builds one-line log records and writes them to stderr, filtered by one process-wide maximum
 * level. Events and spans share one formatter; an event is written at once, while a span gathers
 * fields and writes a single line when closed. An event is checked against the level when it is
 * logged, a span only when it is constructed.
 */
#include "tessik/processing/log.hpp"

#include <atomic>
#include <cstdio>

namespace tessik::processing::log {

namespace {

// Relaxed access is enough because the level guards no other data; a thread may briefly still see
// the old value after a change.
std::atomic<std::uint8_t> max_level_{static_cast<std::uint8_t>(Level::Warn)};

std::string_view level_name(Level level) {
    switch (level) {
    case Level::Error:
        return "ERROR";
    case Level::Warn:
        return "WARN";
    case Level::Info:
        return "INFO";
    case Level::Debug:
        return "DEBUG";
    }
    // Reached only by a value outside the enumerators, which a cast can produce.
    return "DEBUG";
}

} // namespace

void set_max_level(Level level) {
    max_level_.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
}

Level max_level() {
    return static_cast<Level>(max_level_.load(std::memory_order_relaxed));
}

bool enabled(Level level) {
    return static_cast<std::uint8_t>(level) <= max_level_.load(std::memory_order_relaxed);
}

namespace {

// A template because events pass an initializer list and spans a span of pairs. An event with
// field n=3 gives "WARN target: message n=3"; a span has "close " before its name.
template <class Fields>
std::string format_line(Level level, std::string_view target, std::string_view head,
                        std::string_view message, const Fields& fields) {
    std::string line;
    line += level_name(level);
    line += ' ';
    line += target;
    line += ": ";
    line += head;
    line += message;
    for (const auto& [key, value] : fields) {
        line += ' ';
        line += key;
        line += '=';
        line += value;
    }
    return line;
}

// One call per line, so that lines of several threads do not mix.
void write_line(std::string line) {
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

std::string format_event(Level level, std::string_view target, std::string_view message,
                         std::initializer_list<Field> fields) {
    return format_line(level, target, "", message, fields);
}

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
    // Checked before formatting, so a filtered event builds no line.
    if (!enabled(level)) return;
    write_line(format_event(level, target, message, fields));
}

std::string format_span(Level level, std::string_view target, std::string_view name,
                        std::span<const std::pair<std::string_view, std::string>> fields) {
    return format_line(level, target, "close ", name, fields);
}

Span::Span(Level level, std::string_view target, std::string_view name,
           std::initializer_list<Field> fields)
    : level_(level), open_(enabled(level)), target_(target), name_(name) {
    if (open_) fields_.assign(fields.begin(), fields.end());
}

// Replaces the value of the first field with this key, keeping its position, or else appends. The
// key is kept as a view, so its text must outlive the span.
void Span::record(std::string_view key, std::string value) {
    if (!open_) return;
    for (auto& field : fields_)
        if (field.first == key) {
            field.second = std::move(value);
            return;
        }
    fields_.emplace_back(key, std::move(value));
}

void Span::close() {
    // A second close, or one on a span filtered at construction, writes nothing.
    if (!open_) return;
    open_ = false;
    write_line(format_span(level_, target_, name_, fields_));
    fields_ = {};
}

} // namespace tessik::processing::log
