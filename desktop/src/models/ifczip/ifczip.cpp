#include "models/ifczip/ifczip.hpp"

#include "base/app_config/app_config.hpp"
#include "base/regular_file/regular_file.hpp"
#include "base/script_text/script_text.hpp"
#include "base/user_dirs/user_dirs.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/ipc/join.hpp"
#include "bridge/path_registry/path_registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

namespace quovix::ifczip {
namespace {

namespace fs = std::filesystem;
using ipc::join;

constexpr std::size_t READ_CHUNK = 8 * 1024;          // one read from the archive
constexpr std::size_t WRITE_BUFFER = 8 * 1024 * 1024; // gathered before each write of the model

constexpr std::string_view NO_DATA_DIR_PREFIX = "ifczip: no local data dir: ";
constexpr std::string_view UNKNOWN_DATA_DIR =
    "unknown path (neither XDG_DATA_HOME nor HOME is set)";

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
        out.push_back({static_cast<zip_uint64_t>(i), std::string(name), st.size});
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

std::expected<fs::path, std::string> resolve_path(const fs::path& path) {
    if (!is_path(path)) return path;
    std::lock_guard lock(resolution_lock());
    auto config = app_config::config_dir();
    if (!config) return std::unexpected(std::string(NO_CONFIG_DIR_ERROR));
    return extract_to_cache(*config / "ifczip", path);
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
        std::error_code remove_error;
        fs::remove_all(candidates[i].path, remove_error);
    }
}

std::expected<fs::path, std::string> extract_to_cache(const fs::path& root,
                                                      const fs::path& archive) {
    // A FIFO or device under an archive's name is refused rather than waited on.
    auto opened = regular_file::open_for_read(archive);
    if (!opened) return fail(opened.error().text(archive));
    const int raw = opened->release();
    int zip_error = 0;
    ArchivePtr zip(zip_fdopen(raw, 0, &zip_error)); // owns the descriptor once it opened
    if (!zip) {
        ::close(raw);
        return fail(join({"not a readable zip archive (", zip_text(zip_error), ")"}));
    }

    const std::vector<Candidate> models = model_entries(zip.get());
    if (models.empty()) return fail("the archive holds no IFC model (.ifc)");
    if (models.size() > 1) {
        std::string names;
        for (const Candidate& m : models) names += (names.empty() ? "" : ", ") + m.name;
        return fail(join({"the archive holds ", std::to_string(models.size()), " IFC models (",
                          names, ") \u2014 an .ifczip must hold exactly one"}));
    }
    const Candidate& model = models.front();
    if (lower_ascii(model.name).ends_with(".ifcxml"))
        return fail(join(
            {"the model inside is ifcXML (", model.name, "), which this viewer does not read"}));

    EntryPtr entry(zip_fopen_index(zip.get(), model.index, 0));
    if (!entry) return fail(zip_strerror(zip.get()));
    if (model.size > MAX_DECLARED_SIZE)
        return fail(join({"the model declares ", std::to_string(model.size),
                          " bytes uncompressed \u2014 refusing to unpack more than ",
                          std::to_string(MAX_DECLARED_SIZE)}));

    auto key = cache_key(archive);
    if (!key) return std::unexpected(std::move(key.error()));
    const fs::path directory = root / *key;
    const std::string file_name = safe_file_name(model.name);
    const fs::path target = directory / file_name;

    const auto claim = BusyDirectories::global().claim(directory);
    if (cached(target, model.size)) {
        touch(directory);
        return target;
    }
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) return fail(join({"cannot create cache dir: ", ec.message()}));
    const fs::path part = directory / fs::path(file_name).replace_extension("part");
    if (auto unpacked = unpack(entry.get(), model.size, part, target); !unpacked)
        return std::unexpected(std::move(unpacked.error()));
    prune(root, directory);
    return target;
}

void register_commands(ipc::Dispatcher& dispatcher) {
    dispatcher.register_body(
        "extract_ifczip", [](const ipc::Args& args, const ipc::CallContext&) -> ipc::BodyResult {
            try {
                const fs::path archive = args.get<std::string>("path");
                if (!PathRegistry::global().allows(archive))
                    return std::unexpected(path_not_allowed(archive));
                const auto data = user_dirs::data_home();
                if (!data) return std::unexpected(join({NO_DATA_DIR_PREFIX, UNKNOWN_DATA_DIR}));
                auto target = extract_to_cache(*data / "NORVEL" / "Quovix" / "ifczip", archive);
                if (!target) return std::unexpected(std::move(target.error()));
                // The page reads the extracted model next, by this path.
                PathRegistry::global().record(*target, PathSource::opened);
                return ipc::reply_string(target->native());
            } catch (const std::exception& e) {
                return std::unexpected(join({"ifczip: extract task failed: ", e.what()}));
            }
        });
}

} // namespace quovix::ifczip
