/*
 * Turns a set of ids into a pending deletion and later commits or drops it. request() copies the
 * hub's state under its lock, widens the ids through expand_request without the lock, then locks
 * again and records the result only if nothing changed in between. confirm() and cancel() settle
 * that request, normally by its token, and broadcast what they published after leaving the lock.
 * The native_ functions add the confirmation view around these steps, and viewport_action runs key
 * actions on a thread of their own.
 */
#include "state/native_edits/deletion.hpp"

#include "base/logging/logging.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"

#include <tessik/core/decoder.hpp>
#include <tessik/core/parser/scanner.hpp>

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace quovix::native_edits {

namespace core = tessik::core;

namespace {

// Guards the two callbacks below. Users copy a callback under the lock and call the copy after
// releasing it, so a callback may install a new one without deadlock.
std::mutex PORT_LOCK;
ConfirmationPort CONFIRMATION;
ThreadStarter STARTER;

using Children = std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>;

// A rooted object's first attribute is its GlobalId: a string of exactly 22 characters.
bool rooted(const core::DecodedEntity& entity) {
    const core::AttributeValue* first = entity.get(0);
    const auto* text = first ? first->get_if<core::AttributeValue::String>() : nullptr;
    return text && text->text.size() == 22;
}

// The same test for an entity that exists only in the edit log. The empty check is needed because
// front() on an empty list is undefined.
bool rooted(const step_log::LogNewEntity& entity) {
    if (entity.attributes.empty()) return false;
    const std::string* text = entity.attributes.front().as_string();
    return text && text->size() == 22;
}

// The two numbers are zero-based attribute positions. In an aggregation, 0 to 3 are GlobalId,
// OwnerHistory, Name and Description, 4 is the parent and 5 the children; spatial containment
// lists the children first, hence 5 and 4.
struct Relation {
    std::string_view keyword;
    std::size_t parent;
    std::size_t children;
};
constexpr Relation RELATIONS[] = {
    {"IFCRELNESTS", 4, 5},
    {"IFCRELAGGREGATES", 4, 5},
    {"IFCRELVOIDSELEMENT", 4, 5},
    {"IFCRELFILLSELEMENT", 4, 5},
    {"IFCRELCONTAINEDINSPATIALSTRUCTURE", 5, 4},
};

// Builds parent to children from one pass over the data section, keyed by the file's own ids. A
// relationship with parent #1 and children #2 and #3 gives 1 -> [2, 3], and another with the same
// parent appends to that list. Records that do not decode or lack the expected references are
// skipped, not reported.
Children children_map(core::EntityDecoder& decoder, std::string_view bytes) {
    Children out;
    core::parser::EntityScanner scanner(bytes,
                                        core::parser::scanner_header::data_section_start(bytes));
    while (auto record = scanner.next_entity()) {
        const auto relation = std::ranges::find(RELATIONS, record->keyword, &Relation::keyword);
        if (relation == std::end(RELATIONS)) continue;
        // Each relationship is read once: keeping it in the decoder's cache would only cost.
        auto entity = decoder.decode_at_uncached(record->start, record->end);
        if (!entity) continue;
        const core::AttributeValue* parent = entity->get(relation->parent);
        const auto* parent_ref =
            parent ? parent->get_if<core::AttributeValue::EntityRef>() : nullptr;
        if (!parent_ref) continue;
        auto kids = entity->get_refs(relation->children);
        if (!kids) continue;
        auto& list = out[parent_ref->id];
        list.insert(list.end(), kids->begin(), kids->end());
    }
    return out;
}

// Accepts whole JSON numbers only; 3.0 and "3" give nothing. Unsigned is tested first because
// is_number_integer() is true for unsigned values too, and one above INT64_MAX must be rejected
// before the cast to a signed id.
std::optional<GlobalId> integer(const Json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<GlobalId>(u);
    }
    if (v.is_number_integer()) return v.get<GlobalId>();
    return std::nullopt;
}

// Moves children to their edited parents, in the order of the entries, so the last move of a child
// wins. With offset 1000 and both ids inside the record's range, [1007, 1003] takes 7 out of its
// old list and puts it under 3. Malformed entries are ignored.
void apply_reparents(Children& map, const ModelRecord& record, const Json& snapshot) {
    const auto it = snapshot.is_object() ? snapshot.find("reparented") : snapshot.end();
    if (!snapshot.is_object() || it == snapshot.end() || !it->is_array()) return;
    // The low end is exclusive and the high end inclusive.
    auto inside = [&](GlobalId id) { return range_low(record) < id && id <= range_high(record); };
    for (const Json& entry : *it) {
        if (!entry.is_array() || entry.size() < 2) continue;
        const auto child = integer(entry[0]);
        const auto parent = integer(entry[1]);
        if (!child || !parent || !inside(*child)) continue;
        const auto local = static_cast<std::uint32_t>(*child - record.offset);
        // Removed from every list, so deleting the old parent no longer takes the child along.
        for (auto& [key, list] : map) std::erase(list, local);
        // A child moved under another model's parent is detached here and attached nowhere, so the
        // walk does not cross models.
        if (inside(*parent))
            map[static_cast<std::uint32_t>(*parent - record.offset)].push_back(local);
    }
}

// Checks every requested id first and walks afterwards, so a bad id fails the call before this
// model adds anything to out. The requested ids are local to the file; those in out are global.
std::expected<void, std::string> expand_model(const ModelRecord& record, const Json& snapshot,
                                              const std::vector<std::uint32_t>& requested,
                                              std::set<GlobalId>& out) {
    auto source = native_edits::source(record.path);
    if (!source) return std::unexpected(std::move(source.error()));
    auto log = snapshot_log(snapshot, record.id);
    if (!log) return std::unexpected(std::move(log.error()));
    std::unordered_map<std::uint32_t, const step_log::LogNewEntity*> created;
    // The map points into log, which must therefore stay alive and unchanged until the walk ends.
    for (const auto& e : log->new_entities) created.emplace(e.express_id, &e);

    core::EntityDecoder decoder(source->bytes);
    if (source->columnar) decoder.set_columnar_index(source->columnar);
    for (std::uint32_t id : requested) {
        // A created entity has no bytes in the source, so it is judged by its logged attributes
        // and never looked up there.
        if (auto made = created.find(id); made != created.end()) {
            if (!rooted(*made->second)) return std::unexpected(std::string(CREATED_NOT_AN_OBJECT));
            continue;
        }
        const auto span = source->span(id);
        if (!span) return std::unexpected(std::string(ENTITY_MISSING));
        auto entity = decoder.decode_at_with_id(id, span->first, span->second);
        if (!entity)
            return std::unexpected("Cannot read deletion target: " + entity.error().message());
        if (!rooted(*entity)) return std::unexpected(std::string(NOT_AN_OBJECT));
    }

    Children map = children_map(decoder, source->bytes);
    // Must follow the scan, since the edits override the parents the file states.
    apply_reparents(map, record, snapshot);

    // Depth first from the requested ids; each id once, so cycles end.
    std::vector<std::uint32_t> stack(requested.begin(), requested.end());
    std::unordered_set<std::uint32_t> visited;
    while (!stack.empty()) {
        const std::uint32_t id = stack.back();
        stack.pop_back();
        if (!visited.insert(id).second) continue;
        // An id that is neither created nor in the source is a dangling reference: it is left out
        // of the result, though its children are still walked. Local 7 with offset 1000 is stored
        // as 1007.
        if (created.contains(id) || source->span(id)) out.insert(record.offset + id);
        if (auto kids = map.find(id); kids != map.end())
            stack.insert(stack.end(), kids->second.begin(), kids->second.end());
    }
    return {};
}

std::expected<void, std::string> open_view(shell::App& app) {
    std::function<std::expected<void, std::string>(shell::App&)> open;
    {
        std::lock_guard lock(PORT_LOCK);
        open = CONFIRMATION.open;
    }
    // With no port installed, opening counts as success and the request simply stays pending.
    return open ? open(app) : std::expected<void, std::string>{};
}

std::expected<void, std::string> close_view(shell::App& app) {
    std::function<std::expected<void, std::string>(shell::App&)> close;
    {
        std::lock_guard lock(PORT_LOCK);
        close = CONFIRMATION.close;
    }
    return close ? close(app) : std::expected<void, std::string>{};
}

} // namespace

