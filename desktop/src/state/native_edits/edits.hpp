// The native edit state as the open models and the web views meet it: an edit snapshot is checked
// against the open models before it becomes the current one, the edit-state document is
// published as hub key "native.edits", and the commands the web views and the viewport call
// apply snapshots, step the shared undo history and open, commit or cancel edit sessions.
#pragma once

#include "state/native_edits/edit_log.hpp"
#include "state/panel_state/hub.hpp"

#include <tessik/export/step_log.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::ipc {
class Dispatcher;
}
namespace quovix::shell {
class App;
}
namespace quovix::panel_state {
class SharedState;
}
namespace tessik::core::columnar_index {
class ColumnarEntityIndex;
}

namespace quovix::native_edits {

using panel_state::ModelRecord;
namespace step_log = tessik::exporter::step_log;
using MutationLog = step_log::MutationLog;

inline constexpr std::string_view EDITS_KEY = "native.edits";
inline constexpr std::string_view INVALID_SNAPSHOT = "Invalid edit snapshot";
inline constexpr std::string_view NOT_LOADED = "Selected element is no longer loaded";
inline constexpr std::string_view UNKNOWN_ACTION = "Unknown edit session action";
// The ids above a model's highest express id that belong to it, for entities edits create.
inline constexpr std::int64_t CREATED_BAND = 1000000;

// An open model's source as the edits read it; `keep` holds the bytes alive.
struct Source {
    std::shared_ptr<const void> keep;
    std::string_view bytes;
    std::function<std::optional<std::pair<std::uint64_t, std::uint64_t>>(std::uint32_t)> span;
    std::shared_ptr<const tessik::core::columnar_index::ColumnarEntityIndex> columnar;
};
// The open-model registry lives above this group: start-up installs the lookup. Without one,
// every path answers "native model not open: {path}".
using SourceLookup = std::function<std::expected<Source, std::string>(const std::string& path)>;
void set_source_lookup(SourceLookup lookup);
std::expected<Source, std::string> source(const std::string& path);

// The renderer's simplified meshes follow the snapshot's "demeshed" list; start-up installs the
// reconciliation (records, the list or null). Called with the shared-state lock held.
using DemeshReconcile = std::function<void(const std::vector<ModelRecord>&, const Json&)>;
void set_demesh_reconcile(DemeshReconcile reconcile);

// The normalised snapshot, or why it does not fit the open models.
std::expected<Json, std::string> validate_snapshot(const std::vector<ModelRecord>& models,
                                                   Json snapshot);

// Ids grouped by the model whose range holds each, as local ids in input order.
std::expected<std::map<std::string, std::vector<std::uint32_t>>, std::string>
records_for(const std::vector<ModelRecord>& models, const GlobalIds& ids);
// One model's mutation log from a snapshot: its overlay text and its created entities.
std::expected<MutationLog, std::string> snapshot_log(const Json& snapshot,
                                                     std::string_view model_id);
// The lowest and highest global id of a model (the lowest is exclusive).
inline GlobalId range_low(const ModelRecord& r) {
    return r.offset;
}
inline GlobalId range_high(const ModelRecord& r) {
    return r.offset + r.max_express_id + CREATED_BAND;
}

struct Published {
    std::vector<ModelRecord> models;          // the registry, copied under the lock
    std::vector<panel_state::Change> changes; // to emit once the lock is released
};

// Writes the edit-state document to "native.edits" (origin "hub"), first the selection when one
// is given, and reconciles the demesh overlays. Called with the lock held.
Published publish(panel_state::StateHub& hub, const Json* selection = nullptr);
// The hub's "selection", or the empty selection.
Json selection_copy(const panel_state::StateHub& hub);

// The commands over a shared state; each locks once and broadcasts after unlocking.
std::expected<Json, std::string> apply(panel_state::SharedState& state, std::string_view caller,
                                       std::uint64_t revision, Json snapshot);
std::expected<Json, std::string> session(panel_state::SharedState& state, std::string_view caller,
                                         std::uint64_t revision, std::string_view action);
void undo(panel_state::SharedState& state);
void redo(panel_state::SharedState& state);
Json document(panel_state::SharedState& state);

// The same on `app`'s hub; without one, NO_HUB.
std::expected<Json, std::string> native_edit_apply(shell::App& app, std::string_view caller,
                                                   std::uint64_t revision, Json snapshot);
std::expected<Json, std::string> native_edit_session(shell::App& app, std::string_view caller,
                                                     std::uint64_t revision,
                                                     std::string_view action);
void native_edit_undo(shell::App& app);
void native_edit_redo(shell::App& app);
std::expected<Json, std::string> native_edit_snapshot(shell::App& app);

// Registers the synchronous edit and deletion commands (apply and the deletion request are
// among the asynchronous bodies).
void register_commands(ipc::Dispatcher& dispatcher, shell::App& app);

} // namespace quovix::native_edits
