// The shared-state hub's store: JSON values and id sets under dotted keys, each with its own
// revision, and the change record every effective write yields. Plain data, no locking: the
// process-wide lock around it and the emission of changes live in shared_state.hpp.
//
// Values are immutable once stored and shared by pointer, so a snapshot or a change record costs
// a pointer copy under the lock however large the value is; a write replaces the pointer. An id
// set is a sorted vector of distinct ids, shared the same way and copied only when a patch
// changes a set that someone still holds.
#pragma once

#include "state/native_edits/edit_log.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace quovix::panel_state {

using Json = nlohmann::json;
using ElementId = std::int64_t;
using IdList = std::vector<ElementId>;
using JsonPtr = std::shared_ptr<const Json>;
using IdsPtr = std::shared_ptr<const IdList>; // ascending, distinct

// Deep equality by stored form: the integer 1 and the floating-point 1.0 differ (nlohmann's ==
// calls them equal), integers compare by value whatever their signedness, objects as maps,
// arrays element by element.
bool stored_equal(const Json& a, const Json& b);

// The record of one effective write. Serialised (to_json_text) with its members in this order;
// `value` only for value changes, `add` and `remove` only when not empty.
// What a notice offers the user to do about it.
struct NoticeAction {
    std::string label;   // the button's text
    std::string command; // the IPC command the button invokes, without arguments
};

struct Change {
    std::string key;
    std::uint64_t rev = 0;
    std::string origin;
    JsonPtr value; // null pointer for an id change; points at JSON null for a null value
    IdList add;    // ids newly inserted, in the writer's order
    IdList remove; // ids actually removed, in the writer's order

    bool is_value() const { return value != nullptr; }
};

enum class EntryKind { value, ids };

// One entry as the snapshot shows it: {"rev", "kind", "value"}, in this order.
struct SnapshotEntry {
    std::uint64_t rev = 0;
    EntryKind kind = EntryKind::value;
    JsonPtr value; // kind value
    IdsPtr ids;    // kind ids
};

using Snapshot = std::map<std::string, SnapshotEntry, std::less<>>; // name order

// Compact JSON texts of the IPC replies and the event payload. Strings that are not valid
// UTF-8 (native writers may hand such) are written with U+FFFD in place of the bad bytes.
std::string to_json_text(const Change& change);
std::string to_json_text(const SnapshotEntry& entry);
std::string to_json_text(const Snapshot& snapshot);
// A JSON value's compact text, object members in name order.
std::string dump(const Json& value);

// One open model and its reserved range of global element ids; JSON members in this order.
struct IfcxLayer {
    std::string id;
    std::string path;
    std::string name;
    bool enabled = true;
    bool operator==(const IfcxLayer&) const = default;
};

struct ModelRecord {
    std::string id;
    std::string name;
    std::string path;
    std::int64_t offset = 0;
    std::int64_t max_express_id = 0;
    std::int64_t reserved_max_express_id = 0;
    std::uint32_t model_index = 0;
    double file_size_mb = 0.0;
    std::uint64_t scene = 0;
    bool hidden_on_load = false;
    std::string tag;
    std::vector<IfcxLayer> layers;
    std::uint64_t revision = 0;
    bool operator==(const ModelRecord&) const = default;
};

// The native edit state lives beside the hub, under the same lock.
using EditLog = native_edits::EditLog;

// A JSON integer as a global element id, when a signed 64-bit number holds it.
std::optional<ElementId> as_element_id(const Json& value);
// The id list of a hub value: the elements of an array that are element ids, in order; empty
// for anything else.
IdList id_list(const Json& value);

using Rgb = std::array<std::uint8_t, 3>;
using ColourOverrides = std::unordered_map<ElementId, Rgb>;

// A colour layer, [[0xRRGGBB, [ids...], alpha?], ...], as the map from id to colour bytes; later
// entries win. Anything that is not such a layer, in whole or in part, is skipped.
ColourOverrides colors_from(const Json& layer);

// One id of a colour layer: its colour (when an entry with a valid colour names it) and its
// alpha (when an entry with an alpha 0-255 names it), each from the last such entry.
struct LayerEntry {
    ElementId id = 0;
    Rgb rgb{};
    bool coloured = false;
    std::int16_t alpha = -1; // -1: none
    bool operator==(const LayerEntry&) const = default;
};
// A colour layer as one table, ascending by id, each id once. Sorted so that the scene effects
// can walk it beside the renderer's slots instead of hashing every slot.
using LayerTable = std::vector<LayerEntry>;
using LayerTablePtr = std::shared_ptr<const LayerTable>;
LayerTable layer_table(const Json& layer);

// The four colour keys, in the order of precedence of their layers.
inline constexpr std::array<std::string_view, 4> COLOUR_KEYS{"colors.clash", "colors.ids",
                                                             "colors.colorize", "colors.bcf"};

// The ids of a patch list ready for the hub: each once, at its first mention in the writer's
// order, and the same ids ascending. Made before the lock is taken, so the sorting of a large
// list does not hold up other writers.
struct PreparedIds {
    IdList ordered;
    IdList sorted;
};
PreparedIds prepare_ids(std::span<const ElementId> ids);

