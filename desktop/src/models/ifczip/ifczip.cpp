#include "models/ifczip/ifczip.hpp"

#include "base/app_config/app_config.hpp"
#include "base/port/port.hpp"
#include "base/regular_file/regular_file.hpp"
#include "base/runtime/main_wait.hpp"
#include "base/script_text/script_text.hpp"
#include "base/user_dirs/user_dirs.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/ipc/join.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "state/panel_state/window_titles.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace quovix::ifczip {
namespace {

namespace fs = std::filesystem;
using ipc::join;

constexpr std::size_t READ_CHUNK = 8 * 1024;          // one read from the archive
constexpr std::size_t WRITE_BUFFER = 8 * 1024 * 1024; // gathered before each write of the model

constexpr std::string_view NATIVE_DIR = "ifczip";
constexpr std::string_view PAGE_DIR = "ifczip-page";

std::string system_text(int error) {
    return std::system_category().message(error);
}

std::unexpected<std::string> fail(std::string_view detail) {
    return std::unexpected(join({"ifczip: ", detail}));
}

std::string zip_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;
using EntryPtr = std::unique_ptr<zip_file_t, EntryCloser>;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // The close's own error number, 0 when it went well.
    int close() {
        if (fd_ < 0) return 0;
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// The cache directories an extraction is working in. One archive version is unpacked by one
// caller at a time (a second one waits, then finds the finished model), and pruning leaves a
// directory alone while someone works in it.
class BusyDirectories {
public:
    static BusyDirectories& global() {
        static BusyDirectories instance;
        return instance;
    }

    class Claim {
    public:
        Claim(BusyDirectories& owner, std::string name) : owner_(owner), name_(std::move(name)) {}
        ~Claim() { owner_.release(name_); }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

    private:
        BusyDirectories& owner_;
        std::string name_;
    };

    std::unique_ptr<Claim> claim(const fs::path& directory) {
        std::string name = directory.lexically_normal().native();
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return !busy_.contains(name); });
        busy_.insert(name);
        return std::make_unique<Claim>(*this, std::move(name));
    }

