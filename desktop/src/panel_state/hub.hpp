// The shared-state hub's store: JSON values and id sets under dotted keys, each with its own
// revision, and the change record every effective write yields. Plain data, no locking: the
// process-wide lock around it and the emission of changes live in shared_state.hpp.
//
// Values are immutable once stored and shared by pointer, so a snapshot or a change record costs
// a pointer copy under the lock however large the value is; a write replaces the pointer. An id
// set is a sorted vector of distinct ids, shared the same way and copied only when a patch
// changes a set that someone still holds.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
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
};

// The native edit state. Until native edits exist it stays empty and publishes the empty edit
// document.
class EditLog {
public:
    // {"deleted", "undoDepth", "redoDepth", "snapshot", "revision", "owner", "request"}.
    Json document() const;
    void clear() {}
    void forget(std::string_view, std::int64_t, std::int64_t) {}
    const std::vector<ElementId>& effective_deleted() const { return deleted_; }

private:
    std::vector<ElementId> deleted_;
};

using Rgb = std::array<std::uint8_t, 3>;
using ColourOverrides = std::unordered_map<ElementId, Rgb>;

// A colour layer, [[0xRRGGBB, [ids...], alpha?], ...], as the map from id to colour bytes; later
// entries win. Anything that is not such a layer, in whole or in part, is skipped.
ColourOverrides colors_from(const Json& layer);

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
    // One change: every notice differs from the last by its "seq".
    std::vector<Change> post_notice(std::string_view text);
    // Drops every entry whose key begins with `prefix`; no change record.
    void forget_popup(std::string_view prefix);

    std::vector<ModelRecord>& models() { return models_; }
    const std::vector<ModelRecord>& models() const { return models_; }
    EditLog& edit_log() { return edit_log_; }
    const ColourOverrides& colour_overrides() const { return colour_overrides_; }
    const std::optional<std::vector<ElementId>>& filter_group_ids() const {
        return filter_group_ids_;
    }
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

    std::vector<ModelRecord> models_;
    EditLog edit_log_;
    Entries entries_;
    ColourOverrides colour_overrides_;
    std::uint64_t notice_counter_ = 0;
    std::optional<std::vector<ElementId>> filter_group_ids_; // ascending; absent when empty
};

} // namespace quovix::panel_state
