/*
 * Looks up a base folder from an environment variable, with a folder under HOME as the fallback.
 */
#include "base/user_dirs/user_dirs.hpp"

#include <cstdlib>

namespace quovix::user_dirs {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> base(const char* variable, const fs::path& under_home) {
    // A relative or empty value counts as unset and falls through to HOME, which only has to be
    // non-empty.
    if (const char* value = std::getenv(variable); value && fs::path(value).is_absolute())
        return fs::path(value);
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / under_home;
    return std::nullopt;
}

} // namespace

std::optional<fs::path> config_home() {
    return base("XDG_CONFIG_HOME", ".config");
}

std::optional<fs::path> data_home() {
    return base("XDG_DATA_HOME", fs::path(".local") / "share");
}

std::optional<fs::path> cache_home() {
    return base("XDG_CACHE_HOME", ".cache");
}

} // namespace quovix::user_dirs
