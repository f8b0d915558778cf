/*
 * Keeps the edit state as a current snapshot plus a set of confirmed deletions, and moves both
 * through undo and redo stacks of batches. An edit enters through apply or confirm, which push a
 * batch holding the state before and after, or just the newly deleted ids; undo and redo replay it
 * in either direction. A session is a checkpoint copied at begin: cancel puts it back, commit
 * merely drops it. Edits, history steps and session actions raise revision_, which callers compare
 * through check_revision before acting.
 */
#include "state/native_edits/edit_log.hpp"

#include <algorithm>
#include <limits>

namespace quovix::native_edits {

namespace {

constexpr std::string_view SESSION_OPEN = "An edit session is already open";
constexpr std::string_view NO_SESSION = "No edit session is open";
constexpr std::string_view OTHER_OWNER = "Finish or cancel the edit session in its panel first";

// Values above the signed 64-bit maximum give no id instead of wrapping to a negative one. Floats,
// strings and null give none either.
std::optional<GlobalId> as_global(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<GlobalId>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<GlobalId>::max()))
            return static_cast<GlobalId>(u);
    }
    return std::nullopt;
}

void append_ids(GlobalIds& out, const Json& list) {
    if (!list.is_array()) return;
    for (const Json& v : list)
        if (auto id = as_global(v)) out.push_back(*id);
}

// Serialises just to count bytes. The replace handler keeps dump from throwing on invalid UTF-8.
std::size_t text_size(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace).size();
}

// The reference points into the snapshot or at a shared empty object, so it lasts only until the
// snapshot changes. A missing snapshot and one without transforms both read as empty, so unsaved()
// sees no difference between them.
const Json& transforms_of(const std::optional<Json>& snapshot) {
    static const Json none = Json::object();
    if (!snapshot || !snapshot->is_object()) return none;
    const auto found = snapshot->find("transforms");
    return found != snapshot->end() && found->is_object() ? *found : none;
}

void forget_batches(std::vector<EditBatch>& batches, std::string_view model_id, GlobalId low,
                    GlobalId high) {
    // Both sides are cleaned, since undo would bring back the removed model's entries from the
    // first and redo from the second.
    for (EditBatch& b : batches) {
        std::erase_if(b.ids, [&](GlobalId id) { return low < id && id <= high; });
        if (b.snapshots) {
            forget_snapshot(b.snapshots->first, model_id, low, high);
            forget_snapshot(b.snapshots->second, model_id, low, high);
        }
    }
    // A batch that touched just the removed model now has no ids and two equal sides. Stepping
    // over it would change nothing, so it goes.
    std::erase_if(batches, [](const EditBatch& b) {
        if (!b.ids.empty()) return false;
        return !b.snapshots || b.snapshots->first == b.snapshots->second;
    });
}

} // namespace

Json empty_selection() {
    return Json{{"selectedId", nullptr},
                {"multi", Json::array()},
                {"groupIds", Json::array()},
                {"frameSeq", 0},
                {"selectedFileModelId", nullptr}};
}

GlobalIds selected_ids(const Json* selection) {
    GlobalIds out;
    if (selection == nullptr || !selection->is_object()) return out;
    if (auto multi = selection->find("multi"); multi != selection->end()) append_ids(out, *multi);
    if (auto group = selection->find("groupIds"); group != selection->end())
        append_ids(out, *group);
    if (auto one = selection->find("selectedId"); one != selection->end())
        if (auto id = as_global(*one)) out.push_back(*id);
    return out;
}

// Also the baseline for apply: with nothing stored, an incoming snapshot equal to this one is no
// change and makes no undo step.
Json default_snapshot() {
    Json s = Json::object();
    for (const char* key : {"overlays", "newEntities", "transforms"}) s[key] = Json::object();
    for (const char* key : {"deleted", "reparented", "created", "matAssigned", "matRel",
                            "georefEdits", "siteRefEdits", "docLinks", "approvals", "demeshed"})
        s[key] = Json::array();
    return s;
}