    bool busy(const fs::path& directory) const {
        std::lock_guard lock(mutex_);
        return busy_.contains(directory.lexically_normal().native());
    }

private:
    void release(const std::string& name) {
        {
            std::lock_guard lock(mutex_);
            busy_.erase(name);
        }
        released_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::set<std::string> busy_;
};

// A lock on a cache directory, taken through a descriptor of the directory itself: shared while
// a directory is handed out or worked in, exclusive (and never waited for) by a prune about to
// remove it. flock locks belong to the open descriptor, so they part this process's own
// holders and prunes just as they part two instances.
class DirLock {
public:
    DirLock() = default;
    explicit DirLock(int fd) : fd_(fd) {}
    DirLock(DirLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    DirLock& operator=(DirLock&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~DirLock() { reset(); }
    explicit operator bool() const { return fd_ >= 0; }

    // Shared, waiting for a prune that is removing the directory; nothing when the directory is
    // missing, or was removed while this waited.
    static DirLock shared(const fs::path& directory) {
        DirLock lock(open_dir(directory));
        if (!lock) return {};
        while (::flock(lock.fd_, LOCK_SH) != 0)
            if (errno != EINTR) return {};
        struct stat st {};
        if (::fstat(lock.fd_, &st) != 0 || st.st_nlink == 0) return {};
        return lock;
    }
    // Exclusive, only when nobody holds the directory.
    static DirLock exclusive_now(const fs::path& directory) {
        DirLock lock(open_dir(directory));
        if (!lock || ::flock(lock.fd_, LOCK_EX | LOCK_NB) != 0) return {};
        return lock;
    }

private:
    static int open_dir(const fs::path& directory) {
        return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

// The directories this process handed out and keeps for the rest of its run.
struct Holds {
    std::mutex mutex;
    std::map<std::string, DirLock> locks;

    static Holds& global() {
        static Holds& holds = *new Holds; // workers may still resolve while exit handlers run
        return holds;
    }
    bool keep(const fs::path& directory, DirLock lock) {
        const std::string name = directory.lexically_normal().native();
        std::lock_guard guard(mutex);
        if (locks.contains(name)) return true;
        if (!lock) lock = DirLock::shared(directory);
        if (!lock) return false;
        locks.emplace(name, std::move(lock));
        return true;
    }
};

std::mutex& probe_lock() {
    static std::mutex lock;
    return lock;
}
testing::FreeSpaceProbe& probe() {
    static testing::FreeSpaceProbe p;
    return p;
}

// Free bytes for an unprivileged writer on the file system of `folder`, or of the nearest
// ancestor that exists (the cache folder may not be made yet).
std::optional<std::uint64_t> free_bytes(const fs::path& folder) {
    {
        std::lock_guard lock(probe_lock());
        if (probe()) return probe()(folder);
    }
    fs::path at = folder;
    for (;;) {
        struct statvfs st {};
        if (::statvfs(at.c_str(), &st) == 0)
            return static_cast<std::uint64_t>(st.f_bavail) *
                   static_cast<std::uint64_t>(st.f_frsize);
        if (errno != ENOENT || !at.has_relative_path()) return std::nullopt;
        at = at.parent_path();
    }
}

std::uint64_t spare_for(std::uint64_t declared) {
    return std::max(MIN_SPARE, declared / 10);
}

// "512.0 MiB", "10.00 GiB": the figure a person reads beside the exact bytes.
std::string gib(std::uint64_t bytes) {
    char text[32];
    if (bytes < (1ULL << 30))
        std::snprintf(text, sizeof text, "%.1f MiB",
                      static_cast<double>(bytes) / double(1ULL << 20));
    else
        std::snprintf(text, sizeof text, "%.2f GiB",
                      static_cast<double>(bytes) / double(1ULL << 30));
    return text;
}

std::string ratio_text(std::uint64_t packed, std::uint64_t declared) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f",
                  static_cast<double>(declared) /
                      static_cast<double>(std::max<std::uint64_t>(packed, 1)));
    return text;
}

std::string refused_text(const LargeUnpack& u) {
    return join({"ifczip: not unpacked: the model ", u.model, " grows from ",
                 std::to_string(u.packed), " bytes packed to ", std::to_string(u.declared),
                 " bytes (", ratio_text(u.packed, u.declared),
                 " times), far more than an IFC model does, and unpacking it was not agreed to"});
}

struct Question {
    UnpackQuestion ask;
};

std::mutex& resolution_lock() {
    static std::mutex lock;
    return lock;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct Candidate {
    zip_uint64_t index;
    std::string name;
    std::uint64_t size;
    std::uint64_t packed;
};

// The entries that may be the model, in directory order.
std::vector<Candidate> model_entries(zip_t* archive) {
    std::vector<Candidate> out;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
        if ((st.valid & ZIP_STAT_NAME) == 0 || (st.valid & ZIP_STAT_SIZE) == 0 || !st.name)
            continue;
        std::string_view name = st.name;
        if (name.empty() || name.ends_with('/')) continue; // a folder
        const std::string lower = lower_ascii(name);
        if (!lower.ends_with(".ifc") && !lower.ends_with(".ifcxml")) continue;
        // Without a compressed size the entry counts as packed to nothing, the most suspicious.
        const std::uint64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) != 0 ? st.comp_size : 0;
        out.push_back({static_cast<zip_uint64_t>(i), std::string(name), st.size, packed});
    }
    return out;
}

// Writes all of `data`; the error number when the file system refuses.
int write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

struct Copied {
    std::uint64_t bytes = 0;
    std::string error; // empty when the copy went through
};

// Copies the entry into `fd`, at most `limit` bytes: an entry that inflates past its declared
// size is stopped one byte beyond it, so it can be told apart without unpacking the rest.
Copied copy_entry(zip_file_t* entry, int fd, std::uint64_t limit) {
    Copied copied;
    auto buffer = std::make_unique_for_overwrite<char[]>(WRITE_BUFFER);
    std::size_t filled = 0;
    auto flush = [&]() -> bool {
        if (const int e = write_all(fd, buffer.get(), filled); e != 0) {
            copied.error = system_text(e);
            return false;
        }
        filled = 0;
        return true;
    };
    while (copied.bytes < limit) {
        if (filled == WRITE_BUFFER && !flush()) return copied;
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>({READ_CHUNK, limit - copied.bytes, WRITE_BUFFER - filled}));
        const zip_int64_t n = zip_fread(entry, buffer.get() + filled, want);
        if (n < 0) {
            copied.error = zip_file_strerror(entry);
            return copied;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
        copied.bytes += static_cast<std::uint64_t>(n);
    }
    if (filled > 0) flush();
    return copied;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Unpacks the entry as `target` through the temporary `part`, which only a complete file of
// `declared` bytes leaves, by a rename onto the target.
std::expected<void, std::string> unpack(zip_file_t* entry, std::uint64_t declared,
                                        const fs::path& part, const fs::path& target) {
    // The temporary is ours alone: created anew (a leftover of an interrupted run is removed
    // first), never through a link someone placed under its name.
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int raw = ::open(part.c_str(), flags, 0644);
    if (raw < 0 && errno == EEXIST && ::unlink(part.c_str()) == 0)
        raw = ::open(part.c_str(), flags, 0644);
    if (raw < 0) return fail(join({"unpacking failed: ", system_text(errno)}));
    Fd fd(raw);
    auto discard = [&] {
        fd.close();
        ::unlink(part.c_str());
    };

    const Copied copied = copy_entry(entry, fd.get(), declared + 1);
    std::string error = copied.error;
    // Durable before it takes the model's name: a later hit checks the size only.
    if (error.empty() && copied.bytes == declared && ::fdatasync(fd.get()) != 0)
        error = system_text(errno);
    if (!error.empty()) {
        discard();
        return fail(join({"unpacking failed: ", error}));
    }
    if (copied.bytes != declared) {
        discard();
        return fail(join({"the model inflated to ", std::to_string(copied.bytes),
                          " bytes, not the declared ", std::to_string(declared)}));
    }
    // The name must still be the file written here before it becomes the model.
    struct stat written {};
    struct stat named {};
    if (::fstat(fd.get(), &written) != 0 || ::lstat(part.c_str(), &named) != 0 ||
        !same_file(written, named) || static_cast<std::uint64_t>(written.st_size) != declared) {
        fd.close();
        return fail("unpacking failed: the temporary file was replaced while unpacking");
    }
    if (const int e = fd.close(); e != 0) {
        ::unlink(part.c_str());
        return fail(join({"unpacking failed: ", system_text(e)}));
    }
    if (::rename(part.c_str(), target.c_str()) != 0) return fail(system_text(errno));
    return {};
}

// A cached model counts only as a regular file of the declared size (a link placed under its
// name is unpacked over, so the name never leads out of the cache).
bool cached(const fs::path& target, std::uint64_t declared) {
    struct stat st {};
    return ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<std::uint64_t>(st.st_size) == declared;
}

fs::file_time_type modified_or_epoch(const fs::path& directory) {
    std::error_code ec;
    auto t = fs::last_write_time(directory / USED_MARKER, ec);
    if (!ec) return t;
    t = fs::last_write_time(directory, ec);
    if (!ec) return t;
    return fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{});
}

} // namespace

std::uint64_t fnv1a_64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

bool is_path(const fs::path& path) {
    return lower_ascii(path.extension().native()) == ".ifczip";
}

std::expected<std::string, std::string> cache_key(const fs::path& archive) {
    struct stat st {};
    if (::stat(archive.c_str(), &st) != 0) return fail(system_text(errno));
    std::error_code ec;
    fs::path canonical = fs::canonical(archive, ec);
    if (ec) canonical = archive;
    // Nanoseconds since 1970 fit 64 bits until 2554; a time before 1970 counts as none.
    std::uint64_t mtime_ns = 0;
    if (st.st_mtim.tv_sec >= 0)
        mtime_ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ULL +
                   static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    const std::string text = join({script_text::lossy_utf8(canonical.native()), "|",
                                   std::to_string(static_cast<std::uint64_t>(st.st_size)), "|",
                                   std::to_string(mtime_ns)});
    static constexpr char HEX[] = "0123456789abcdef";
    std::string key(16, '0');
    std::uint64_t hash = fnv1a_64(text);
    for (std::size_t i = 16; i-- > 0; hash >>= 4) key[i] = HEX[hash & 0xF];
    return key;
}

std::string safe_file_name(std::string_view entry_name) {
    const std::string name = script_text::lossy_utf8(entry_name);
    std::string_view last = name;
    if (const auto cut = last.find_last_of("/\\"); cut != std::string_view::npos)
        last.remove_prefix(cut + 1);

    std::string out;
    out.reserve(last.size());
    for (std::size_t i = 0; i < last.size(); ++i) {
        const auto c = static_cast<unsigned char>(last[i]);
        // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < last.size() && static_cast<unsigned char>(last[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(last[i + 1]) <= 0x9F) {
            out.push_back('_');
            ++i;
            continue;
        }
        const bool unsafe = c < 0x20 || c == 0x7F || std::string_view("\"*:<>?|").contains(last[i]);
        out.push_back(unsafe ? '_' : last[i]);
    }
    const auto first = out.find_first_not_of(". ");
    if (first == std::string::npos) return "model.ifc";
    const auto end = out.find_last_not_of(". ");
    return out.substr(first, end - first + 1);
}