void set_confirmation_port(ConfirmationPort port) {
    std::lock_guard lock(PORT_LOCK);
    CONFIRMATION = std::move(port);
}

void set_thread_starter(ThreadStarter starter) {
    std::lock_guard lock(PORT_LOCK);
    STARTER = std::move(starter);
}

std::expected<GlobalIds, std::string> expand_request(const std::vector<ModelRecord>& models,
                                                     const Json& snapshot, const GlobalIds& ids) {
    auto grouped = records_for(models, ids);
    if (!grouped) return std::unexpected(std::move(grouped.error()));
    // The set keeps the ids ascending and unique across models, which the set_difference in
    // request() relies on.
    std::set<GlobalId> out;
    for (const ModelRecord& record : models) {
        const auto requested = grouped->find(record.id);
        // Models without a requested id are skipped, so their source is not loaded.
        if (requested == grouped->end()) continue;
        if (auto done = expand_model(record, snapshot, requested->second, out); !done)
            return std::unexpected(std::move(done.error()));
    }
    return GlobalIds(out.begin(), out.end());
}

std::expected<bool, std::string> request(panel_state::SharedState& state,
                                         std::optional<GlobalIds> ids,
                                         const std::function<void()>& between) {
    // Copies of everything the unlocked work reads, plus the scene and revision numbers that are
    // compared again before recording.
    struct Taken {
        bool pending = false;
        GlobalIds ids;
        std::vector<ModelRecord> models;
        std::uint64_t scene = 0;
        std::uint64_t revision = 0;
        Json snapshot;
    };
    Taken taken = state.with_hub([&](panel_state::StateHub& hub) {
        Taken t;
        const EditLog& log = hub.edit_log();
        t.pending = log.pending().has_value();
        // One request at a time: while one is pending, a new one is turned away without replacing
        // it.
        if (t.pending) return t;
        if (ids) {
            t.ids = std::move(*ids);
        } else {
            const panel_state::JsonPtr selection = hub.value_ptr("selection");
            t.ids = selected_ids(selection.get());
        }
        t.models = hub.models();
        t.scene = hub.scene_generation();
        t.revision = log.revision();
        t.snapshot = log.snapshot();
        return t;
    });
    // Nothing to ask is not an error; false tells the caller to show no confirmation.
    if (taken.pending || taken.ids.empty()) return false;
    // The scan and decoding run unlocked; the copies taken above detect any change meanwhile.
    auto wanted = expand_request(taken.models, taken.snapshot, taken.ids);
    if (!wanted) return std::unexpected(std::move(wanted.error()));
    if (between) between();

    struct Recorded {
        bool pending = false;
        Published published;
    };
    auto recorded =
        state.with_hub([&](panel_state::StateHub& hub) -> std::expected<Recorded, std::string> {
            // The ids were worked out for the models as they were, so a changed scene or model
            // list makes them meaningless.
            if (hub.scene_generation() != taken.scene || hub.models() != taken.models)
                return std::unexpected(std::string(SCENE_CHANGED));
            EditLog& log = hub.edit_log();
            if (auto fresh = log.check_revision(taken.revision); !fresh)
                return std::unexpected(std::move(fresh.error()));
            const GlobalIds already = log.effective_deleted();
            GlobalIds remaining;
            // Both inputs must be ascending. Wanted [1002, 1007, 1009] with 1007 already deleted
            // leaves [1002, 1009].
            std::ranges::set_difference(*wanted, already, std::back_inserter(remaining));
            // Pending is tested again because another caller may have recorded a request while the
            // lock was free.
            if (remaining.empty() || log.pending()) return Recorded{};
            log.request(std::move(remaining));
            return Recorded{true, publish(hub)};
        });
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    if (!recorded->pending) return false;
    // Sent after with_hub has returned, so the hub's lock is not held during the broadcast.
    panel_state::broadcast(state, recorded->published.models, recorded->published.changes);
    return true;
}

