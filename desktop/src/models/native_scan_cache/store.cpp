/*
 * Derives a cache file path from a source scan's metadata, sampled content and stride, and opens
 * that file for replay if it passes the reader's checks. A lookup runs from open_for_replay
 * through replay_path and content_key to ScanCacheReader::open. Beside it, a mutex-guarded working
 * set records which file each model is using, so that clear_current can hand those paths to the
 * clearing hook as ones to keep. Clearing and cleanup do nothing until set_prune_hooks has
 * supplied a lock.
 */
#include "models/native_scan_cache/store.hpp"

#include "base/app_config/app_config.hpp"
#include "base/call_record/call_record.hpp"
#include "base/logging/logging.hpp"
#include "base/utf8/utf8.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quovix::native_scan_cache {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> SCAN_HITS{0};
std::atomic<std::uint64_t> SCAN_MISSES{0};
std::atomic<std::uint64_t> SCAN_SEALED{0};

namespace {

// content_key takes at most three samples, so it reads no more than 196,608 bytes of content
// however large the scan is.
constexpr std::uint64_t SAMPLE = 65'536;

struct WorkingEntry {
    fs::path path;
    std::uint64_t size = 0;
};
// One entry per model id. The map stays unset until the first protect, and readers treat unset
// like empty.
struct WorkingSet {
    std::mutex mutex;
    std::optional<std::map<std::uint32_t, WorkingEntry>> models;
};
WorkingSet WORKING_SET;

std::mutex g_hooks_mutex;
PruneHooks g_hooks;

// Returns a copy, so the hooks run without g_hooks_mutex held and may themselves replace the hooks
// without deadlock.
PruneHooks hooks() {
    std::lock_guard lock(g_hooks_mutex);
    return g_hooks;
}

// A failed stat gives 0, the same answer as for an empty file.
std::uint64_t size_of_file(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

bool path_exists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The text after the last dot of the file name, lower-cased; empty for none (".las" alone is a
// hidden name without extension) and for one that is not valid UTF-8.
std::string extension_of(const fs::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    const std::string ext = name.substr(dot + 1);
    if (utf8::lossy(ext) != ext) return {};
    return utf8::ascii_lower(ext);
}

// Least significant byte first whatever the host order, so 258 is fed as 02 01 and six zero bytes.
void feed_u64(Xxh3Stream& s, std::uint64_t v) {
    std::array<std::uint8_t, 8> b{};
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    s.update(b);
}

// Up to SAMPLE bytes from `offset`, fed as their count then the bytes.
Result<void> feed_sample(Xxh3Stream& s, int fd, std::uint64_t offset) {
    std::vector<std::uint8_t> bytes(SAMPLE);
    std::size_t got = 0;
    // pread may return fewer bytes than asked for, so the loop goes on until the sample is full or
    // the file ends.
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got,
                                  static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // The count goes first so that a short sample cannot run into the bytes fed after it and
    // digest like a different split.
    feed_u64(s, got);
    s.update(std::span(bytes).first(got));
    return {};
}

// The high half d[1] fills the first 16 characters and d[0] the last 16. Digit i = 0 is the lowest
// nibble, so d = {1, 0} gives 31 zeros followed by "1".
std::string hex128(const std::array<std::uint64_t, 2>& d) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        out[15 - i] = DIGITS[(d[1] >> (4 * i)) & 0xF];
        out[31 - i] = DIGITS[(d[0] >> (4 * i)) & 0xF];
    }
    return out;
}

// The stride's candidate file: a reader, or nothing (a failing file is logged and removed).
std::optional<ScanCacheReader> open_candidate(const fs::path& source, std::uint64_t stride,
                                              fs::path& file) {
    const std::optional<fs::path> path = replay_path(source, stride);
    // Checked before opening so that an ordinary miss is not logged as a discarded file.
    if (!path || !path_exists(*path)) return std::nullopt;
    auto reader = ScanCacheReader::open(*path);
    if (!reader) {
        logging::warn(LOG_TARGET,
                      "native scan cache discarded: " + path->string() + ": " + reader.error());
        ::unlink(path->c_str());
        return std::nullopt;
    }
    file = *path;
    return std::move(*reader);
}

} // namespace

