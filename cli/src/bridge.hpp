#pragma once
// How quovix-cli talks to the running program: the control file says where its server listens,
// one loopback connection is kept for all requests, and whatever goes wrong comes back as a
// BridgeError that already knows its JSON form and the process's exit status. Starting the
// desktop program and waiting for it lives here too.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <sys/types.h>

#include "text.hpp"

namespace cli {

struct BridgeError {
    enum class Kind { NotRunning, App, Timeout, Io };
    Kind kind;
    std::string code;  // only for App
    std::string message;

    static BridgeError not_running(std::string m) { return {Kind::NotRunning, "not_running", std::move(m)}; }
    static BridgeError app(std::string c, std::string m) { return {Kind::App, std::move(c), std::move(m)}; }
    static BridgeError timeout(std::string m) { return {Kind::Timeout, "timeout", std::move(m)}; }
    static BridgeError io(std::string m) { return {Kind::Io, "io", std::move(m)}; }
};

Json error_json(const BridgeError& e);
int exit_code(const BridgeError& e);

using Reply = std::expected<Json, BridgeError>;

struct ControlFile {
    std::uint16_t port = 0;
    std::string token;
    std::optional<std::string> exe;
};

inline constexpr int kProtocol = 1;
inline constexpr const char* kVersion = "3.0.0";

/// The control file as the desktop program writes it, with the ownership rule applied before
/// its token may be used: a regular file owned by this user that nobody else may write.
std::expected<ControlFile, BridgeError> read_control_file(const std::string& path);

/// The owner of the listening IPv4 socket on 127.0.0.1:port in a /proc/net/tcp listing.
std::optional<uid_t> loopback_listener_owner(std::string_view proc_net_tcp, std::uint16_t port);

class Bridge {
public:
    explicit Bridge(std::string control_path);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    const std::string& control_path() const { return path_; }

    /// One request and its reply; the time-out is in whole seconds.
    Reply send_request(const std::string& method, const Json& params, std::uint64_t timeout_s);
    /// send_request, retried once after an Io failure (never an exec whose reply arrived).
    Reply call(const std::string& method, const Json& params, std::uint64_t timeout_s);
    Reply exec(const std::string& tool, const Json& args, std::uint64_t timeout_s);
    bool is_ready();
    std::expected<void, BridgeError> launch();

    void close();

private:
    std::expected<void, BridgeError> connect();

    std::string path_;
    int fd_ = -1;        // reader
    int write_fd_ = -1;  // a second handle of the same socket
    std::string token_;
    std::string buffer_;
    std::uint64_t next_id_ = 1;
    bool reply_arrived_ = false;
};

/// The default control path: XDG_DATA_HOME, else HOME/.local/share, then Quovix/control.json.
std::optional<std::string> default_control_path();

/// Starts `exe` without arguments in a session of its own, streams on /dev/null, as a
/// grandchild so that no zombie is left; returns the OS's description of a failure.
std::expected<void, std::string> spawn_detached(const std::string& exe);

}  // namespace cli
