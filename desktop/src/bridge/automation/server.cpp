/*
 * Accepts loopback TCP connections on one thread and serves each admitted one on a detached thread
 * that reads a line of JSON, dispatches it and writes one line back. A tool request is parked in a
 * map under a fresh number, emitted to the registered host, and completed when the host's reply
 * hands a value to the waiting connection thread. The host registration and the map have a mutex
 * each, held only for short lookups and changes. A server is bound first, then told to accept;
 * tool requests are refused until a host has registered.
 */
#include "bridge/automation/server.hpp"

#include "base/control_file/control_file.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quovix::automation {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t READ_BUFFER = 8192;

std::string os_error(int error_number) {
    return control_file::os_error_text(error_number);
}

// Loops because send may take only part of the text. MSG_NOSIGNAL turns a vanished peer into a
// false return instead of a SIGPIPE that would by default end the process.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

Json failure(const Json& id, Json error_object) {
    Json reply = Json::object();
    reply["error"] = std::move(error_object);
    reply["id"] = id;
    reply["ok"] = false;
    return reply;
}

Json success(const Json& id, Json result) {
    Json reply = Json::object();
    reply["id"] = id;
    reply["ok"] = true;
    reply["result"] = std::move(result);
    return reply;
}

bool is_loopback(const sockaddr_storage& peer) {
    if (peer.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
        return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
    }
    if (peer.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
        return IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr);
    }
    return false;
}

// The reader leaves the line feed on the line, so an empty line arrives as "\n" and must count as
// blank. An empty view is blank too.
bool is_blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
}

// Reads lines of at most MAX_LINE bytes; until the first line is whole, each wait is bounded so
// that a silent peer cannot keep one of the few connection slots.
class LineReader {
public:
    // The clock starts at construction and the deadline is absolute, so a peer that sends single
    // bytes does not extend it.
    LineReader(int fd, std::chrono::milliseconds first_line_timeout)
        : fd_(fd), deadline_(Clock::now() + first_line_timeout) {}

    // closed also covers a read error, an expired first-line wait and text that is not UTF-8; the
    // caller ends the connection without a reply in all of these cases.
    enum class Status { line, too_large, closed };

    Status next(std::string& line) {
        line.clear();
        for (;;) {
            // Bytes before scanned_ are known to hold no line feed, so a long line arriving in
            // many chunks is not searched again from its start.
            const std::size_t lf = buffer_.find('\n', scanned_);
            // The index must be below MAX_LINE because the limit includes the line feed: one at
            // index MAX_LINE - 1 ends a line of exactly MAX_LINE bytes, one at MAX_LINE is too
            // far.
            if (lf != std::string::npos && lf < MAX_LINE) {
                line.assign(buffer_, 0, lf + 1);
                buffer_.erase(0, lf + 1);
                // What remains may already hold further lines sent in the same chunk, so the
                // search restarts at zero and the next call can return without reading the socket.
                scanned_ = 0;
                first_ = false;
                return control_file::valid_utf8(line) ? Status::line : Status::closed;
            }
            scanned_ = buffer_.size();
            // Either condition means that at least MAX_LINE + 1 bytes are buffered, so the resize
            // below only ever shortens.
            if (lf != std::string::npos || buffer_.size() > MAX_LINE) {
                // The first MAX_LINE + 1 bytes decide: unreadable text ends without a reply.
                buffer_.resize(MAX_LINE + 1);
                return control_file::valid_utf8(buffer_) ? Status::too_large : Status::closed;
            }
            char chunk[READ_BUFFER];
            if (first_) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline_ - Clock::now());
                // The duration is cut to whole milliseconds, so less than one left counts as
                // expired. A negative value must not reach poll, which would take it as no limit.
                if (left.count() <= 0) return Status::closed;
                pollfd p{fd_, POLLIN, 0};
                const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
                if (ready < 0 && errno == EINTR) continue;
                if (ready <= 0) return Status::closed;
            }
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Status::closed;
            if (n == 0) {
                // A last line without its line feed is still served.
                if (buffer_.empty()) return Status::closed;
                // line was cleared on entry, so the swap leaves the buffer empty and the next
                // call, reading end of stream again, reports closed.
                line.swap(buffer_);
                scanned_ = 0;
                first_ = false;
                return control_file::valid_utf8(line) ? Status::line : Status::closed;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    Clock::time_point deadline_;
    bool first_ = true;
    std::string buffer_;
    std::size_t scanned_ = 0;
};

void name_thread(const char* name) {
    ::pthread_setname_np(::pthread_self(), name); // at most 15 characters
}

} // namespace

