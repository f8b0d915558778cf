// Removing a model from the hub: its record leaves the registry, the edit state drops it, and
// every element-naming key loses the model's ids, so no web view goes on selecting, hiding,
// colouring or filtering elements that no longer exist. One pass under the hub lock; all writes
// go through set and patch_ids, so revisions, the no-change check and the derived tables work as
// for any other write.
#include "state/panel_state/hub.hpp"
#include "state/panel_state/registry.hpp"

#include <algorithm>
#include <array>

namespace quovix::panel_state {

namespace {

constexpr std::string_view ORIGIN = HUB_ORIGIN;

constexpr std::array<std::string_view, 3> CLASH_KEYS{"clash.ghostExcept", "clash.clip",
                                                     "colors.clash"};
constexpr std::array<std::string_view, 4> ID_SET_KEYS{"hidden.ids", "hidden.defaultIds",
                                                      "transparent.ids", "focus.ids"};

// The model's elements: offset ... offset + maxExpressId, both ends included.
struct Range {
    ElementId lo;
    ElementId hi;
    bool holds(ElementId id) const { return lo <= id && id <= hi; }
    bool holds(const Json& v) const {
        auto id = as_element_id(v);
        return id && holds(*id);
    }
};

void keep(std::vector<Change>& out, std::optional<Change> change) {
    if (change) out.push_back(std::move(*change));
}

bool array_names(const Json& array, Range r) {
    return std::ranges::any_of(array, [&](const Json& v) { return r.holds(v); });
}

// Does the clash view show the model? Its ghost-except list, or else its colour layer, names
// one of the model's elements.
bool clash_shows(const StateHub& hub, Range r) {
    if (JsonPtr except = hub.value_ptr("clash.ghostExcept");
        except && except->is_array() && array_names(*except, r))
        return true;
    JsonPtr layer = hub.value_ptr("colors.clash");
    if (!layer || !layer->is_array()) return false;
    return std::ranges::any_of(colors_from(*layer),
                               [&](const auto& e) { return r.holds(e.first); });
}

// `array` without the elements that lie in the range; nothing when none does.
std::optional<Json> without(const Json& array, Range r) {
    if (!array_names(array, r)) return std::nullopt;
    Json kept = Json::array();
    for (const Json& v : array)
        if (!r.holds(v)) kept.push_back(v);
    return kept;
}

std::optional<Json> scrubbed_filter_result(const Json& result, Range r) {
    if (!result.is_object()) return std::nullopt;
    auto ids = result.find("ids");
    if (ids == result.end() || !ids->is_array()) return std::nullopt;
    auto kept = without(*ids, r);
    if (!kept) return std::nullopt;
    Json next = result;
    next["ids"] = std::move(*kept);
    return next;
}

// Groups that lose some ids keep the rest; groups that lose them all go.
std::optional<Json> scrubbed_filter_groups(const Json& groups, Range r) {
    if (!groups.is_array()) return std::nullopt;
    bool changed = false;
    Json next = Json::array();
    for (const Json& group : groups) {
        auto ids = group.is_object() ? group.find("ids") : group.end();
        if (!group.is_object() || ids == group.end() || !ids->is_array()) {
            next.push_back(group);
            continue;
        }
        auto kept = without(*ids, r);
        if (!kept) {
            next.push_back(group);
            continue;
        }
        changed = true;
        if (kept->empty()) continue;
        Json copy = group;
        copy["ids"] = std::move(*kept);
        next.push_back(std::move(copy));
    }
    if (!changed) return std::nullopt;
    return next;
}

IdList outside(const IdList& ids, Range r, bool& lost) {
    IdList out;
    for (ElementId id : ids) {
        if (r.holds(id))
            lost = true;
        else
            out.push_back(id);
    }
    return out;
}

// The selection without the model's elements. A selection of the removed file is cleared; the
// members are rebuilt in their canonical form either way (the caller's write is a no-op when
// that changes nothing).
std::optional<Json> scrubbed_selection(const Json& selection, Range r, std::string_view model_id) {
    if (!selection.is_null() && !selection.is_object()) return std::nullopt;
    static const Json none;
    auto member = [&](const char* name) -> const Json& {
        if (!selection.is_object()) return none;
        auto it = selection.find(name);
        return it == selection.end() ? none : *it;
    };
    std::optional<ElementId> primary = as_element_id(member("selectedId"));
    IdList multi = id_list(member("multi"));
    IdList groups = id_list(member("groupIds"));
    std::optional<std::string> file;
    if (const Json& f = member("selectedFileModelId"); f.is_string()) file = f.get<std::string>();

    if (file && *file == model_id) {
        primary.reset();
        file.reset();
        multi.clear();
        groups.clear();
    } else {
        if (primary && r.holds(*primary)) primary.reset();
        bool lost_group = false;
        groups = outside(groups, r, lost_group);
        bool lost = false;
        multi = outside(multi, r, lost);
        if (lost && multi.size() < 2) {
            if (multi.size() == 1) primary = multi.front();
            multi.clear();
        }
    }
    Json next = selection.is_object() ? selection : Json::object();
    next["selectedId"] = primary ? Json(*primary) : Json(nullptr);
    next["multi"] = multi;
    next["groupIds"] = groups;
    next["selectedFileModelId"] = file ? Json(*file) : Json(nullptr);
    return next;
}

} // namespace

std::vector<Change> StateHub::remove_model(std::string_view id) {
    auto it = std::ranges::find(models_, id, &ModelRecord::id);
    if (it == models_.end()) return {};
    const ModelRecord gone = *it;
    // The model's reserve runs to the next record's offset (or to next offset for the last
    // record): everything the model may have numbered, even after configuration raised its
    // highest express id, and nothing of the next model.
    const auto following = std::next(it);
    const ElementId reserve_end =
        (following == models_.end() ? next_offset_ : following->offset) - 1;
    models_.erase(it);
    edit_log_.forget(gone.id, gone.offset, reserve_end);

    const Range r{gone.offset, gone.offset + gone.max_express_id};
    std::vector<Change> out;

    if (clash_shows(*this, r))
        for (std::string_view key : CLASH_KEYS)
            if (JsonPtr v = value_ptr(key); v && !v->is_null())
                keep(out, set(key, nullptr, ORIGIN));

    if (JsonPtr result = value_ptr("filter.result"))
        if (auto next = scrubbed_filter_result(*result, r))
            keep(out, set("filter.result", std::move(*next), ORIGIN));

    for (std::string_view key : ID_SET_KEYS) {
        IdsPtr held = ids(key);
        if (!held) continue;
        const auto first = std::ranges::lower_bound(*held, r.lo);
        const auto last = std::ranges::upper_bound(*held, r.hi);
        if (first == last) continue;
        const IdList removed(first, last);
        keep(out, patch_ids(key, {}, removed, ORIGIN));
    }

    if (JsonPtr groups = value_ptr("filter.groups"))
        if (auto next = scrubbed_filter_groups(*groups, r))
            keep(out, set("filter.groups", std::move(*next), ORIGIN));

    if (JsonPtr selection = value_ptr("selection"))
        if (auto next = scrubbed_selection(*selection, r, gone.id))
            keep(out, set("selection", std::move(*next), ORIGIN));

    if (value_ptr("native.edits")) keep(out, set("native.edits", edit_log_.document(), ORIGIN));
    keep(out, write_models());
    return out;
}

} // namespace quovix::panel_state
