// Installing a checked update the way this copy was installed, and starting the new one.
// Programs are started with argument lists, never through a shell line that holds a path or an
// id: where a shell is needed (the delayed relaunch) they reach it as its arguments.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "system/update/feed.hpp"

namespace quovix::update {

struct Flatpak {};
struct AppImage {
    std::string path;
};
struct Deb {};
struct Rpm {};
struct Unrecognised {};
using Source = std::variant<Flatpak, AppImage, Deb, Rpm, Unrecognised>;

struct RelaunchFlatpak {};
struct RelaunchPath {
    std::string path;
};
struct ManualDownload {};
using InstallOutcome = std::variant<RelaunchFlatpak, RelaunchPath, ManualDownload>;

struct Command {
    std::string program;
    std::vector<std::string> args;
};

struct InstallContext {
    std::string executable; // the running program
    std::string flatpak_id;
    std::string temp_dir = "/tmp";
};

// How this copy was installed: Flatpak, an AppImage, a Debian or an RPM package, or none of them.
Source detect_source(const std::function<std::optional<std::string>(const char*)>& env, const std::string& executable);

bool has(const std::string& command);
// Runs and waits; pkexec ending 126 or 127 is the user declining the password.
std::expected<void, std::string> run(const Command& command);

std::expected<InstallOutcome, std::string> install(const Feed& feed, const Source& source, const InstallContext& context,
                                                   const Progress& progress);

// Starts the new program after a 2 s pause, detached, streams on /dev/null.
std::expected<void, std::string> relaunch(const InstallOutcome& target, const std::string& flatpak_id);

// One install at a time: the holder of the returned flag releases it when its install ends.
class InstallSlot {
public:
    static std::optional<InstallSlot> take();
    InstallSlot(InstallSlot&& other) noexcept : held_(other.held_) { other.held_ = false; }
    InstallSlot& operator=(InstallSlot&&) = delete;
    ~InstallSlot();

private:
    InstallSlot() : held_(true) {}
    bool held_;
};
inline constexpr const char* INSTALL_RUNNING = "an update is already being installed";

} // namespace quovix::update