Json error(std::string_view code, std::string_view message) {
    Json e = Json::object();
    e["code"] = std::string(code);
    e["message"] = std::string(message);
    return e;
}

// Examples: 500 gives 1000 ms, 5000000 gives 3600000 ms; a negative number, a fraction or a string
// gives the default of 180000 ms.
std::chrono::milliseconds exec_timeout(const Json& params) {
    constexpr std::int64_t DEFAULT = 180'000, LOW = 1'000, HIGH = 3'600'000;
    if (!params.is_object()) return std::chrono::milliseconds(DEFAULT);
    const auto it = params.find("timeout_ms");
    if (it == params.end()) return std::chrono::milliseconds(DEFAULT);
    // Unsigned is tested first because is_number_integer is also true for unsigned values, and one
    // above the int64 range would change its value if read as signed.
    if (it->is_number_unsigned())
        return std::chrono::milliseconds(
            std::clamp<std::uint64_t>(it->get<std::uint64_t>(), LOW, HIGH));
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return std::chrono::milliseconds(std::clamp<std::int64_t>(it->get<std::int64_t>(), LOW, HIGH));
    return std::chrono::milliseconds(DEFAULT);
}

bool token_matches(std::string_view given, std::string_view token) {
    if (given.size() != token.size()) return false;
    unsigned char diff = 0;
    // The XOR of two equal bytes is 0 and OR never clears a bit, so diff ends at 0 only when every
    // pair matched. The length check above keeps both indexes in range.
    for (std::size_t i = 0; i < token.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    return diff == 0;
}

// An indent of -1 puts everything on one line, and JSON escapes line feeds inside strings, so the
// "\n" that serve appends is the only one in a reply.
std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::expected<std::shared_ptr<Server>, std::string> Server::bind(std::string token,
                                                                 std::string version, Emit emit,
                                                                 Options options) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(os_error(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname below reads the chosen port back for port().
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 128) != 0) {
        // errno is saved before close, which may overwrite it.
        const int e = errno;
        ::close(fd);
        return std::unexpected(os_error(e));
    }
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        const int e = errno;
        ::close(fd);
        return std::unexpected(os_error(e));
    }
    // The constructor is private, so make_shared cannot be used; the object must be owned by a
    // shared_ptr because accept_loop calls shared_from_this.
    return std::shared_ptr<Server>(new Server(fd, ntohs(addr.sin_port), std::move(token),
                                              std::move(version), std::move(emit), options));
}

Server::Server(int listener, std::uint16_t port, std::string token, std::string version,
               Emit emit, Options options)
    : listener_(listener), port_(port), token_(std::move(token)), version_(std::move(version)),
      emit_(std::move(emit)), options_(options) {}

Server::~Server() {
    stop();
}

// Call this at most once on a server: assigning a new thread over one that is still joinable
// terminates the program. After stop() the listener is -1 and the call fails with EBADF.
std::expected<void, std::string> Server::start_accepting() {
    if (listener_ < 0) return std::unexpected(os_error(EBADF));
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return std::unexpected(os_error(errno));
    try {
        // The accept thread needs only the fds and the connection threads their own reference.
        accept_thread_ = std::thread([this] { accept_loop(); });
    } catch (const std::system_error& e) {
        return std::unexpected(os_error(e.code().value()));
    }
    return {};
}

// The order matters: wake the loop, join it, and only then close the descriptors it polls. A
// second call, such as the destructor's after an explicit stop, finds nothing joinable and both
// descriptors at -1.
void Server::stop() {
    if (accept_thread_.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        accept_thread_.join();
    }
    if (wake_ >= 0) ::close(wake_), wake_ = -1;
    if (listener_ >= 0) ::close(listener_), listener_ = -1;
}

