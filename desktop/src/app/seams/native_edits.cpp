/*
 * Decides from the current edit state whether a model's file may be exported as it stands. A log
 * handed out here is always empty: edits lead to an error, not to a filled log. The path, and the
 * member id if given, pick one model record; its deletions, overlays and new entities are then
 * checked inside one hub call. The second function copies the bytes through and refuses a log that
 * is not empty.
 */
#include "app/seams/native_edits.hpp"

#include "app/seams/record.hpp"
#include "state/panel_state/shared_state.hpp"

namespace quovix::seams::native_edits {
namespace {

// An entry of the snapshot's per-model maps that says nothing: absent, null, "" or empty.
bool says_nothing(const panel_state::Json& snapshot, std::string_view map, const std::string& id) {
    const auto outer = snapshot.find(map);
    if (outer == snapshot.end() || !outer->is_object()) return true;
    const auto entry = outer->find(id);
    if (entry == outer->end() || entry->is_null()) return true;
    if (entry->is_string()) return entry->get_ref<const std::string&>().empty();
    if (entry->is_array() || entry->is_object()) return entry->empty();
    // A number or a boolean, even 0 or false, counts as an entry that says something.
    return false;
}

} // namespace

std::expected<export_native::MutationLog, std::string>
export_log(shell::App& app, const std::string& path, const std::optional<std::string>& model_id,
           bool apply_edits) {
    record("native_edits::export_log", path);
    if (!apply_edits) return export_native::MutationLog{};
    const auto state = panel_state::shared_state(app);
    if (!state) return export_native::MutationLog{};
    return state->with_hub([&](panel_state::StateHub& hub)
                               -> std::expected<export_native::MutationLog, std::string> {
        const panel_state::ModelRecord* found = nullptr;
        for (const auto& m : hub.models()) {
            // Two open members can share a path; without an id a second match is an error, not a
            // silent choice of the first.
            if (m.path != path || (model_id && m.id != *model_id)) continue;
            if (found) return std::unexpected("Edited export requires the federation member id");
            found = &m;
        }
        if (!found) {
            if (model_id) return std::unexpected("Export model is no longer loaded");
            return export_native::MutationLog{};
        }
        const auto& log = hub.edit_log();
        // The range excludes the offset itself and includes its upper end: offset 2,000,000 and
        // highest express id 500 cover the deleted ids 2,000,001 to 3,000,500.
        const std::int64_t lo = found->offset;
        const std::int64_t hi = found->offset + found->max_express_id + 1'000'000;
        for (const auto id : log.effective_deleted())
            if (id > lo && id <= hi) return std::unexpected(std::string(EDITED_EXPORT_NOT_AVAILABLE));
        const auto& snapshot = log.snapshot();
        if (snapshot.is_object() && (!says_nothing(snapshot, "overlays", found->id) ||
                                     !says_nothing(snapshot, "newEntities", found->id)))
            return std::unexpected(std::string(EDITED_EXPORT_NOT_AVAILABLE));
        return export_native::MutationLog{};
    });
}

std::expected<std::vector<std::uint8_t>, std::string>
apply_log(std::span<const std::uint8_t> bytes, const export_native::MutationLog& log) {
    record("native_edits::apply_log", std::to_string(log.mutations.size()));
    if (!log.is_empty()) return std::unexpected(std::string(EDITED_EXPORT_NOT_AVAILABLE));
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

} // namespace quovix::seams::native_edits