class StateHub {
public:
    // A value write. Nothing when the key holds an id set or an equal value.
    std::optional<Change> set(std::string_view key, Json value, std::string_view origin);
    // An id patch: removals first, then additions. Creates the key as an empty set (rev 0) when
    // absent; nothing when it holds a value or the patch changes nothing.
    std::optional<Change> patch_ids(std::string_view key, std::span<const ElementId> add,
                                    std::span<const ElementId> remove, std::string_view origin);
    // The same with lists prepared beforehand (prepare_ids), outside the lock.
    std::optional<Change> patch_prepared(std::string_view key, const PreparedIds& add,
                                         const PreparedIds& remove, std::string_view origin);
    // The stored value; nothing for an absent key or an id set.
    std::optional<Json> value(std::string_view key) const;
    // The same without a copy; null pointer when there is none.
    JsonPtr value_ptr(std::string_view key) const;
    // The ids of an id-set key; null pointer when there is none.
    IdsPtr ids(std::string_view key) const;
    std::optional<std::uint64_t> rev(std::string_view key) const;
    Snapshot snapshot() const;
    // One change: every notice differs from the last by its "seq". `level` is "info" for a
    // user's notice, "error" for a failure the program reports.
    std::vector<Change> post_notice(std::string_view text, std::string_view level = "info");
    // The same with an action the status strip offers as a button: the member "action"
    // {"label", "command"}; the button invokes the command without arguments.
    std::vector<Change> post_notice(std::string_view text, std::string_view level,
                                    const NoticeAction& action);
    // Drops every entry whose key begins with `prefix`; no change record.
    void forget_popup(std::string_view prefix);

    // The model registry (defined in registry.cpp): the open models in registration order,
    // each with its reserved range of global ids.
    const std::vector<ModelRecord>& models() const { return models_; }
    struct Registered {
        ModelRecord record;
        std::optional<Change> change; // of "models"
    };
    // Refused, changing nothing, when the highest express id is negative or the range would
    // pass the end of the global id space.
    std::expected<Registered, std::string>
    register_model(std::string_view path, std::string_view name, double file_size_mb,
                   std::int64_t max_express_id, bool hidden_on_load);
    // Takes the record out, makes the edit state forget the model, scrubs the model's ids from
    // every key that names elements (clash display, filter result, the four id sets, filter
    // groups, selection) and rewrites "native.edits" and "models"; the changes in that order.
    // Nothing for an id that is not registered.
    std::vector<Change> remove_model(std::string_view id);
    // Empties the registry and resets everything that names elements of the old scene; starts
    // a new scene generation.
    std::vector<Change> clear_models();
    // The tag, layers and highest express id of a record of the given scene generation; the
    // change of "models", if any.
    std::expected<std::optional<Change>, std::string>
    configure_model(std::string_view id, std::uint64_t scene, std::string_view tag,
                    std::vector<IfcxLayer> layers, std::int64_t max_express_id);
    // Puts a record's tag, layers and highest express id back to what they were before a
    // configuration that could not be carried out (the id count too, which configuration
    // never lowers).
    std::expected<std::optional<Change>, std::string>
    restore_model(std::string_view id, std::uint64_t scene, std::string_view tag,
                  std::vector<IfcxLayer> layers, std::int64_t max_express_id);
    // Removes the latest record of `path`, if any, and posts `message` as an error notice.
    std::vector<Change> report_load_failure(std::string_view path, std::string_view message);
    // One open request more (begin) or less; the change of "models.opening", if any.
    std::optional<Change> count_open_batch(bool begin);
    std::int64_t next_offset() const { return next_offset_; }
    std::uint32_t model_counter() const { return model_counter_; }
    std::uint64_t scene_generation() const { return scene_generation_; }
    std::int64_t open_batches() const { return open_batches_; }

    EditLog& edit_log() { return edit_log_; }
    const EditLog& edit_log() const { return edit_log_; }
    // The winning colour layer (the first of COLOUR_KEYS that colours at least one id), as a
    // table; null when none does. Shared, so a reader may keep it after the lock is released.
    const LayerTablePtr& colour_layer() const { return colour_layer_; }
    // The same as the map from id to colour.
    ColourOverrides colour_overrides() const;
    // The ids of all groups of "filter.groups", ascending; null when there are none.
    const IdsPtr& filter_group_ids() const { return filter_group_ids_; }
    std::uint64_t notice_counter() const { return notice_counter_; }
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::variant<JsonPtr, IdsPtr> data;
        std::uint64_t rev = 0;
    };
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    using Entries = std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>>;

    const Entry* find(std::string_view key) const;
    void refresh_derived(std::string_view key);
    void rebuild_colour_overrides();
    void rebuild_filter_group_ids();

    std::optional<Change> write_models();

    std::vector<ModelRecord> models_;
    std::int64_t next_offset_ = 0;
    std::uint32_t model_counter_ = 0;
    std::uint64_t scene_generation_ = 0;
    std::int64_t open_batches_ = 0;
    EditLog edit_log_;
    Entries entries_;
    LayerTablePtr colour_layer_;
    std::uint64_t notice_counter_ = 0;
    IdsPtr filter_group_ids_;
};

// Work that replacing the open models would lose: placements or deletions not saved
// (EditLog::unsaved), or markup shapes ("markup" items), which no file keeps.
bool unsaved_work(const StateHub& hub);

} // namespace quovix::panel_state
