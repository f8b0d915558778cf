/*
 * Finds a running Quovix through its control file, checks that the file and the listening socket
 * belong to this user, and then exchanges newline-terminated JSON requests and replies over one
 * loopback TCP connection. Requests go through call(), which wraps send_request(); that connects
 * lazily when no descriptor is open, so close() is also how a caller forces the control file to be
 * read again. The descriptors, token and receive buffer belong together: connect() sets them after
 * its last check and close() resets them. Failures travel as BridgeError values, whose kind
 * decides both the retry in call() and the exit status. launch() polls on top of the same calls
 * after starting the program as a detached process.
 */
#include "bridge.hpp"

#include "base/control_file/control_file.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fstream>
#include <sstream>

// posix_spawn takes the environment explicitly; passing this one lets the started program inherit
// ours.
extern char** environ;

namespace cli {
namespace {

// Added to the tool's own time-out when waiting for a reply, so that the server has time to report
// that time-out itself before the socket gives up.
constexpr std::uint64_t kReplyMarginS = 15;
constexpr int kConnectLimitMs = 3000;
constexpr std::uint64_t kPingTimeoutS = 5;
constexpr auto kLaunchWait = std::chrono::seconds(120);
constexpr auto kLaunchPoll = std::chrono::milliseconds(500);

std::string os_error(int err) { return std::strerror(err); }

const char* kOtherUser = "Quovix is not running (its control file or port belongs to another user)";
const char* kPortClosed = "Quovix is not running (its control port is closed)";

// Seconds to milliseconds without wrapping: 180 gives 180000, while anything above UINT64_MAX /
// 1000 gives UINT64_MAX instead of a small, wrong number.
std::uint64_t saturating_ms(std::uint64_t s) {
    return s > UINT64_MAX / 1000 ? UINT64_MAX : s * 1000;
}

// Reads a whole file from an opened descriptor.
std::optional<std::string> read_all(int fd) {
    std::string out;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // A read error discards what was gathered so far, so a caller never parses half a file.
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        out.append(buf, std::size_t(n));
    }
}

// stat follows symbolic links, so a link to a regular file counts; a directory or a missing path
// does not.
bool is_regular_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The directory of the running executable, without a trailing slash: /usr/bin/quovix-cli gives
// /usr/bin. An empty string means it could not be found out, and launch() then skips the search
// beside it.
std::string own_directory() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    // readlink writes no terminating zero, so the length it returns must be used.
    std::string p(buf, std::size_t(n));
    auto slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

}  // namespace

Json error_json(const BridgeError& e) {
    return Json{{"code", e.code}, {"message", e.message}};
}

// Maps an error to the process's exit status. App errors carry the server's own code, so a
// "timeout" or "not_ready" reported by the server ends with the same status as one noticed on this
// side; other App codes, such as "usage" or "tool_failed", give 2.
int exit_code(const BridgeError& e) {
    switch (e.kind) {
        case BridgeError::Kind::NotRunning: return 3;
        case BridgeError::Kind::Timeout: return 124;
        case BridgeError::Kind::Io: return 2;
        case BridgeError::Kind::App:
            if (e.code == "timeout") return 124;
            if (e.code == "not_ready") return 3;
            return 2;
    }
    // Reached by no enumerator; it gives a value for a kind outside the enumeration.
    return 2;
}

std::optional<std::string> default_control_path() {
    // The same rule by which the desktop program chooses where it writes the file.
    auto path = quovix::control_file::path();
    if (!path) return std::nullopt;
    return path->string();
}

