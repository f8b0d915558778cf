// The automation control server: a loopback-only TCP listener whose connections speak
// newline-delimited JSON ("ping", "commands", "exec"), and the tool host that answers "exec".
// A tool request goes to the one registered host web view as an event and waits for that view's
// reply, with a time-out.
#pragma once

#include "base/runtime/oneshot.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace quovix::automation {

using Json = nlohmann::json;

inline constexpr std::size_t MAX_LINE = 16 * 1024 * 1024; // bytes, its line feed included
inline constexpr std::size_t MAX_CONNECTIONS = 32;
inline constexpr std::string_view REQUEST_EVENT = "automation://request";
inline constexpr std::string_view NOT_READY =
    "Quovix is running but its viewer has not started yet (licence screen or still loading). "
    "Try again in a few seconds.";
inline constexpr std::string_view NOT_THE_HOST = "only the tool host may answer automation requests";
// The web views that install a tool host: the native layout's left panel, the web viewer.
inline constexpr std::string_view HOST_LABELS[] = {"native-renderer-left", "main"};

// {"code", "message"}: the error object of a failed reply.
Json error(std::string_view code, std::string_view message);
// How long "exec" waits: a non-negative integer "timeout_ms" clamped to 1 s .. 1 h, else 3 min.
std::chrono::milliseconds exec_timeout(const Json& params);
// Compares every byte whatever the first difference; a length mismatch fails at once.
bool token_matches(std::string_view given, std::string_view token);
// Compact JSON with keys sorted; invalid UTF-8 in a string is replaced, never thrown on.
std::string compact(const Json& value);

class Server : public std::enable_shared_from_this<Server> {
public:
    // Hands the request payload (JSON text) to the host web view with that label; the error is
    // the shell's text.
    using Emit = std::function<std::expected<void, std::string>(const std::string& label,
                                                                const std::string& payload)>;
    // Sees each tool request before it is forwarded (the client presented the token).
    using BeforeExec = std::function<void(const std::string& tool, const Json& args)>;
    struct Options {
        std::chrono::milliseconds first_line_timeout{10'000};
        std::size_t max_connections = MAX_CONNECTIONS;
        BeforeExec before_exec;
    };

    // Binds 127.0.0.1 on a port the system picks; nothing is accepted yet.
    static std::expected<std::shared_ptr<Server>, std::string>
    bind(std::string token, std::string version, Emit emit, Options options);
    static std::expected<std::shared_ptr<Server>, std::string>
    bind(std::string token, std::string version, Emit emit) {
        return bind(std::move(token), std::move(version), std::move(emit), Options{});
    }
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& token() const { return token_; }
    const std::string& version() const { return version_; }

    // Starts the accept thread; each admitted peer is served on a thread of its own.
    std::expected<void, std::string> start_accepting();
    // Stops accepting and closes the listener (the program never does; tests and a start that
    // failed half-way do). Connections already admitted run on until their peers leave.
    void stop();

    // Serves one connection until it ends, then closes it.
    void serve(int fd);
    // One request value to its reply object.
    Json handle(const Json& request);

    // The tool host's side, on the main thread: a registration replaces the earlier one.
    std::expected<void, std::string> register_host(std::string_view caller, Json tools);
    std::expected<void, std::string> reply(std::string_view caller, std::uint64_t id, bool ok,
                                           std::optional<Json> result,
                                           std::optional<std::string> error_text);
    std::optional<std::string> host_label() const;
    std::size_t connections() const { return connections_.load(); }

private:
    Server(int listener, std::uint16_t port, std::string token, std::string version, Emit emit,
           Options options);
    void accept_loop();
    Json exec(const Json& params);
    Json ping() const;

    struct Host {
        std::string label;
        Json tools;
    };
    // What the host answered: a result, or an error object.
    struct Outcome {
        bool ok = false;
        Json value;
    };

    int listener_ = -1;
    int wake_ = -1; // eventfd that ends the accept loop
    std::uint16_t port_ = 0;
    std::string token_;
    std::string version_;
    Emit emit_;
    Options options_;
    std::thread accept_thread_;
    std::atomic<std::size_t> connections_{0};
    std::atomic<std::uint64_t> next_id_{1};
    // Never held together, nor while waiting, emitting or doing socket I/O.
    mutable std::mutex host_mutex_;
    std::optional<Host> host_;
    std::mutex pending_mutex_;
    std::unordered_map<std::uint64_t, runtime::OneshotSender<Outcome>> pending_;
};

} // namespace quovix::automation
