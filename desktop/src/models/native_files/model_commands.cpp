// The open queue's four commands: open, remove a model, set the detail level, and change a
// model's tag or IFCX layer stack. Each takes the open lock first; a job that throws replies
// with the exception's description rather than bringing the program down.

#include "models/native_files/open_queue.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/native_files/load_port.hpp"
#include "base/utf8/utf8.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"
#include "models/scan_native/format.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>

namespace quovix::native_files {

namespace {

using panel_state::IfcxLayer;
using panel_state::Json;
using panel_state::ModelRecord;
using panel_state::StateHub;
namespace load = load_port;

constexpr std::string_view DETAIL_KEY = "native.detail";

// Runs a job, turning an exception that ends it into an error reply: `prefix` and the
// exception's description.
template <class Fn>
auto guarded(std::string_view prefix, Fn&& fn) -> decltype(fn()) {
    // An error that `fn` returns passes through without the prefix; only a thrown one gets it. The
    // return type must be an std::expected with a string error, since both handlers build one.
    try {
        return fn();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(prefix) + e.what());
    } catch (...) {
        return std::unexpected(std::string(prefix) + "the job stopped with an unknown failure");
    }
}

std::shared_ptr<panel_state::SharedState> hub_of(shell::App& app) {
    return panel_state::shared_state(app);
}

std::vector<ModelRecord> records(panel_state::SharedState& state) {
    // The list is copied inside the hub call, so callers can walk it, and start loads from it,
    // after the hub has been let go.
    return state.with_hub([](StateHub& hub) { return hub.models(); });
}

// True for signed and unsigned whole numbers, false for 1.0 and for "1".
bool is_integer(const Json& v) {
    return v.is_number_integer();
}

std::string file_name(const std::string& path) {
    return utf8::lossy(std::filesystem::path(path).filename().native());
}

// The layer stack an action leaves, or why the action cannot be done.
std::expected<std::vector<IfcxLayer>, std::string>
edited_layers(const ModelRecord& record, const std::string& kind, const Json& action) {
    // All edits go to a copy, so a refused action leaves the record as it was.
    std::vector<IfcxLayer> layers = record.layers;
    // An empty stack stands for the model's own file alone. It is written out as one "base" layer,
    // so that adding, moving or toggling has an entry to work on.
    if (layers.empty()) layers.push_back({"base", record.path, record.name, true});
    if (kind == "add") {
        auto path = action.find("path");
        if (path == action.end() || !path->is_string())
            return std::unexpected(std::string(MISSING_LAYER_PATH));
        const std::string& added = path->get_ref<const std::string&>();
        // Paths are compared as exact text, and a disabled layer still counts as being in the
        // stack.
        if (std::ranges::find(layers, added, &IfcxLayer::path) != layers.end())
            return std::unexpected(std::string(LAYER_IN_STACK));
        // A layer is a file the composer reads: only one the user gave the program.
        if (!PathRegistry::global().allows(added)) return std::unexpected(path_not_allowed(added));
        // Numbering starts from the revision and steps past ids still in use: at revision 4 with
        // "layer-5" present, the new layer becomes "layer-6". Layers are looked up by id, so two
        // must not share one.
        std::uint64_t n = record.revision + 1;
        auto taken = [&](std::uint64_t k) {
            return std::ranges::find(layers, "layer-" + std::to_string(k), &IfcxLayer::id) !=
                   layers.end();
        };
        while (taken(n)) ++n;
        layers.push_back({"layer-" + std::to_string(n), added, file_name(added), true});
        return layers;
    }
    // Checked before the layer lookup, so that an unknown action is reported as such and not as a
    // missing layer.
    if (kind != "move" && kind != "toggle" && kind != "remove")
        return std::unexpected(std::string(UNKNOWN_ACTION));
    auto layer_id = action.find("layerId");
    // Stays at end() when "layerId" is absent or not a string, which gives the same refusal as an
    // id that no layer has.
    auto at = layers.end();
    if (layer_id != action.end() && layer_id->is_string())
        at = std::ranges::find(layers, layer_id->get_ref<const std::string&>(), &IfcxLayer::id);
    if (at == layers.end()) return std::unexpected(std::string(LAYER_NOT_FOUND));
    if (kind == "toggle") {
        at->enabled = !at->enabled;
    } else if (kind == "remove") {
        // Removal may not empty the stack: an empty one would mean the plain file again, as at the
        // top of this function.
        if (layers.size() == 1) return std::unexpected(std::string(KEEP_ONE_LAYER));
        layers.erase(at);
    } else {
        auto delta = action.find("delta");
        // The integer test is needed besides the comparison, because JSON numbers compare by value
        // and 1.0 would equal 1.
        if (delta == action.end() || !is_integer(*delta) || (*delta != 1 && *delta != -1))
            return std::unexpected(std::string(INVALID_LAYER_MOVE));
        // Signed arithmetic keeps a step before the first layer visible: index 0 with delta -1
        // gives -1 and is refused, where an unsigned index would wrap. In a stack of three, index
        // 2 with delta 1 gives 3 and is refused too.
        const auto index = static_cast<std::int64_t>(at - layers.begin());
        const std::int64_t target = index + delta->get<std::int64_t>();
        if (target < 0 || target >= static_cast<std::int64_t>(layers.size()))
            return std::unexpected(std::string(LAYER_AT_BOUNDARY));
        std::swap(layers[static_cast<std::size_t>(index)],
                  layers[static_cast<std::size_t>(target)]);
    }
    return layers;
}

// Anything but a clear zero counts as loads still pending: a failed report, one that is no object,
// or a missing or non-integer "pendingLoads".
bool no_pending_loads(const std::expected<Json, std::string>& report) {
    if (!report || !report->is_object()) return false;
    auto pending = report->find("pendingLoads");
    return pending != report->end() && is_integer(*pending) && *pending == 0;
}

// Runs with the open lock held by federation_edit. Checks come first, then the hub is changed,
// then the reload is queued; a refusal before configure() leaves hub and renderer untouched.
std::expected<void, std::string> edit_locked(shell::App& app, const std::string& id,
                                             std::uint64_t scene, std::uint64_t revision,
                                             const Json& action) {
    auto state = hub_of(app);
    if (!state) return std::unexpected(std::string(panel_state::NO_HUB));
    // Id, scene and revision must all match, so an edit based on an outdated view of the model is
    // refused. The match is returned as a copy, which later serves as the state to go back to.
    auto found = state->with_hub([&](StateHub& hub) -> std::optional<ModelRecord> {
        for (const ModelRecord& r : hub.models())
            if (r.id == id && r.scene == scene && r.revision == revision) return r;
        return std::nullopt;
    });
    if (!found) return std::unexpected(std::string(MODEL_CHANGED));
    const ModelRecord& before = *found;
    auto kind = action.is_object() ? action.find("kind") : action.end();
    // The object test comes first, so `kind` is not read for text that did not parse or for an
    // array.
    if (!action.is_object() || kind == action.end() || !kind->is_string())
        return std::unexpected(std::string(MISSING_ACTION));
    const std::string& kind_text = kind->get_ref<const std::string&>();

    // A tag may be set on a model of any kind. It needs no look at the file and no reload, so the
    // existing layers and id count are handed back unchanged.
    if (kind_text == "tag") {
        auto value = action.find("value");
        if (value == action.end() || !value->is_string())
            return std::unexpected(std::string(INVALID_TAG));
        return configure(app, id, scene, value->get_ref<const std::string&>(), before.layers,
                         static_cast<std::uint32_t>(before.max_express_id));
    }
    auto ext = scan_native::extension_of(before.path);
    if (!ext || utf8::ascii_lower(*ext) != "ifcx")
        return std::unexpected(std::string(LAYERS_REQUIRE_IFCX));
    auto layers = edited_layers(before, kind_text, action);
    if (!layers) return std::unexpected(std::move(layers.error()));
    // Reads the sources of the edited stack before anything is stored, so a layer that cannot be
    // read refuses the edit. It also yields the id count that configure() needs.
    auto info = source_info_layers(before.path, *layers);
    if (!info) return std::unexpected(std::move(info.error()));
    // Asked only after the stack has proved readable, and before the hub changes, so a refusal
    // here needs no undoing.
    if (!no_pending_loads(load::inspect_tools()))
        return std::unexpected(std::string(WAIT_FOR_LOADING));
    if (auto done = configure(app, id, scene, before.tag, *layers, info->id_count); !done)
        return done;

    // The records are fetched again after configure(), so the reload carries the new layers;
    // `before` still has the old ones. Every registered model is reloaded, at the level already in
    // force.
    auto reloaded = load::change_detail(load::current_detail(), records(*state));
    if (reloaded) return {};
    // The hub goes back to what the renderer still shows: the tag, layers and id count of
    // before the edit, exactly (configuration alone would keep the raised id count).
    auto restored = state->with_hub([&](StateHub& hub) {
        return hub.restore_model(id, scene, before.tag, before.layers, before.max_express_id);
    });
    if (!restored) return std::unexpected(std::move(restored.error()));
    // The restore may yield no change, and then there is nothing to emit. The caller gets the
    // reload's error, unless the restore itself failed.
    if (*restored) state->emit(**restored);
    return std::unexpected(std::move(reloaded.error()));
}

} // namespace