void forget_snapshot(Json& snapshot, std::string_view model_id, GlobalId low, GlobalId high) {
    if (!snapshot.is_object()) return;
    const std::string id(model_id);
    // With low 1000 and high 2000, id 1000 stays and 1001 to 2000 go. A value that is no id is
    // never in range, so it is kept.
    auto in_range = [&](const Json& v) {
        const auto n = as_global(v);
        return n && low < *n && *n <= high;
    };
    for (const char* key : {"overlays", "newEntities", "transforms"})
        if (auto it = snapshot.find(key); it != snapshot.end() && it->is_object()) it->erase(id);
    for (const char* key :
         {"reparented", "created", "matAssigned", "matRel", "docLinks", "approvals", "demeshed"}) {
        auto it = snapshot.find(key);
        if (it == snapshot.end() || !it->is_array()) continue;
        Json kept = Json::array();
        for (Json& entry : *it)
            if (!(entry.is_array() && !entry.empty() && in_range(entry[0])))
                kept.push_back(std::move(entry));
        *it = std::move(kept);
    }
    for (const char* key : {"georefEdits", "siteRefEdits"}) {
        auto it = snapshot.find(key);
        if (it == snapshot.end() || !it->is_array()) continue;
        Json kept = Json::array();
        for (Json& entry : *it)
            if (!(entry.is_array() && !entry.empty() && entry[0].is_string() &&
                  entry[0].get_ref<const std::string&>() == id))
                kept.push_back(std::move(entry));
        *it = std::move(kept);
    }
    // "deleted" holds bare ids, not arrays led by an id, so its elements are tested directly.
    if (auto it = snapshot.find("deleted"); it != snapshot.end() && it->is_array()) {
        Json kept = Json::array();
        for (Json& v : *it)
            if (!in_range(v)) kept.push_back(std::move(v));
        *it = std::move(kept);
    }
}

std::expected<void, std::string> EditLog::check_revision(std::uint64_t expected) const {
    if (expected != revision_) return std::unexpected(std::string(STALE_REVISION));
    return {};
}

GlobalIds EditLog::effective_deleted() const {
    std::set<GlobalId> all = deleted_;
    if (snapshot_ && snapshot_->is_object())
        if (auto it = snapshot_->find("deleted"); it != snapshot_->end() && it->is_array())
            for (const Json& v : *it)
                if (auto id = as_global(v)) all.insert(*id);
    return GlobalIds(all.begin(), all.end());
}

void EditLog::trim() {
    if (undo_.empty()) return;
    // The newest entry counts towards the total but is never tested against the limit alone, so a
    // single 70 MiB entry stays.
    std::size_t kept = 1;
    std::size_t total = undo_.back().before_size;
    // Walks back from the second newest and stops at the first entry that breaks the byte limit,
    // so the kept ones are an unbroken run. With 30, 30 and 10 MiB from oldest to newest, 10 + 30
    // = 40 fits into 64, another 30 makes 70, and the oldest goes.
    for (std::size_t i = undo_.size() - 1; i-- > 0 && kept < UNDO_LIMIT;) {
        total += undo_[i].before_size;
        if (total > UNDO_BYTES) break;
        ++kept;
    }
    undo_.erase(undo_.begin(), undo_.end() - static_cast<std::ptrdiff_t>(kept));
}

void EditLog::push_undo(EditBatch batch) {
    // Measured here, once: a trim after every push must not serialise the whole history again.
    batch.before_size = batch.snapshots ? text_size(batch.snapshots->first) : 4;
    undo_.push_back(std::move(batch));
    trim();
}

void EditLog::clear() {
    undo_.clear();
    redo_.clear();
    session_.reset();
    request_.reset();
    snapshot_.reset();
    deleted_.clear();
    saved_transforms_ = Json::object();
    saved_deleted_.clear();
    // Raised, not reset to zero, so a revision handed out before the clear can't match again.
    ++revision_;
}

void EditLog::forget(std::string_view model_id, GlobalId low, GlobalId high) {
    auto out_of_model = [&](std::set<GlobalId>& ids) {
        // The first id above low up to the first above high: the same (low, high] range that
        // forget_snapshot uses.
        ids.erase(ids.upper_bound(low), ids.upper_bound(high));
    };
    out_of_model(deleted_);
    out_of_model(saved_deleted_);
    forget_batches(undo_, model_id, low, high);
    forget_batches(redo_, model_id, low, high);
    if (snapshot_) forget_snapshot(*snapshot_, model_id, low, high);
    saved_transforms_.erase(std::string(model_id));
    // The checkpoint still holds the removed model's entries, and a later cancel would bring them
    // back.
    session_.reset();
    request_.reset();
    ++revision_;
}

std::uint64_t EditLog::request(GlobalIds ids) {
    ++revision_;
    request_ = DeletionRequest{revision_, std::move(ids)};
    return revision_;
}

Json EditLog::document() const {
    Json request = nullptr;
    if (request_) request = Json{{"token", request_->token}, {"ids", request_->ids}};
    return Json{{"deleted", effective_deleted()},
                {"undoDepth", undo_.size()},
                {"redoDepth", redo_.size()},
                {"snapshot", snapshot()},
                {"revision", revision_},
                {"owner", session_ ? Json(session_->owner) : Json(nullptr)},
                {"request", std::move(request)}};
}

Json EditLog::snapshot() const {
    return snapshot_ ? *snapshot_ : default_snapshot();
}