void touch(const fs::path& directory) {
    const fs::path marker = directory / USED_MARKER;
    const int fd =
        ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)write_all(fd, "1", 1);
    ::close(fd);
}

void prune(const fs::path& root, const fs::path& in_use) {
    touch(in_use);
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return;
    const fs::path keep = in_use.lexically_normal();
    struct Dir {
        fs::path path;
        fs::file_time_type time;
    };
    std::vector<Dir> candidates;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code kind_error;
        if (!it->is_directory(kind_error) || it->is_symlink(kind_error)) continue;
        const fs::path path = it->path();
        if (path.lexically_normal() == keep) continue;
        // Another extraction is unpacking into it or about to hand it out.
        if (BusyDirectories::global().busy(path)) continue;
        candidates.push_back({path, modified_or_epoch(path)});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Dir& a, const Dir& b) { return a.time > b.time; });
    for (std::size_t i = KEPT_OTHER_DIRS; i < candidates.size(); ++i) {
        // A directory some instance holds stays; the lock is kept while it goes.
        const DirLock unheld = DirLock::exclusive_now(candidates[i].path);
        if (!unheld) continue;
        std::error_code remove_error;
        fs::remove_all(candidates[i].path, remove_error);
    }
}

bool hold(const fs::path& directory) {
    return Holds::global().keep(directory, {});
}

