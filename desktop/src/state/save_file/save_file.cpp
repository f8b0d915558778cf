#include "state/save_file/save_file.hpp"

#include "base/file_location/file_location.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "base/script_text/script_text.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/panel_state/window_titles.hpp"
#include "base/runtime/main_wait.hpp"
#include "base/runtime/runtime.hpp"
#include "system/shell/shell.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

namespace quovix::save_file {
namespace {

std::atomic<std::uint64_t> g_sequence{0};

std::string save_error(int error) {
    return std::string(SAVE_ERROR_PREFIX) + std::system_category().message(error);
}

std::unexpected<std::string> fail(std::string_view text) {
    return std::unexpected(std::string(text));
}

bool env_is(std::string_view name, std::string_view value) {
    const char* v = std::getenv(std::string(name).c_str());
    return v && std::string_view(v) == value;
}

// Header values are visible ASCII, blanks and tabs.
bool visible_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b < 0x7F);
    });
}

Status write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(save_error(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// Makes the rename itself durable; a failure only weakens that, so it is not reported.
void sync_directory(const std::filesystem::path& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// Where a save to `target` lands: a symbolic link is followed to the file it names (hop by hop,
// so that a link to a missing file names where that file is to be), and what is there must be a
// regular file. The file's status comes along when it exists, so the new one can take its mode
// and owner.
struct Landing {
    std::filesystem::path path;
    std::optional<struct stat> existing;
};

std::expected<Landing, std::string> landing_of(const std::filesystem::path& target) {
    // The system's own bound on links followed in one lookup.
    constexpr int MAX_LINK_HOPS = 40;
    std::filesystem::path path = target;
    for (int hop = 0;; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            // Nothing there yet (or only a folder of it missing, which the create reports): a
            // new file. A link that leads here is written through, so it stays a link.
            if (errno == ENOENT) return Landing{path, std::nullopt};
            return std::unexpected(save_error(errno));
        }
        if (S_ISLNK(st.st_mode)) {
            if (hop >= MAX_LINK_HOPS) return std::unexpected(save_error(ELOOP));
            std::error_code ec;
            const std::filesystem::path next = std::filesystem::read_symlink(path, ec);
            if (ec) return std::unexpected(save_error(ec.value()));
            path = next.is_absolute() ? next : path.parent_path() / next;
            continue;
        }
        if (!S_ISREG(st.st_mode))
            return std::unexpected(std::string(SAVE_ERROR_PREFIX) + target.native() + " " +
                                   std::string(NOT_A_REGULAR_FILE));
        // The file itself, in its own folder: a link or ".." in the folders above is resolved
        // too, so the temporary file sits where the rename stays within one file system.
        std::error_code ec;
        auto real = std::filesystem::canonical(path, ec);
        if (ec) return std::unexpected(save_error(ec.value()));
        return Landing{std::move(real), st};
    }
}

// The new file takes the old one's owner where the process may give it, then its permission
// bits (in that order, since a change of owner clears set-id bits). Failing that, the save goes
// on: the content matters more than who owns it.
void keep_status(int fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return;
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid)
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, -1, old.st_gid);
    (void)::fchmod(fd, old.st_mode & 07777);
}

// The dialog runs on the main loop while the worker waits; a dialog that will not come (the loop
// ended, its task dropped) counts as cancelled.
shell::SaveDialogResult ask_on_main(shell::App& app, shell::SaveDialogRequest request) {
    return runtime::ask_main(
        [&app, request = std::move(request)](
            runtime::MainAnswer<shell::SaveDialogResult> answer) mutable {
            app.choose_save_path(std::move(request), std::move(answer));
        },
        shell::SaveDialogResult(std::nullopt));
}

std::mutex g_locale_mutex;
LocaleReader g_locale_reader;

