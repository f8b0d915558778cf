/*
 * Turns a setup file into queued load jobs, in two phases split by the clearing of the scene. The
 * first reads and parses the text, sorts each entry into members, missing or skipped, and then
 * lets the budget and the consent refuse the batch; a failure here leaves the scene alone. The
 * second clears the scene, marks the federation active and queues the members in the setup's
 * order. The installed hooks are shared state behind a mutex, and an open works on the hooks it
 * was handed, so a later install does not reach it.
 */
#include "viewer/native_renderer/load/federation_open.hpp"

#include "base/logging/logging.hpp"
#include "base/script_text/script_text.hpp"
#include "state/native_federation/federation.hpp"
#include "models/native_files/launch_paths.hpp"
#include "state/panel_state/federation_read.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace quovix::native_renderer::load {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view LOG_TARGET = "app_lib::native_renderer::load::federation_open";

// Guards HOOKS, which is touched only by the two functions that install and copy it.
std::mutex HOOKS_MUTEX;
FederationHooks HOOKS;

// The whole file as UTF-8 text; a FIFO given as the setup cannot stall the caller.
std::expected<std::string, std::string> read_setup(const std::string& path) {
    auto text = panel_state::read_setup_file(path);
    if (!text) return std::unexpected("read " + path + ": " + text.error());
    if (!script_text::valid_utf8(*text))
        return std::unexpected("read " + path + ": " + std::string(NOT_VALID_UTF8));
    return text;
}

// True when one of the places the entry names exists but is not a regular file (stat only, so
// a FIFO is never opened).
bool names_non_regular(const native_federation::FedModel& model, const fs::path& base) {
    std::vector<fs::path> candidates;
    if (model.relative_path && fs::path(*model.relative_path).is_relative())
        candidates.push_back(base / *model.relative_path);
    const fs::path saved(model.path);
    candidates.push_back(saved.is_absolute() ? saved : base / saved);
    for (const auto& candidate : candidates) {
        std::error_code ec;
        const fs::file_status status = fs::status(candidate, ec);
        if (!ec && fs::exists(status) && !fs::is_regular_file(status)) return true;
    }
    return false;
}

struct Member {
    std::string path;
    bool hidden = false;
};

} // namespace

void set_federation_hooks(FederationHooks hooks) {
    std::lock_guard lock(HOOKS_MUTEX);
    HOOKS = std::move(hooks);
}

// The copy is made under the lock but used after it is released, so a hook that runs long, or
// installs hooks itself, does not meet a held mutex.
FederationHooks federation_hooks() {
    std::lock_guard lock(HOOKS_MUTEX);
    return HOOKS;
}

nlohmann::json to_json(const FederationOpened& opened) {
    return nlohmann::json{
        {"missing", opened.missing}, {"queued", opened.queued}, {"skipped", opened.skipped}};
}

std::expected<FederationOpened, std::string> open_federation(const std::string& path,
                                                             const FederationHooks& hooks) {
    // Tested before the file is read, because calling an empty std::function throws. `budget` and
    // `set_active` are optional and are tested where they are called.
    if (!hooks.clear_scene || !hooks.enqueue)
        return std::unexpected(std::string(QUEUE_NOT_RUNNING));
    auto text = read_setup(path);
    if (!text) return std::unexpected(text.error());
    auto parsed = native_federation::parse_federation(*text);
    if (!parsed) return std::unexpected(parsed.error());

    FederationOpened out;
    out.skipped = std::move(parsed->skipped);
    const fs::path base = fs::path(path).parent_path();
    std::vector<Member> members;
    std::uint64_t found_relative = 0;
    // Everything is checked before the scene is touched, so a setup with nothing to load
    // leaves it as it was.
    for (const auto& model : parsed->models) {
        const auto found =
            panel_state::resolve_setup_path(model.relative_path, model.path, model.name, base);
        if (!found) {
            // The order of these tests picks the reason: a FIFO of an unsupported kind is reported
            // as not a regular file, and only an openable name that was not found counts as
            // missing.
            if (names_non_regular(model, base))
                out.skipped.push_back(model.path + ": " + std::string(NOT_A_REGULAR_FILE));
            else if (!native_files::is_openable_path(model.path))
                out.skipped.push_back(model.path + ": " + std::string(UNSUPPORTED_KIND));
            else
                out.missing.push_back(model.path);
            continue;
        }
        const std::string found_text = found->string();
        // Tested on the file that was found, since it can differ from the saved path; the skipped
        // entry still names the saved path.
        if (!native_files::is_openable_path(found_text)) {
            out.skipped.push_back(model.path + ": " + std::string(UNSUPPORTED_KIND));
            continue;
        }
        // Saved as /old/a.ifc and found as /new/a.ifc, a member counts here; the total serves only
        // the log line near the end.
        if (*found != fs::path(model.path)) ++found_relative;
        members.push_back({found_text, model.hidden});
    }
    // A setup whose members are all missing passes this test and can go on to clear the scene with
    // nothing queued; one whose entries were all skipped stops here.
    if (members.empty() && out.missing.empty())
        return std::unexpected(std::string(NO_LOADABLE_MODEL));
    // A batch that cannot fit is refused as a whole before the user is asked anything.
    if (hooks.budget && !members.empty()) {
        std::vector<std::string> paths;
        paths.reserve(members.size());
        for (const auto& member : members) paths.push_back(member.path);
        if (auto refusal = hooks.budget(path, paths)) return std::unexpected(std::move(*refusal));
    }
    // Only what lies in the setup's folder, or what the user opened or agrees to open, is
    // loaded for a setup.
    std::vector<fs::path> files;
    for (const auto& member : members) files.emplace_back(member.path);
    const panel_state::OutsideMembers outside = panel_state::outside_members(files, base);
    if (auto admitted = panel_state::admit_outside_members(path, outside, hooks.consent);
        !admitted)
        return std::unexpected(std::move(admitted.error()));
    // A member that does not resolve is granted nothing: it is missing.
    std::erase_if(members, [&](const Member& member) {
        // The comparison works because `files` was built from these same strings. Moving a member
        // to `missing` here, before the queueing loop, keeps it out of `queued` as well.
        const bool gone = std::ranges::find(outside.unresolved, fs::path(member.path)) !=
                          outside.unresolved.end();
        if (gone) out.missing.push_back(member.path);
        return gone;
    });

    if (auto cleared = hooks.clear_scene(); !cleared) return std::unexpected(cleared.error());
    // Set ahead of the first enqueue, so a load that ends while the loop still runs already finds
    // the federation active.
    if (hooks.set_active) hooks.set_active();
    for (const auto& member : members) {
        if (auto queued = hooks.enqueue(member.path, member.hidden, std::nullopt); !queued)
            return std::unexpected(queued.error());
        ++out.queued;
    }
    if (found_relative > 0)
        logging::info(LOG_TARGET, "native federation " + path + ": " +
                                      std::to_string(found_relative) +
                                      " models found relative to the federation file instead of "
                                      "their saved paths");
    logging::info(LOG_TARGET, "native federation " + path + ": " + std::to_string(out.queued) +
                                  " models queued, " + std::to_string(out.missing.size()) +
                                  " missing, " + std::to_string(out.skipped.size()) + " skipped");
    return out;
}

std::expected<FederationOpened, std::string> open_federation(const std::string& path) {
    return open_federation(path, federation_hooks());
}

} // namespace quovix::native_renderer::load