// Opens the file once and makes every check on that descriptor, so the file that was checked is
// the one that is read, even if the path is replaced meanwhile. The error kind matters to callers:
// NotRunning for an absent or foreign file, Io for one that is present but not understood.
std::expected<ControlFile, BridgeError> read_control_file(const std::string& path) {
    const BridgeError missing = BridgeError::not_running("Quovix is not running (no " + path + ")");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // With O_NOFOLLOW, open fails with ELOOP when the last path component is a symbolic link; that
    // is reported like a foreign file, not like a missing one.
    if (fd < 0) return std::unexpected(errno == ELOOP ? BridgeError::not_running(kOtherUser) : missing);
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(missing);
    }
    // The token goes only to a server that this user started: a file that another user owns, or
    // may rewrite, could send it to their port.
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        ::close(fd);
        return std::unexpected(BridgeError::not_running(kOtherUser));
    }
    auto text = read_all(fd);
    ::close(fd);
    if (!text || !is_utf8(*text)) return std::unexpected(missing);
    auto doc = parse_json(*text);
    if (!doc) return std::unexpected(BridgeError::io("bad control file: " + doc.error()));
    const Json& j = *doc;
    // A document that is no object, or has no "protocol", yields null here, which fails the number
    // test below and is reported as protocol 0.
    auto protocol = j.is_object() && j.contains("protocol") ? j["protocol"] : Json();
    // JSON integers may be held as signed or unsigned, so both are accepted, but a negative one is
    // refused before the conversion to unsigned could wrap it. The version must match exactly.
    // Past this point the document is known to be an object, which the find calls below rely on.
    if (!(protocol.is_number_unsigned() || (protocol.is_number_integer() && protocol.get<std::int64_t>() >= 0)) ||
        protocol.get<std::uint64_t>() != std::uint64_t(kProtocol)) {
        std::uint64_t theirs = 0;
        if (protocol.is_number_unsigned() || (protocol.is_number_integer() && protocol.get<std::int64_t>() >= 0))
            theirs = protocol.get<std::uint64_t>();
        return std::unexpected(BridgeError::io("Quovix speaks control protocol " + std::to_string(theirs) +
                                               ", this quovix-cli speaks " + std::to_string(kProtocol) +
                                               ": update one of them"));
    }
    ControlFile out;
    if (auto p = j.find("port"); p != j.end() && (p->is_number_unsigned() || (p->is_number_integer() && p->get<std::int64_t>() >= 0))) {
        // A port past 65535 is never written by the desktop program; it reads as no port.
        auto v = p->get<std::uint64_t>();
        // Without the range check the cast would keep the low 16 bits, and 70000 would become port
        // 4464. Port 0 is what connect() takes to mean that nothing is listening.
        out.port = v <= 65535 ? std::uint16_t(v) : 0;
    }
    // Token and exe are optional here: a missing or non-string token stays empty, and a missing
    // exe leaves launch() without its fallback.
    if (auto t = j.find("token"); t != j.end() && t->is_string()) out.token = t->get<std::string>();
    if (auto e = j.find("exe"); e != j.end() && e->is_string()) out.exe = e->get<std::string>();
    return out;
}

// Works on the text of the listing, not on the file, so it needs no live socket. Rows that are too
// short are skipped, and the first matching row decides; no match gives nullopt, which connect()
// treats as a closed port.
std::optional<uid_t> loopback_listener_owner(std::string_view listing, std::uint16_t port) {
    // Rows: "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...";
    // the address is the IPv4 word in host order (127.0.0.1 reads 0100007F here) and the port.
    std::istringstream in{std::string(listing)};
    std::string line;
    std::getline(in, line);  // header
    char want[16];
    // The listing writes ports as four upper-case hex digits: 8080 becomes ":1F90", so the wanted
    // local address reads "0100007F:1F90", which is 13 characters.
    std::snprintf(want, sizeof want, ":%04X", unsigned(port));
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string sl, local, remote, state, queues, timer, retr, uid;
        if (!(row >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid)) continue;
        // State 0A is a listening socket. Without this test an established connection that uses
        // the same local port could supply the uid. The length test excludes addresses that are
        // not IPv4.
        if (state != "0A" || local.size() != 13 || !local.ends_with(want)) continue;
        std::uint32_t addr = std::uint32_t(std::strtoul(local.substr(0, 8).c_str(), nullptr, 16));
        in_addr a{};
        std::memcpy(&a, &addr, sizeof addr);
        if (a.s_addr != htonl(INADDR_LOOPBACK)) continue;
        return uid_t(std::strtoul(uid.c_str(), nullptr, 10));
    }
    return std::nullopt;
}

Bridge::Bridge(std::string control_path) : path_(std::move(control_path)) {}
Bridge::~Bridge() { close(); }

// May be called at any time, also twice. The socket ends only when both descriptors are closed.
// Clearing the buffer keeps leftovers of an old connection from being read as a reply on the next
// one.
void Bridge::close() {
    if (fd_ >= 0) ::close(fd_);
    if (write_fd_ >= 0) ::close(write_fd_);
    fd_ = write_fd_ = -1;
    token_.clear();
    buffer_.clear();
}

