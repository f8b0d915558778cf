/*
 * Numbers the federation's models into one id space and keeps their records in the hub, writing
 * the list back as "models" after an edit. The StateHub members edit records and hub keys while
 * the caller holds the lock, and return the resulting changes. The free functions take the lock
 * through with_hub and hand those changes on after its release: registration and the batch marker
 * emit them, while removal, clearing and load failures broadcast them with a copy of the records.
 * The shell::App overloads and the IPC commands first look up the shared state, which may be
 * absent.
 */
#include "state/panel_state/registry.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "base/utf8/utf8.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace quovix::panel_state {

namespace {

constexpr std::string_view ORIGIN = HUB_ORIGIN;

// The keys a clear sets to null, and the id sets it empties, in the order it writes them.
constexpr std::array<std::string_view, 9> CLEARED_VALUES{
    "colors.clash", "colors.ids",        "colors.colorize", "colors.bcf",   "ids.verdicts",
    "hover",        "clash.ghostExcept", "clash.clip",      "filter.result"};
// Kept apart from CLEARED_VALUES because these are held as id lists and are emptied through
// patch_ids, not set to null.
constexpr std::array<std::string_view, 4> CLEARED_ID_SETS{"hidden.ids", "hidden.defaultIds",
                                                          "transparent.ids", "focus.ids"};

// A hub write that changed nothing yields no change, so the collected list holds real changes
// alone, in writing order.
void keep(std::vector<Change>& out, std::optional<Change> change) {
    if (change) out.push_back(std::move(*change));
}

// An absent member and one stored as null both count as unset. `object` must be a JSON object.
bool non_null_member(const Json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && !it->is_null();
}

// The selection's frame counter, when it is an integer a signed 64-bit number holds.
std::int64_t frame_seq(const Json& selection) {
    auto it = selection.find("frameSeq");
    if (it == selection.end()) return 0;
    // is_number_integer is also true for unsigned values, so these are sent to the range check
    // below: 7 stays 7, while 2^63 gives 0 instead of wrapping to a negative number. Strings and
    // fractions give 0 too.
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
    }
    return 0;
}

// A stored value of a key a clear rewrites, or a fresh object when it is not one (a page may
// store anything there; the clear must still leave the key in its reset form).
Json object_or_empty(const Json& value) {
    return value.is_object() ? value : Json::object();
}

// A layer or a record in either JSON kind: the hub's (members in name order) or the replies'
// (members in the registry's order).
template <class J>
J layer_as(const IfcxLayer& l) {
    J j = J::object();
    j["id"] = l.id;
    j["path"] = l.path;
    j["name"] = l.name;
    j["enabled"] = l.enabled;
    return j;
}

template <class J>
J record_as(const ModelRecord& r) {
    // With ordered_json the order of these assignments is the member order of the reply text, so
    // moving a line changes what record_text writes; Json sorts the members by name regardless.
    J j = J::object();
    j["id"] = r.id;
    j["name"] = r.name;
    j["path"] = r.path;
    j["offset"] = r.offset;
    j["maxExpressId"] = r.max_express_id;
    j["reservedMaxExpressId"] = r.reserved_max_express_id;
    j["modelIndex"] = r.model_index;
    j["fileSizeMb"] = r.file_size_mb;
    j["scene"] = r.scene;
    j["hiddenOnLoad"] = r.hidden_on_load;
    j["tag"] = r.tag;
    J layers = J::array();
    for (const IfcxLayer& l : r.layers) layers.push_back(layer_as<J>(l));
    j["layers"] = std::move(layers);
    j["revision"] = r.revision;
    return j;
}

struct Removal {
    std::vector<ModelRecord> models;
    std::vector<Change> changes;
};

// Runs a hub operation that yields changes to broadcast, and broadcasts them after the release.
template <class Op>
void broadcast_after(SharedState& state, Op&& op) {
    // The records are copied in the same hold that made the changes, so both describe one state of
    // the hub. The broadcast then works on these copies, without the lock.
    Removal out = state.with_hub([&](StateHub& hub) {
        std::vector<Change> changes = op(hub);
        return Removal{hub.models(), std::move(changes)};
    });
    broadcast(state, out.models, out.changes);
}

} // namespace

Json layer_json(const IfcxLayer& l) {
    return layer_as<Json>(l);
}

Json layers_json(std::span<const IfcxLayer> layers) {
    Json out = Json::array();
    for (const IfcxLayer& l : layers) out.push_back(layer_json(l));
    return out;
}

Json record_json(const ModelRecord& r) {
    return record_as<Json>(r);
}

Json models_json(std::span<const ModelRecord> records) {
    Json out = Json::array();
    for (const ModelRecord& r : records) out.push_back(record_json(r));
    return out;
}

