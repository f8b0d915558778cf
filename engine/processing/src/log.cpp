#include "tessik/processing/log.hpp"

#include <atomic>
#include <cstdio>

namespace tessik::processing::log {

namespace {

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

std::string format_event(Level level, std::string_view target, std::string_view message,
                         std::initializer_list<Field> fields) {
    std::string line;
    line += level_name(level);
    line += ' ';
    line += target;
    line += ": ";
    line += message;
    for (const auto& [key, value] : fields) {
        line += ' ';
        line += key;
        line += '=';
        line += value;
    }
    return line;
}

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
    if (!enabled(level)) return;
    std::string line = format_event(level, target, message, fields);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace tessik::processing::log