// Expects that no connection is open, since it overwrites the descriptors; send_request() calls it
// only when fd_ is negative. The members are set after the last step that can fail, so a failed
// attempt leaves the Bridge closed.
std::expected<void, BridgeError> Bridge::connect() {
    auto file = read_control_file(path_);
    if (!file) return std::unexpected(file.error());
    if (file->port == 0) return std::unexpected(BridgeError::not_running(kPortClosed));
    // Whoever listens on the port gets the token: it must be this user's socket.
    std::ifstream tcp("/proc/net/tcp");
    std::stringstream listing;
    listing << tcp.rdbuf();
    auto owner = loopback_listener_owner(listing.str(), file->port);
    if (!owner) return std::unexpected(BridgeError::not_running(kPortClosed));
    if (*owner != ::geteuid()) return std::unexpected(BridgeError::not_running(kOtherUser));

    // Non-blocking during the connect, so that the wait can be bounded by poll instead of the
    // system's own, much longer limit.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(BridgeError::not_running(kPortClosed));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(file->port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectLimitMs);
        for (;;) {
            // The remaining time is computed anew on each round, so that interrupted polls do not
            // extend the limit.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) { rc = -1; errno = ETIMEDOUT; break; }
            int n = ::poll(&p, 1, int(left));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) { rc = -1; break; }
            // A writable socket only means that the attempt has finished; SO_ERROR tells whether
            // it succeeded.
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            rc = err == 0 ? 0 : -1;
            break;
        }
    }
    if (rc != 0) {
        ::close(fd);
        return std::unexpected(BridgeError::not_running(kPortClosed));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The reader and writer handles share one open socket, so options and the blocking mode set on
    // either hold for both.
    int wfd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (wfd < 0) {
        // Saved first, because close may change errno.
        int err = errno;
        ::close(fd);
        return std::unexpected(BridgeError::io(os_error(err)));
    }
    fd_ = fd;
    write_fd_ = wfd;
    token_ = file->token;
    buffer_.clear();
    return {};
}

// Writes one line and waits for one line. The id of the reply is not compared, so the pairing
// rests on strict turns: one request is outstanding at a time, and a connection on which a reply
// failed to come is closed.
Reply Bridge::send_request(const std::string& method, const Json& params, std::uint64_t timeout_s) {
    reply_arrived_ = false;
    if (fd_ < 0)
        if (auto c = connect(); !c) return std::unexpected(c.error());
    Json req = {{"id", next_id_++}, {"method", method}, {"params", params}, {"token", token_}};
    std::string line = compact(req) + "\n";
    // send may accept part of the line. MSG_NOSIGNAL turns a broken connection into an EPIPE
    // error, which becomes an Io error that call() can retry, instead of a SIGPIPE that would end
    // the process.
    for (std::size_t sent = 0; sent < line.size();) {
        ssize_t n = ::send(write_fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            close();
            return std::unexpected(BridgeError::io(os_error(err)));
        }
        sent += std::size_t(n);
    }
    // Saturates rather than wraps: a time-out of 180 waits 195 seconds, and one near UINT64_MAX
    // stays at the maximum. The value is then capped to fit a signed 32-bit time_t. The limit
    // applies to each recv, not to the reply as a whole.
    std::uint64_t wait_s = timeout_s > UINT64_MAX - kReplyMarginS ? UINT64_MAX : timeout_s + kReplyMarginS;
    timeval tv{};
    tv.tv_sec = time_t(std::min<std::uint64_t>(wait_s, 0x7fffffff));
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    std::size_t nl;
    while ((nl = buffer_.find('\n')) == std::string::npos) {
        char buf[8192];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            // The connection must go after a time-out too: a late reply would otherwise be taken
            // for the answer to the next request.
            close();
            if (err == EAGAIN || err == EWOULDBLOCK)
                return std::unexpected(BridgeError::timeout("no answer from Quovix within " + std::to_string(timeout_s) + " s"));
            return std::unexpected(BridgeError::io(os_error(err)));
        }
        if (n == 0) {
            // The peer closed before sending anything, so reply_arrived_ stays false and call()
            // may resend, even an exec.
            if (buffer_.empty()) {
                close();
                return std::unexpected(BridgeError::io("Quovix closed the connection"));
            }
            nl = buffer_.size();  // a fragment without its newline is read as it is
            buffer_.push_back('\n');
            break;
        }
        buffer_.append(buf, std::size_t(n));
    }
    std::string reply_text = buffer_.substr(0, nl + 1);
    // Bytes after the newline stay in the buffer for the next call.
    buffer_.erase(0, nl + 1);
    // Set before parsing, so that a reply that cannot be parsed still counts as one: its Io error
    // must not make call() run an exec again.
    reply_arrived_ = true;
    auto reply = parse_json(reply_text);
    if (!reply) return std::unexpected(BridgeError::io("bad response: " + reply.error()));
    const Json& r = *reply;
    // Success needs "ok" to be the boolean true; anything else is a failure. A success without
    // "result" yields null. The error fields are read with fallbacks, so a malformed error object
    // still gives an App error.
    if (r.is_object() && r.contains("ok") && r["ok"].is_boolean() && r["ok"].get<bool>())
        return r.contains("result") ? r["result"] : Json(nullptr);
    Json e = r.is_object() && r.contains("error") ? r["error"] : Json(nullptr);
    std::string code = e.is_object() && e.contains("code") && e["code"].is_string() ? e["code"].get<std::string>() : "error";
    std::string msg = e.is_object() && e.contains("message") && e["message"].is_string() ? e["message"].get<std::string>() : "request failed";
    // A new token after a restart: the next request reads the control file again.
    if (code == "unauthorized") close();
    return std::unexpected(BridgeError::app(code, msg));
}

