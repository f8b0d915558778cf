// The running session's marker: one small file in the configuration folder that says a run is
// under way and what it has open (the federation setup it came from, the models and which of
// them started hidden). A run writes it at start and rewrites it whenever that changes; an
// orderly end deletes it. A marker found at start was therefore left by a run that did not end
// in order (a crash, a kill, a power cut), and names what that run had open.
//
// Every write goes to a synced temporary file renamed over the marker, so a reader (the next
// start, after a crash in the middle of a write) meets the old or the new content, never half.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::session_marker {

inline constexpr std::string_view FILE_NAME = "session-running.json";
inline constexpr int FORMAT_VERSION = 1;

struct OpenModel {
    std::string path;
    bool hidden = false; // started hidden
    bool operator==(const OpenModel&) const = default;
};

// What a run has open.
struct Session {
    // The federation setup file the scene was opened from or last saved to; reopening the
    // session opens it rather than the models one by one.
    std::optional<std::string> setup_file;
    std::vector<OpenModel> models; // in registration order
    bool empty() const { return !setup_file && models.empty(); }
    bool operator==(const Session&) const = default;
};

struct Marker {
    long pid = 0;
    std::string started; // local time of the start, "YYYY-MM-DD HH:MM:SS"
    Session session;
    bool operator==(const Marker&) const = default;
};

// The marker as the file holds it: {"version", "pid", "started", "setupFile", "models":
// [{"path", "hidden"}]}, pretty-printed.
std::string to_json_text(const Marker& marker);
// The file's text back; the error says what is wrong. A member of the wrong type, a version
// other than FORMAT_VERSION or text that is not JSON is refused whole: a damaged marker names
// nothing to reopen.
std::expected<Marker, std::string> parse(std::string_view text);

// `directory`/FILE_NAME.
std::filesystem::path file_in(const std::filesystem::path& directory);

// What the previous run left.
struct Found {
    std::optional<Marker> marker; // a marker that could be read
    std::string damaged;          // why a marker that is there could not be read; empty if none
    bool present() const { return marker.has_value() || !damaged.empty(); }
};
// Reads the marker in `directory` without removing it; nothing found when there is none.
Found read(const std::filesystem::path& directory);

// Writes `marker` in `directory` (created when missing) through a synced temporary file and a
// rename; the error names the file.
std::expected<void, std::string> write(const std::filesystem::path& directory, const Marker& marker);

// Deletes the marker in `directory`; a missing file and every error are ignored.
void remove(const std::filesystem::path& directory);

// The local time now as Marker::started spells it.
std::string local_time_text();

} // namespace quovix::session_marker
