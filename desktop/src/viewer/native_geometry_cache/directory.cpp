/*
 * Manages the geometry cache's folder on disk: where it is, which files in it are entries, which
 * of them open models still use, and when files are deleted. Loads record the entry of a model in
 * a working set under its own mutex, and pruning and clearing take copies of that set to know what
 * to spare. Deletion goes by strict file names, so a file with an unknown name is left alone.
 * Pruning covers the scan cache as well, because both share one size budget. Files are ordered by
 * modification time, which touch() renews.
 */
#include "viewer/native_geometry_cache/directory.hpp"

#include "viewer/native_geometry_cache/format.hpp"

#include "base/logging/logging.hpp"
#include "base/app_config/app_config.hpp"
#include "base/user_dirs/user_dirs.hpp"
#include "viewer/native_geometry_cache/key.hpp"
#include "viewer/native_geometry_cache/scan_cache.hpp"
#include "viewer/native_renderer/env.hpp"
#include "state/renderer_settings/store.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quovix::native_geometry_cache {

// Serialises pruning, cleanup and clearing. It is not recursive: the public functions that need it
// take it once, and the helpers they call, prune_abandoned and clear_except, must not take it
// again.
std::mutex PRUNE_LOCK;
std::atomic<std::uint64_t> CACHE_HITS{0};
std::atomic<std::uint64_t> CACHE_MISSES{0};
std::atomic<std::uint64_t> CACHE_SEALED{0};

