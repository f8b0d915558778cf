// Saving files the front end produces: the save dialog, and writes no reader sees half done.
// Bytes go to a temporary file next to the target, are synced to disk, then renamed over the
// target, so the target has either its old or its complete new content even if the program is
// killed during the write.
//
// Small files arrive in one raw-body call (`save_to_downloads`); large ones as a stream of
// chunks between `save_to_downloads_begin` and `save_to_downloads_finish`, addressed by a
// handle into a process-wide table of open saves.
#pragma once

#include "base/file_location/file_location.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::shell {
class App;
struct SaveDialogRequest;
} // namespace quovix::shell

namespace quovix::ipc {
class Dispatcher;
}

namespace quovix::save_file {

// The error texts the page receives.
inline constexpr std::string_view INVALID_FILENAME = "Invalid filename";
inline constexpr std::string_view SAVE_ERROR_PREFIX = "save error: ";
inline constexpr std::string_view SAVE_ALREADY_CLOSED = "Save already closed";
inline constexpr std::string_view UNKNOWN_SAVE_HANDLE = "unknown save handle";
inline constexpr std::string_view MISSING_FILENAME_HEADER = "missing filename header";
inline constexpr std::string_view MISSING_HANDLE_HEADER = "missing handle header";
inline constexpr std::string_view FILENAME_NOT_UTF8 = "the file name is not valid UTF-8";
// After SAVE_ERROR_PREFIX and the path: a save never replaces a folder, a FIFO, a device or a
// socket.
inline constexpr std::string_view NOT_A_REGULAR_FILE = "is not a regular file";

// Self-check runs (either variable exactly "1") save into QUOVIX_SAVE_TEST_DIR without a dialog.
inline constexpr std::string_view SMOKE_ENV = "QUOVIX_NATIVE_RENDERER_SMOKE";
inline constexpr std::string_view BCF_PANEL_TEST_ENV = "QUOVIX_NATIVE_BCF_PANEL_TEST";
// The same for a scripted run that drives the program from outside: it wants the unattended
// saves but no self-check, which the two switches above would start.
inline constexpr std::string_view SAVE_TEST_ENV = "QUOVIX_NATIVE_SAVE_TEST";
inline constexpr std::string_view TEST_DIR_ENV = "QUOVIX_SAVE_TEST_DIR";

inline constexpr std::size_t WRITE_BUFFER_SIZE = 8192;

using Status = std::expected<void, std::string>;

// The name a suggestion proposes: its last path component. Fails with INVALID_FILENAME when
// there is none ("", "/", "a/..") or it is not valid UTF-8.
std::expected<std::string, std::string> file_name_of(std::string_view suggested);

// The dialog's title for the hub's "locale" (nothing when the key is absent or not a text).
std::string_view dialog_title(std::optional<std::string_view> locale);

// What the dialog is asked for: title, proposed name, and a filter for the name's extension
// (label upper case, e.g. "CSV" for summary.csv).
shell::SaveDialogRequest dialog_request(const std::string& name,
                                        std::optional<std::string_view> locale);

// The dialog's answer as a path (base/file_location, where the shell's routes reach it too).
using file_location::path_from_location;

// Where the save to `target` writes first: the extension replaced by
// "quovix-<pid>-<sequence>.part" (model.ifc -> model.quovix-4242-0.part).
std::filesystem::path temporary_path(const std::filesystem::path& target, long pid,
                                     std::uint64_t sequence);

// The sequence number the next PendingSave takes.
std::uint64_t next_sequence();

// The dialog's title follows the hub's "locale" (nothing when absent or not a text). A test may
// install a reader in the hub's place; an empty one restores the hub.
using LocaleReader = std::function<std::optional<std::string>()>;
void set_locale_reader(LocaleReader reader);

// The target of a save: the chosen path, nothing when the user cancelled, or an error text.
using Chosen = std::expected<std::optional<std::filesystem::path>, std::string>;

// Asks where to save `suggested`. Blocks the calling thread while the dialog, run on the main
// loop, is open: call it from a worker, never from the main thread. A chosen path is recorded
// in the path registry, as a pick of the user.
Chosen choose_path(shell::App& app, std::string_view suggested);

// One streamed save in progress. Dropping it before a successful finish closes its file and
// deletes the temporary file; the target is touched only by finish's rename.
//
// A target that is a symbolic link is saved through: the file it leads to is replaced and the
// link stays. A link to a missing file creates that file (as writing through it would), so the
// link resolves afterwards. The new file keeps the old one's permission bits, and its owner and
// group where the process may set them; a new file gets the default mode. A target that is
// there but is no regular file (a folder, a FIFO, a device) is refused.
class PendingSave {
public:
    // Creates the temporary file beside the file `target` leads to (exclusively, never through a
    // symbolic link).
    static std::expected<PendingSave, std::string> create(std::filesystem::path target);

