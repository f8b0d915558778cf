// Federation setups saved from the models the front end has open.
//
// The page sends the whole setup; the writer checks it, completes it with what only this side
// knows (each file's size on disk and its path relative to the setup file) and stores it so that
// a reader never meets a half-written file: the text goes to a temporary file of its own beside
// the target, is flushed to disk and renamed onto the target.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quovix::ipc {
class Dispatcher;
}

namespace quovix::panel_state {

inline constexpr std::string_view NOT_A_FEDERATION_SETUP = "not a federation setup";
inline constexpr std::string_view NOTHING_TO_SAVE = "the federation has no models to save";
inline constexpr std::string_view UNNAMED_MODEL = "a model without a name cannot be saved";
inline constexpr std::string_view NO_FILE_PATH =
    " has no file path; only models opened from disk can be saved";
inline constexpr std::string_view LAYERS_NEED_PATHS = "Native IFCX layers must have disk paths";
inline constexpr std::string_view INVALID_SAVED_TRANSFORM = "Invalid saved model transform";
inline constexpr std::string_view SETUP_SUFFIX = ".quovixfed.json";

struct SavedSetup {
    std::string path;         // the file written
    std::uint64_t models = 0; // elements of "models"
};

// {"path", "models"}, compact, in this order.
std::string to_json_text(const SavedSetup& saved);

// The file a chosen path is saved as: kept when it ends in ".quovixfed.json" (any case), a final
// ".json" (any case) replaced by it, else it appended.
std::string setup_target(std::string_view path);

// Checks the setup and sets each model's and layer's "sizeBytes" from the file system. Every
// member file must be one the user opened (PathRegistry) or lie inside `folder`, the setup
// file's folder, so a page cannot probe the disk through a setup.
std::expected<void, std::string> prepare_setup(nlohmann::json& setup,
                                               const std::filesystem::path& folder);

// Sets "relativePath" of `entry` (a model or a layer) to its "path" relative to `base`, with
// "/" between components, where one can be computed; otherwise leaves the entry alone.
void add_relative_paths(nlohmann::json& entry, const std::filesystem::path& base);

// Checks, completes and stores `setup` at setup_target(path). Nothing is written when a check
// fails; a failed write leaves any earlier file at the target as it was.
std::expected<SavedSetup, std::string> federation_write(const std::string& path,
                                                        nlohmann::json setup);

// Registers "federation_write". The chosen path must be one the registry allows (picked in the
// save dialog), as given or as the target it becomes.
// `saved` runs after each setup written (the placements it holds are no unsaved work any more).
void register_federation_write(ipc::Dispatcher& dispatcher, std::function<void()> saved = {});

} // namespace quovix::panel_state
