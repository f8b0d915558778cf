/*
 * Runs a loopback TCP server that records newline-delimited JSON requests, and launches a program
 * while capturing its standard output. The constructor publishes the port and token in a control
 * file, then starts an accepting thread that gives each connection a worker running serve().
 * Workers and accepting thread share the descriptor and request lists under mutex_, while stop_
 * ends their polling loops. run_cli() is independent of the server: a caller links the two through
 * the arguments or environment it passes.
 */
#include "fake_server.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace cli::test {

FakeServer::FakeServer(std::string folder, Mode mode, Answer answer)
    : control_(folder + "/control.json"), mode_(mode), answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays zero, so the kernel picks a free one; getsockname() below reads it back for
    // the control file.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Written only once the socket listens, so a client that finds the file can connect at once.
    write_control({{"protocol", 1}, {"port", port_}, {"token", token_}, {"pid", ::getpid()},
                   {"version", "test"}, {"exe", nullptr}});
    acceptor_ = std::thread([this] {
        for (;;) {
            pollfd p{listener_, POLLIN, 0};
            // The 50 ms timeout lets the thread notice stop_ when no client connects.
            if (::poll(&p, 1, 50) <= 0) {
                if (stop_) return;
                continue;
            }
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections_;
            std::lock_guard lock(mutex_);
            open_fds_.push_back(fd);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    });
}

FakeServer::~FakeServer() {
    stop_ = true;
    // Joined first, so workers_ and open_fds_ can no longer grow while they are walked below.
    acceptor_.join();
    {
        // The lock is released before the joins, because a worker may still need it to record a
        // request.
        std::lock_guard lock(mutex_);
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& w : workers_) w.join();
    // Descriptors are closed only after their workers end, so a reused number can't reach a
    // running worker.
    for (int fd : open_fds_) ::close(fd);
    ::close(listener_);
}

void FakeServer::write_control(const nlohmann::json& content, unsigned mode) {
    std::string text = content.dump(2);
    ::unlink(control_.c_str());
    int fd = ::open(control_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    (void)!::write(fd, text.data(), text.size());
    ::fchmod(fd, mode);
    ::close(fd);
}

std::vector<nlohmann::json> FakeServer::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeServer::serve(int fd) {
    std::string buffer;
    char buf[4096];
    for (;;) {
        // One read may bring part of a line or several lines; the remainder stays in buffer for
        // later passes.
        auto nl = buffer.find('\n');
        if (nl == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            int r = ::poll(&p, 1, 50);
            if (stop_) return;
            if (r <= 0) continue;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            buffer.append(buf, std::size_t(n));
            continue;
        }
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        // With exceptions off, malformed text yields a discarded value instead of throwing.
        auto request = nlohmann::json::parse(line, nullptr, false);
        {
            // Recorded before any reply, so a client holding its answer can already find the
            // request in requests().
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        if (mode_ == Mode::Silent) continue;
        if (mode_ == Mode::CloseAfterRequest) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        std::string reply = answer_ ? answer_(request)
                                    : nlohmann::json{{"id", request.value("id", nlohmann::json())}, {"ok", true}, {"result", nullptr}}.dump();
        reply += "\n";
        (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
}

std::string cli_program() {
    const char* p = std::getenv("QUOVIX_CLI");
    return p ? p : "quovix-cli";
}

Run run_cli(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& program) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        // Splits at the first equals sign, so "A=b=c" gives A the value "b=c".
        auto eq = kv.find('=');
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& e : env) {
        if (e.starts_with('-')) vars.erase(e.substr(1));
        else if (auto eq = e.find('='); eq != std::string::npos) vars[e.substr(0, eq)] = e.substr(eq + 1);
    }
    std::vector<std::string> env_text;
    for (auto& [k, v] : vars) env_text.push_back(k + "=" + v);
    // These pointers refer into env_text, which must not change until the spawn.
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::string exe = program.empty() ? cli_program() : program;
    std::vector<std::string> argv_text{exe};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_text) argv.push_back(s.data());
    argv.push_back(nullptr);

    int out[2];
    (void)!::pipe2(out, O_CLOEXEC);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The duplicate on descriptor 1 lacks close-on-exec, so it survives into the child while the
    // original pipe ends close.
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    Run run;
    if (posix_spawn(&pid, exe.c_str(), &files, nullptr, argv.data(), envp.data()) != 0) return run;
    // The parent's write end must close too, or the read loop would never see end of file.
    posix_spawn_file_actions_destroy(&files);
    ::close(out[1]);
    // Output is drained before waiting, since a child blocked on a full pipe would never exit.
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) run.out.append(buf, std::size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by signal maps to 128 plus its number, so signal 9 gives 137.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace cli::test
