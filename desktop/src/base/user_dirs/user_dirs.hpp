// The user's base folders as the XDG base-directory rules give them: the variable when it holds
// an absolute path, else the usual folder under $HOME; nothing when neither is known.
#pragma once

#include <filesystem>
#include <optional>

namespace quovix::user_dirs {

std::optional<std::filesystem::path> config_home(); // $XDG_CONFIG_HOME, ~/.config
std::optional<std::filesystem::path> data_home();   // $XDG_DATA_HOME, ~/.local/share
std::optional<std::filesystem::path> cache_home();  // $XDG_CACHE_HOME, ~/.cache

} // namespace quovix::user_dirs
