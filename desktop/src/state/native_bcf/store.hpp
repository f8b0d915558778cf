// The saved-views document of the BCF panel, kept as "native-bcf.json" in the configuration
// folder. Reads see the old or the new file whole (saves go through a synced temporary file and a
// rename); saves are taken one at a time; every document read or stored is published as hub key
// "bcf.document" so every page sees the same list.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quovix::shell {
class App;
}
namespace quovix::panel_state {
class SharedState;
}
namespace quovix::save_file {
class PendingSave;
}

namespace quovix::native_bcf {

using Json = nlohmann::json;
using Status = std::expected<void, std::string>;

inline constexpr std::string_view FILE_NAME = "native-bcf.json";
inline constexpr std::string_view DOCUMENT_KEY = "bcf.document";
inline constexpr std::string_view STORAGE_ORIGIN = "native-bcf-storage";
inline constexpr std::uint64_t MAX_BYTES = 64ull * 1024 * 1024;

inline constexpr std::string_view NO_DATA_DIRECTORY = "App data directory unavailable";
inline constexpr std::string_view NO_DIRECTORY = "BCF directory unavailable";
inline constexpr std::string_view TOO_LARGE = "BCF document exceeds 64 MiB";
inline constexpr std::string_view INVALID_DOCUMENT = "Invalid BCF saved document";
inline constexpr std::string_view INVALID_VIEW = "Invalid BCF saved view";
inline constexpr std::string_view LOCK_POISONED = "BCF storage lock poisoned";

// Self-check runs keep the document beside their own settings file.
inline constexpr std::string_view TEST_SETTINGS_FILE_ENV = "QUOVIX_NATIVE_TEST_SETTINGS_FILE";

// Where the document lives: beside the self-check settings file when that variable is set, else
// in the configuration folder; NO_DATA_DIRECTORY before the folder is known.
std::expected<std::filesystem::path, std::string> path();

// {version: 1, author: text, views: [{id: text, title: text, viewpoint: object, ...}]}.
Status validate(const Json& document);

// The document at `file`: nothing only when no file is there; any other failure (a folder, a
// link loop, unreadable bytes, too large, not JSON, not valid) is its error text.
std::expected<std::optional<Json>, std::string> read_document(const std::filesystem::path& file);

// Validates and stores `document` at `file` atomically, creating the folder.
Status write_document(const std::filesystem::path& file, const Json& document);

// What the IPC bodies run: the same over path() and `state`'s hub (publishing to it when given).
std::expected<std::optional<Json>, std::string> document_get(panel_state::SharedState* state);
Status document_set(panel_state::SharedState* state, const Json& document);

std::expected<std::optional<Json>, std::string> native_bcf_document_get(shell::App& app);
Status native_bcf_document_set(shell::App& app, const Json& document);

namespace testing {
// Replaces the last step of a save (sync and rename; PendingSave::finish by default) so a test
// can make it fail; an empty function restores it.
using FinishStep = std::function<std::expected<std::string, std::string>(save_file::PendingSave&)>;
void set_finish_step(FinishStep step);
} // namespace testing

} // namespace quovix::native_bcf