void release_holds() {
    auto& holds = Holds::global();
    std::lock_guard guard(holds.mutex);
    holds.locks.clear();
}

std::size_t prune_unheld(const fs::path& root) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return 0;
    std::vector<fs::path> directories;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code kind_error;
        if (!it->is_directory(kind_error) || it->is_symlink(kind_error)) continue;
        directories.push_back(it->path());
    }
    std::size_t removed = 0;
    for (const fs::path& directory : directories) {
        if (BusyDirectories::global().busy(directory)) continue;
        const DirLock unheld = DirLock::exclusive_now(directory);
        if (!unheld) continue;
        std::error_code remove_error;
        if (fs::remove_all(directory, remove_error) > 0 && !remove_error) ++removed;
    }
    return removed;
}

void prune_at_exit() {
    release_holds();
    if (auto root = native_root()) prune_unheld(*root);
    if (auto root = page_root()) prune_unheld(*root);
}

StartPrune start_prune(const std::optional<fs::path>& config_dir) {
    StartPrune folders;
    if (auto root = native_root()) folders.roots.push_back(*root);
    if (auto root = page_root()) folders.roots.push_back(*root);
    if (config_dir) folders.old_roots.push_back(*config_dir / NATIVE_DIR);
    if (auto data = user_dirs::data_home())
        folders.old_roots.push_back(*data / "NORVEL" / "Quovix" / "ifczip");
    return folders;
}

void prune_at_start(const StartPrune& folders) {
    for (const fs::path& root : folders.roots) prune_unheld(root);
    // A directory an older instance still holds keeps its folder until the next start.
    for (const fs::path& old : folders.old_roots) {
        prune_unheld(old);
        std::error_code ec;
        fs::remove(old, ec); // only when empty
    }
}