// Only Io failures are retried, which covers a kept connection that died because the program
// restarted: closing it makes the second attempt read the new port and token. NotRunning, Timeout
// and App errors are returned at once.
Reply Bridge::call(const std::string& method, const Json& params, std::uint64_t timeout_s) {
    auto first = send_request(method, params, timeout_s);
    if (first || first.error().kind != BridgeError::Kind::Io) return first;
    // Once a reply line has come back the tool has run: running it again could apply an edit
    // twice, so an exec is only resent when nothing came back.
    if (method == "exec" && reply_arrived_) return first;
    close();
    return send_request(method, params, timeout_s);
}

Reply Bridge::exec(const std::string& tool, const Json& args, std::uint64_t timeout_s) {
    // The time-out is sent along in milliseconds for the server and also bounds the wait here.
    return call("exec", Json{{"tool", tool}, {"args", args}, {"timeout_ms", saturating_ms(timeout_s)}}, timeout_s);
}

bool Bridge::is_ready() {
    auto r = call("ping", nullptr, kPingTimeoutS);
    return r && r->is_object() && r->contains("ready") && (*r)["ready"].is_boolean() && (*r)["ready"].get<bool>();
}

// Returns at once if the program is ready. If it answers ping but is not ready yet, starting it is
// skipped and only the wait remains.
std::expected<void, BridgeError> Bridge::launch() {
    if (is_ready()) return {};
    if (!call("ping", nullptr, kPingTimeoutS)) {
        std::string exe;
        const std::string dir = own_directory();
        // The names are tried in this order beside this executable; the path recorded in the
        // control file is the fallback, and it passes the same checks on the file as a connection
        // does.
        for (const char* name : {"Norvel.Quovix", "quovix", "quovix-desktop"}) {
            std::string candidate = dir + "/" + name;
            if (!dir.empty() && is_regular_file(candidate)) { exe = candidate; break; }
        }
        if (exe.empty())
            if (auto file = read_control_file(path_); file && file->exe && is_regular_file(*file->exe)) exe = *file->exe;
        if (exe.empty())
            return std::unexpected(BridgeError::not_running("Quovix is not running and its executable was not found next to quovix-cli"));
        if (auto started = spawn_detached(exe); !started)
            return std::unexpected(BridgeError::not_running("could not start " + exe + ": " + started.error()));
    }
    const auto deadline = std::chrono::steady_clock::now() + kLaunchWait;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kLaunchPoll);
        // Dropping the connection makes the next ping read the control file again, since a freshly
        // started program writes its own port and token there.
        close();
        if (is_ready()) return {};
    }
    return std::unexpected(BridgeError::timeout("Quovix did not become ready within " +
                                                std::to_string(std::chrono::seconds(kLaunchWait).count()) + " s"));
}

std::expected<void, std::string> spawn_detached(const std::string& exe) {
    // Carries the result of posix_spawn back to the caller. Close-on-exec keeps the started
    // program from holding the write end, so the parent sees end of file if the middle process
    // dies without writing.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
    pid_t child = ::fork();
    if (child < 0) {
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::unexpected(os_error(err));
    }
    if (child == 0) {
        // The middle process: start the program in its own session and leave at once, so the
        // program is reparented and no one has to reap it.
        ::close(report[0]);
        posix_spawnattr_t attr;
        posix_spawn_file_actions_t files;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        pid_t grandchild;
        // posix_spawn returns the error number instead of setting errno; 0 means started. It is
        // written as a raw int, which fits in the pipe, so the middle process can exit before the
        // parent reads. _exit then skips the parent's exit handlers and buffered output, which the
        // fork copied.
        int err = posix_spawn(&grandchild, exe.c_str(), &files, &attr, argv, environ);
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(0);
    }
    ::close(report[1]);
    int status = 0;
    // Reaps the middle process, which exits right after its report, so this wait is short. The
    // parent's write end is already closed here; otherwise the read below could never reach end of
    // file.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    int err = -1;
    ssize_t n;
    do n = ::read(report[0], &err, sizeof err); while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n != sizeof err) return std::unexpected(std::string("the starter process ended early"));
    if (err != 0) return std::unexpected(os_error(err));
    return {};
}

}  // namespace cli