// The hub's "locale" when it holds a text; an installed reader stands in for the hub.
std::optional<std::string> read_locale(const shell::App& app) {
    LocaleReader reader;
    {
        std::lock_guard lock(g_locale_mutex);
        reader = g_locale_reader;
    }
    if (reader) return reader();
    auto state = panel_state::shared_state(app);
    if (!state) return std::nullopt;
    auto value = state->with_hub(
        [](panel_state::StateHub& hub) { return hub.value_ptr(panel_state::LOCALE_KEY); });
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::string path_text(const std::filesystem::path& path) {
    return path.native(); // the reply's JSON encoding replaces invalid UTF-8
}

} // namespace

std::expected<std::string, std::string> file_name_of(std::string_view suggested) {
    // The last component, as a path library sees it: empty pieces and "." are no components.
    std::string_view last;
    std::size_t start = 0;
    while (start <= suggested.size()) {
        std::size_t end = suggested.find('/', start);
        if (end == std::string_view::npos) end = suggested.size();
        std::string_view piece = suggested.substr(start, end - start);
        if (!piece.empty() && piece != ".") last = piece;
        start = end + 1;
    }
    if (last.empty() || last == ".." || last.find('\0') != std::string_view::npos ||
        !script_text::valid_utf8(last))
        return fail(INVALID_FILENAME);
    return std::string(last);
}

std::string_view dialog_title(std::optional<std::string_view> locale) {
    struct Title {
        std::string_view locale;
        std::string_view title;
    };
    static constexpr Title titles[] = {
        {"de", "Speichern unter"}, {"es", "Guardar como"},  {"fr", "Enregistrer sous"},
        {"pt", "Salvar como"},     {"ru", "Сохранить как"}, {"zh", "另存为"},
    };
    if (locale)
        for (const auto& t : titles)
            if (t.locale == *locale) return t.title;
    return "Save as";
}

shell::SaveDialogRequest dialog_request(const std::string& name,
                                        std::optional<std::string_view> locale) {
    shell::SaveDialogRequest request;
    request.title = std::string(dialog_title(locale));
    request.file_name = name;
    const std::string extension = std::filesystem::path(name).extension().string();
    if (extension.size() > 1 && script_text::valid_utf8(extension)) {
        request.filter_extension = extension.substr(1);
        request.filter_label = request.filter_extension;
        for (char& c : request.filter_label)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return request;
}

std::filesystem::path temporary_path(const std::filesystem::path& target, long pid,
                                     std::uint64_t sequence) {
    std::filesystem::path temporary = target;
    temporary.replace_extension("quovix-" + std::to_string(pid) + "-" + std::to_string(sequence) +
                                ".part");
    return temporary;
}

std::uint64_t next_sequence() {
    return g_sequence.load();
}

void set_locale_reader(LocaleReader reader) {
    std::lock_guard lock(g_locale_mutex);
    g_locale_reader = std::move(reader);
}

Chosen choose_path(shell::App& app, std::string_view suggested) {
    auto name = file_name_of(suggested);
    if (!name) return std::unexpected(std::move(name.error()));

    if (env_is(SMOKE_ENV, "1") || env_is(BCF_PANEL_TEST_ENV, "1") || env_is(SAVE_TEST_ENV, "1")) {
        const char* dir = std::getenv(std::string(TEST_DIR_ENV).c_str());
        if (dir && *dir) {
            std::error_code ec;
            std::filesystem::create_directories(dir, ec);
            if (ec) return std::unexpected(ec.message());
            return std::filesystem::path(dir) / *name;
        }
    }

    const auto locale = read_locale(app);
    auto answer = ask_on_main(app, dialog_request(*name, locale));
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!*answer) return std::nullopt;
    auto path = path_from_location(**answer);
    if (!path) return std::unexpected(std::move(path.error()));
    // The user picked it, so later commands may read what was written there.
    PathRegistry::global().record(*path, PathSource::picked);
    return *path;
}

// PendingSave

PendingSave::PendingSave(std::filesystem::path target, std::filesystem::path landing,
                         std::filesystem::path temporary, int fd)
    : target_(std::move(target)), landing_(std::move(landing)), temporary_(std::move(temporary)),
      fd_(fd) {
    buffer_.reserve(WRITE_BUFFER_SIZE);
}