namespace {

// Steps through the archive up to the model's entry, its limits and its place in the cache.
struct Plan {
    ArchivePtr zip;
    EntryPtr entry; // after `zip`, so it is closed first
    Candidate model;
    fs::path directory;
    std::string file_name;
    fs::path target;
};

std::expected<Plan, std::string> plan(const fs::path& root, const fs::path& archive) {
    // A FIFO or device under an archive's name is refused rather than waited on.
    auto opened = regular_file::open_for_read(archive);
    if (!opened) return fail(opened.error().text(archive));
    const int raw = opened->release();
    int zip_error = 0;
    Plan plan;
    plan.zip.reset(zip_fdopen(raw, 0, &zip_error)); // owns the descriptor once it opened
    if (!plan.zip) {
        ::close(raw);
        return fail(join({"not a readable zip archive (", zip_text(zip_error), ")"}));
    }

    const std::vector<Candidate> models = model_entries(plan.zip.get());
    if (models.empty()) return fail("the archive holds no IFC model (.ifc)");
    if (models.size() > 1) {
        std::string names;
        for (const Candidate& m : models) names += (names.empty() ? "" : ", ") + m.name;
        return fail(join({"the archive holds ", std::to_string(models.size()), " IFC models (",
                          names, ") \u2014 an .ifczip must hold exactly one"}));
    }
    plan.model = models.front();
    if (lower_ascii(plan.model.name).ends_with(".ifcxml"))
        return fail(join({"the model inside is ifcXML (", plan.model.name,
                          "), which this viewer does not read"}));

    plan.entry.reset(zip_fopen_index(plan.zip.get(), plan.model.index, 0));
    if (!plan.entry) return fail(zip_strerror(plan.zip.get()));
    if (plan.model.size > MAX_DECLARED_SIZE)
        return fail(join({"the model declares ", std::to_string(plan.model.size),
                          " bytes uncompressed \u2014 refusing to unpack more than ",
                          std::to_string(MAX_DECLARED_SIZE)}));

    auto key = cache_key(archive);
    if (!key) return std::unexpected(std::move(key.error()));
    plan.directory = root / *key;
    plan.file_name = safe_file_name(plan.model.name);
    plan.target = plan.directory / plan.file_name;
    return plan;
}

// The shared lock of `directory`, made when missing (again, when a prune removed it between the
// making and the locking).
std::expected<DirLock, std::string> make_and_lock(const fs::path& directory) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::error_code ec;
        fs::create_directories(directory, ec);
        if (ec) return fail(join({"cannot create cache dir: ", ec.message()}));
        if (DirLock lock = DirLock::shared(directory)) return lock;
    }
    return fail("cannot create cache dir: removed while unpacking began");
}

// `ask` null: the question, if one was needed, has been answered yes already. `serial`, when
// given, is held from after the question to the end, so it never waits on the user.
std::expected<fs::path, std::string> extract(const fs::path& root, const fs::path& archive,
                                             const UnpackQuestion* ask, bool keep_held,
                                             std::mutex* serial) {
    auto planned = plan(root, archive);
    if (!planned) return std::unexpected(std::move(planned.error()));
    Plan& p = *planned;
    if (ask && needs_question(p.model.packed, p.model.size) && !cached(p.target, p.model.size)) {
        const LargeUnpack unpack{archive, p.model.name, p.model.packed, p.model.size};
        if (!*ask || !(*ask)(unpack)) return std::unexpected(refused_text(unpack));
    }
    std::unique_lock<std::mutex> serialised;
    if (serial) serialised = std::unique_lock(*serial);

    const auto claim = BusyDirectories::global().claim(p.directory);
    DirLock lock = DirLock::shared(p.directory);
    if (lock && cached(p.target, p.model.size)) {
        touch(p.directory);
        if (keep_held) Holds::global().keep(p.directory, std::move(lock));
        return p.target;
    }
    // Before anything is written: the whole model, with room to spare, must fit.
    const std::uint64_t spare = spare_for(p.model.size);
    if (const auto free = free_bytes(root); free && *free < p.model.size + spare)
        return fail(join({"not enough free space to unpack the model: it takes ",
                          std::to_string(p.model.size), " bytes (", gib(p.model.size), ") and ",
                          root.native(), " has ", std::to_string(*free), " bytes (", gib(*free),
                          ") free, of which ", std::to_string(spare), " bytes (", gib(spare),
                          ") must stay free"}));
    if (!lock) {
        auto made = make_and_lock(p.directory);
        if (!made) return std::unexpected(std::move(made.error()));
        lock = std::move(*made);
    }
    const fs::path part = p.directory / fs::path(p.file_name).replace_extension("part");
    if (auto unpacked = unpack(p.entry.get(), p.model.size, part, p.target); !unpacked)
        return std::unexpected(std::move(unpacked.error()));
    prune(root, p.directory);
    if (keep_held) Holds::global().keep(p.directory, std::move(lock));
    return p.target;
}

