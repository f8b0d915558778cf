/*
 * Builds the mutation log that an export of one model needs and replays such a log over source
 * bytes. The log starts from the edit snapshot and then gains the confirmed deletions it does not
 * hold yet. Both export_log overloads end in log_for, which runs inside with_hub, while apply_log
 * reads no hub state and works on whatever log it is given.
 */
#include "state/native_edits/export_log.hpp"

#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_set>

namespace quovix::native_edits {

namespace {

std::mutex WRITER_LOCK;
LogWriter WRITER;

} // namespace

std::expected<MutationLog, std::string> log_for(const panel_state::StateHub& hub,
                                                std::string_view path,
                                                const std::optional<std::string>& model_id) {
    const ModelRecord* found = nullptr;
    std::size_t matches = 0;
    for (const ModelRecord& r : hub.models()) {
        if (r.path != path || (model_id && r.id != *model_id)) continue;
        // Counting goes on after the first match, so a path open twice without an id is refused
        // instead of silently taking the first model.
        if (matches++ == 0) found = &r;
    }
    if (matches > 1) return std::unexpected(std::string(AMBIGUOUS_MEMBER));
    // A missing model is an error only when an id was given; a path alone then yields the empty
    // log, which leaves the bytes unchanged.
    if (!found) {
        if (model_id) return std::unexpected(std::string(EXPORT_MODEL_GONE));
        return MutationLog{};
    }
    const EditLog& edits = hub.edit_log();
    auto log = snapshot_log(edits.snapshot(), found->id);
    if (!log) return log;
    std::unordered_set<std::uint32_t> deleting;
    for (const auto& m : log->mutations)
        if (m.kind == step_log::MutationKind::DeleteEntity) deleting.insert(m.entity_id);
    // Only the model's own range of the ordered set is visited.
    const auto& deleted = edits.deleted();
    // upper_bound skips the exclusive low end. With offset 1000 and highest express id 50, global
    // ids 1001 to 1001050 are visited, giving local ids 1 to 1000050.
    for (auto it = deleted.upper_bound(range_low(*found));
         it != deleted.end() && *it <= range_high(*found); ++it) {
        const auto local = static_cast<std::uint32_t>(*it - found->offset);
        // The insert fails for an entity the snapshot log already deletes, so no second
        // DeleteEntity is added for it.
        if (!deleting.insert(local).second) continue;
        step_log::LogMutation m;
        m.kind = step_log::MutationKind::DeleteEntity;
        m.entity_id = local;
        log->mutations.push_back(std::move(m));
    }
    return log;
}

std::expected<MutationLog, std::string> export_log(panel_state::SharedState& state,
                                                   std::string_view path,
                                                   const std::optional<std::string>& model_id,
                                                   bool apply_edits) {
    if (!apply_edits) return MutationLog{};
    return state.with_hub([&](panel_state::StateHub& hub) { return log_for(hub, path, model_id); });
}

std::expected<MutationLog, std::string> export_log(shell::App& app, std::string_view path,
                                                   const std::optional<std::string>& model_id,
                                                   bool apply_edits) {
    // Tested before the hub lookup, so an export without edits succeeds even when there is no hub.
    if (!apply_edits) return MutationLog{};
    auto state = panel_state::shared_state(app);
    if (!state) return std::unexpected(std::string(panel_state::NO_HUB));
    return export_log(*state, path, model_id, apply_edits);
}

void set_log_writer(LogWriter writer) {
    std::lock_guard lock(WRITER_LOCK);
    WRITER = std::move(writer);
}

std::expected<std::string, std::string> apply_log(std::string_view bytes, const MutationLog& log) {
    if (log.is_empty()) return std::string(bytes);
    LogWriter writer;
    {
        // The writer is copied under the lock and called after it is released, so a long write
        // does not block set_log_writer.
        std::lock_guard lock(WRITER_LOCK);
        writer = WRITER;
    }
    if (!writer)
        return std::unexpected(
            std::string("Edit export failed: no edited STEP writer is installed"));
    auto written = writer(bytes, log);
    if (!written) return std::unexpected("Edit export failed: " + written.error());
    if (written->lost) return std::unexpected(std::string(CONVERSION_LOSS));
    return std::move(written->bytes);
}

} // namespace quovix::native_edits