void Server::accept_loop() {
    name_thread("automation-acce");
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake-up is looked at before the listener, so a pending connection does not delay
        // stopping.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) continue; // a failed accept is skipped
        // Only this thread raises the count, so the test and the increment below cannot together
        // overshoot max_connections.
        if (!is_loopback(peer) || connections_.load() >= options_.max_connections) {
            ::close(fd); // without a byte
            continue;
        }
        // Counted before the thread exists, because that thread does the decrement; counting
        // afterwards could let a short connection take the unsigned count below zero.
        ++connections_;
        try {
            // The captured shared_ptr keeps the server alive while the connection is served, even
            // after its other owners let go.
            std::thread([self = shared_from_this(), fd] {
                name_thread("automation-conn");
                self->serve(fd);
                --self->connections_;
            }).detach();
        } catch (const std::system_error&) {
            --connections_;
            ::close(fd);
        }
    }
}

// Requests on one connection are handled strictly in turn, so a slow exec holds back the lines
// behind it. Malformed JSON gets a reply and the connection stays open; an oversized line or a
// refused token ends it.
void Server::serve(int fd) {
    LineReader reader(fd, options_.first_line_timeout);
    std::string line;
    for (;;) {
        const auto status = reader.next(line);
        if (status == LineReader::Status::closed) break;
        if (status == LineReader::Status::too_large) {
            write_all(fd, compact(failure(nullptr, error("too_large", "request too large"))) + "\n");
            break;
        }
        if (is_blank(line)) continue;
        Json request;
        std::string parse_error;
        try {
            request = Json::parse(line);
        } catch (const Json::parse_error& e) {
            parse_error = e.what();
        }
        if (!parse_error.empty()) {
            // A failed write here shows at the next read.
            write_all(fd, compact(failure(nullptr, error("bad_request", parse_error))) + "\n");
            continue;
        }
        const Json reply = handle(request);
        // contains comes first because operator[] on a const object requires the key to exist.
        const bool refused = reply.contains("error") && reply["error"].is_object() &&
                             reply["error"].value("code", "") == "unauthorized";
        if (!write_all(fd, compact(reply) + "\n") || refused) break;
    }
    ::close(fd);
}

// The token is checked before the method is read. The id is echoed as it came, whatever its type,
// and is null when absent. A request that is not an object has no token and is answered as
// unauthorized.
Json Server::handle(const Json& request) {
    Json id = nullptr;
    if (request.is_object())
        if (const auto it = request.find("id"); it != request.end()) id = *it;
    const Json* token = nullptr;
    if (request.is_object())
        if (const auto it = request.find("token"); it != request.end()) token = &*it;
    if (!token || !token->is_string() || !token_matches(token->get_ref<const std::string&>(), token_))
        return failure(id, error("unauthorized", "bad or missing token"));
    std::string method;
    if (const auto it = request.find("method"); it != request.end() && it->is_string())
        method = it->get<std::string>();
    Json params = nullptr;
    if (const auto it = request.find("params"); it != request.end()) params = *it;

    if (method == "ping") return success(id, ping());
    if (method == "commands") {
        // The lock covers the copy of the tool list into the reply, since a registration may
        // replace it from another thread.
        std::lock_guard lock(host_mutex_);
        if (!host_) return failure(id, error("not_ready", NOT_READY));
        return success(id, host_->tools);
    }
    if (method == "exec") {
        // The marker key sits on exec's own wrapper, so a tool whose result has a field named
        // "__error" is still reported as a success.
        Json outcome = exec(params);
        if (outcome.is_object() && outcome.contains("__error"))
            return failure(id, std::move(outcome["__error"]));
        return success(id, std::move(outcome["result"]));
    }
    return failure(id, error("unknown_method", "unknown method: " + method));
}

Json Server::ping() const {
    Json result = Json::object();
    result["app"] = "Quovix";
    // Read once, so that "host" and "ready" describe the same moment.
    const auto label = host_label();
    result["host"] = label ? Json(*label) : Json(nullptr);
    result["pid"] = static_cast<std::int64_t>(::getpid());
    result["protocol"] = control_file::PROTOCOL;
    result["ready"] = label.has_value();
    result["version"] = version_;
    return result;
}

