// Usage reports to the maker's report service: named events, log reports (page errors, crashes)
// and the one-time download notice. Nothing is sent before the licence is accepted, and what is
// sent names no file and no model content: messages are scrubbed of paths and quoted text, and
// the machine is named by a random install id instead of its host name. One sender thread with a
// bounded queue carries every report, so a burst of errors neither starts threads nor grows
// memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quovix::telemetry {

struct ReportConfig {
    std::string base_url; // empty: reports are dropped
    std::string api_key;
};

inline constexpr std::size_t QUEUE_LIMIT = 64;
inline constexpr std::size_t MESSAGE_LIMIT = 2000;
inline constexpr int PAGE_ERRORS_PER_MINUTE = 10;

// Absolute paths and file URLs become "<path>", quoted text "<text>".
std::string scrub(std::string_view message);
// The first `limit` characters (code points), never cut inside one.
std::string cut_chars(std::string_view text, std::size_t limit);
// RFC 3339 in UTC with "+00:00"; the fraction with 3, 6 or 9 digits as needed, none when zero.
std::string timestamp(std::chrono::system_clock::time_point when);
// The install id in `data_dir`/"install-id" (0600), made from random bytes on first use.
std::string install_id(const std::string& data_dir);

// Sends one report: its address, headers in order and compact body. The program's posts over
// HTTPS with the report time limit and ignores the outcome; a test records instead.
struct Outgoing {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};
using Transport = std::function<void(Outgoing)>;
void send_over_https(Outgoing report);

class Reporter {
public:
    Reporter(ReportConfig config, std::function<bool()> consent, std::string machine_id,
             std::function<void(std::string_view)> info_log = {}, Transport transport = send_over_https);
    ~Reporter();
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    void set_version(std::string version);
    void track_event(std::string_view name, nlohmann::json properties);
    void track_log(std::uint8_t severity, std::string_view message, nlohmann::json properties);
    // A page's error line: the same as a severity-3 log, at most ten a minute.
    void track_page_error(std::string_view message);
    void post(std::string path, nlohmann::json body);

    // Reports dropped because the queue was full.
    std::uint64_t dropped() const;
    // Waits until the queue is empty and the sender idle (tests, orderly exit).
    void flush();

    nlohmann::json event_body(std::string_view name, nlohmann::json properties) const;
    nlohmann::json log_body(std::uint8_t severity, std::string_view message, nlohmann::json properties) const;

private:
    void sender();
    std::string version() const;

    ReportConfig config_;
    std::function<bool()> consent_;
    std::string machine_id_;
    std::function<void(std::string_view)> info_log_;
    Transport transport_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::pair<std::string, std::string>> queue_;
    std::optional<std::string> version_;
    std::uint64_t dropped_ = 0;
    bool busy_ = false;
    bool stop_ = false;
    bool told_unconfigured_ = false;
    std::deque<std::chrono::steady_clock::time_point> page_errors_;
    std::thread thread_;
};

} // namespace quovix::telemetry
