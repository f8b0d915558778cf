/*
 * Turns a list of paths, or the members of one setup file, into registered models with queued
 * loads. Each entry passes the path registry and a read of its source, is registered in the shared
 * hub, configured, placed if the setup says so, and handed to the load port. Refused files are
 * gathered as problems while the rest go on. The functions that change models here do not take the
 * open lock themselves: callers hold a turn from queue(), which serves requests in order of
 * arrival.
 */
#include "models/native_files/open_queue.hpp"

#include "models/native_files/load_port.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "base/utf8/utf8.hpp"
#include "state/native_edits/edits.hpp"
#include "state/panel_state/federation_read.hpp"
#include "state/panel_state/model_placement.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/setup_consent.hpp"
#include "state/panel_state/shared_state.hpp"

#include <algorithm>
#include <filesystem>

namespace quovix::native_files {

namespace {

using panel_state::FederationEntry;
using panel_state::Json;
using panel_state::ModelRecord;
using panel_state::SharedState;
using panel_state::StateHub;
namespace load = load_port;

// Set to null when the old models are cleared and to the setup's path once a setup has queued a
// model. Files added to an open setup leave it alone.
constexpr std::string_view SETUP_FILE_KEY = "federation.setupFile";
// Sizes are registered in units of 1,048,576 bytes: a file of 3,145,728 bytes is registered as
// 3.0.
constexpr double BYTES_PER_MB = 1048576.0;

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += PROBLEM_SEPARATOR;
        out += parts[i];
    }
    return out;
}

// The first path that ends in ".json" in any case names the setup file of the request.
std::optional<std::string> setup_path_of(const std::vector<std::string>& paths) {
    for (const std::string& p : paths)
        if (p.size() >= 5 && utf8::ascii_lower(p).ends_with(".json")) return p;
    return std::nullopt;
}

// "x.ifc is empty" reads better alone than after "x.ifc: ".
std::string problem_text(const std::string& name, std::string_view error) {
    // The space after the name matters: without it, "a.ifc" would also match an error that begins
    // with "a.ifcx".
    if (error.starts_with(name + " ")) return std::string(error);
    return name + ": " + std::string(error);
}

// Tag, layers and transform keep their defaults, since a plain path carries none. Hidden paths
// must match the opened path character for character.
FederationEntry plain_entry(const std::string& path, const std::vector<std::string>& hidden) {
    FederationEntry entry;
    entry.path = path;
    entry.name = utf8::lossy(std::filesystem::path(path).filename().native());
    entry.hidden = std::ranges::find(hidden, path) != hidden.end();
    return entry;
}

Json placement_json(const panel_state::Placement& p) {
    return Json{{"tx", p.tx},
                {"ty", p.ty},
                {"tz", p.tz},
                {"rx", p.rx},
                {"ry", p.ry},
                {"rz", p.rz},
                {"lengthUnitScale", p.length_unit_scale}};
}

std::expected<void, std::string> configure_on(SharedState& state, std::string_view id,
                                              std::uint64_t scene, std::string_view tag,
                                              std::vector<panel_state::IfcxLayer> layers,
                                              std::uint32_t id_count) {
    // The hub is changed inside with_hub and the event emitted after it has returned. An empty
    // change means there is nothing to tell.
    auto change = state.with_hub([&](StateHub& hub) {
        return hub.configure_model(id, scene, tag, std::move(layers), id_count);
    });
    if (!change) return std::unexpected(std::move(change.error()));
    if (*change) state.emit(**change);
    return {};
}

// Puts a placement saved in a setup file into the edit snapshot, publishes it and hands the
// snapshot's placements to the renderer's table.
std::expected<void, std::string> restore_placement(SharedState& state, const ModelRecord& record,
                                                   const panel_state::Placement& placement) {
    auto published =
        state.with_hub([&](StateHub& hub) -> std::expected<native_edits::Published, std::string> {
            if (!placement.valid()) return std::unexpected(std::string(INVALID_SAVED_PLACEMENT));
            // Starts from the current snapshot and sets one model's entry, so the placements of
            // the other models are carried over. A snapshot or "transforms" that is not an object
            // yet is replaced by an empty one first.
            Json snapshot = hub.edit_log().snapshot();
            if (!snapshot.is_object()) snapshot = Json::object();
            Json& transforms = snapshot["transforms"];
            if (!transforms.is_object()) transforms = Json::object();
            transforms[record.id] = placement_json(placement);
            auto checked = native_edits::validate_snapshot(hub.models(), snapshot);
            if (!checked) return std::unexpected(std::move(checked.error()));
            // Only a snapshot that passed validation is committed; up to here a refusal leaves the
            // edit log as it was.
            hub.edit_log().commit(std::move(*checked));
            hub.edit_log().keep_as_opened(record.id); // its file's placement, no edit
            return native_edits::publish(hub);
        });
    if (!published) return std::unexpected(std::move(published.error()));
    // Reads the placements back from the committed log, so the renderer's table is matched to what
    // was stored and not to the JSON built above.
    state.with_hub([](StateHub& hub) {
        const Json document = hub.edit_log().document();
        // The const operator[] cannot insert a missing key, so document() must contain "snapshot";
        // "transforms" may be absent and is tested for.
        const Json& snapshot = document["snapshot"];
        const Json transforms = snapshot.is_object() && snapshot.contains("transforms")
                                    ? snapshot["transforms"]
                                    : Json::object();
        return panel_state::model_placement::reconcile(hub.models(), transforms);
    });
    // Emitted last, so a listener that reacts to the change finds the renderer's table already
    // brought up to date.
    for (const auto& change : published->changes) state.emit(change);
    return {};
}

} // namespace