// {"result": value} or {"__error": error object}.
Json Server::exec(const Json& params) {
    const auto fail = [](Json e) {
        Json out = Json::object();
        out["__error"] = std::move(e);
        return out;
    };
    const Json* tool = nullptr;
    if (params.is_object())
        if (const auto it = params.find("tool"); it != params.end() && it->is_string()) tool = &*it;
    if (!tool) return fail(error("bad_request", "exec needs params.tool"));
    Json args = Json::object();
    // Missing args become an empty object; args that are present are passed on unchanged, whatever
    // their type.
    if (const auto it = params.find("args"); it != params.end()) args = *it;
    const auto timeout = exec_timeout(params);
    const auto label = host_label();
    if (!label) return fail(error("not_ready", NOT_READY));

    if (options_.before_exec) options_.before_exec(tool->get<std::string>(), args);
    const std::uint64_t n = next_id_.fetch_add(1);
    auto [sender, receiver] = runtime::oneshot<Outcome>();
    {
        // The sender is stored before the request is emitted, because the host may reply before
        // emit_ returns and reply() would then find no waiter.
        std::lock_guard lock(pending_mutex_);
        pending_.emplace(n, std::move(sender));
    }
    Json payload = Json::object();
    payload["args"] = std::move(args);
    payload["id"] = n;
    payload["tool"] = *tool;
    // Erasing is harmless when reply() has already removed the entry, so this runs after success
    // and time-out alike.
    const auto forget = [&] {
        std::lock_guard lock(pending_mutex_);
        pending_.erase(n);
    };
    if (auto emitted = emit_ ? emit_(*label, compact(payload))
                             : std::expected<void, std::string>(std::unexpected("no window shell"));
        !emitted) {
        forget();
        return fail(error("host_unreachable", emitted.error()));
    }
    auto answer = receiver.wait_for(timeout);
    forget();
    if (!answer) {
        const std::string name = tool->get<std::string>();
        return fail(error("timeout", name + " did not finish within " +
                                         std::to_string(timeout.count() / 1000) + " s"));
    }
    if (!answer->ok) return fail(std::move(answer->value));
    Json out = Json::object();
    out["result"] = std::move(answer->value);
    return out;
}

// A label outside HOST_LABELS is refused and leaves the current registration as it was.
std::expected<void, std::string> Server::register_host(std::string_view caller, Json tools) {
    if (std::find(std::begin(HOST_LABELS), std::end(HOST_LABELS), caller) == std::end(HOST_LABELS))
        return std::unexpected(std::string(NOT_THE_HOST));
    std::lock_guard lock(host_mutex_);
    host_ = Host{std::string(caller), std::move(tools)};
    return {};
}

std::expected<void, std::string> Server::reply(std::string_view caller, std::uint64_t id, bool ok,
                                               std::optional<Json> result,
                                               std::optional<std::string> error_text) {
    // The caller must be the host registered now: once the other label has taken over, replies
    // from the earlier view are refused, even for requests sent to it.
    const auto label = host_label();
    if (!label || *label != caller) return std::unexpected(std::string(NOT_THE_HOST));
    std::optional<runtime::OneshotSender<Outcome>> sender;
    {
        std::lock_guard lock(pending_mutex_);
        if (auto it = pending_.find(id); it != pending_.end()) {
            // The sender is moved out and its entry erased under the lock, so one id is answered
            // at most once; the send itself happens after the lock is released.
            sender.emplace(std::move(it->second));
            pending_.erase(it);
        }
    }
    if (!sender) return {}; // timed out, answered before, or never issued
    Outcome outcome;
    outcome.ok = ok;
    // Success without a result becomes JSON null. A failure is always wrapped with the code
    // "tool_failed", so a tool's error cannot look like the "unauthorized" that makes serve hang
    // up.
    outcome.value = ok ? (result ? std::move(*result) : Json(nullptr))
                       : error("tool_failed", error_text ? *error_text : "tool failed");
    sender->send(std::move(outcome)); // a waiter that just gave up leaves it unread
    return {};
}

// Returns a copy, so the caller can use the label after the lock is gone while a new registration
// replaces it.
std::optional<std::string> Server::host_label() const {
    std::lock_guard lock(host_mutex_);
    if (!host_) return std::nullopt;
    return host_->label;
}

} // namespace quovix::automation
