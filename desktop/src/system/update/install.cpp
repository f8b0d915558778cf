/*
 * Installs an update through the channel the program came from, then starts the new copy.
 * detect_source names the channel, install takes the matching route and returns what to relaunch,
 * and relaunch acts on that value. The AppImage, deb and rpm routes go through download, so no
 * file is made executable or given to a package manager before its digest matched. Outside
 * commands are started by one spawn helper, and a process-wide flag is claimed through InstallSlot
 * so that one holder at a time can install.
 */
#include "system/update/install.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quovix::update {
namespace {

std::atomic<bool> install_running{false};

struct Spawned {
    pid_t pid = -1;
    int err_fd = -1;
};

// argv points into words, so words is completed first and must outlive the posix_spawnp call; a
// later push could move the strings. Failure is an errno number. err_fd is a pipe end the caller
// must close, or -1 when stderr went to /dev/null.
std::expected<Spawned, int> spawn(const Command& c, bool capture_stderr, bool detached) {
    std::vector<std::string> words{c.program};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    int err_pipe[2] = {-1, -1};
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    if (capture_stderr && ::pipe2(err_pipe, O_CLOEXEC) == 0) posix_spawn_file_actions_adddup2(&files, err_pipe[1], 2);
    else posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    if (detached) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid;
    int rc = posix_spawnp(&pid, c.program.c_str(), &files, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    // The parent's write end must go, or the read loop in run would never see the end of the
    // stream.
    if (err_pipe[1] >= 0) ::close(err_pipe[1]);
    if (rc != 0) {
        if (err_pipe[0] >= 0) ::close(err_pipe[0]);
        return std::unexpected(rc);
    }
    return Spawned{pid, err_pipe[0]};
}

int wait_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string trim(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t b = 0;
    while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    return s.substr(b);
}

bool quietly_succeeds(const Command& c) {
    auto s = spawn(c, false, false);
    return s && wait_exit(s->pid) == 0;
}

// A private folder for the package, so nobody else can swap the file between download and install.
std::expected<std::string, std::string> private_folder(const std::string& temp_dir) {
    std::string tmpl = temp_dir + "/quovix-update-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return std::unexpected(temp_dir + ": " + std::strerror(errno));
    return tmpl;
}

std::expected<InstallOutcome, std::string> install_package(const Feed& feed, const char* kind, const InstallContext& ctx,
                                                           const Progress& progress,
                                                           const std::function<Command(const std::string&)>& command) {
    // Refused before anything is created, since the version becomes part of the path: "1.4.0" and
    // "deb" give "quovix-1.4.0.deb" inside the new folder.
    if (!safe_version(feed.version))
        return std::unexpected("the update's version \"" + feed.version + "\" cannot name a package file");
    auto a = asset(feed, kind);
    if (!a) return std::unexpected(a.error());
    auto folder = private_folder(ctx.temp_dir);
    if (!folder) return std::unexpected(folder.error());
    const std::string file = *folder + "/quovix-" + feed.version + "." + kind;
    auto done = [&] {
        ::unlink(file.c_str());
        ::rmdir(folder->c_str());
    };
    if (auto got = download(*a, file, progress); !got) {
        done();
        return std::unexpected(got.error());
    }
    // run waits for the command to exit, so the package can be removed right after it, whether it
    // worked or not.
    auto ran = run(command(file));
    done();
    if (!ran) return std::unexpected(ran.error());
    return RelaunchPath{ctx.executable};
}

} // namespace

// The first match wins. The sandbox and AppImage signs cost no process; only then are the package
// databases asked whether a package owns the executable, which both tools answer with exit status
// 0. A missing dpkg or rpm just counts as no.
Source detect_source(const std::function<std::optional<std::string>(const char*)>& env, const std::string& executable) {
    if (env("FLATPAK_ID")) return Flatpak{};
    if (::access("/.flatpak-info", F_OK) == 0) return Flatpak{};
    if (auto app = env("APPIMAGE")) return AppImage{*app};
    if (executable.empty()) return Unrecognised{};
    if (quietly_succeeds({"dpkg", {"-S", executable}})) return Deb{};
    if (quietly_succeeds({"rpm", {"-qf", executable}})) return Rpm{};
    return Unrecognised{};
}

bool has(const std::string& command) {
    // The name reaches the shell as its argument, not inside the script.
    return quietly_succeeds({"sh", {"-c", "command -v \"$1\" >/dev/null", "sh", command}});
}

std::expected<void, std::string> run(const Command& c) {
    auto s = spawn(c, true, false);
    if (!s) return std::unexpected("\"" + c.program + "\": " + std::strerror(s.error()));
    std::string err;
    char buf[4096];
    ssize_t n;
    // stderr is drained before the wait: a child that fills the pipe would block on writing while
    // this process waited for its exit.
    while ((n = ::read(s->err_fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) err.append(buf, std::size_t(n));
    ::close(s->err_fd);
    const int code = wait_exit(s->pid);
    if (code == 0) return {};
    if (c.program == "pkexec" && (code == 126 || code == 127))
        return std::unexpected(std::string("update cancelled: administrator password was not given"));
    return std::unexpected("\"" + c.program + "\" failed (exit status: " + std::to_string(code) + "): " + trim(err));
}

std::expected<InstallOutcome, std::string> install(const Feed& feed, const Source& source, const InstallContext& ctx,
                                                   const Progress& progress) {
    // Flatpak fetches the update from its own remote, so the feed is not used here and progress
    // knows only 0 and 100. The --host option runs the command outside the sandbox.
    if (std::holds_alternative<Flatpak>(source)) {
        if (progress) progress(0);
        auto ran = run({"flatpak-spawn", {"--host", "flatpak", "update", "-y", "--noninteractive", ctx.flatpak_id}});
        if (!ran) return std::unexpected(ran.error());
        if (progress) progress(100);
        return RelaunchFlatpak{};
    }
    if (const auto* app = std::get_if<AppImage>(&source)) {
        auto a = asset(feed, "appimage");
        if (!a) return std::unexpected(a.error());
        std::filesystem::path target(app->path);
        std::filesystem::path fresh = target;
        // "quovix.AppImage" becomes "quovix.AppImage.new" in the same folder, which keeps both
        // names on one file system, as rename requires.
        fresh.replace_extension(".AppImage.new");
        // A file or link already at the new name is removed, never written through.
        ::unlink(fresh.c_str());
        if (auto got = download(*a, fresh.string(), progress); !got) return std::unexpected(got.error());
        // Executable only now that its digest matched the signed feed.
        if (::chmod(fresh.c_str(), 0755) != 0) return std::unexpected(std::string(std::strerror(errno)));
        // rename swaps the name in one step: a start at any moment finds the old or the new file
        // whole, and a running program keeps the old one open.
        if (::rename(fresh.c_str(), target.c_str()) != 0)
            return std::unexpected(app->path + ": " + std::strerror(errno));
        return RelaunchPath{app->path};
    }
    if (std::holds_alternative<Deb>(source))
        return install_package(feed, "deb", ctx, progress, [](const std::string& file) {
            return Command{"pkexec", {"apt-get", "install", "-y", "--allow-downgrades", file}};
        });
    if (std::holds_alternative<Rpm>(source))
        return install_package(feed, "rpm", ctx, progress, [](const std::string& file) {
            if (has("dnf")) return Command{"pkexec", {"dnf", "install", "-y", file}};
            if (has("zypper")) return Command{"pkexec", {"zypper", "--non-interactive", "install", file}};
            return Command{"pkexec", {"rpm", "-U", file}};
        });
    return ManualDownload{};
}

// The path or id is passed as $0, so it needs no quoting inside the script, and exec puts the
// program in the shell's place. ManualDownload has nothing to start and counts as success.
std::expected<void, std::string> relaunch(const InstallOutcome& target, const std::string& flatpak_id) {
    Command c;
    if (std::holds_alternative<RelaunchFlatpak>(target))
        c = {"flatpak-spawn", {"--host", "sh", "-c", "sleep 2; exec flatpak run \"$0\"", flatpak_id}};
    else if (const auto* p = std::get_if<RelaunchPath>(&target))
        c = {"sh", {"-c", "sleep 2; exec \"$0\"", p->path}};
    else
        return {};
    auto s = spawn(c, false, true);
    if (!s) return std::unexpected(std::string(std::strerror(s.error())));
    // The shell outlives this process by design; a thread reaps it if this process lives on.
    std::thread([pid = s->pid] { wait_exit(pid); }).detach();
    return {};
}

std::optional<InstallSlot> InstallSlot::take() {
    bool expected = false;
    // The exchange tests and sets in one step, so of two simultaneous callers one gets the slot
    // and the other nullopt. The slot must be kept as long as the install runs, since its
    // destructor frees the flag.
    if (!install_running.compare_exchange_strong(expected, true)) return std::nullopt;
    return InstallSlot();
}

InstallSlot::~InstallSlot() {
    if (held_) install_running = false;
}

} // namespace quovix::update