// Both checks come before the request is taken, so a wrong token leaves it pending for the right
// one.
std::expected<void, std::string> confirm(panel_state::SharedState& state, std::uint64_t token) {
    auto done =
        state.with_hub([&](panel_state::StateHub& hub) -> std::expected<Published, std::string> {
            EditLog& log = hub.edit_log();
            // Copied before publish is given the empty selection, so the log receives the
            // selection as it was when the user confirmed.
            Json selection = selection_copy(hub);
            if (!log.pending()) return std::unexpected(std::string(NO_PENDING));
            if (log.pending()->token != token)
                return std::unexpected(std::string(STALE_CONFIRMATION));
            DeletionRequest taken = *log.take_request();
            log.confirm(taken.ids, std::move(selection));
            const Json none = empty_selection();
            return publish(hub, &none);
        });
    if (!done) return std::unexpected(std::move(done.error()));
    panel_state::broadcast(state, done->models, done->changes);
    return {};
}

// With token 5 pending, cancel(5) drops it and cancel(4) returns false. A token with nothing
// pending is false too, while no token at all is true even when there was nothing to drop.
bool cancel(panel_state::SharedState& state, std::optional<std::uint64_t> token) {
    struct Cancelled {
        bool allowed = true;
        std::optional<Published> published;
    };
    Cancelled c = state.with_hub([&](panel_state::StateHub& hub) {
        Cancelled out;
        EditLog& log = hub.edit_log();
        if (token && (!log.pending() || log.pending()->token != *token)) {
            out.allowed = false;
            return out;
        }
        // Only a request that was really dropped changes the log and is published; otherwise no
        // broadcast follows.
        if (log.drop_request()) {
            log.bump();
            out.published = publish(hub);
        }
        return out;
    });
    if (c.published) panel_state::broadcast(state, c.published->models, c.published->changes);
    return c.allowed;
}

