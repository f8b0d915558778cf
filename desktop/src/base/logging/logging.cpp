#include "base/logging/logging.hpp"
#include "base/fatal_signal/fatal_signal.hpp"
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
        logger->log(to_spdlog(level), "[{}] {}", target, message);
    } catch (...) {
        // A line that cannot be written is lost; logging never fails its caller.
    }
}

} // namespace quovix::logging