std::string to_json_text(const OpenResult& result) {
    // The ordered type writes the keys in the order they are set here.
    nlohmann::ordered_json j;
    j["queued"] = result.queued;
    j["problems"] = result.problems;
    j["setupPath"] = result.setup_path ? nlohmann::ordered_json(*result.setup_path)
                                       : nlohmann::ordered_json(nullptr);
    // The replace handler puts U+FFFD in place of bytes that are not valid UTF-8; the default
    // handler would throw, and one odd file name would cost the whole reply.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Two kinds of failure are kept apart. A file that is refused is listed in `problems` and the loop
// goes on; a model that cannot be configured or placed ends the request with an error, and models
// queued before it stay.
std::expected<OpenResult, std::string> open_paths(shell::App& app,
                                                  const std::vector<std::string>& paths, bool add,
                                                  const std::vector<std::string>& hidden_paths) {
    if (paths.empty()) return OpenResult{};
    auto state = panel_state::shared_state(app);
    if (!state) return std::unexpected(std::string(panel_state::NO_HUB));

    OpenResult result;
    result.setup_path = setup_path_of(paths);
    std::vector<FederationEntry> entries;
    // With a setup file in the request only its members are opened; the other paths and
    // `hidden_paths` are not looked at.
    if (result.setup_path) {
        const std::string& setup = *result.setup_path;
        // Tested before the setup is read. Its members are tested one by one in the loop below,
        // since being named in a setup does not admit a file.
        if (!PathRegistry::global().allows(setup)) return std::unexpected(path_not_allowed(setup));
        auto file = panel_state::federation_read(setup, panel_state::ask_user_consent(app));
        if (!file) return std::unexpected(std::move(file.error()));
        // Missing and skipped members do not stop the setup as long as one model is left; they are
        // reported along with the result.
        for (const std::string& name : file->missing)
            result.problems.push_back(std::string(MODEL_NOT_FOUND) + name);
        for (std::string& text : file->skipped) result.problems.push_back(std::move(text));
        if (file->models.empty())
            return std::unexpected(std::string(NO_LOADABLE_MODELS) + join(result.problems));
        // A setup too large for the free memory is refused whole, before any model is
        // registered or the scene cleared.
        std::vector<std::string> members;
        members.reserve(file->models.size());
        for (const FederationEntry& entry : file->models) members.push_back(entry.path);
        if (auto refusal = load_port::setup_budget(setup, members))
            return std::unexpected(std::move(*refusal));
        entries = std::move(file->models);
    } else {
        for (const std::string& path : paths) entries.push_back(plain_entry(path, hidden_paths));
    }

    // A setup replaces the open models even when `add` is set.
    const bool replacing = result.setup_path || !add;
    bool cleared = false;
    for (const FederationEntry& entry : entries) {
        auto problem = [&](std::string_view error) {
            result.problems.push_back(problem_text(entry.name, error));
        };
        if (!PathRegistry::global().allows(entry.path)) {
            problem(path_not_allowed(entry.path));
            continue;
        }
        auto info = source_info_layers(entry.path, entry.layers);
        if (!info) {
            problem(info.error());
            continue;
        }
        // Clearing waits for the first entry that passes both checks, so a request made up only of
        // refused files leaves the open models in place. With a refused first file and a good
        // second one, the clearing happens at the second.
        if (replacing && !cleared) {
            panel_state::clear_federation_models(*state);
            panel_state::set_shared(*state, SETUP_FILE_KEY, nullptr, panel_state::HUB_ORIGIN);
            cleared = true;
        }
        auto record = panel_state::register_federation_model(
            *state, entry.path, entry.name, static_cast<double>(info->byte_size) / BYTES_PER_MB,
            info->id_count, entry.hidden);
        if (!record) {
            problem(record.error());
            continue;
        }
        // A model that cannot be configured or placed is not left registered without a load.
        auto fail = [&](std::string error) {
            panel_state::remove_federation_model(*state, record->id);
            return std::unexpected(std::move(error));
        };
        if (auto done = configure_on(*state, record->id, record->scene, entry.tag, entry.layers,
                                     info->id_count);
            !done)
            return fail(std::move(done.error()));
        if (entry.transform) {
            if (auto done = restore_placement(*state, *record, *entry.transform); !done)
                return fail(std::move(done.error()));
        }
        // Index 0 becomes number 1, because the load port reads 0 as "no number given".
        const std::uint32_t number = record->model_index + 1;
        // Depends on what was queued, not on the position in the list. If the first file's load is
        // refused, the second still goes out as the opening one and clears the renderer's scene;
        // otherwise it would be added to the old scene.
        const bool first = replacing && result.queued == 0;
        auto queued = result.setup_path ? load::queue_setup_member(entry.path, number, first)
                      : first           ? load::open_ifc(entry.path, number)
                                        : load::add_ifc(entry.path, number);
        if (!queued) {
            // Takes back the registration, so the hub lists no model that has no load behind it.
            panel_state::remove_federation_model(*state, record->id);
            problem(queued.error());
            continue;
        }
        ++result.queued;
    }

    if (result.queued == 0)
        return std::unexpected(std::string(NO_MODEL_OPENED) + join(result.problems));
    // Stored only after at least one member was queued.
    if (result.setup_path)
        panel_state::set_shared(*state, SETUP_FILE_KEY, *result.setup_path,
                                panel_state::HUB_ORIGIN);
    // Files were refused: the user is told until they dismiss it, not for a moment.
    if (!result.problems.empty())
        panel_state::post_error_notice(*state, "Queued " + std::to_string(result.queued) +
                                                   " model(s). " + join(result.problems));
    return result;
}

// Words the refusal of launch files without opening any. `nothing_opens` tells whether other files
// of the launch still open: if so, the bare problems are returned; if not, the text takes the form
// of a failed open.
std::string launch_refusal(const std::vector<std::string>& refused, bool nothing_opens) {
    std::vector<std::string> problems;
    for (const std::string& path : refused) {
        // Each is checked as the queue checks a file the registry lets through; one that would
        // pass after all (it appeared meanwhile) is refused as the registry refuses it.
        if (setup_path_of({path})) {
            auto text = panel_state::read_setup_text(path);
            problems.push_back(text ? path_not_allowed(path) : std::move(text.error()));
            continue;
        }
        const FederationEntry entry = plain_entry(path, {});
        auto info = source_info_layers(path, {});
        problems.push_back(problem_text(entry.name, info ? path_not_allowed(path) : info.error()));
    }
    if (!nothing_opens) return join(problems);
    // A setup's read failure is the whole answer of its open, as the queue gives it.
    if (refused.size() == 1 && setup_path_of(refused))
        return std::string(OPEN_FAILED) + problems.front();
    return std::string(OPEN_FAILED) + std::string(NO_MODEL_OPENED) + join(problems);
}

// Does not take the open lock: edit_locked calls it with the lock held, and a second lock() on the
// same thread would wait forever for its own turn to end.
std::expected<void, std::string> configure(shell::App& app, std::string_view id,
                                           std::uint64_t scene, std::string_view tag,
                                           std::vector<panel_state::IfcxLayer> layers,
                                           std::uint32_t id_count) {
    auto state = panel_state::shared_state(app);
    if (!state) return std::unexpected(std::string(panel_state::NO_HUB));
    return configure_on(*state, id, scene, tag, std::move(layers), id_count);
}

// ---- The open lock ----

void OpenLock::Guard::release() {
    // A released guard has a null lock, so a second call cannot advance the line twice and let two
    // requests in at once.
    if (!lock_) return;
    {
        std::lock_guard held(lock_->mutex_);
        // Changed under the mutex, so a waiter cannot test the old value and then miss the
        // wake-up.
        ++lock_->serving_;
    }
    // All waiters share one condition variable and only the holder of the next ticket may go on.
    // Waking a single one could pick another, which would go back to sleep and leave the line
    // standing.
    lock_->turn_.notify_all();
    lock_ = nullptr;
}

OpenLock::Guard OpenLock::lock() {
    std::unique_lock held(mutex_);
    // Tickets are drawn under the mutex, which fixes the order of arrival: while ticket 4 is
    // served, ticket 6 waits until both 4 and 5 have been released.
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(held, [&] { return serving_ == ticket; });
    return Guard(this);
}

OpenLock& queue() {
    static OpenLock lock;
    return lock;
}

} // namespace quovix::native_files