std::expected<PendingSave, std::string> PendingSave::create(std::filesystem::path target) {
    auto landing = landing_of(target);
    if (!landing) return std::unexpected(std::move(landing.error()));
    const std::uint64_t sequence = g_sequence.fetch_add(1);
    std::filesystem::path temporary = temporary_path(landing->path, ::getpid(), sequence);
    // Exclusive and never through a link: a file or link someone placed under the temporary
    // name is not written through. A new file gets the usual mode (the umask applies).
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(save_error(errno));
    if (landing->existing) keep_status(fd, *landing->existing);
    return PendingSave(std::move(target), std::move(landing->path), std::move(temporary), fd);
}

PendingSave::PendingSave(PendingSave&& other) noexcept
    : target_(std::move(other.target_)), landing_(std::move(other.landing_)),
      temporary_(std::move(other.temporary_)), fd_(std::exchange(other.fd_, -1)),
      renamed_(std::exchange(other.renamed_, true)), buffer_(std::move(other.buffer_)) {}

PendingSave& PendingSave::operator=(PendingSave&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        landing_ = std::move(other.landing_);
        temporary_ = std::move(other.temporary_);
        fd_ = std::exchange(other.fd_, -1);
        renamed_ = std::exchange(other.renamed_, true);
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

PendingSave::~PendingSave() {
    discard();
}

void PendingSave::discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!renamed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
    renamed_ = true; // nothing left to delete
}

Status PendingSave::flush_buffer() {
    if (buffer_.empty()) return {};
    auto status = write_all(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return status;
}

Status PendingSave::write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return fail(SAVE_ALREADY_CLOSED);
    if (buffer_.size() + bytes.size() > WRITE_BUFFER_SIZE)
        if (auto status = flush_buffer(); !status) return status;
    // Large chunks go straight to the file; small ones gather in the buffer.
    if (bytes.size() >= WRITE_BUFFER_SIZE) return write_all(fd_, bytes.data(), bytes.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
}

std::expected<std::string, std::string> PendingSave::finish() {
    if (fd_ < 0) return fail(SAVE_ALREADY_CLOSED);
    Status flushed = flush_buffer();
    const int fd = std::exchange(fd_, -1); // closed from here on, whatever happens
    buffer_ = {};
    if (!flushed) {
        ::close(fd);
        return std::unexpected(std::move(flushed.error()));
    }
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(save_error(error));
    }
    if (::close(fd) != 0) return std::unexpected(save_error(errno));
    // Something other than a file may have taken the name since the save began; the rename
    // would replace it.
    if (struct stat st {}; ::lstat(landing_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return std::unexpected(std::string(SAVE_ERROR_PREFIX) + target_.native() + " " +
                               std::string(NOT_A_REGULAR_FILE));
    if (::rename(temporary_.c_str(), landing_.c_str()) != 0)
        return std::unexpected(save_error(errno));
    renamed_ = true;
    sync_directory(landing_.parent_path());
    return path_text(target_);
}

Status write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    auto save = PendingSave::create(target);
    if (!save) return std::unexpected(std::move(save.error()));
    if (auto written = save->write(bytes); !written) return written;
    if (auto done = save->finish(); !done) return std::unexpected(std::move(done.error()));
    return {};
}

// SaveTable

std::uint32_t SaveTable::insert(PendingSave save) {
    std::optional<PendingSave> replaced;
    std::lock_guard lock(mutex_);
    const std::uint32_t handle = next_++;
    if (next_ == 0) next_ = 1; // 0 is never a handle
    if (auto it = saves_.find(handle); it != saves_.end()) {
        replaced.emplace(std::move(it->second));
        it->second = std::move(save);
    } else {
        saves_.emplace(handle, std::move(save));
    }
    return handle;
}

Status SaveTable::write(std::uint32_t handle, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    auto it = saves_.find(handle);
    if (it == saves_.end()) return fail(UNKNOWN_SAVE_HANDLE);
    return it->second.write(bytes);
}

std::optional<PendingSave> SaveTable::take(std::uint32_t handle) {
    std::lock_guard lock(mutex_);
    auto node = saves_.extract(handle);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
}

void SaveTable::abort(std::uint32_t handle) {
    (void)take(handle); // dropped here, outside the lock
}

void SaveTable::clear() {
    std::map<std::uint32_t, PendingSave> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(saves_);
    }
}

