/*
 * Carries a list of file paths from one run to the next through a small JSON file in the
 * configuration folder. write_resume_file stores the list before a restart; take_startup_paths
 * reads it back, keeps a copy in memory for startup_paths, records each path in the PathRegistry
 * and deletes the file last. Storing the default mode also discards a waiting file. The two
 * in-memory lists have a mutex each, and the two are never held together.
 */
#include "state/renderer_settings/resume.hpp"

#include "base/app_config/app_config.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "state/renderer_settings/store.hpp"
#include "state/save_file/save_file.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <utility>

namespace quovix::renderer_settings {

namespace {

namespace fs = std::filesystem;

std::mutex g_startup_paths_mutex;
std::vector<std::string> g_startup_paths; // STARTUP_PATHS
// A test's paths for the next take (testing::set_startup_paths).
std::mutex g_planted_mutex;
// Empty means nothing is planted, so planting an empty list lets the next take go on to the file.
std::vector<std::string> g_planted;

std::string with_reason(std::string_view what, const fs::path& path, std::string_view reason) {
    return std::string(what) + " " + path.string() + ": " + std::string(reason);
}

// A JSON array of strings and nothing else; nothing for any other text.
std::optional<std::vector<std::string>> parse_paths(const std::string& text) {
    // With exceptions turned off, broken text gives a discarded value instead of a throw.
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_array()) return std::nullopt;
    std::vector<std::string> paths;
    paths.reserve(value.size());
    for (const auto& item : value) {
        // One wrong item rejects the whole list: ["a.ifc", 3] gives nothing, not the one path.
        if (!item.is_string()) return std::nullopt;
        paths.push_back(item.get<std::string>());
    }
    return paths;
}

} // namespace

std::optional<fs::path> resume_path() {
    auto folder = app_config::config_dir();
    if (!folder) return std::nullopt;
    return *folder / RESUME_FILE;
}

void remove_resume_file() {
    if (auto path = resume_path()) {
        std::error_code ignored;
        fs::remove(*path, ignored);
    }
}

// The paths as one compact line of JSON, each exactly as given.
std::expected<void, std::string> write_resume_file(const std::vector<std::string>& paths) {
    const auto path = resume_path();
    if (!path) return std::unexpected(std::string(NO_DATA_DIRECTORY));
    // A path without a folder part has an empty parent, which create_directories would report as
    // an error.
    if (const fs::path folder = path->parent_path(); !folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(with_reason("could not create", folder, ec.message()));
    }
    // Paths that are not UTF-8 never get here (they are not reopenable), so dump cannot throw.
    const std::string text = nlohmann::json(paths).dump();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (auto written = save_file::write_atomic(*path, {bytes, text.size()}); !written) {
        std::string_view reason = written.error();
        // Drops the lead that save_file puts before its reason, since with_reason adds its own.
        if (reason.starts_with(save_file::SAVE_ERROR_PREFIX))
            reason.remove_prefix(save_file::SAVE_ERROR_PREFIX.size());
        return std::unexpected(with_reason("could not save", *path, reason));
    }
    return {};
}

std::expected<void, std::string> renderer_mode_set(std::string_view mode) {
    // Held from the read to the save, so a change by another holder of the lock is not overwritten
    // with old values.
    std::lock_guard lock(SETTINGS_WRITE_LOCK);
    StoredSettings settings = stored_settings();
    settings.mode = normalize_mode(mode);
    auto saved = save_settings(settings);
    // Compares the normalised mode, not the argument; after a failed save the file stays, as the
    // stored mode has not changed.
    if (saved && settings.mode == default_mode()) remove_resume_file();
    return saved;
}

std::vector<std::string> take_startup_paths() {
    {
        std::lock_guard lock(g_planted_mutex);
        // Planted paths bypass the file, startup_paths and the registry; the exchange empties
        // them, so they serve one take.
        if (!g_planted.empty()) return std::exchange(g_planted, {});
    }
    const auto path = resume_path();
    if (!path) return {};
    std::ifstream in(*path, std::ios::binary);
    if (!in) return {};
    std::string text{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) return {};
    // Closed before the removal below, because Windows can refuse to delete an open file.
    in.close();
    auto paths = parse_paths(text);
    if (!paths || paths->empty()) return {};
    {
        std::lock_guard lock(g_startup_paths_mutex);
        g_startup_paths = *paths;
    }
    // The previous run's user opened these; the commands that now open them may read them.
    for (const auto& p : *paths) PathRegistry::global().record(p, PathSource::start);
    std::error_code ignored;
    fs::remove(*path, ignored);
    return std::move(*paths);
}

std::vector<std::string> startup_paths() {
    std::lock_guard lock(g_startup_paths_mutex);
    return g_startup_paths;
}

namespace testing {
void reset_startup_paths() {
    std::lock_guard lock(g_startup_paths_mutex);
    g_startup_paths.clear();
}
void set_startup_paths(std::vector<std::string> paths) {
    std::lock_guard lock(g_planted_mutex);
    g_planted = std::move(paths);
}
} // namespace testing

} // namespace quovix::renderer_settings
