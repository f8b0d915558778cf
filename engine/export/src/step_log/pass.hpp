// Everything an edited export changes while it runs, from replaying the log until the last line is
// written: edits, withheld and rewritten records, finished lines, appended records, warnings, the
// count of modified entities and the id counter. Every phase asks it about an id, so the answers
// agree.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "step_log/attrs.hpp"
#include "step_log/ledger.hpp"
#include "step_log/overlay.hpp"
#include "step_log/source.hpp"

namespace tessik::exporter::step_log {

using IdLine = std::pair<std::uint32_t, std::string>;
using QueuedEdits = std::vector<attrs::NamedEdit>;

struct DeliveredLine {
    std::optional<std::string> line; // none: a withheld relationship
    ledger::Delivery delivery;
};

inline constexpr std::string_view kIdSpaceSpent =
    "the file has spent the express id space (an id of 4294967295 is taken), so there is no id "
    "for a record this export generates";

class Pass {
public:
    Pass(const Source& source, std::string_view family, Overlay overlay);

    Overlay overlay;
    std::vector<std::pair<std::uint32_t, QueuedEdits>> queued_attributes;
    std::vector<IdLine> rewritten_type_records;
    std::vector<std::pair<std::uint32_t, std::vector<std::string>>> type_set_names;
    std::vector<IdLine> generated;
    std::vector<IdLine> georef_records;
    std::vector<std::pair<std::uint32_t, JsonValue>> generation_values;
    std::vector<IdLine> created_records;
    std::vector<std::string> warnings;
    std::optional<std::uint32_t> next_id;
    const Source& source;
    std::string schema_family;
    ledger::Ledger ledger;
    ledger::Nominees nominees;
    std::set<std::pair<std::uint32_t, std::string>> quoted_attributes;
    std::unordered_set<std::uint32_t> withheld;
    // Relationships withheld because the log deletes every object they relate: each is reported.
    std::vector<std::uint32_t> withheld_for_deletions;
    std::unordered_map<std::uint32_t, std::unordered_set<std::uint32_t>> rewritten_relationships;
    std::unordered_set<std::uint32_t> rewritten_types;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> type_owned_sets;
    std::unordered_map<std::uint32_t, DeliveredLine> deliveries;
    std::uint64_t records_added = 0;

    // The created entity with this id, found by hash: every written record asks.
    const LogNewEntity* created_entity(std::uint32_t id) const {
        auto it = created_index_.find(id);
        return it == created_index_.end() ? nullptr : &overlay.new_entities[it->second];
    }
    bool is_created(std::uint32_t id) const { return created_index_.contains(id); }
    bool is_deleted(std::uint32_t id) const { return overlay.deleted_entities.contains(id); }
    bool has_source_record(std::uint32_t id) const { return source.span(id).has_value(); }

    bool is_omitted(std::uint32_t id) const;
    bool will_be_emitted(std::uint32_t id) const;
    bool has_emittable_host_bytes(std::uint32_t id) const;
    bool is_written_owner_history(std::uint32_t id) const;
    std::optional<std::string> type_of(std::uint32_t id) const;
    std::vector<std::uint32_t> of_type(std::string_view upper_name) const;
    std::expected<std::uint32_t, std::string> allocate();
    std::optional<std::uint32_t> fallback_owner_history();
    std::string owner_history_token(std::uint32_t entity);
    JsonValue overlay_slot(std::uint32_t id, std::uint64_t position, JsonValue fallback) const;
    const QueuedEdits* attribute_edits(std::uint32_t id) const;
    void queue_attributes(std::uint32_t id, const QueuedEdits& edits);
    std::expected<std::pair<std::string, ledger::Delivery>, Unwritable>
    mutate_line(std::uint32_t id, std::string_view line);

private:
    std::optional<std::optional<std::uint32_t>> owner_history_fallback_;
    std::unordered_map<std::uint32_t, std::optional<std::uint32_t>> owner_history_refs_;
    std::unordered_map<std::uint32_t, std::size_t> queued_index_;
    std::unordered_map<std::uint32_t, std::size_t> created_index_; // first entry of an id
};

namespace pass {
// Full Unicode upper case, as type names from the log compare.
std::string upper(std::string_view text);
// The OwnerHistory reference of a source line: the "#n" right after the first string argument.
std::optional<std::uint32_t> owner_history_ref(std::string_view line);
} // namespace pass

} // namespace tessik::exporter::step_log