UnpackQuestion installed_question() {
    return port::installed<Question>().get().ask;
}

} // namespace

std::optional<fs::path> native_root() {
    auto cache = user_dirs::cache_home();
    if (!cache) return std::nullopt;
    return *cache / app_config::APPLICATION_ID / NATIVE_DIR;
}

std::optional<fs::path> page_root() {
    auto cache = user_dirs::cache_home();
    if (!cache) return std::nullopt;
    return *cache / app_config::APPLICATION_ID / PAGE_DIR;
}

bool needs_question(std::uint64_t packed, std::uint64_t declared) {
    if (declared > ASK_SIZE) return true;
    return declared > ASK_MIN_SIZE && declared / ASK_RATIO >= std::max<std::uint64_t>(packed, 1);
}

namespace {

// The question's words; the text's fields are filled by name.
struct Wording {
    std::string_view locale;
    std::string_view title;
    std::string_view text;
    std::string_view accept;
    std::string_view cancel;
};

constexpr Wording ENGLISH{
    "en", "Unpack a very large model?",
    "The model {model} in {archive} grows from {packed} bytes to {declared} bytes ({size}) when "
    "unpacked: {ratio} times its packed size, far more than an IFC model does. The archive may "
    "be damaged or made to fill the disk.\n\nUnpack it anyway?",
    "Unpack", "Cancel"};

constexpr Wording TRANSLATED[] = {
    {"de", "Sehr großes Modell entpacken?",
     "Das Modell {model} in {archive} wächst beim Entpacken von {packed} Bytes auf {declared} "
     "Bytes ({size}): das {ratio}-Fache seiner gepackten Größe, weit mehr als bei einem "
     "IFC-Modell. Das Archiv ist vielleicht beschädigt oder soll die Festplatte füllen.\n\n"
     "Trotzdem entpacken?",
     "Entpacken", "Abbrechen"},
    {"es", "¿Descomprimir un modelo muy grande?",
     "El modelo {model} de {archive} pasa de {packed} bytes a {declared} bytes ({size}) al "
     "descomprimirse: {ratio} veces su tamaño comprimido, mucho más que un modelo IFC. Puede que "
     "el archivo esté dañado o hecho para llenar el disco.\n\n¿Descomprimirlo de todos modos?",
     "Descomprimir", "Cancelar"},
    {"fr", "Décompresser un très gros modèle ?",
     "Le modèle {model} de {archive} passe de {packed} octets à {declared} octets ({size}) une "
     "fois décompressé : {ratio} fois sa taille compressée, bien plus qu’un modèle IFC. "
     "L’archive est peut-être endommagée ou faite pour remplir le disque.\n\nLe décompresser "
     "quand même ?",
     "Décompresser", "Annuler"},
    {"pt", "Descompactar um modelo muito grande?",
     "O modelo {model} em {archive} passa de {packed} bytes para {declared} bytes ({size}) ao "
     "ser descompactado: {ratio} vezes o seu tamanho compactado, muito mais do que um modelo "
     "IFC. O arquivo pode estar danificado ou feito para encher o disco.\n\nDescompactar mesmo "
     "assim?",
     "Descompactar", "Cancelar"},
    {"ru", "Распаковать очень большую модель?",
     "Модель {model} из {archive} при распаковке вырастает с {packed} байт до {declared} байт "
     "({size}): в {ratio} раз больше сжатого размера, намного больше, чем у модели IFC. "
     "Возможно, архив повреждён или создан, чтобы заполнить диск.\n\nВсё равно распаковать?",
     "Распаковать", "Отмена"},
    {"zh", "解压一个非常大的模型？",
     "{archive} 中的模型 {model} 解压后将从 {packed} 字节增长到 {declared} 字节（{size}）："
     "是其压缩大小的 {ratio} 倍，远超 IFC 模型的正常情况。该压缩包可能已损坏，或被故意制作来"
     "占满磁盘。\n\n仍要解压吗？",
     "解压", "取消"},
};

const Wording& wording_for(std::string_view locale) {
    for (const Wording& w : TRANSLATED)
        if (w.locale == locale) return w;
    return ENGLISH;
}

// `text` with each "{name}" replaced by its value; the values are not searched again, so a
// model named "{ratio}" stays as it is.
std::string filled(std::string_view text,
                   std::initializer_list<std::pair<std::string_view, std::string>> fields) {
    std::string out;
    while (!text.empty()) {
        const auto open = text.find('{');
        if (open == std::string_view::npos) break;
        out += text.substr(0, open);
        text.remove_prefix(open);
        bool replaced = false;
        for (const auto& [name, value] : fields) {
            if (text.size() > name.size() + 1 && text.substr(1, name.size()) == name &&
                text[name.size() + 1] == '}') {
                out += value;
                text.remove_prefix(name.size() + 2);
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out += '{';
            text.remove_prefix(1);
        }
    }
    out += text;
    return out;
}

} // namespace

shell::QuestionDialog large_unpack_question(const LargeUnpack& u, std::string_view locale) {
    const Wording& w = wording_for(locale);
    std::string text =
        filled(w.text, {{"model", script_text::lossy_utf8(u.model)},
                        {"archive", script_text::lossy_utf8(u.archive.filename().native())},
                        {"packed", std::to_string(u.packed)},
                        {"declared", std::to_string(u.declared)},
                        {"size", gib(u.declared)},
                        {"ratio", ratio_text(u.packed, u.declared)}});
    return {
        std::string(w.title), std::move(text), std::string(w.accept), std::string(w.cancel), {}};
}

UnpackQuestion ask_user(shell::App& app) {
    return [&app](const LargeUnpack& unpack) {
        if (app.on_main_thread()) return false;
        return runtime::ask_main(
            [&app, question = large_unpack_question(unpack, panel_state::current_locale(app))](
                runtime::MainAnswer<bool> answer) mutable {
                app.ask_question(std::move(question), std::move(answer));
            },
            false);
    };
}

void set_unpack_question(UnpackQuestion question) {
    port::installed<Question>().set({std::move(question)});
}

std::expected<fs::path, std::string> resolve_path(const fs::path& path) {
    if (!is_path(path)) return path;
    auto root = native_root();
    if (!root) return std::unexpected(std::string(NO_CACHE_DIR_ERROR));
    const UnpackQuestion ask = installed_question();
    return extract(*root, path, &ask, true, &resolution_lock());
}

std::expected<fs::path, std::string> extract_to_cache(const fs::path& root,
                                                      const fs::path& archive) {
    const UnpackQuestion ask = installed_question();
    return extract(root, archive, &ask, false, nullptr);
}

std::expected<fs::path, std::string> extract_to_cache(const fs::path& root, const fs::path& archive,
                                                      const UnpackQuestion& ask) {
    return extract(root, archive, &ask, false, nullptr);
}

void register_commands(ipc::Dispatcher& dispatcher) {
    dispatcher.register_body(
        "extract_ifczip", [](const ipc::Args& args, const ipc::CallContext&) -> ipc::BodyResult {
            try {
                const fs::path archive = args.get<std::string>("path");
                if (!PathRegistry::global().allows(archive))
                    return std::unexpected(path_not_allowed(archive));
                const auto root = page_root();
                if (!root) return std::unexpected(std::string(NO_CACHE_DIR_ERROR));
                const UnpackQuestion ask = installed_question();
                auto target = extract(*root, archive, &ask, true, nullptr);
                if (!target) return std::unexpected(std::move(target.error()));
                // The page reads the extracted model next, by this path.
                PathRegistry::global().record(*target, PathSource::opened);
                return ipc::reply_string(target->native());
            } catch (const std::exception& e) {
                return std::unexpected(join({"ifczip: extract task failed: ", e.what()}));
            }
        });
}

namespace testing {
FreeSpaceProbe set_free_space_probe(FreeSpaceProbe next) {
    std::lock_guard lock(probe_lock());
    return std::exchange(probe(), std::move(next));
}
} // namespace testing

} // namespace quovix::ifczip
