#include "viewer/native_renderer/device/crash_guard.hpp"

#include "base/app_config/app_config.hpp"
#include "base/fatal_signal/fatal_signal.hpp"
#include "base/logging/logging.hpp"
#include "state/save_file/save_file.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <span>
#include <sstream>

namespace quovix::native_renderer::device {
namespace {

using Json = nlohmann::ordered_json;

Json to_json(const BackendStart& start) {
    Json object = Json::object();
    object["backend"] = start.backend;
    object["adapter"] = start.adapter;
    object["driver"] = start.driver;
    return object;
}

Json to_json(const GuardEntry& entry) {
    Json object = to_json(entry.start);
    object["failedStarts"] = entry.failed_starts;
    if (entry.fatal_signal != 0) object["fatalSignal"] = entry.fatal_signal;
    object["lastFailure"] = entry.last_failure;
    return object;
}

// A small non-negative integer member; `fallback` when absent, nothing when it is not one.
std::optional<std::int64_t> count_member(const Json& value, const char* key,
                                         std::int64_t fallback) {
    auto it = value.find(key);
    if (it == value.end()) return fallback;
    if (!it->is_number_integer()) return std::nullopt;
    const auto n = it->get<std::int64_t>();
    if (n < 0) return std::nullopt;
    return n;
}

std::optional<BackendStart> from_json(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto text = [&](const char* key) -> const std::string* {
        auto it = value.find(key);
        if (it == value.end() || !it->is_string()) return nullptr;
        return it->get_ptr<const std::string*>();
    };
    const std::string* backend = text("backend");
    const std::string* adapter = text("adapter");
    const std::string* driver = text("driver");
    if (!backend || !adapter || !driver) return std::nullopt;
    return BackendStart{*backend, *adapter, *driver};
}

// Two blanks per level, one key per line. Adapter names come from the driver: bytes that are not
// UTF-8 are written as U+FFFD rather than failing the write.
std::string pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> read_json(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    Json value = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

void write_json(std::string_view name, const Json& value) {
    auto path = backend_file(name);
    if (!path) return;
    std::error_code ignored;
    std::filesystem::create_directories(path->parent_path(), ignored);
    const std::string text = pretty(value);
    (void)save_file::write_atomic(
        *path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// An entry written before failed starts were counted names one start that never showed a
// frame, nothing more: it counts as one, from the time it is first read again.
std::optional<GuardEntry> entry_from_json(const Json& value) {
    auto start = from_json(value);
    if (!start) return std::nullopt;
    auto failed = count_member(value, "failedStarts", 1);
    auto signal = count_member(value, "fatalSignal", 0);
    auto last = count_member(value, "lastFailure", 0);
    if (!failed || !signal || !last || *signal > 64) return std::nullopt;
    return GuardEntry{std::move(*start), static_cast<int>(std::min<std::int64_t>(*failed, 1000)),
                      static_cast<int>(*signal), *last};
}

std::optional<LeftOverStart> marker_from_json(const Json& value) {
    auto start = from_json(value);
    if (!start) return std::nullopt;
    auto signal = count_member(value, "fatalSignal", 0);
    // A damaged signal member still leaves a start that never showed a frame.
    const int number = signal && *signal <= 64 ? static_cast<int>(*signal) : 0;
    return LeftOverStart{std::move(*start), number};
}

void write_entries(const std::vector<GuardEntry>& entries) {
    Json array = Json::array();
    for (const GuardEntry& entry : entries) array.push_back(to_json(entry));
    write_json(BLOCKED_FILE, array);
}

struct Clock {
    std::mutex mutex;
    std::function<std::int64_t()> now;
};

Clock& clock() {
    static Clock c;
    return c;
}

std::int64_t now_seconds() {
    {
        Clock& c = clock();
        std::lock_guard lock(c.mutex);
        if (c.now) return c.now();
    }
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::string describe(const BackendStart& start) {
    return start.backend + " (" + start.adapter + ", driver " + start.driver + ")";
}

void log_left_over(const LeftOverStart& marker, const std::vector<GuardEntry>& entries,
                   std::int64_t now) {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const GuardEntry& e) { return e.start == marker.start; });
    const std::string prefix =
        "native renderer init: the previous start on " + describe(marker.start);
    if (it == entries.end()) return;
    if (blocks(*it, now)) {
        const std::string why =
            it->fatal_signal != 0 && marker.fatal_signal != 0
                ? " died of " + std::string(fatal_signal::signal_name(marker.fatal_signal))
                : " never showed a frame";
        logging::warn(LOG_TARGET, prefix + why + "; skipping it on this driver");
        return;
    }
    logging::warn(LOG_TARGET, prefix + " never showed a frame (" +
                                  std::to_string(it->failed_starts) + " of " +
                                  std::to_string(FAILED_STARTS_TO_BLOCK) +
                                  " failed starts in a row before it is skipped)");
}

std::vector<GuardEntry> read_blocked_entries() {
    auto path = backend_file(BLOCKED_FILE);
    if (!path) return {};
    auto value = read_json(*path);
    if (!value || !value->is_array()) return {};
    std::vector<GuardEntry> list;
    for (const Json& element : *value) {
        auto entry = entry_from_json(element);
        if (!entry) return {}; // one bad entry makes the whole file malformed
        list.push_back(std::move(*entry));
    }
    return list;
}

std::vector<BackendStart> compute_blocked() {
    const std::int64_t now = now_seconds();
    std::vector<GuardEntry> entries = read_blocked_entries();
    std::optional<LeftOverStart> left_over;
    if (auto marker_path = backend_file(START_FILE))
        if (auto value = read_json(*marker_path)) left_over = marker_from_json(*value);
    std::vector<GuardEntry> next = next_entries(entries, left_over, now);
    if (left_over) log_left_over(*left_over, next, now);
    // A marker always rewrites the file; otherwise only a change does (a malformed file that
    // nothing replaces is left for the user to see).
    if (left_over || next != entries) write_entries(next);
    clear_backend_start();
    std::vector<BackendStart> list;
    for (const GuardEntry& entry : next)
        if (blocks(entry, now)) list.push_back(entry.start);
    return list;
}

// The fatal-signal half. While a start is in progress the crash handler's hook rewrites the
// marker with the signal's number, using only open, write and close on text prepared when the
// marker was written; the handler then lets the signal end the process.
struct SignalMarker {
    std::atomic<bool> armed{false};
    char path[4096] = {};
    char head[8192] = {}; // the marker's text up to the signal's number
    std::size_t head_size = 0;
};

SignalMarker& signal_marker() {
    static SignalMarker m;
    return m;
}

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// A signal another process sent (kill -SEGV, a session manager) says nothing about the driver:
// the start then counts as an interrupted one, not as a crash the guard saw. Faults the kernel
// raises and signals the program sends itself (abort) are crashes.
bool sent_from_outside(const siginfo_t* info) {
    return info != nullptr && info->si_code <= 0 && info->si_pid != ::getpid();
}

void mark_fatal_signal(int signal, const siginfo_t* info) {
    SignalMarker& m = signal_marker();
    if (sent_from_outside(info) || !m.armed.exchange(false)) return;
    const int fd = ::open(m.path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return;
    char digits[4];
    std::size_t n = 0;
    int value = signal;
    char reversed[4];
    do {
        reversed[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < sizeof reversed);
    for (std::size_t i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
    write_all(fd, m.head, m.head_size);
    write_all(fd, digits, n);
    write_all(fd, "\n}", 2);
    ::close(fd);
}

// Prepares the handler's text for `start` at `path`; the handler is armed only when all of it
// fits its buffers.
void arm_signal_marker(const std::filesystem::path& path, const BackendStart& start) {
    SignalMarker& m = signal_marker();
    m.armed = false;
    std::string text = pretty(to_json(start));
    // "...\n}" becomes "...,\n  \"fatalSignal\": " and the handler adds the number and "\n}".
    if (text.size() < 2 || !text.ends_with("\n}")) return;
    text.resize(text.size() - 2);
    text += ",\n  \"fatalSignal\": ";
    const std::string where = path.string();
    if (text.size() >= sizeof m.head || where.size() >= sizeof m.path) return;
    std::memcpy(m.head, text.data(), text.size());
    m.head_size = text.size();
    std::memcpy(m.path, where.c_str(), where.size() + 1);
    if (!fatal_signal::add_hook(mark_fatal_signal)) return;
    m.armed = true;
}

struct Current {
    std::mutex mutex;
    std::optional<BackendStart> start;
};

Current& current() {
    static Current c;
    return c;
}

struct Blocked {
    std::mutex mutex;
    std::optional<std::vector<BackendStart>> list;
};

Blocked& blocked() {
    static Blocked b;
    return b;
}

} // namespace

std::optional<std::filesystem::path> backend_file(std::string_view name) {
    auto dir = app_config::config_dir();
    if (!dir) return std::nullopt;
    return *dir / name;
}

bool blocks(const GuardEntry& entry, std::int64_t now) {
    if (now - entry.last_failure >= BLOCK_EXPIRY.count()) return false;
    return entry.fatal_signal != 0 || entry.failed_starts >= FAILED_STARTS_TO_BLOCK;
}

std::vector<GuardEntry> next_entries(std::vector<GuardEntry> entries,
                                     const std::optional<LeftOverStart>& marker, std::int64_t now) {
    // A time not known yet, or one ahead of the clock (a clock set back), is taken as now: a
    // block always ends one expiry after this process saw it.
    for (GuardEntry& entry : entries)
        if (entry.last_failure <= 0 || entry.last_failure > now) entry.last_failure = now;
    std::erase_if(entries, [&](const GuardEntry& entry) {
        if (now - entry.last_failure >= BLOCK_EXPIRY.count()) return true;
        // The adapter now runs another driver: what the old one did says nothing of it.
        return marker && entry.start.backend == marker->start.backend &&
               entry.start.adapter == marker->start.adapter &&
               entry.start.driver != marker->start.driver;
    });
    if (!marker) return entries;
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const GuardEntry& e) { return e.start == marker->start; });
    if (it == entries.end()) {
        entries.push_back({marker->start, 0, 0, now});
        it = std::prev(entries.end());
    }
    it->failed_starts = std::min(it->failed_starts + 1, 1000);
    if (marker->fatal_signal != 0) it->fatal_signal = marker->fatal_signal;
    it->last_failure = now;
    return entries;
}

void write_backend_start(const BackendStart& start) {
    {
        Current& c = current();
        std::lock_guard lock(c.mutex);
        c.start = start;
    }
    write_json(START_FILE, to_json(start));
    if (auto path = backend_file(START_FILE)) arm_signal_marker(*path, start);
}

void clear_backend_start() {
    signal_marker().armed = false;
    auto path = backend_file(START_FILE);
    if (!path) return;
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
}

void note_frame_shown() {
    clear_backend_start();
    std::optional<BackendStart> start;
    {
        Current& c = current();
        std::lock_guard lock(c.mutex);
        start = std::exchange(c.start, std::nullopt);
    }
    if (!start) return;
    std::vector<GuardEntry> entries = read_blocked_entries();
    const auto before = entries.size();
    std::erase_if(entries, [&](const GuardEntry& e) { return e.start == *start; });
    if (entries.size() != before) write_entries(entries);
}

void forget_blocked() {
    clear_backend_start();
    if (auto path = backend_file(BLOCKED_FILE)) {
        std::error_code ignored;
        std::filesystem::remove(*path, ignored);
    }
    Blocked& b = blocked();
    std::lock_guard lock(b.mutex);
    b.list.reset();
    logging::info(LOG_TARGET, "native renderer init: the blocked graphics backends are cleared");
}

std::vector<BackendStart> blocked_backends() {
    Blocked& b = blocked();
    std::lock_guard lock(b.mutex);
    if (!b.list) b.list = compute_blocked();
    return *b.list;
}

namespace testing {
void reset_blocked_backends() {
    Blocked& b = blocked();
    std::lock_guard lock(b.mutex);
    b.list.reset();
}

void set_clock(std::function<std::int64_t()> now) {
    Clock& c = clock();
    std::lock_guard lock(c.mutex);
    c.now = std::move(now);
}

std::vector<GuardEntry> read_entries() {
    return read_blocked_entries();
}
} // namespace testing

} // namespace quovix::native_renderer::device
