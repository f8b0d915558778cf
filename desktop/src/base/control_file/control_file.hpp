// The control file through which local programs find the running desktop program's automation
// server: where it lives, what it holds, and how it is written and removed. Only the C++ library
// and nlohmann-json, no GTK: the command-line client links this unit too.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::control_file {

inline constexpr int PROTOCOL = 1;
inline constexpr std::string_view FOLDER = "Quovix";
inline constexpr std::string_view FILE_NAME = "control.json";

struct Record {
    std::optional<std::string> exe; // null when the program's path is unknown or not UTF-8
    std::int64_t pid = 0;
    std::uint16_t port = 0;
    int protocol = PROTOCOL;
    std::string token;
    std::string version;
    bool operator==(const Record&) const = default;
};

// `<data dir>/Quovix/control.json`: the data directory is XDG_DATA_HOME as given (even empty or
// relative), else HOME/.local/share; nothing without either.
std::optional<std::filesystem::path> path_for(const std::optional<std::string>& xdg_data_home,
                                              const std::optional<std::string>& home);
// The same from this process's environment.
std::optional<std::filesystem::path> path();

// Two-space indented JSON, keys in lexicographic order, no newline after the closing brace.
std::string to_text(const Record& record);
// A record from the file's text; the message names what is missing or wrongly typed.
std::expected<Record, std::string> parse(std::string_view text);
std::expected<Record, std::string> read(const std::filesystem::path& file);

// What "exe" holds: APPIMAGE when set, else this process's executable; null when the path is
// not valid UTF-8 (a lossy copy would name another file) or cannot be found.
std::optional<std::string> exe_for(const std::optional<std::string>& appimage,
                                   const std::optional<std::string>& executable);
std::optional<std::string> current_exe();

bool valid_utf8(std::string_view text);

// An OS error as the operating system describes it, with its number: "No such file or
// directory (os error 2)".
std::string os_error_text(int error_number);

// Writes the record so that a reader sees the old file or the whole new one. The folder is
// made owner-only; the record goes through a temporary file of a fresh name, created exclusively
// without following links (a planted file or symlink is never written through), synced, then
// renamed over the file.
std::expected<void, std::string> write(const std::filesystem::path& file, const Record& record);

// Deletes the file only when it parses and holds `token`: a later process's file stays. Whether
// it was deleted.
bool remove_if_token(const std::filesystem::path& file, std::string_view token);

} // namespace quovix::control_file