// The test directory applies only when both variables are set and the renderer one is exactly "1".
// With no configuration directory either, there is no root and lookups find nothing.
std::optional<fs::path> root() {
    const char* renderer = std::getenv("QUOVIX_NATIVE_RENDERER");
    const char* test_dir = std::getenv("QUOVIX_NATIVE_TEST_CACHE_DIR");
    if (renderer && std::string_view(renderer) == "1" && test_dir)
        return fs::path(test_dir) / "scans";
    if (const std::optional<fs::path> config = app_config::config_dir())
        return *config / "native-scans";
    return std::nullopt;
}

// Only the exact value "0" switches the cache off; unset, empty or "false" leave it on.
bool switched_on() {
    const char* v = std::getenv("QUOVIX_NATIVE_CACHE");
    return !(v && std::string_view(v) == "0");
}

// The path itself is not digested, only its extension, so a moved copy with the same time and
// content keeps its key. An edit outside the samples changes the key only through the length or
// the modification time.
Result<std::string> content_key(const fs::path& source, std::uint64_t stride) {
    const Fd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(os_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
    const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
    // 128 bits hold any second count times 10^9 without overflow. Times before 1970 count as 0.
    unsigned __int128 mtime = 0;
    if (st.st_mtim.tv_sec >= 0)
        mtime = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
                static_cast<unsigned __int128>(st.st_mtim.tv_nsec);

    Xxh3Stream s;
    // The format's magic is part of the key, so changing it leads every source to a new file name.
    s.update(std::span(reinterpret_cast<const std::uint8_t*>(MAGIC.data()), MAGIC.size()));
    const std::string ext = extension_of(source);
    s.update(std::span(reinterpret_cast<const std::uint8_t*>(ext.data()), ext.size()));
    feed_u64(s, length);
    feed_u64(s, static_cast<std::uint64_t>(mtime));
    feed_u64(s, static_cast<std::uint64_t>(mtime >> 64));
    // Strides 0 and 1 share a key, matching the clamp in open_for_replay.
    feed_u64(s, std::max<std::uint64_t>(stride, 1));
    if (auto r = feed_sample(s, fd.get(), 0); !r) return std::unexpected(r.error());
    // Up to 131,072 bytes the head and tail already cover the whole file, so the middle is
    // skipped: at 100,000 the tail starts at 34,464 and overlaps the head. At 200,000 the middle
    // starts at 67,232 and the tail at 134,464.
    if (length > 2 * SAMPLE)
        if (auto r = feed_sample(s, fd.get(), length / 2 - SAMPLE / 2); !r)
            return std::unexpected(r.error());
    if (length > SAMPLE)
        if (auto r = feed_sample(s, fd.get(), length - SAMPLE); !r)
            return std::unexpected(r.error());
    return hex128(s.digest());
}

std::optional<fs::path> replay_path(const fs::path& source, std::uint64_t stride) {
    const std::optional<fs::path> dir = root();
    if (!dir) return std::nullopt;
    const Result<std::string> key = content_key(source, stride);
    if (!key) return std::nullopt;
    return *dir / (*key + "." + std::string(EXTENSION));
}

// The exact stride is tried first, then the stride 1 file, with the last field true to mark that
// substitute. A request for stride 4 can make two attempts, one for 0 or 1 a single attempt.
std::optional<ScanReplay> open_for_replay(const fs::path& source, std::uint64_t stride) {
    if (!switched_on() || !root()) return std::nullopt;
    const std::uint64_t s = std::max<std::uint64_t>(stride, 1);
    fs::path file;
    if (auto reader = open_candidate(source, s, file))
        return ScanReplay{std::move(*reader), file, false};
    if (s > 1)
        if (auto reader = open_candidate(source, 1, file))
            return ScanReplay{std::move(*reader), file, true};
    return std::nullopt;
}

// Looks only at the stride 1 file and, unlike open_candidate, leaves one that fails to open in
// place without logging it.
std::optional<ScanCacheHeader> peek_header(const fs::path& source) {
    if (!switched_on() || !root()) return std::nullopt;
    const std::optional<fs::path> path = replay_path(source, 1);
    if (!path || !path_exists(*path)) return std::nullopt;
    auto reader = ScanCacheReader::open(*path);
    if (!reader) return std::nullopt;
    return reader->header();
}

void protect(std::uint32_t model, const fs::path& path) {
    // Measured before locking, so a slow file system does not hold up other users of the set.
    const std::uint64_t size = size_of_file(path);
    std::lock_guard lock(WORKING_SET.mutex);
    if (!WORKING_SET.models) WORKING_SET.models.emplace();
    (*WORKING_SET.models)[model] = {path, size};
}

void release(std::uint32_t model) {
    std::lock_guard lock(WORKING_SET.mutex);
    if (WORKING_SET.models) WORKING_SET.models->erase(model);
}

void refresh_protected_size(std::uint32_t model, const fs::path& path) {
    std::lock_guard lock(WORKING_SET.mutex);
    if (!WORKING_SET.models) return;
    const auto it = WORKING_SET.models->find(model);
    // A late call for a model that was released or now protects another path changes nothing.
    if (it == WORKING_SET.models->end() || it->second.path != path) return;
    it->second.size = size_of_file(path);
}

std::map<fs::path, std::uint64_t> protected_entries() {
    std::map<fs::path, std::uint64_t> out;
    std::lock_guard lock(WORKING_SET.mutex);
    if (!WORKING_SET.models) return out;
    for (const auto& [model, entry] : *WORKING_SET.models) {
        // Models sharing a file yield one entry with the larger size: 100 and 120 give 120, not
        // 220.
        std::uint64_t& size = out[entry.path];
        size = std::max(size, entry.size);
    }
    return out;
}

void touch(const fs::path& path) {
    const Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    // The null times set access and modification time to now. The file is opened without creating
    // or truncating, so its content stays and an absent file is not made; failures are ignored.
    if (fd) (void)::futimens(fd.get(), nullptr);
}

void set_prune_hooks(PruneHooks h) {
    std::lock_guard lock(g_hooks_mutex);
    g_hooks = std::move(h);
}

void clear_current() {
    call_record::record("native_scan_cache::clear_current");
    const std::optional<fs::path> dir = root();
    const PruneHooks h = hooks();
    if (!dir || !h.lock) return;
    // Held through both hooks. The working set is read after this lock is taken, so a file
    // protected while waiting for it is still kept. WORKING_SET.mutex is therefore taken inside
    // the prune lock, and taking them in the opposite order elsewhere could deadlock.
    std::lock_guard prune(*h.lock);
    if (h.prune_abandoned) h.prune_abandoned(*dir);
    std::set<fs::path> keep;
    for (const auto& [path, size] : protected_entries()) keep.insert(path);
    if (h.clear_except) h.clear_except(*dir, EXTENSION, keep);
}

void cleanup_abandoned_current() {
    call_record::record("native_scan_cache::cleanup_abandoned_current");
    const PruneHooks h = hooks();
    if (!h.lock) return;
    std::lock_guard prune(*h.lock);
    if (const std::optional<fs::path> dir = root(); dir && h.prune_abandoned)
        h.prune_abandoned(*dir);
}

ScanCacheUsage dir_usage() {
    ScanCacheUsage usage;
    if (const std::optional<fs::path> dir = root()) {
        std::error_code ec;
        // With the error code, an absent directory counts as empty instead of throwing, and an
        // error midway ends the scan with the totals so far.
        for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            if (p.extension() != ".spc") continue;
            struct stat st {};
            // lstat does not follow links, so a symbolic link is not counted.
            if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            const auto size = static_cast<std::uint64_t>(st.st_size);
            // The sum stops at the maximum instead of wrapping round to a small number.
            usage.bytes = usage.bytes > UINT64_MAX - size ? UINT64_MAX : usage.bytes + size;
            ++usage.entries;
        }
    }
    // Uses the sizes recorded in the working set, not the scan above, so this total can differ
    // from what the directory now holds.
    for (const auto& [path, size] : protected_entries())
        usage.protected_bytes =
            usage.protected_bytes > UINT64_MAX - size ? UINT64_MAX : usage.protected_bytes + size;
    usage.hits = SCAN_HITS.load();
    usage.misses = SCAN_MISSES.load();
    usage.sealed = SCAN_SEALED.load();
    return usage;
}

namespace testing {
// The prune hooks stay installed; only the working set and the counters are cleared.
void reset() {
    {
        std::lock_guard lock(WORKING_SET.mutex);
        WORKING_SET.models.reset();
    }
    SCAN_HITS = 0;
    SCAN_MISSES = 0;
    SCAN_SEALED = 0;
}
} // namespace testing

} // namespace quovix::native_scan_cache