bool EditLog::apply(Json snapshot, Json selection) {
    Json before = this->snapshot();
    if (before == snapshot) return false;
    // The snapshot is copied into the batch here because the next line moves it away.
    EditBatch batch{{}, std::move(selection), std::pair{std::move(before), snapshot}, 0};
    snapshot_ = std::move(snapshot);
    // Undone batches led on from the state this edit replaces, so they can't be replayed on top of
    // it.
    redo_.clear();
    request_.reset();
    ++revision_;
    push_undo(std::move(batch));
    return true;
}

// Leaves both history stacks and the pending request alone, and raises the revision even for an
// equal snapshot.
void EditLog::commit(Json snapshot) {
    snapshot_ = std::move(snapshot);
    ++revision_;
}

std::optional<EditBatch> EditLog::undo() {
    if (undo_.empty()) return std::nullopt;
    EditBatch batch = std::move(undo_.back());
    undo_.pop_back();
    if (batch.snapshots) snapshot_ = batch.snapshots->first;
    // confirm records only ids it newly added, so this can't restore one that was already deleted
    // before the batch.
    for (GlobalId id : batch.ids) deleted_.erase(id);
    redo_.push_back(batch);
    request_.reset();
    ++revision_;
    return batch;
}

std::optional<EditBatch> EditLog::redo() {
    if (redo_.empty()) return std::nullopt;
    EditBatch batch = std::move(redo_.back());
    redo_.pop_back();
    deleted_.insert(batch.ids.begin(), batch.ids.end());
    if (batch.snapshots) snapshot_ = batch.snapshots->second;
    undo_.push_back(batch); // no trim: it came off undo, within the limits then
    request_.reset();
    ++revision_;
    return batch;
}

std::expected<void, std::string> EditLog::check_owner(std::string_view caller) const {
    if (session_ && session_->owner != caller) return std::unexpected(std::string(OTHER_OWNER));
    return {};
}

std::expected<void, std::string> EditLog::begin(std::string owner, Json selection) {
    if (session_) return std::unexpected(std::string(SESSION_OPEN));
    // Both stacks are copied, so cancel recovers even undo entries that trim drops and redo
    // entries that an edit clears during the session.
    session_ =
        EditSession{std::move(owner), undo_, redo_, deleted_, snapshot(), std::move(selection)};
    request_.reset();
    ++revision_;
    return {};
}

// The session's edits are already in the log as ordinary undo steps, so only the checkpoint has to
// go.
std::expected<void, std::string> EditLog::commit_session() {
    if (!session_) return std::unexpected(std::string(NO_SESSION));
    session_.reset();
    request_.reset();
    ++revision_;
    return {};
}

std::expected<Json, std::string> EditLog::cancel_session() {
    if (!session_) return std::unexpected(std::string(NO_SESSION));
    EditSession checkpoint = std::move(*session_);
    session_.reset();
    snapshot_ = std::move(checkpoint.snapshot);
    deleted_ = std::move(checkpoint.deleted);
    undo_ = std::move(checkpoint.undo);
    redo_ = std::move(checkpoint.redo);
    request_.reset();
    // The revision goes on rather than back to its value at begin, so a view that saw the
    // cancelled edits holds a stale number.
    ++revision_;
    return std::move(checkpoint.selection);
}

std::optional<DeletionRequest> EditLog::take_request() {
    std::optional<DeletionRequest> out = std::move(request_);
    // Moving from an optional leaves it engaged with an emptied value, so without the reset
    // pending() would still report a request.
    request_.reset();
    return out;
}

bool EditLog::drop_request() {
    if (!request_) return false;
    request_.reset();
    return true;
}

bool EditLog::confirm(const GlobalIds& ids, Json selection) {
    GlobalIds fresh;
    // insert tells whether the id was new: with 5 already deleted, {5, 6, 6} records just 6.
    for (GlobalId id : ids)
        if (deleted_.insert(id).second) fresh.push_back(id);
    if (fresh.empty()) return false;
    push_undo(EditBatch{std::move(fresh), std::move(selection), std::nullopt, 0});
    redo_.clear();
    ++revision_;
    return true;
}

// Updates the saved baseline for one model, so unsaved moves of other models still show. Without a
// current placement the old baseline entry is erased, as a leftover would count as a difference.
void EditLog::keep_as_opened(std::string_view model_id) {
    const Json& transforms = transforms_of(snapshot_);
    const std::string id(model_id);
    if (const auto found = transforms.find(id); found != transforms.end())
        saved_transforms_[id] = *found;
    else
        saved_transforms_.erase(id);
}

void EditLog::mark_saved() {
    saved_transforms_ = transforms_of(snapshot_);
    saved_deleted_ = deleted_;
}

// Compares values, not history: a model moved and then put back by undo is no unsaved work.
bool EditLog::unsaved() const {
    return deleted_ != saved_deleted_ || transforms_of(snapshot_) != saved_transforms_;
}

} // namespace quovix::native_edits