std::expected<OpenResult, std::string> open_request(shell::App& app,
                                                    const std::vector<std::string>& paths, bool add,
                                                    const std::vector<std::string>& hidden_paths) {
    // Nothing to open: no batch, no wait, and the hub stays as it was.
    if (paths.empty()) return OpenResult{};
    // Raised before waiting for the lock, so the time spent in line counts as opening as well.
    panel_state::ModelOpenBatch batch(app);
    auto turn = queue().lock();
    auto result =
        guarded(FILE_OPERATION_FAILED, [&] { return open_paths(app, paths, add, hidden_paths); });
    // Lowered before the lock goes, so a request waiting behind this one keeps the flag up.
    batch.end();
    // Released by hand to fix the order after batch.end(); releasing a guard a second time does
    // nothing.
    turn.release();
    return result;
}

std::expected<void, std::string> remove_model(shell::App& app, const std::string& id) {
    auto turn = queue().lock();
    return guarded(MODEL_REMOVAL_FAILED, [&]() -> std::expected<void, std::string> {
        auto state = hub_of(app);
        // A missing hub, like an unknown id below, counts as success: the model is gone either
        // way, so removing it twice is no error.
        if (!state) return {};
        auto found = state->with_hub([&](StateHub& hub) -> std::optional<ModelRecord> {
            for (const ModelRecord& r : hub.models())
                if (r.id == id) return r;
            return std::nullopt;
        });
        if (!found) return {};
        // The renderer goes first. If it refuses, the model stays registered and the removal can
        // be tried again. The number is the index plus 1, so index 0 is sent as 1.
        if (auto removed = load::remove_model(found->model_index + 1); !removed) return removed;
        // The renderer's removal forgets the IFCX document once no other model reads its file.
        panel_state::remove_federation_model(*state, id);
        return {};
    });
}

