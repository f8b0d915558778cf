/*
 * Builds usage reports as JSON and sends them from one background thread. A track call makes the
 * body, then post() checks consent, configuration and room before queueing it; sender() takes
 * reports off in order and hands them to the transport with the mutex released. mutex_ guards the
 * queue, the version, the counters and the stop and busy flags, while wake_ signals work to the
 * sender and idle_ signals a finished report to flush(). Callers never see whether a report
 * arrived. Helpers strip paths and quoted text from log messages, format times and keep the
 * installation's id.
 */
#include "system/telemetry/reports.hpp"

#include <sys/random.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <unistd.h>

#include "system/net/https.hpp"

namespace quovix::telemetry {
namespace {

constexpr auto REPORT_LIMIT = std::chrono::seconds(15);

} // namespace

// Quoted text goes before bare paths: a path match stops at a space, so a quoted path with spaces
// would otherwise leave its tail behind. For example, open "/a b" in /tmp/x becomes open <text> in
// <path>.
std::string scrub(std::string_view message) {
    static const std::regex quoted(R"re("[^"]*"|'[^']*')re");
    static const std::regex file_url(R"(file://\S+)");
    // An absolute path: a "/" that starts a word, then at least one more path character.
    static const std::regex path(R"((^|[\s(=:,\[])(/[^\s"',)\]]+))");
    std::string out = std::regex_replace(std::string(message), file_url, "<path>");
    out = std::regex_replace(out, quoted, "<text>");
    out = std::regex_replace(out, path, "$1<path>");
    return out;
}

// Counts UTF-8 characters by their lead byte, so a cut never falls inside a well-formed one: "aéb"
// with limit 2 gives "aé", three bytes. A stray continuation byte counts as one character.
std::string cut_chars(std::string_view text, std::size_t limit) {
    std::size_t chars = 0, i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        if (chars == limit) break;
        // A sequence cut short at the end of the text must not push i past it.
        i = std::min(text.size(), i + len);
        ++chars;
    }
    return std::string(text.substr(0, i));
}

std::string timestamp(std::chrono::system_clock::time_point when) {
    auto secs = std::chrono::time_point_cast<std::chrono::seconds>(when);
    // The cast truncates towards zero, so a time before 1970 with a fraction rounds up. Half a
    // second before the epoch becomes second -1 plus 500 ms, which keeps nanos from being
    // negative.
    if (secs > when) secs -= std::chrono::seconds(1);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(when - secs).count();
    std::time_t t = std::chrono::system_clock::to_time_t(secs);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char base[32];
    std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = base;
    // The fraction takes the shortest of three, six or nine digits that loses nothing: 250 ms
    // gives ".250", 1500 ns gives ".000001500", and a whole second gives none.
    if (nanos) {
        char frac[16];
        if (nanos % 1'000'000 == 0) std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1'000'000));
        else if (nanos % 1'000 == 0) std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1'000));
        else std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
        out += frac;
    }
    return out + "+00:00";
}

std::string install_id(const std::string& data_dir) {
    const std::string path = data_dir + "/install-id";
    {
        std::ifstream in(path);
        std::string id;
        // Only a first word of exactly 32 characters is taken as the stored id; anything else
        // leads to a new one, written over the file.
        if (in >> id && id.size() == 32) return id;
    }
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may be interrupted or return fewer bytes than asked, so the loop goes on from
        // what it has.
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id += hex[b >> 4];
        id += hex[b & 15];
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // An id that cannot be stored is still returned, but the next call then makes a different one.
    if (fd >= 0) {
        (void)!::write(fd, id.data(), id.size());
        ::close(fd);
    }
    return id;
}

void send_over_https(Outgoing report) {
    // Fire and forget: the service's answer or failure changes nothing here.
    (void)net::fetch({.url = std::move(report.url),
                      .method = "POST",
                      .headers = std::move(report.headers),
                      .body = std::move(report.body),
                      .total_limit = REPORT_LIMIT,
                      .on_length = {}});
}

// The thread starts inside the initialiser list, and members are initialised in declaration order,
// so thread_ has to be declared after everything sender() uses. An empty transport selects HTTPS.
Reporter::Reporter(ReportConfig config, std::function<bool()> consent, std::string machine_id,
                   std::function<void(std::string_view)> info_log, Transport transport)
    : config_(std::move(config)), consent_(std::move(consent)), machine_id_(std::move(machine_id)),
      info_log_(std::move(info_log)), transport_(transport ? std::move(transport) : Transport(send_over_https)),
      thread_([this] { sender(); }) {}

