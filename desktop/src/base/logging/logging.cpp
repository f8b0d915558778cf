#include "base/logging/logging.hpp"
#include "base/fatal_signal/fatal_signal.hpp"
#include "base/logging/escape.hpp"
#include "base/user_dirs/user_dirs.hpp"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace quovix::logging {
namespace fs = std::filesystem;

namespace {

std::mutex g_mutex;
std::shared_ptr<spdlog::logger> g_logger;
fs::path g_file;

std::shared_ptr<spdlog::logger> current() {
    std::lock_guard lock(g_mutex);
    return g_logger;
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
    case Level::trace:
        return spdlog::level::trace;
    case Level::debug:
        return spdlog::level::debug;
    case Level::info:
        return spdlog::level::info;
    case Level::warn:
        return spdlog::level::warn;
    case Level::error:
        return spdlog::level::err;
    }
    return spdlog::level::info;
}

} // namespace

std::string escape_line(std::string_view text) {
    // The bytes of a character that some reader takes for a line break or a control: the C0
    // controls but the tab, DEL, the C1 controls (U+0080..U+009F, C2 80..C2 9F) and the line
    // and paragraph separators (E2 80 A8, E2 80 A9). 0 for a byte that is written as it is.
    const auto control_length = [&](std::size_t i) -> std::size_t {
        const auto at = [&](std::size_t k) {
            return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
        };
        const unsigned c = at(i);
        if (c < 0x20) return c == '\t' ? 0 : 1;
        if (c == 0x7F) return 1;
        if (c == 0xC2 && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F) return 2;
        if (c == 0xE2 && at(i + 1) == 0x80 && (at(i + 2) == 0xA8 || at(i + 2) == 0xA9)) return 3;
        return 0;
    };
    std::size_t i = 0;
    while (i < text.size() && control_length(i) == 0) ++i;
    if (i == text.size()) return std::string(text);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out(text.substr(0, i));
    out.reserve(text.size() + 16);
    while (i < text.size()) {
        const std::size_t n = control_length(i);
        if (n == 0) {
            out.push_back(text[i++]);
            continue;
        }
        for (std::size_t end = i + n; i < end; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c == '\n') {
                out += "\\n";
            } else if (c == '\r') {
                out += "\\r";
            } else {
                out += "\\x";
                out.push_back(HEX[c >> 4]);
                out.push_back(HEX[c & 0xF]);
            }
        }
    }
    return out;
}

fs::path default_directory(std::string_view application_id) {
    auto base = user_dirs::data_home();
    if (!base) return {};
    return *base / application_id / "logs";
}

std::expected<void, std::string> install(const fs::path& directory) {
    if (directory.empty()) return std::unexpected(std::string("no log folder"));
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec)
        return std::unexpected("cannot create the log folder " + directory.string() + ": " +
                               ec.message());
    const fs::path path = directory / FILE_NAME;
    try {
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            path.string(), MAX_FILE_BYTES, ROTATED_FILES);
        // Not registered with spdlog's own registry: the program keeps its one logger here.
        auto logger = std::make_shared<spdlog::logger>("quovix", std::move(sink));
        logger->set_pattern("[%Y-%m-%d][%H:%M:%S.%e][%l]%v", spdlog::pattern_time_type::local);
        logger->set_level(spdlog::level::info);
        logger->flush_on(spdlog::level::info);
        std::lock_guard lock(g_mutex);
        g_logger = std::move(logger);
        g_file = path;
        // A crash's line goes to the same file.
        fatal_signal::set_log_file(path);
    } catch (const std::exception& e) {
        return std::unexpected("cannot open the log file " + path.string() + ": " + e.what());
    }
    return {};
}

bool installed() {
    return current() != nullptr;
}

fs::path file() {
    std::lock_guard lock(g_mutex);
    return g_file;
}

void flush() {
    if (auto logger = current()) logger->flush();
}

void uninstall() {
    std::shared_ptr<spdlog::logger> old;
    {
        std::lock_guard lock(g_mutex);
        old = std::move(g_logger);
        g_file.clear();
        fatal_signal::set_log_file({});
    }
    if (old) old->flush();
}

void log(Level level, std::string_view target, std::string_view message) {
    auto logger = current();
    if (!logger) return;
    try {
        // Every line passes here: a file name or a page's text can never start a line of its own.
        logger->log(to_spdlog(level), "[{}] {}", escape_line(target), escape_line(message));
    } catch (...) {
        // A line that cannot be written is lost; logging never fails its caller.
    }
}

} // namespace quovix::logging