std::expected<std::uint32_t, std::string> detail_set(shell::App& app, const std::string& level) {
    auto turn = queue().lock();
    return guarded("", [&]() -> std::expected<std::uint32_t, std::string> {
        auto state = hub_of(app);
        if (!state) return std::unexpected(std::string(panel_state::NO_HUB));
        const auto models = records(*state);
        // Every model's sources are read before the change, so a single unreadable file refuses
        // the new level for all of them while the old one still holds.
        for (const ModelRecord& r : models)
            if (auto info = source_info_layers(r.path, r.layers); !info)
                return std::unexpected(std::move(info.error()));
        auto queued = load::change_detail(level, models);
        if (!queued) return queued;
        // Published only once the reload has been accepted, so the shared value does not run ahead
        // of the level the loads use.
        panel_state::set_shared(*state, DETAIL_KEY, level, panel_state::HUB_ORIGIN);
        return queued;
    });
}

std::expected<void, std::string> federation_edit(shell::App& app, const std::string& id,
                                                 std::uint64_t scene, std::uint64_t revision,
                                                 const Json& action) {
    auto turn = queue().lock();
    // The lock is taken here and held through edit_locked, which keeps opens, removals and other
    // edits out between its check of the revision and the reload.
    return guarded("", [&] { return edit_locked(app, id, scene, revision, action); });
}

// ---- IPC ----

void register_commands(ipc::Dispatcher& dispatcher, shell::App& app) {
    using ipc::Args;
    using ipc::BodyResult;
    using ipc::CallContext;
    // The handlers keep this pointer, so `app` must outlive their registration with the
    // dispatcher.
    shell::App* handle = &app;
    dispatcher.register_body(
        "native_open_paths", [handle](const Args& a, const CallContext&) -> BodyResult {
            auto result =
                open_request(*handle, a.get<std::vector<std::string>>("paths"), a.get<bool>("add"),
                             a.optional<std::vector<std::string>>("hiddenPaths")
                                 .value_or(std::vector<std::string>{}));
            if (!result) return std::unexpected(std::move(result.error()));
            return ipc::Reply::json(to_json_text(*result));
        });
    dispatcher.register_body(
        "native_remove_model", [handle](const Args& a, const CallContext&) -> BodyResult {
            if (auto done = remove_model(*handle, a.get<std::string>("id")); !done)
                return std::unexpected(std::move(done.error()));
            return ipc::reply_null();
        });
    dispatcher.register_body("native_detail_set",
                             [handle](const Args& a, const CallContext&) -> BodyResult {
                                 auto queued = detail_set(*handle, a.get<std::string>("level"));
                                 if (!queued) return std::unexpected(std::move(queued.error()));
                                 // The reply is a bare JSON number: three queued loads give 3.
                                 return ipc::Reply::json(std::to_string(*queued));
                             });
    dispatcher.register_body(
        "native_federation_edit", [handle](const Args& a, const CallContext&) -> BodyResult {
            // Parsing without exceptions turns malformed text into a discarded value. That is no
            // object, so edit_locked answers it with MISSING_ACTION once the model has been found.
            const Json action = Json::parse(a.get<ipc::JsonArg>("action").text, nullptr, false);
            auto done =
                federation_edit(*handle, a.get<std::string>("id"), a.get<std::uint64_t>("scene"),
                                a.get<std::uint64_t>("revision"), action);
            if (!done) return std::unexpected(std::move(done.error()));
            return ipc::reply_null();
        });
}

} // namespace quovix::native_files