std::string record_text(const ModelRecord& r) {
    // Names and paths may hold bytes that are not valid UTF-8. The replace handler writes U+FFFD
    // for them, where the default handler would make dump throw.
    return record_as<nlohmann::ordered_json>(r).dump(
        -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// White space is not copied when met but noted as pending, and one space is written once another
// character follows. "  a   b" gives "a b": the leading run is dropped because `out` is still
// empty, the inner run shrinks to one space. The limit counts characters, not bytes, so a
// multi-byte character is not split.
std::string normalize_tag(std::string_view tag) {
    std::string out;
    std::size_t chars = 0;
    bool space_pending = false;
    std::size_t pos = 0;
    while (pos < tag.size() && chars < TAG_MAX_CHARS) {
        const std::size_t start = pos;
        const char32_t c = utf8::next(tag, pos);
        if (utf8::is_white_space(c)) {
            space_pending = !out.empty();
            continue;
        }
        if (space_pending) {
            out.push_back(' ');
            space_pending = false;
            if (++chars == TAG_MAX_CHARS) break;
        }
        // A U+FFFD that really stands in the tag decodes to the same code point as a malformed
        // sequence. The length test tells them apart: malformed bytes are swapped for the
        // replacement text, everything else is copied byte for byte.
        if (c == utf8::REPLACEMENT && utf8::sequence_length(tag.substr(start)) == 0)
            out += utf8::REPLACEMENT_TEXT;
        else
            out += tag.substr(start, pos - start);
        ++chars;
    }
    return out;
}

// ---- The hub's half, under the lock ----

std::optional<Change> StateHub::write_models() {
    return set("models", models_json(models_), ORIGIN);
}

std::expected<StateHub::Registered, std::string>
StateHub::register_model(std::string_view path, std::string_view name, double file_size_mb,
                         std::int64_t max_express_id, bool hidden_on_load) {
    // next_offset_ stays below ID_SPACE_END + ID_RESERVE + 1, so the difference cannot wrap.
    if (max_express_id < 0 || max_express_id > ID_SPACE_END - next_offset_)
        return std::unexpected(std::string(ID_SPACE_EXHAUSTED));
    // The first model with highest express id 500 gets id "m0" and offset 0, and next_offset_
    // becomes 0 + 500 + 1000000 + 1 = 1000501. That is the second model's offset, so element 7 of
    // "m1" has global id 1000508. A refused registration returns before this point and uses up
    // neither an index nor a range.
    ModelRecord record;
    record.id = "m" + std::to_string(model_counter_);
    record.name = std::string(name);
    record.path = std::string(path);
    record.offset = next_offset_;
    record.max_express_id = max_express_id;
    record.reserved_max_express_id = max_express_id;
    record.model_index = model_counter_;
    record.file_size_mb = file_size_mb;
    record.scene = scene_generation_;
    record.hidden_on_load = hidden_on_load;
    next_offset_ += max_express_id + ID_RESERVE + 1;
    ++model_counter_;
    models_.push_back(record);
    // The record was copied into the list above, so the reply's copy can be moved out here.
    return Registered{std::move(record), write_models()};
}

std::vector<Change> StateHub::clear_models() {
    std::vector<Change> out;
    // The log must be emptied before its document is written to "native.edits" below, or the old
    // scene's edits would be published again.
    edit_log_.clear();
    if (JsonPtr markup = value_ptr("markup")) {
        // Works on a copy of the stored value, so members not named here, such as settings a page
        // keeps beside them, survive the reset.
        Json next = object_or_empty(*markup);
        next["items"] = Json::array();
        for (const char* member : {"draft", "selectedId", "textEdit", "tool"})
            next[member] = nullptr;
        keep(out, set("markup", std::move(next), ORIGIN));
    }
    if (JsonPtr walk = value_ptr("walk")) {
        Json next = object_or_empty(*walk);
        next["active"] = false;
        keep(out, set("walk", std::move(next), ORIGIN));
    }
    keep(out, set("native.edits", edit_log_.document(), ORIGIN));
    if (JsonPtr groups = value_ptr("filter.groups");
        groups && !(groups->is_array() && groups->empty()))
        keep(out, set("filter.groups", Json::array(), ORIGIN));
    for (std::string_view key : CLEARED_VALUES)
        if (JsonPtr v = value_ptr(key); v && !v->is_null()) keep(out, set(key, nullptr, ORIGIN));
    for (std::string_view key : CLEARED_ID_SETS) {
        // Sets that are absent or already empty are skipped. For the others the whole content is
        // passed as the ids to remove, with none to add.
        if (IdsPtr held = ids(key); held && !held->empty()) {
            const IdList all = *held;
            keep(out, patch_ids(key, {}, all, ORIGIN));
        }
    }
    // Only a selection of elements is reset; one that just names groups stays.
    if (JsonPtr sel = value_ptr("selection"); sel && sel->is_object()) {
        auto multi = sel->find("multi");
        const bool selected = non_null_member(*sel, "selectedId") ||
                              (multi != sel->end() && multi->is_array() && !multi->empty()) ||
                              non_null_member(*sel, "selectedFileModelId");
        if (selected) {
            // Built afresh, so members other than these five are dropped. The frame counter is
            // carried over, not restarted; a value that frame_seq cannot hold becomes 0.
            Json next{{"selectedId", nullptr},
                      {"multi", Json::array()},
                      {"groupIds", Json::array()},
                      {"frameSeq", frame_seq(*sel)},
                      {"selectedFileModelId", nullptr}};
            keep(out, set("selection", std::move(next), ORIGIN));
        }
    }
    // Offsets and indices restart, so the next model is "m0" again. The raised generation is what
    // tells it from the earlier "m0", which is why configure_model and restore_model match on both
    // id and scene.
    models_.clear();
    next_offset_ = 0;
    model_counter_ = 0;
    ++scene_generation_;
    keep(out, write_models());
    return out;
}

std::expected<std::optional<Change>, std::string>
StateHub::configure_model(std::string_view id, std::uint64_t scene, std::string_view tag,
                          std::vector<IfcxLayer> layers, std::int64_t max_express_id) {
    auto it = std::ranges::find_if(
        models_, [&](const ModelRecord& r) { return r.id == id && r.scene == scene; });
    if (it == models_.end()) return std::unexpected(std::string(MODEL_REPLACED));
    // The reserve runs to the next record's offset: after a removal the record before the gap
    // owns the gap.
    const auto following = std::next(it);
    const std::int64_t end = following == models_.end() ? next_offset_ : following->offset;
    // With offset 0 and the next model at 1000501, ids up to 1000500 are accepted and 1000501 is
    // refused, as it would be the next model's element 0. The check stands before the first write,
    // so a refusal leaves the record untouched.
    if (max_express_id >= end - it->offset) return std::unexpected(std::string(RESERVE_EXCEEDED));
    // Must compare before the layers are moved in below. A new tag or a higher express id alone
    // leaves the revision as it is.
    if (layers != it->layers) ++it->revision;
    it->tag = normalize_tag(tag);
    it->layers = std::move(layers);
    // Configuration can raise the highest id but not lower it: with 700 stored, 500 leaves 700.
    // Removal scrubs ids up to this number, so ids given out for earlier layers stay covered.
    it->max_express_id = std::max(it->max_express_id, max_express_id);
    return write_models();
}

std::expected<std::optional<Change>, std::string>
StateHub::restore_model(std::string_view id, std::uint64_t scene, std::string_view tag,
                        std::vector<IfcxLayer> layers, std::int64_t max_express_id) {
    auto it = std::ranges::find_if(
        models_, [&](const ModelRecord& r) { return r.id == id && r.scene == scene; });
    if (it == models_.end()) return std::unexpected(std::string(MODEL_REPLACED));
    if (layers != it->layers) ++it->revision;
    it->tag = normalize_tag(tag);
    it->layers = std::move(layers);
    // Taken as given, so unlike in configure_model the highest id can also go down, for example
    // from 700 back to 500. No comparison with the reserve is made here; the caller answers for
    // the value.
    it->max_express_id = max_express_id;
    return write_models();
}

std::vector<Change> StateHub::report_load_failure(std::string_view path, std::string_view message) {
    std::vector<Change> out;
    // The same file can be registered more than once, so the search runs from the back to find the
    // newest record. Its id is copied because remove_model erases the record that owns the string.
    auto latest = std::ranges::find(models_.rbegin(), models_.rend(), path, &ModelRecord::path);
    if (latest != models_.rend()) out = remove_model(std::string(latest->id));
    for (Change& c : post_notice(message, "error")) out.push_back(std::move(c));
    return out;
}

// Calls must come in pairs. With two overlapping requests the count runs 1, 2, 1, 0, but the value
// changes just at the first and last step, since writing an equal value yields no change.
std::optional<Change> StateHub::count_open_batch(bool begin) {
    open_batches_ += begin ? 1 : -1;
    return set("models.opening", open_batches_ != 0, ORIGIN);
}

// ---- The operations, each around one turn of the lock ----

std::expected<ModelRecord, std::string>
register_federation_model(SharedState& state, std::string_view path, std::string_view name,
                          double file_size_mb, std::int64_t max_express_id, bool hidden_on_load) {
    auto registered = state.with_hub([&](StateHub& hub) {
        return hub.register_model(path, name, file_size_mb, max_express_id, hidden_on_load);
    });
    if (!registered) return std::unexpected(std::move(registered.error()));
    // The lock is already released here. The emit comes before the return, so the views are told
    // of the model before the caller goes on with its record.
    if (registered->change) state.emit(*registered->change);
    return std::move(registered->record);
}

std::expected<ModelRecord, std::string>
register_federation_model(shell::App& app, std::string_view path, std::string_view name,
                          double file_size_mb, std::int64_t max_express_id, bool hidden_on_load) {
    auto state = shared_state(app);
    if (!state) return std::unexpected(std::string(NO_HUB));
    return register_federation_model(*state, path, name, file_size_mb, max_express_id,
                                     hidden_on_load);
}

void remove_federation_model(SharedState& state, std::string_view id) {
    broadcast_after(state, [&](StateHub& hub) { return hub.remove_model(id); });
}

void remove_federation_model(shell::App& app, std::string_view id) {
    if (auto state = shared_state(app)) remove_federation_model(*state, id);
}

void clear_federation_models(SharedState& state) {
    broadcast_after(state, [](StateHub& hub) { return hub.clear_models(); });
}

void clear_federation_models(shell::App& app) {
    if (auto state = shared_state(app)) clear_federation_models(*state);
}

void report_load_failure(SharedState& state, std::string_view path, std::string_view message) {
    broadcast_after(state, [&](StateHub& hub) { return hub.report_load_failure(path, message); });
}

void report_load_failure(shell::App& app, std::string_view path, std::string_view message) {
    if (auto state = shared_state(app)) report_load_failure(*state, path, message);
}

// ---- The open-batch marker ----

void ModelOpenBatch::update(SharedState& state, bool begin) {
    auto change = state.with_hub([&](StateHub& hub) { return hub.count_open_batch(begin); });
    if (change) state.emit(*change);
}

void ModelOpenBatch::update(shell::App& app, bool begin) {
    if (auto state = shared_state(app)) update(*state, begin);
}

// Holding the state itself, not the app, makes the end count down on the same hub that counted the
// start. A null state is accepted: nothing is counted then, and end() does nothing.
ModelOpenBatch::ModelOpenBatch(std::shared_ptr<SharedState> state) : state_(std::move(state)) {
    if (state_) update(*state_, true);
}

ModelOpenBatch::ModelOpenBatch(shell::App& app) : ModelOpenBatch(shared_state(app)) {}

ModelOpenBatch& ModelOpenBatch::operator=(ModelOpenBatch&& other) noexcept {
    if (this != &other) {
        // The request this marker stood for is counted out before the other's is taken over;
        // otherwise its count would stay and "models.opening" would remain true.
        end();
        state_ = std::move(other.state_);
    }
    return *this;
}

void ModelOpenBatch::end() {
    // Moving the pointer out first leaves state_ null, so a second end(), or the destructor after
    // an explicit one, counts nothing.
    if (auto state = std::move(state_)) {
        try {
            update(*state, false);
        } catch (...) {
            // Ending runs while unwinding too; a failed write must not end the program.
        }
    }
}

// ---- IPC ----

namespace {

using ipc::Args;
using ipc::BodyResult;
using ipc::CallContext;

// Without a hub this fails, since the caller needs the record's offset; removing and clearing
// reply null in that case. An omitted "hidden" means false.
BodyResult models_register(const Args& args, const CallContext&) {
    auto state = shared_state();
    if (!state) return std::unexpected(std::string(NO_HUB));
    auto record = register_federation_model(
        *state, args.get<std::string>("path"), args.get<std::string>("name"),
        args.get<double>("fileSizeMb"), args.get<std::int64_t>("maxExpressId"),
        args.optional<bool>("hidden").value_or(false));
    if (!record) return std::unexpected(std::move(record.error()));
    return ipc::Reply::json(record_text(*record));
}

BodyResult models_remove(const Args& args, const CallContext&) {
    if (auto state = shared_state()) remove_federation_model(*state, args.get<std::string>("id"));
    return ipc::reply_null();
}

BodyResult models_clear(const Args&, const CallContext&) {
    if (auto state = shared_state()) clear_federation_models(*state);
    return ipc::reply_null();
}

} // namespace

void register_registry_commands(ipc::Dispatcher& dispatcher) {
    dispatcher.register_body("models_register", models_register);
    dispatcher.register_body("models_remove", models_remove);
    dispatcher.register_body("models_clear", models_clear);
}

} // namespace quovix::panel_state
