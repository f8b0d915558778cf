/*
 * Checks edit snapshots sent by the views, applies them to the hub's edit log and publishes the
 * result. Each change runs through locked_change: under the hub lock it is admitted or stepped,
 * stored in the log and turned into change records by publish, and after the lock is released
 * those records are broadcast. Validation reads each model's log from the snapshot and compares it
 * with the model's source, which comes from a lookup installed at run time. The native_edit
 * functions at the end fetch the shared state from the app and forward to these operations.
 */
#include "state/native_edits/edits.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "state/panel_state/model_placement.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>
#include <unordered_set>

namespace quovix::native_edits {

namespace {

// Guards the two callbacks below. publish takes it while the hub lock is held, so code holding it
// must not go on to enter the hub.
std::mutex PORT_LOCK;
SourceLookup SOURCE_LOOKUP;
DemeshReconcile DEMESH_RECONCILE;

// A prefix: the name of the offending snapshot key is appended to it.
constexpr std::string_view MIRROR = "Invalid edit mirror: ";
constexpr std::string_view EDIT_MAP = "Invalid model edit map";
constexpr std::string_view EDITED_GONE = "Edited model is no longer loaded";
constexpr std::string_view CREATED_COLLIDES =
    "Created entity id collides with the source or federation";
constexpr std::string_view BAD_TYPE = "Invalid IFC entity type";
constexpr std::string_view NOT_FINITE = "Edit values must be finite numbers";
constexpr std::string_view UNSUPPORTED = "Unsupported native mutation";

std::optional<GlobalId> as_global(const Json& value) {
    // The unsigned case comes first because is_number_integer is also true for unsigned values,
    // and reading a huge one as signed would wrap to a negative id.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<GlobalId>(u);
    }
    if (value.is_number_integer()) return value.get<GlobalId>();
    return std::nullopt;
}

// An entry is an id followed by an integer level from 1 to 5, with further elements ignored.
// [1042, 3] passes; [1042, 0], [1042, 6] and [1042, 2.0] fail, the last because a float is no
// integer.
bool valid_demesh_entry(const Json& entry) {
    if (!entry.is_array() || entry.size() < 2 || !as_global(entry[0])) return false;
    const Json& level = entry[1];
    if (!level.is_number_integer()) return false;
    if (!level.is_number_unsigned() && level.get<std::int64_t>() < 0) return false;
    const auto l = level.get<std::uint64_t>();
    return l >= 1 && l <= 5;
}

// Searches objects and arrays at any depth for the marker key, whatever value it carries. Scalars,
// and so plain numbers, pass.
bool nonfinite(const step_log::JsonValue& value) {
    if (const auto* object = value.as_object()) {
        for (const auto& member : *object)
            if (member.key == "__nonFiniteNumber" || nonfinite(member.value)) return true;
        return false;
    }
    if (const auto* array = value.as_array())
        return std::ranges::any_of(*array, [](const auto& v) { return nonfinite(v); });
    return false;
}

// A model map ("overlays", "newEntities"): an object keyed by registered model ids.
std::expected<void, std::string> check_model_map(const std::vector<ModelRecord>& models,
                                                 const Json& map) {
    if (!map.is_object()) return std::unexpected(std::string(EDIT_MAP));
    for (const auto& [key, value] : map.items()) {
        (void)value;
        // Only the keys are checked here; what they hold is read later by snapshot_log. One key
        // without a registered model refuses the whole map.
        if (std::ranges::find(models, key, &ModelRecord::id) == models.end())
            return std::unexpected(std::string(EDITED_GONE));
    }
    return {};
}

// Returns a shared null for a missing key or a non-object, so calls can be nested without checks
// between them. Otherwise the reference points into the given object and lives no longer than it
// does.
const Json& member(const Json& object, std::string_view key) {
    static const Json none;
    if (!object.is_object()) return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

std::expected<void, std::string> check_model_log(const ModelRecord& record, const MutationLog& log,
                                                 std::set<GlobalId>& deleted) {
    // The qualifier is needed: the local variable of the same name is already in scope in its own
    // initialiser and would hide the function.
    auto source = native_edits::source(record.path);
    if (!source) return std::unexpected(std::move(source.error()));
    std::unordered_set<std::uint32_t> created;
    // Created entities are gathered before the mutations are checked, because a mutation may
    // target one that the source file doesn't have.
    for (const auto& entity : log.new_entities) {
        const auto id = static_cast<std::int64_t>(entity.express_id);
        // A created id must lie above the model's highest own id and within the band that follows
        // it. With a highest id of 500, 500 is refused and 501 accepted, but a second 501 fails at
        // the insert.
        if (id <= record.max_express_id || id > record.max_express_id + CREATED_BAND ||
            !created.insert(entity.express_id).second)
            return std::unexpected(std::string(CREATED_COLLIDES));
        std::string upper = entity.type;
        // The cast to unsigned char matters: toupper is undefined for the negative values a plain
        // char may hold. Case is ignored for the check alone, and the entity keeps its type as
        // written.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper.size() < 3 || !upper.starts_with("IFC"))
            return std::unexpected(std::string(BAD_TYPE));
    }
    for (const auto& mutation : log.mutations) {
        if (mutation.new_value && nonfinite(*mutation.new_value))
            return std::unexpected(std::string(NOT_FINITE));
        if (mutation.kind == step_log::MutationKind::Unrecognised)
            return std::unexpected(std::string(UNSUPPORTED));
        // The target must exist either among the created entities or in the source, otherwise the
        // edit would refer to nothing.
        if (!created.contains(mutation.entity_id) && !source->span(mutation.entity_id))
            return std::unexpected("Edited IFC entity #" + std::to_string(mutation.entity_id) +
                                   " is missing");
        // The log counts ids within its model, while the deleted set is global: with offset 1000,
        // entity 42 becomes 1042. records_for does the reverse.
        if (mutation.kind == step_log::MutationKind::DeleteEntity)
            deleted.insert(record.offset + mutation.entity_id);
    }
    return {};
}

} // namespace

void set_source_lookup(SourceLookup lookup) {
    std::lock_guard lock(PORT_LOCK);
    SOURCE_LOOKUP = std::move(lookup);
}

std::expected<Source, std::string> source(const std::string& path) {
    SourceLookup lookup;
    {
        // The callback is copied under the lock and called after it is released, so a slow lookup
        // blocks nobody and one that installs another lookup doesn't deadlock on this mutex.
        std::lock_guard lock(PORT_LOCK);
        lookup = SOURCE_LOOKUP;
    }
    if (!lookup) return std::unexpected("native model not open: " + path);
    return lookup(path);
}

void set_demesh_reconcile(DemeshReconcile reconcile) {
    std::lock_guard lock(PORT_LOCK);
    DEMESH_RECONCILE = std::move(reconcile);
}

// Takes the snapshot by value and returns it completed, or the first error found. The cheap shape
// checks run first, the per-model checks against the sources last.
std::expected<Json, std::string> validate_snapshot(const std::vector<ModelRecord>& models,
                                                   Json snapshot) {
    if (!snapshot.is_object()) return std::unexpected(std::string(INVALID_SNAPSHOT));
    // Fills in a key that is absent or null. A value of the wrong type is left in place for the
    // later checks.
    auto defaulted = [&](const char* key, Json value) {
        auto it = snapshot.find(key);
        if (it == snapshot.end() || it->is_null()) snapshot[key] = std::move(value);
    };
    defaulted("transforms", Json::object());
    if (auto placed = panel_state::model_placement::validate(models, snapshot["transforms"]);
        !placed)
        return std::unexpected(std::move(placed.error()));
    defaulted("demeshed", Json::array());
    defaulted("siteRefEdits", Json::array());
    const Json& demeshed = snapshot["demeshed"];
    if (!demeshed.is_array() || !std::ranges::all_of(demeshed, valid_demesh_entry))
        return std::unexpected(std::string(MIRROR) + "demeshed");
    // These lists get no default: a snapshot that lacks one is refused, with the key named in the
    // error.
    for (const char* key :
         {"reparented", "created", "matAssigned", "matRel", "georefEdits", "docLinks", "approvals"})
        if (!member(snapshot, key).is_array()) return std::unexpected(std::string(MIRROR) + key);
    for (const char* key : {"overlays", "newEntities"})
        if (auto checked = check_model_map(models, member(snapshot, key)); !checked)
            return std::unexpected(std::move(checked.error()));

    std::set<GlobalId> deleted;
    for (const ModelRecord& record : models) {
        auto log = snapshot_log(snapshot, record.id);
        if (!log) return std::unexpected(std::move(log.error()));
        // A model without edits is skipped before its source is looked up, so it can't fail the
        // snapshot because its source isn't available.
        if (log->is_empty()) continue;
        if (auto checked = check_model_log(record, *log, deleted); !checked)
            return std::unexpected(std::move(checked.error()));
    }
    // Overwrites whatever list the caller sent, so the stored ids always follow from the delete
    // mutations in the logs, ascending and without duplicates.
    snapshot["deleted"] = Json(GlobalIds(deleted.begin(), deleted.end()));
    return snapshot;
}

std::expected<std::map<std::string, std::vector<std::uint32_t>>, std::string>
records_for(const std::vector<ModelRecord>& models, const GlobalIds& ids) {
    // Groups global ids by model and turns each into the model's own id, so 1042 with offset 1000
    // is filed as 42. A single id outside every loaded range fails the whole call, which undo uses
    // to test a selection; an empty list gives an empty map.
    std::map<std::string, std::vector<std::uint32_t>> out;
    for (GlobalId id : ids) {
        const auto holder = std::ranges::find_if(models, [id](const ModelRecord& r) {
            return range_low(r) < id && id <= range_high(r);
        });
        if (holder == models.end()) return std::unexpected(std::string(NOT_LOADED));
        out[holder->id].push_back(static_cast<std::uint32_t>(id - holder->offset));
    }
    return out;
}

// Builds one model's log from two places: the mutations from its overlay text and the created
// entities from "newEntities". A model found in neither gives an empty log, not an error.
std::expected<MutationLog, std::string> snapshot_log(const Json& snapshot,
                                                     std::string_view model_id) {
    const std::string id(model_id);
    MutationLog log;
    if (const Json& overlay = member(member(snapshot, "overlays"), id); overlay.is_string()) {
        auto read = MutationLog::from_json(overlay.get_ref<const std::string&>());
        if (!read) return std::unexpected("Invalid edit log: " + read.error().message);
        log = std::move(*read);
    }
    // Entities that came with the overlay text are dropped even when "newEntities" has no list for
    // the model, so that map is their single source.
    log.new_entities.clear();
    if (const Json& created = member(member(snapshot, "newEntities"), id); created.is_array()) {
        // The log reader owns the created entities' format: hand it the list as text.
        auto value =
            step_log::parse_json(created.dump(-1, ' ', false, Json::error_handler_t::replace));
        if (!value) return std::unexpected("Invalid created entities: " + value.error().message);
        auto entities = step_log::LogNewEntity::list_from_value(*value);
        if (!entities)
            return std::unexpected("Invalid created entities: " + entities.error().message);
        log.new_entities = std::move(*entities);
    }
    return log;
}

Json selection_copy(const panel_state::StateHub& hub) {
    if (auto held = hub.value("selection")) return std::move(*held);
    return empty_selection();
}

// Must run inside the hub lock. A null selection pointer leaves the hub's selection as it is. The
// hub returns a record only for some sets, and just those are collected, with the selection ahead
// of the edit document.
Published publish(panel_state::StateHub& hub, const Json* selection) {
    Published out;
    if (selection)
        if (auto change = hub.set("selection", *selection, panel_state::HUB_ORIGIN))
            out.changes.push_back(std::move(*change));
    Json doc = hub.edit_log().document();
    DemeshReconcile reconcile;
    {
        std::lock_guard lock(PORT_LOCK);
        reconcile = DEMESH_RECONCILE;
    }
    // Has to come before the next set, which moves the document away together with the list passed
    // here.
    if (reconcile) reconcile(hub.models(), member(doc["snapshot"], "demeshed"));
    if (auto change = hub.set(EDITS_KEY, std::move(doc), panel_state::HUB_ORIGIN))
        out.changes.push_back(std::move(*change));
    // Copied out because the broadcast happens after the lock is released, when the hub may no
    // longer be read.
    out.models = hub.models();
    return out;
}

namespace {

struct Done {
    Json document;
    Published published;
};

// Runs a change under the lock, then broadcasts its records after the lock is released.
template <class Fn>
std::expected<Json, std::string> locked_change(panel_state::SharedState& state, Fn&& fn) {
    // A failed change returns before the broadcast, so the views hear nothing of it and only the
    // caller gets the error.
    std::expected<Done, std::string> done =
        state.with_hub([&](panel_state::StateHub& hub) { return fn(hub); });
    if (!done) return std::unexpected(std::move(done.error()));
    panel_state::broadcast(state, done->published.models, done->published.changes);
    return std::move(done->document);
}

std::expected<void, std::string> admit(const EditLog& log, std::uint64_t revision,
                                       std::string_view caller) {
    // The revision is tested before the owner, so a caller that fails both is told that its state
    // is stale.
    if (auto fresh = log.check_revision(revision); !fresh) return fresh;
    return log.check_owner(caller);
}

} // namespace

std::expected<Json, std::string> apply(panel_state::SharedState& state, std::string_view caller,
                                       std::uint64_t revision, Json snapshot) {
    return locked_change(state,
                         [&](panel_state::StateHub& hub) -> std::expected<Done, std::string> {
                             EditLog& log = hub.edit_log();
                             if (auto admitted = admit(log, revision, caller); !admitted)
                                 return std::unexpected(std::move(admitted.error()));
                             // Validated under the same lock that stores it, so the set of models
                             // can't change between the check and the edit.
                             auto checked = validate_snapshot(hub.models(), std::move(snapshot));
                             if (!checked) return std::unexpected(std::move(checked.error()));
                             // The selection held before the edit goes into the batch, and undo
                             // brings it back. The result is ignored: an unchanged snapshot makes
                             // no undo step, but the caller still gets the current document.
                             log.apply(std::move(*checked), selection_copy(hub));
                             Json doc = log.document();
                             return Done{std::move(doc), publish(hub)};
                         });
}

std::expected<Json, std::string> session(panel_state::SharedState& state, std::string_view caller,
                                         std::uint64_t revision, std::string_view action) {
    return locked_change(
        state, [&](panel_state::StateHub& hub) -> std::expected<Done, std::string> {
            EditLog& log = hub.edit_log();
            if (auto admitted = admit(log, revision, caller); !admitted)
                return std::unexpected(std::move(admitted.error()));
            // Stays empty except after a cancel, so begin and commit publish without touching the
            // selection.
            std::optional<Json> selection;
            if (action == "begin") {
                // The selection is saved with the checkpoint, and a later cancel returns and
                // publishes it.
                if (auto begun = log.begin(std::string(caller), selection_copy(hub)); !begun)
                    return std::unexpected(std::move(begun.error()));
            } else if (action == "commit") {
                if (auto committed = log.commit_session(); !committed)
                    return std::unexpected(std::move(committed.error()));
            } else if (action == "cancel") {
                auto restored = log.cancel_session();
                if (!restored) return std::unexpected(std::move(restored.error()));
                selection = std::move(*restored);
            } else {
                return std::unexpected(std::string(UNKNOWN_ACTION));
            }
            Json doc = log.document();
            return Done{std::move(doc), publish(hub, selection ? &*selection : nullptr)};
        });
}

void undo(panel_state::SharedState& state) {
    (void)locked_change(state, [&](panel_state::StateHub& hub) -> std::expected<Done, std::string> {
        auto batch = hub.edit_log().undo();
        // The empty error is never shown, as the result is discarded. It just makes locked_change
        // skip the broadcast when there is nothing to undo.
        if (!batch) return std::unexpected(std::string());
        // The selection recorded with the step, unless one of its elements has left meanwhile.
        Json selection = std::move(batch->selection);
        // Checked after the step against the models loaded now. One id without a model empties the
        // whole selection rather than leaving part of it.
        if (!records_for(hub.models(), selected_ids(&selection))) selection = empty_selection();
        return Done{Json(), publish(hub, &selection)};
    });
}

void redo(panel_state::SharedState& state) {
    (void)locked_change(state, [&](panel_state::StateHub& hub) -> std::expected<Done, std::string> {
        if (!hub.edit_log().redo()) return std::unexpected(std::string());
        // Unlike undo, redo clears the selection: the one in the batch dates from before the edit,
        // and the step may delete elements that are selected now.
        const Json none = empty_selection();
        return Done{Json(), publish(hub, &none)};
    });
}

// Only reads, so it takes the lock but neither publishes nor broadcasts.
Json document(panel_state::SharedState& state) {
    return state.with_hub([](panel_state::StateHub& hub) { return hub.edit_log().document(); });
}

std::expected<Json, std::string> native_edit_apply(shell::App& app, std::string_view caller,
                                                   std::uint64_t revision, Json snapshot) {
    auto state = panel_state::shared_state(app);
    if (!state) return std::unexpected(std::string(panel_state::NO_HUB));
    return apply(*state, caller, revision, std::move(snapshot));
}

std::expected<Json, std::string> native_edit_session(shell::App& app, std::string_view caller,
                                                     std::uint64_t revision,
                                                     std::string_view action) {
    auto state = panel_state::shared_state(app);
    if (!state) return std::unexpected(std::string(panel_state::NO_HUB));
    return session(*state, caller, revision, action);
}

// Without a shared state this does nothing and reports nothing, whereas the functions that return
// a result give the NO_HUB error.
void native_edit_undo(shell::App& app) {
    if (auto state = panel_state::shared_state(app)) undo(*state);
}

void native_edit_redo(shell::App& app) {
    if (auto state = panel_state::shared_state(app)) redo(*state);
}

std::expected<Json, std::string> native_edit_snapshot(shell::App& app) {
    auto state = panel_state::shared_state(app);
    if (!state) return std::unexpected(std::string(panel_state::NO_HUB));
    return document(*state);
}

} // namespace quovix::native_edits