namespace {

namespace fs = std::filesystem;

// The magics of the formats before the current one: such entries can never be replayed.
constexpr std::array<std::string_view, 3> LEGACY_MAGICS = {"QVXNGC01", "QVXNGC02", "QVXNGC03"};

// The size is the one seen when the entry was recorded or last refreshed. Pruning does not use it
// and takes sizes from its own listing.
struct Protected {
    fs::path path;
    std::uint64_t size = 0;
};

// Keyed by model, so a model holds at most one entry, while several models may hold the same path.
struct WorkingSet {
    std::mutex mutex;
    std::map<std::uint32_t, Protected> models;
};

// A function-local static is built on first use and its initialisation is thread-safe, so callers
// need no set-up step.
WorkingSet& working_set() {
    static WorkingSet set;
    return set;
}

// Tests before adding, because unsigned addition would wrap: for a two below the maximum and b =
// 5, 5 > 2 holds and the maximum is returned. A wrapped total would look small and stop pruning.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// False for empty text. Needed beside from_chars, which stops at the first other character and
// would read 12x as 12.
bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string error_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// The length of a regular file that is not a link; nothing for anything else.
std::optional<std::uint64_t> regular_size(const fs::path& path) {
    // lstat looks at the link itself, so a link to a regular file is not counted as one.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// One directory entry that is a regular file (links are not followed), with its metadata.
struct FileEntry {
    std::string name;
    fs::path path;
    struct stat st;
};

// The regular files of `directory`; empty when it cannot be listed.
std::vector<FileEntry> regular_files(const fs::path& directory) {
    std::vector<FileEntry> out;
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return out;
    DIR* dir = ::fdopendir(fd);
    // When fdopendir fails it has not taken over the descriptor, so it has to be closed here;
    // after success closedir does that.
    if (!dir) {
        ::close(fd);
        return out;
    }
    while (const dirent* e = ::readdir(dir)) {
        FileEntry entry;
        entry.name = e->d_name;
        if (entry.name == "." || entry.name == "..") continue;
        // Resolved relative to the open directory, so a folder renamed meanwhile does not change
        // which file is looked at. An entry that vanished since it was listed is skipped.
        if (::fstatat(fd, e->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(entry.st.st_mode)) continue;
        entry.path = directory / entry.name;
        out.push_back(std::move(entry));
    }
    ::closedir(dir); // closes fd too
    return out;
}

bool directory_exists(const fs::path& directory) {
    struct stat st {};
    return ::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Works on the text of the path alone: a/./b and a/b become equal, but links are not resolved and
// the disk is not read. Paths are compared in this form throughout, so both sides of a comparison
// need it.
fs::path normal(const fs::path& path) {
    return path.lexically_normal();
}

std::set<fs::path> geometry_protected_set() {
    std::set<fs::path> out;
    for (const auto& [path, size] : protected_entries()) out.insert(normal(path));
    return out;
}

// The first bytes of a regular file, opened without following a link and without blocking.
std::optional<std::string> head_bytes(const fs::path& path, std::size_t n) {
    // The type is checked with fstat on the opened descriptor, so the file that is checked is the
    // one that is read. O_NONBLOCK keeps a named pipe from stalling the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string bytes(n, '\0');
        std::size_t have = 0;
        // pread may return fewer bytes than asked for, so it is repeated from the offset reached.
        // An interrupted call is retried; end of file or another error ends the loop, and the
        // result is then shorter than n.
        while (have < n) {
            const ssize_t got =
                ::pread(fd, bytes.data() + have, n - have, static_cast<off_t>(have));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            have += static_cast<std::size_t>(got);
        }
        bytes.resize(have);
        out = std::move(bytes);
    }
    ::close(fd);
    return out;
}

struct Candidate {
    bool is_protected = false;
    timespec mtime{};
    std::uint64_t size = 0;
    fs::path path;
};

// Seconds decide first and nanoseconds break a tie; equal times are not earlier.
bool earlier(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// Whether a file modified at `mtime` is more than MAX_AGE_SECONDS old at `now`, counting whole
// seconds; a time in the future is never old.
bool too_old(const timespec& mtime, const timespec& now) {
    if (!earlier(mtime, now)) return false;
    std::int64_t age = 0;
    if (__builtin_sub_overflow(static_cast<std::int64_t>(now.tv_sec),
                               static_cast<std::int64_t>(mtime.tv_sec), &age))
        return true; // further back than 64 bits of seconds reach
    // Drops a second that is not complete: from 10.9 s to 20.1 s the seconds differ by 10, but 9
    // whole seconds have passed. An age of exactly MAX_AGE_SECONDS is not yet too old.
    if (now.tv_nsec < mtime.tv_nsec) --age;
    return age > MAX_AGE_SECONDS;
}

// Adds to out without emptying it, so that the entries of both caches end up in one list and
// compete for the same budget.
void collect(const fs::path& directory, std::string_view extension,
             const std::set<fs::path>& protected_set, std::vector<Candidate>& out) {
    for (FileEntry& e : regular_files(directory)) {
        if (!is_entry_name(e.name, extension)) continue;
        Candidate c;
        c.path = normal(e.path);
        c.is_protected = protected_set.contains(c.path);
        c.mtime = e.st.st_mtim;
        c.size = static_cast<std::uint64_t>(e.st.st_size);
        out.push_back(std::move(c));
    }
}

std::string gib_text(std::uint64_t bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / static_cast<double>(GIB));
    return text;
}

} // namespace

std::optional<fs::path> root() {
    // The folder named by the environment is honoured only when the renderer variable is set to 1;
    // otherwise the user's cache folder is used. The result may be empty, and callers then have no
    // directory to work on. Nothing is created here.
    if (native_renderer::env_equals(RENDERER_ENV, "1")) {
        // An empty value would put the cache in the working folder: it counts as unset.
        if (const char* dir = std::getenv(std::string(TEST_CACHE_DIR_ENV).c_str()); dir && *dir)
            return fs::path(dir);
    }
    const std::optional<fs::path> cache = user_dirs::cache_home();
    if (!cache) return std::nullopt;
    return *cache / app_config::APPLICATION_ID / DIRECTORY_NAME;
}

// The name must be KEY_DIGITS lower-case hexadecimal digits, a dot and the extension, which is
// passed without its dot. The length is compared first, so the indexing after it stays within the
// name. Upper-case digits are refused.
bool is_entry_name(std::string_view name, std::string_view extension) {
    if (name.size() != KEY_DIGITS + 1 + extension.size()) return false;
    if (name[KEY_DIGITS] != '.' || name.substr(KEY_DIGITS + 1) != extension) return false;
    return std::all_of(name.begin(), name.begin() + KEY_DIGITS,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Reads a name made of process id, dot, serial and the pending suffix: 123.7 before the suffix
// gives 123. A second dot lands in the serial text and fails the digit test.
std::optional<std::uint32_t> pending_pid(std::string_view name) {
    if (!name.ends_with(PENDING_SUFFIX)) return std::nullopt;
    name.remove_suffix(PENDING_SUFFIX.size());
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view pid_text = name.substr(0, dot);
    const std::string_view serial_text = name.substr(dot + 1);
    if (!all_digits(pid_text) || !all_digits(serial_text)) return std::nullopt;
    std::uint32_t pid = 0;
    std::uint64_t serial = 0;
    const auto p = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    const auto s =
        std::from_chars(serial_text.data(), serial_text.data() + serial_text.size(), serial);
    // Numbers too large for their type are refused, so 4294967296 is no process id, and neither is
    // 0. The serial is parsed just to validate the name.
    if (p.ec != std::errc{} || s.ec != std::errc{} || pid == 0) return std::nullopt;
    return pid;
}

// --- working set ---------------------------------------------------------------------------

void protect(std::uint32_t model, const fs::path& path) {
    // Read before the lock is taken, so no thread waits on the disk for the working set. A missing
    // file counts as 0 bytes until its size is refreshed.
    const std::uint64_t size = regular_size(path).value_or(0);
    WorkingSet& set = working_set();
    std::lock_guard lock(set.mutex);
    // Replaces the model's former entry, which loses its protection unless another model holds the
    // same path.
    set.models[model] = Protected{normal(path), size};
}

void release(std::uint32_t model) {
    WorkingSet& set = working_set();
    std::lock_guard lock(set.mutex);
    set.models.erase(model);
}

void refresh_protected_size(std::uint32_t model, const fs::path& path) {
    const fs::path wanted = normal(path);
    const std::uint64_t size = regular_size(path).value_or(0);
    WorkingSet& set = working_set();
    std::lock_guard lock(set.mutex);
    const auto it = set.models.find(model);
    // The path is compared as well as the model, so a late refresh for an entry the model has
    // since left cannot put a wrong size on its new one.
    if (it != set.models.end() && it->second.path == wanted) it->second.size = size;
}

// Returns a copy, so callers do their file work without the lock. A path held by several models
// appears once with the largest recorded size: 100 and 120 give 120, not 220.
std::map<fs::path, std::uint64_t> protected_entries() {
    std::map<fs::path, std::uint64_t> out;
    WorkingSet& set = working_set();
    std::lock_guard lock(set.mutex);
    for (const auto& [model, entry] : set.models) {
        std::uint64_t& size = out[entry.path];
        size = std::max(size, entry.size);
    }
    return out;
}

// A null time argument sets the file's times to now, which moves the entry to the young end of the
// pruning order. Failures are ignored, and the entry then keeps its old place.
void touch(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    (void)::futimens(fd, nullptr);
    ::close(fd);
}

// --- pruning -------------------------------------------------------------------------------

bool process_may_be_alive(std::uint32_t pid) {
    // Answers true whenever it cannot be sure, since a wrong false would delete a file still being
    // written. Only ENOENT counts as a sign that the process is gone; errno is read solely after a
    // failed stat.
    if (pid == static_cast<std::uint32_t>(::getpid())) return true;
    struct stat st {};
    const std::string proc = "/proc/" + std::to_string(pid);
    if (::stat(proc.c_str(), &st) == 0 || errno != ENOENT) return true;
    // Without a process file system no process can be seen to be gone.
    return ::stat("/proc/self", &st) != 0;
}

// Removes pending files whose writer is gone. If its process id has been given to another process
// the file looks alive and stays for a later run.
void prune_abandoned(const fs::path& directory) {
    for (const FileEntry& e : regular_files(directory)) {
        const std::optional<std::uint32_t> pid = pending_pid(e.name);
        if (!pid || process_may_be_alive(*pid)) continue;
        if (::unlink(e.path.c_str()) != 0)
            logging::log(logging::Level::debug, LOG_TARGET,
                         "native cache: abandoned entry not removed: " + error_text(errno));
    }
}

// Lists both caches, sorts the entries by how readily they can go, then deletes until the total
// fits the budget. Entries past the age limit go even when there is room, unless they are
// protected.
void prune_shared_budget() {
    std::lock_guard prune(PRUNE_LOCK);
    std::set<fs::path> protected_set = geometry_protected_set();
    for (const auto& [path, size] : scan_cache::protected_entries())
        protected_set.insert(normal(path));

    std::vector<Candidate> candidates;
    const std::array<std::pair<std::optional<fs::path>, std::string_view>, 2> directories = {
        std::pair{root(), ENTRY_EXTENSION},
        std::pair{scan_cache::root(), SCAN_EXTENSION}};
    for (const auto& [directory, extension] : directories) {
        // A cache without a folder is skipped, and the other one is still pruned.
        if (!directory || !directory_exists(*directory)) continue;
        prune_abandoned(*directory);
        collect(*directory, extension, protected_set, candidates);
    }

    // Widened to 64 bits before the multiplication, which could overflow a narrower type.
    const std::uint64_t budget =
        static_cast<std::uint64_t>(renderer_settings::stored_settings().geometry_cache_gib) * GIB;
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) {
                         // Unprotected entries come first and, within each group, the oldest. The
                         // deleting loop relies on this order.
                         if (a.is_protected != b.is_protected) return !a.is_protected;
                         return earlier(a.mtime, b.mtime);
                     });
    std::uint64_t total = 0;
    std::uint64_t protected_total = 0;
    for (const Candidate& c : candidates) {
        total = saturating_add(total, c.size);
        if (c.is_protected) protected_total = saturating_add(protected_total, c.size);
    }
    if (budget < protected_total)
        logging::warn(LOG_TARGET, "native cache: working set needs " + gib_text(protected_total) +
                                      " GiB, budget " + gib_text(budget) +
                                      " GiB; increase cache budget to retain open models");

    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // With a budget of 10 and unprotected entries of 4 and 5 before a protected one of 3, the
    // total of 12 drops to 8 after the first, and the 5 then goes only if it is too old. Protected
    // entries are reached after every unprotected one has been tried, and are deleted too while
    // the total is still over budget.
    for (const Candidate& c : candidates) {
        bool remove = false;
        if (total > budget)
            remove = true;
        else if (!c.is_protected)
            remove = too_old(c.mtime, now);
        // A file that could not be deleted still counts towards the total, so the loop goes on to
        // the next. The min keeps the unsigned total from wrapping below zero, which a saturated
        // sum could otherwise cause.
        if (remove && ::unlink(c.path.c_str()) == 0) total -= std::min(total, c.size);
    }
}

// --- cleanup and clearing ------------------------------------------------------------------

void cleanup_abandoned_current() {
    std::lock_guard prune(PRUNE_LOCK);
    const std::optional<fs::path> directory = root();
    if (!directory) return;
    prune_abandoned(*directory);
    const std::set<fs::path> keep = geometry_protected_set();
    for (const FileEntry& e : regular_files(*directory)) {
        if (!is_entry_name(e.name, ENTRY_EXTENSION) || keep.contains(normal(e.path))) continue;
        // The name does not tell the format, so the first bytes are read. A file that cannot be
        // read, or is too short to hold an old magic, matches nothing and stays.
        const std::optional<std::string> head = head_bytes(e.path, MAGIC.size());
        if (!head ||
            std::find(LEGACY_MAGICS.begin(), LEGACY_MAGICS.end(), *head) == LEGACY_MAGICS.end())
            continue;
        if (::unlink(e.path.c_str()) == 0)
            logging::info(LOG_TARGET,
                          "native geometry cache: removed legacy entry " + e.path.string());
    }
}

// Entries of open models survive a clear, while abandoned pending files, which do not have an
// entry's name, are removed separately first.
void clear_current() {
    const std::optional<fs::path> directory = root();
    if (!directory) return;
    std::lock_guard prune(PRUNE_LOCK);
    prune_abandoned(*directory);
    clear_except(*directory, ENTRY_EXTENSION, geometry_protected_set());
}

void clear_except(const fs::path& directory, std::string_view extension,
                  const std::set<fs::path>& keep) {
    std::set<fs::path> kept;
    // Callers may pass paths in any spelling, so they are normalised here before being compared
    // with the listing. A path missed for its spelling would be deleted.
    for (const fs::path& path : keep) kept.insert(normal(path));
    for (const FileEntry& e : regular_files(directory)) {
        if (!is_entry_name(e.name, extension) || kept.contains(normal(e.path))) continue;
        if (::unlink(e.path.c_str()) != 0)
            logging::log(logging::Level::debug, LOG_TARGET,
                         "native cache: entry not cleared: " + error_text(errno));
    }
}

// Takes no prune lock, so the figures are a snapshot that a running prune may change. Protected
// bytes come from the sizes recorded in the working set, not from the listing, and the two need
// not agree.
DirUsage dir_usage() {
    DirUsage usage;
    if (const std::optional<fs::path> directory = root()) {
        for (const FileEntry& e : regular_files(*directory)) {
            if (!is_entry_name(e.name, ENTRY_EXTENSION)) continue;
            usage.bytes = saturating_add(usage.bytes, static_cast<std::uint64_t>(e.st.st_size));
            ++usage.entries;
        }
    }
    for (const auto& [path, size] : protected_entries())
        usage.protected_bytes = saturating_add(usage.protected_bytes, size);
    usage.hits = CACHE_HITS.load();
    usage.misses = CACHE_MISSES.load();
    usage.sealed = CACHE_SEALED.load();
    return usage;
}

namespace testing {
// Clears the state held in memory, the working set and the three counters; files on disk are not
// touched.
void reset() {
    {
        WorkingSet& set = working_set();
        std::lock_guard lock(set.mutex);
        set.models.clear();
    }
    CACHE_HITS = 0;
    CACHE_MISSES = 0;
    CACHE_SEALED = 0;
}
} // namespace testing

} // namespace quovix::native_geometry_cache