std::size_t SaveTable::size() const {
    std::lock_guard lock(mutex_);
    return saves_.size();
}

SaveTable& SaveTable::global() {
    // Destroyed at exit, which deletes the temporary files of saves nobody finished.
    static SaveTable table;
    return table;
}

std::optional<std::uint32_t> parse_handle(std::string_view header) {
    if (header.starts_with('+')) header.remove_prefix(1);
    if (header.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : header) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFF'FFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::expected<std::string, std::string> decode_filename_header(std::string_view header) {
    if (!visible_ascii(header)) return fail(MISSING_FILENAME_HEADER);
    std::string name = file_location::percent_decode(header);
    if (!script_text::valid_utf8(name)) return fail(FILENAME_NOT_UTF8);
    return name;
}

void register_commands(ipc::Dispatcher& dispatcher, shell::App& app) {
    // A new run of the loop shows dialogs again, whatever an earlier run's end said.
    runtime::reopen_main_waits();
    using ipc::Args;
    using ipc::BodyResult;
    using ipc::CallContext;

    dispatcher.register_body(
        "save_to_downloads", [&app](const Args& a, const CallContext&) -> BodyResult {
            auto name = decode_filename_header(a.header("x-filename").value_or(std::string_view{}));
            if (!name) return std::unexpected(std::move(name.error()));
            auto chosen = choose_path(app, *name);
            if (!chosen) return std::unexpected(std::move(chosen.error()));
            if (!*chosen) return ipc::reply_null();
            if (auto w = write_atomic(**chosen, a.body()); !w)
                return std::unexpected(std::move(w.error()));
            return ipc::reply_string(path_text(**chosen));
        });

    dispatcher.register_body(
        "save_to_downloads_begin", [&app](const Args& a, const CallContext&) -> BodyResult {
            auto chosen = choose_path(app, a.get<std::string>("filename"));
            if (!chosen) return std::unexpected(std::move(chosen.error()));
            if (!*chosen) return ipc::reply_null();
            auto save = PendingSave::create(**chosen);
            if (!save) return std::unexpected(std::move(save.error()));
            const std::uint32_t handle = SaveTable::global().insert(std::move(*save));
            return ipc::Reply::json(std::to_string(handle));
        });

    dispatcher.register_body(
        "save_to_downloads_write", [](const Args& a, const CallContext&) -> BodyResult {
            const auto header = a.header("x-handle");
            const auto handle =
                header && visible_ascii(*header) ? parse_handle(*header) : std::nullopt;
            if (!handle) return fail(MISSING_HANDLE_HEADER);
            if (auto w = SaveTable::global().write(*handle, a.body()); !w)
                return std::unexpected(std::move(w.error()));
            return ipc::reply_null();
        });

    dispatcher.register_body(
        "save_to_downloads_finish", [](const Args& a, const CallContext&) -> BodyResult {
            auto save = SaveTable::global().take(a.get<std::uint32_t>("handle"));
            if (!save) return fail(UNKNOWN_SAVE_HANDLE);
            auto path = save->finish();
            if (!path) return std::unexpected(std::move(path.error()));
            return ipc::reply_string(*path);
        });

    dispatcher.register_body("save_to_downloads_abort",
                             [](const Args& a, const CallContext&) -> BodyResult {
                                 SaveTable::global().abort(a.get<std::uint32_t>("handle"));
                                 return ipc::reply_null();
                             });
}

void shutdown() {
    SaveTable::global().clear();
    runtime::close_main_waits();
}

} // namespace quovix::save_file
