// The one edit state of the process: the current edit snapshot the web views write, the ids that
// confirmed deletions removed, the shared undo and redo history, the edit session one view may
// hold and the pending deletion request. Plain data: it lives inside the shared-state lock beside
// the hub (panel_state/hub.hpp holds it) and locks nothing itself.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quovix::native_edits {

using Json = nlohmann::json;
using GlobalId = std::int64_t;
using GlobalIds = std::vector<GlobalId>;

inline constexpr std::string_view STALE_REVISION =
    "The model changed in another panel. Retry the edit";
// Undo keeps at most this many entries, and beyond the newest only as many as fit this many
// bytes of before-snapshots (compact JSON text).
inline constexpr std::size_t UNDO_LIMIT = 100;
inline constexpr std::size_t UNDO_BYTES = std::size_t{64} << 20;

// {selectedId: null, multi: [], groupIds: [], frameSeq: 0, selectedFileModelId: null}.
Json empty_selection();
// The ids a selection value names: "multi", then "groupIds", then "selectedId"; only integers
// that fit 64 signed bits; duplicates kept. None for no value.
GlobalIds selected_ids(const Json* selection);
// The snapshot of a log that has none stored: the three maps empty, every list empty.
Json default_snapshot();
// Removes one model's entries from a snapshot object: its keys of the model maps, the entries of
// the id lists whose first element lies in (low, high], the model-keyed lists' entries for it.
void forget_snapshot(Json& snapshot, std::string_view model_id, GlobalId low, GlobalId high);

// One undo or redo entry: a snapshot change (before, after) or a deletion (ids).
struct EditBatch {
    GlobalIds ids;
    Json selection;
    std::optional<std::pair<Json, Json>> snapshots;
    // Bytes of the before-snapshot's compact text ("null" for a deletion), measured at push.
    std::size_t before_size = 0;
};

// What a session's cancel puts back.
struct EditSession {
    std::string owner;
    std::vector<EditBatch> undo;
    std::vector<EditBatch> redo;
    std::set<GlobalId> deleted;
    Json snapshot;
    Json selection;
};

struct DeletionRequest {
    std::uint64_t token = 0;
    GlobalIds ids;
};

class EditLog {
public:
    std::expected<void, std::string> check_revision(std::uint64_t expected) const;
    // The confirmed deletions with the snapshot's own "deleted" ids, ascending, each once.
    GlobalIds effective_deleted() const;
    // Drops the oldest undo entries past the count and size limits; the newest always stays.
    void trim();
    // Empties everything; revision + 1.
    void clear();
    // Removes one model (ids low < id <= high) from everything; drops session and request.
    void forget(std::string_view model_id, GlobalId low, GlobalId high);
    // Records the pending deletion request; its token is the new revision.
    std::uint64_t request(GlobalIds ids);
    // The edit-state document every web view mirrors as "native.edits".
    Json document() const;
    // The stored snapshot, or the default snapshot.
    Json snapshot() const;

    // Stores a validated snapshot as one undo step; false (nothing changed) when it equals the
    // current one.
    bool apply(Json snapshot, Json selection);
    // A snapshot that is no user edit (placements restored on open): stored, revision + 1.
    void commit(Json snapshot);
    // One step back or forward: the entry moved, or nothing on an empty stack.
    std::optional<EditBatch> undo();
    std::optional<EditBatch> redo();
    // Session actions; after a cancel the checkpoint's selection is returned.
    std::expected<void, std::string> begin(std::string owner, Json selection);
    std::expected<void, std::string> commit_session();
    std::expected<Json, std::string> cancel_session();
    // Caller may act when no session is open or it owns it.
    std::expected<void, std::string> check_owner(std::string_view caller) const;

    // Deletion: the pending request, its removal, and a confirmation's record. Ids already
    // deleted are skipped; true when a batch was pushed.
    const std::optional<DeletionRequest>& pending() const { return request_; }
    std::optional<DeletionRequest> take_request();
    bool drop_request();
    bool confirm(const GlobalIds& ids, Json selection);
    // Ids counted as deleted without an undo step (a scene restored as it was left).
    void mark_deleted(std::span<const GlobalId> ids) { deleted_.insert(ids.begin(), ids.end()); }
    // Revision + 1, for changes the log does not make itself (a cancelled request).
    void bump() { ++revision_; }

    std::uint64_t revision() const { return revision_; }
    const std::set<GlobalId>& deleted() const { return deleted_; }
    std::size_t undo_depth() const { return undo_.size(); }
    std::size_t redo_depth() const { return redo_.size(); }
    const std::optional<EditSession>& session() const { return session_; }
    bool has_snapshot() const { return snapshot_.has_value(); }

    // Unsaved work: the placements as opened or saved, against which a replace of the open
    // models asks before it loses work.
    void keep_as_opened(std::string_view model_id);
    void mark_saved();
    bool unsaved() const;

private:
    void push_undo(EditBatch batch);

    std::vector<EditBatch> undo_;
    std::vector<EditBatch> redo_;
    std::optional<EditSession> session_;
    std::optional<DeletionRequest> request_;
    std::optional<Json> snapshot_;
    std::set<GlobalId> deleted_;
    std::uint64_t revision_ = 0;
    Json saved_transforms_ = Json::object();
    std::set<GlobalId> saved_deleted_;
};

} // namespace quovix::native_edits