    PendingSave(PendingSave&& other) noexcept;
    PendingSave& operator=(PendingSave&& other) noexcept;
    PendingSave(const PendingSave&) = delete;
    PendingSave& operator=(const PendingSave&) = delete;
    ~PendingSave();

    // Appends through the write buffer; SAVE_ALREADY_CLOSED after finish.
    Status write(std::span<const std::uint8_t> bytes);
    // Flushes, syncs to disk and renames onto the target; the target path as text. Whatever the
    // outcome, the save is closed afterwards.
    std::expected<std::string, std::string> finish();

    bool is_open() const { return fd_ >= 0; }
    const std::filesystem::path& target() const { return target_; }
    // The file the rename replaces: `target` with its links followed.
    const std::filesystem::path& landing() const { return landing_; }
    const std::filesystem::path& temporary() const { return temporary_; }

private:
    PendingSave(std::filesystem::path target, std::filesystem::path landing,
                std::filesystem::path temporary, int fd);
    Status flush_buffer();
    void discard();

    std::filesystem::path target_;  // as given: the reply names it
    std::filesystem::path landing_; // what the rename replaces
    std::filesystem::path temporary_;
    int fd_ = -1;
    bool renamed_ = false;
    std::vector<std::uint8_t> buffer_;
};

// The whole of `bytes` saved to `target` through a PendingSave; the first error is returned
// and the temporary file is then gone.
Status write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// The open streamed saves by handle. Handles count up from 1 and are not reused.
class SaveTable {
public:
    std::uint32_t insert(PendingSave save);
    // Appends under the table's lock; UNKNOWN_SAVE_HANDLE for a handle not open.
    Status write(std::uint32_t handle, std::span<const std::uint8_t> bytes);
    // Removes the save, for finishing outside the lock.
    std::optional<PendingSave> take(std::uint32_t handle);
    // Removes and drops the save (its temporary file is deleted); nothing for an unknown handle.
    void abort(std::uint32_t handle);
    // Drops every open save.
    void clear();
    std::size_t size() const;

    static SaveTable& global();

private:
    mutable std::mutex mutex_;
    std::map<std::uint32_t, PendingSave> saves_;
    std::uint32_t next_ = 1; // under mutex_
};

// The `x-handle` header as a handle: decimal, a leading "+" allowed, within 32 bits.
std::optional<std::uint32_t> parse_handle(std::string_view header);
// The `x-filename` header decoded: visible ASCII, percent-encoded UTF-8.
std::expected<std::string, std::string> decode_filename_header(std::string_view header);

// Registers the bodies of the save commands, for a run of `app`'s loop.
void register_commands(ipc::Dispatcher& dispatcher, shell::App& app);

// When the loop has ended: open streamed saves are dropped (their temporary files deleted),
// dialogs still waited for (runtime::close_main_waits, so questions too) count as cancelled, and
// so do later ones, which no loop would show, until commands are registered for a new run.
void shutdown();

} // namespace quovix::save_file