std::expected<void, std::string> native_delete_request(shell::App& app,
                                                       std::optional<GlobalIds> ids) {
    auto state = panel_state::shared_state(app);
    if (!state) return std::unexpected(std::string(panel_state::NO_HUB));
    auto pending = request(*state, std::move(ids));
    if (!pending) return std::unexpected(std::move(pending.error()));
    if (!*pending) return {};
    if (auto shown = open_view(app); !shown) {
        // A request nobody can answer would make request() turn away every later one, so it is
        // withdrawn when the view fails to open.
        cancel(*state, std::nullopt);
        return shown;
    }
    return {};
}

std::expected<void, std::string> native_delete_confirm(shell::App& app, std::uint64_t token) {
    auto state = panel_state::shared_state(app);
    if (!state) return std::unexpected(std::string(panel_state::NO_HUB));
    if (auto confirmed = confirm(*state, token); !confirmed) return confirmed;
    // Reached only after the deletion is recorded, so an error from here concerns the view alone.
    return close_view(app);
}

std::expected<void, std::string> native_delete_cancel(shell::App& app,
                                                      std::optional<std::uint64_t> token) {
    auto state = panel_state::shared_state(app);
    if (!state) return std::unexpected(std::string(panel_state::NO_HUB));
    // A stale token is not an error, but the view stays open because it may belong to a newer
    // request.
    if (!cancel(*state, token)) return {};
    return close_view(app);
}

void viewport_action(shell::App& app, std::string_view action) {
    // The action is copied into a string, as the caller's view may be gone when the thread runs.
    // The app is held by pointer and must outlive the detached thread.
    std::function<void()> work = [app = &app, action = std::string(action)] {
        // Starts out as success; undo and redo leave it so, and only a failed delete posts a
        // notice.
        std::expected<void, std::string> done;
        if (action == "undo")
            native_edit_undo(*app);
        else if (action == "delete")
            done = native_delete_request(*app, std::nullopt);
        else
            native_edit_redo(*app);
        if (!done) panel_state::post_notice_text(*app, done.error());
    };
    ThreadStarter starter;
    {
        std::lock_guard lock(PORT_LOCK);
        starter = STARTER;
    }
    if (starter) {
        if (!starter(std::move(work)))
            logging::warn("native_edits", "viewport action not started: thread refused");
        // An installed starter replaces the default thread entirely, even when it refuses.
        return;
    }
    try {
        // The constructor throws system_error when no thread can be created; it is caught so that
        // a key press ends in a log line and not in an exception to the caller.
        std::thread(std::move(work)).detach();
    } catch (const std::system_error& e) {
        logging::warn("native_edits", std::string("viewport action not started: ") + e.what());
    }
}

} // namespace quovix::native_edits