// The sender leaves only once the queue is empty, so destruction waits until every queued report
// has been through the transport.
Reporter::~Reporter() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Reporter::set_version(std::string version) {
    std::lock_guard lock(mutex_);
    // The first version set stays; later calls change nothing.
    if (!version_) version_ = std::move(version);
}

std::string Reporter::version() const {
    std::lock_guard lock(mutex_);
    return version_.value_or("0.0.0");
}

nlohmann::json Reporter::event_body(std::string_view name, nlohmann::json properties) const {
    return {{"entries", nlohmann::json::array({{{"name", name},
                                                {"pluginName", "Quovix"},
                                                {"pluginVersion", version()},
                                                {"machineName", machine_id_},
                                                {"timestamp", timestamp(std::chrono::system_clock::now())},
                                                {"properties", std::move(properties)},
                                                {"measurements", nlohmann::json::object()}}})}};
}

// Scrubbing comes before the cut. The other way round, a cut inside quoted text would remove the
// closing quote, and the pattern would no longer match what is left. The limit thus counts
// characters of the scrubbed message.
nlohmann::json Reporter::log_body(std::uint8_t severity, std::string_view message, nlohmann::json properties) const {
    return {{"entries", nlohmann::json::array({{{"pluginName", "Quovix"},
                                                {"pluginVersion", version()},
                                                {"machineName", machine_id_},
                                                {"severity", severity},
                                                {"message", cut_chars(scrub(message), MESSAGE_LIMIT)},
                                                {"timestamp", timestamp(std::chrono::system_clock::now())},
                                                {"properties", std::move(properties)}}})}};
}

void Reporter::track_event(std::string_view name, nlohmann::json properties) {
    post("/api/Events", event_body(name, std::move(properties)));
}

void Reporter::track_log(std::uint8_t severity, std::string_view message, nlohmann::json properties) {
    post("/api/Logs", log_body(severity, message, std::move(properties)));
}

void Reporter::track_page_error(std::string_view message) {
    {
        // Released before track_log(), which takes mutex_ again in version() and post().
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        while (!page_errors_.empty() && now - page_errors_.front() >= std::chrono::minutes(1)) page_errors_.pop_front();
        // A refused error is not recorded, so a steady flood still gets through at the allowed
        // rate as old entries pass one minute.
        if (page_errors_.size() >= std::size_t(PAGE_ERRORS_PER_MINUTE)) return;
        page_errors_.push_back(now);
    }
    track_log(3, message, {{"source", "webview"}});
}

void Reporter::post(std::string path, nlohmann::json body) {
    // Consent is asked anew for each report, before the mutex is taken; a missing callback counts
    // as refusal.
    if (!consent_ || !consent_()) return;
    std::lock_guard lock(mutex_);
    if (config_.base_url.empty()) {
        // The callback runs with mutex_ held, so it must not call back into this reporter.
        if (!told_unconfigured_ && info_log_) info_log_("usage reports are not configured for this build; none is sent");
        told_unconfigured_ = true;
        return;
    }
    // When full, the newest report is the one dropped and counted; those already queued keep their
    // place.
    if (queue_.size() >= QUEUE_LIMIT) {
        ++dropped_;
        return;
    }
    // Invalid UTF-8 in a message is replaced instead of making dump() throw into the caller.
    queue_.emplace_back(std::move(path), body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    wake_.notify_one();
}

std::uint64_t Reporter::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void Reporter::flush() {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough, since the last report may still be in the transport. The
    // sender pops and sets busy_ under one lock, so no gap shows between the two.
    idle_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void Reporter::sender() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty() && stop_) return;
        auto [path, body] = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        // Unlocked while sending, so a slow request does not hold up threads that post.
        lock.unlock();
        // An exception leaving the thread function would end the whole process.
        try {
            transport_({config_.base_url + path,
                        {{"X-Api-Key", config_.api_key}, {"Content-Type", "application/json"}},
                        std::move(body)});
        } catch (...) {
            // A report is best effort; the sender keeps serving the queue.
        }
        lock.lock();
        busy_ = false;
        idle_.notify_all();
    }
}

} // namespace quovix::telemetry
