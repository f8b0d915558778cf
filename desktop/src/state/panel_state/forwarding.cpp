/*
 * Answers questions about renderer slots by comparing them with id tables and values kept in the
 * hub. A query first takes the model records and the stored values it needs inside one with_hub
 * call, then works on what it holds. Set lookups go from slot to global id: OffsetTable and
 * SlotWalk translate the slots, in_slot_order visits the ids in ascending order so that each
 * SortedCursor mostly moves forward, and results leave in the order of the slots given. Selection
 * goes the other way: ModelLocator turns the few selected ids into element pairs, which are
 * matched against the resolver's answer for each slot. The App overloads look up the shared state
 * and fall back to an empty result or a default without it.
 */
#include "state/panel_state/forwarding.hpp"

#include "state/panel_state/shared_state.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>
#include <string_view>

namespace quovix::panel_state {

// ---- Translation between global ids and element pairs ----

namespace {

// Inclusive end of the record's id range. With offset 101 and max_express_id 50 the record covers
// 101 to 151, so the next record may start at 152 at the earliest without overlapping.
ElementId last_element(const ModelRecord& r) {
    return r.offset + r.max_express_id;
}

bool holds(const ModelRecord& r, ElementId id) {
    return r.offset <= id && id <= last_element(r);
}

std::uint32_t renderer_number(const ModelRecord& r) {
    return r.model_index + 1;
}

// The local id of `id` in `r`, when it fits the renderer's 32 bits.
std::optional<std::uint32_t> local_id(const ModelRecord& r, ElementId id) {
    // Callers pass an id the record holds, so the difference is normally not negative; the upper
    // check matters for a record whose express ids run past 32 bits, where a plain cast would wrap
    // round to another element's number.
    const ElementId local = id - r.offset;
    if (local < 0 || local > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(local);
}

} // namespace

ModelLocator::ModelLocator(std::span<const ModelRecord> models) : models_(models) {
    // The registry keeps its ranges apart and in offset order; a list that is not (a caller's
    // own) is searched from the front, as the first record that holds an id is the one that
    // counts.
    for (std::size_t i = 1; i < models_.size() && ascending_; ++i)
        ascending_ = models_[i].offset > last_element(models_[i - 1]);
}

// Tries the record of the previous hit before searching. The method is const but writes last_, so
// one locator must not be shared between threads without a lock. Returned pointers point into the
// caller's records and last only as long as those do.
const ModelRecord* ModelLocator::find(ElementId id) const {
    if (models_.empty()) return nullptr;
    if (!ascending_) {
        for (const ModelRecord& r : models_)
            if (holds(r, id)) return &r;
        return nullptr;
    }
    if (holds(models_[last_], id)) return &models_[last_];
    // upper_bound gives the first record that starts after the id, so the one before it is the
    // only candidate. An id below the first offset has no candidate, and an id in a gap between
    // two ranges fails the holds check that follows.
    auto after = std::upper_bound(models_.begin(), models_.end(), id,
                                  [](ElementId v, const ModelRecord& r) { return v < r.offset; });
    if (after == models_.begin()) return nullptr;
    const auto at = static_cast<std::size_t>(after - models_.begin()) - 1;
    if (!holds(models_[at], id)) return nullptr;
    last_ = at;
    return &models_[at];
}

// A linear scan, and the first match wins if two records share a number. It neither uses nor moves
// the position remembered by find.
const ModelRecord* ModelLocator::by_number(std::uint32_t number) const {
    for (const ModelRecord& r : models_)
        if (renderer_number(r) == number) return &r;
    return nullptr;
}

// With model 1 at offset 0 (max 100) and model 2 at offset 101 (max 50), the ids 105, 3, 106 give
// the groups 2: [4, 5] and 1: [3]. Group 2 comes first because its id was met first.
RendererGroups group_by_renderer_model(std::span<const ModelRecord> models,
                                       std::span<const ElementId> ids) {
    RendererGroups groups;
    const ModelLocator locate(models);
    const ModelRecord* last_record = nullptr;
    // An index rather than an iterator or pointer, because emplace_back on groups may move the
    // elements.
    std::size_t last_group = 0;
    for (ElementId id : ids) {
        const ModelRecord* r = locate.find(id);
        if (!r) continue;
        const auto local = local_id(*r, id);
        if (!local) continue;
        // Runs of ids in one model skip the search through groups. The search goes by number and
        // not by record, so records that share a number end up in one group.
        if (r != last_record) {
            const std::uint32_t number = renderer_number(*r);
            auto it = std::ranges::find(groups, number, &RendererGroups::value_type::first);
            if (it == groups.end()) {
                groups.emplace_back(number, std::vector<std::uint32_t>{});
                it = std::prev(groups.end());
            }
            last_group = static_cast<std::size_t>(it - groups.begin());
            last_record = r;
        }
        groups[last_group].second.push_back(*local);
    }
    return groups;
}

// A single id yields at most one group holding one local id, which is why element [0] of each can
// be read once groups is known not to be empty.
std::optional<ElementPair> renderer_element(std::span<const ModelRecord> models, ElementId id) {
    const ElementId one[] = {id};
    RendererGroups groups = group_by_renderer_model(models, one);
    if (groups.empty()) return std::nullopt;
    return ElementPair{groups[0].first, groups[0].second[0]};
}

std::vector<ElementPair> selected_elements(std::span<const ModelRecord> models,
                                           const Json& selection) {
    IdList ids;
    if (selection.is_object()) {
        auto multi = selection.find("multi");
        // A non-empty "multi" settles the matter: selectedId and groupIds are not consulted even
        // if none of its ids belongs to a loaded model.
        if (multi != selection.end() && multi->is_array() && !multi->empty()) {
            ids = id_list(*multi);
        } else {
            if (auto primary = selection.find("selectedId"); primary != selection.end())
                if (auto id = as_element_id(*primary)) ids.push_back(*id);
            if (auto group = selection.find("groupIds"); group != selection.end())
                for (ElementId id : id_list(*group)) ids.push_back(id);
        }
    }
    std::vector<ElementPair> out;
    // Pairs come out model by model, so their order can differ from the order in the selection.
    // Ids outside the loaded models are dropped here.
    for (auto& [number, locals] : group_by_renderer_model(models, ids))
        for (std::uint32_t local : locals) out.push_back({number, local});
    return out;
}

// The pointer refers into the object passed in and is valid only while that object lives
// unchanged.
const Json* json_member(const Json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// ---- Slot queries ----

namespace {

// Renderer model number -> offset, for the per-slot lookups.
class OffsetTable {
public:
    // The first record with a given number wins, as in ModelLocator::by_number. Numbers below
    // DENSE index straight into a vector; larger ones go to a short list, so that one huge model
    // number cannot make the vector huge.
    explicit OffsetTable(std::span<const ModelRecord> models) {
        for (const ModelRecord& r : models) {
            const std::uint32_t number = renderer_number(r);
            if (number < DENSE) {
                // Numbers skipped on the way are filled with NONE, which global() reads as an
                // unknown model.
                if (dense_.size() <= number) dense_.resize(number + 1, NONE);
                if (dense_[number] == NONE) dense_[number] = r.offset;
            } else if (std::ranges::find(sparse_, number, &Sparse::first) == sparse_.end()) {
                sparse_.emplace_back(number, r.offset);
            }
        }
    }
    // The global id of the element a slot resolves to; nothing for local id 0 or an unknown
    // model number.
    std::optional<ElementId> global(ElementPair p) const {
        if (p.local == 0) return std::nullopt;
        if (p.model < dense_.size()) {
            const ElementId offset = dense_[p.model];
            if (offset == NONE) return std::nullopt;
            return offset + p.local;
        }
        // A number below DENSE but past the end of dense_ also arrives here and finds nothing,
        // since sparse_ holds only numbers from DENSE upwards.
        for (const auto& [number, offset] : sparse_)
            if (number == p.model) return offset + p.local;
        return std::nullopt;
    }

private:
    using Sparse = std::pair<std::uint32_t, ElementId>;
    static constexpr std::uint32_t DENSE = 1u << 16;
    // Marks an unused entry. The lowest value is taken rather than 0 because 0 is a usable offset.
    static constexpr ElementId NONE = std::numeric_limits<ElementId>::min();
    std::vector<ElementId> dense_;
    std::vector<Sparse> sparse_;
};

// Lookups of ascending ids in an ascending table: each gallops forward from the last one (a step
// back starts a binary search over the whole table).
template <class T, class Id>
class SortedCursor {
public:
    SortedCursor(std::span<const T> table, Id id) : table_(table), id_(id) {}
    // Returns the entry with id g or null, and leaves pos_ at the first entry whose id is not
    // below g, found or not. The table must be ascending by id_, or entries are missed without
    // notice.
    const T* find(ElementId g) {
        const std::size_t n = table_.size();
        if (n == 0) return nullptr;
        std::size_t lo = 0;
        std::size_t hi = n;
        // Everything before pos_ is below last_, so for g >= last_ it can be left out. The step
        // doubles until an entry not below g is met: for ids 2, 4, 6, 8, 10, 12 and g = 9 from
        // position 0 the probes are 0, 1, 2, 4, and the binary search is left with positions 3 and
        // 4. It stops at 4, where 10 is not 9, so the result is null.
        if (g >= last_) {
            lo = pos_;
            std::size_t probe = pos_;
            std::size_t step = 1;
            while (probe < n && id_(table_[probe]) < g) {
                lo = probe + 1;
                probe = pos_ + step;
                step <<= 1;
            }
            // A probe past the end says nothing about where g lies, so the search then runs to the
            // end of the table.
            hi = probe < n ? probe + 1 : n;
        }
        const auto begin = table_.begin();
        pos_ = static_cast<std::size_t>(
            std::lower_bound(begin + static_cast<std::ptrdiff_t>(lo),
                             begin + static_cast<std::ptrdiff_t>(hi), g,
                             [&](const T& e, ElementId v) { return id_(e) < v; }) -
            begin);
        last_ = g;
        return pos_ < n && id_(table_[pos_]) == g ? &table_[pos_] : nullptr;
    }
    bool contains(ElementId g) { return find(g) != nullptr; }

private:
    std::span<const T> table_;
    Id id_;
    std::size_t pos_ = 0;
    // The lowest value, so that the first lookup gallops from position 0.
    ElementId last_ = std::numeric_limits<ElementId>::min();
};

// The id of an entry that is itself an id. It is a named variable so that IdCursor can name its
// type with decltype.
auto plain_id = [](ElementId id) { return id; };
using IdCursor = SortedCursor<ElementId, decltype(plain_id)>;

// The cursor keeps a view of ids and not a copy, so the list must outlive it and must not change
// meanwhile.
IdCursor cursor(const IdList& ids) {
    return IdCursor(std::span<const ElementId>(ids), plain_id);
}

// The slots' global ids, and a walk over them by ascending id, which lets every lookup gallop
// forward through the sorted tables instead of searching them afresh. The renderer's slots
// mostly come in that order already; others are put in it by a radix sort.
class SlotWalk {
public:
    // Calls the resolver exactly once per slot, in slot order, and keeps only the resulting ids;
    // neither the offsets nor the slots are needed afterwards.
    SlotWalk(const OffsetTable& offsets, std::span<const Slot> slots, SlotResolver resolve)
        : globals_(slots.size()) {
        ElementId last = std::numeric_limits<ElementId>::min();
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const auto g = offsets.global(resolve(slots[i]));
            globals_[i] = g.value_or(NONE);
            if (!g) continue;
            // Equal ids in a row still count as ascending, so several slots of one element do not
            // force a sort. Slots without an element are passed over and do not break the order.
            if (*g < last) ascending_ = false;
            last = *g;
        }
        if (!ascending_) order_ = positions_by_id();
    }
    // Slots in ascending id order are also in their own order.
    bool ascending() const { return ascending_; }
    std::size_t size() const { return globals_.size(); }
    bool has_element(std::size_t position) const { return globals_[position] != NONE; }
    // fn(position, id) for every slot that carries an element, by ascending id.
    template <class Fn>
    void by_id(Fn fn) const {
        if (ascending_) {
            for (std::size_t i = 0; i < globals_.size(); ++i)
                if (globals_[i] != NONE) fn(i, globals_[i]);
        } else {
            for (const auto& [g, i] : order_) fn(i, g);
        }
    }

private:
    static constexpr ElementId NONE = std::numeric_limits<ElementId>::min();

    using Visit = std::pair<ElementId, std::uint32_t>; // id, position

    std::vector<Visit> positions_by_id() const {
        // Ids below 2^32 (every id the registry hands out): id << 32 | position, sorted by its
        // high half, eleven bits a pass; the stable passes keep equal ids in slot order.
        std::vector<std::uint64_t> keyed;
        keyed.reserve(globals_.size());
        bool narrow = true;
        for (std::size_t i = 0; i < globals_.size() && narrow; ++i) {
            const ElementId g = globals_[i];
            if (g == NONE) continue;
            // One id outside 32 bits rules out the packed keys. The loop then ends and the keys
            // gathered so far are dropped in favour of the comparison sort below.
            if (g < 0 || g > std::numeric_limits<std::uint32_t>::max()) narrow = false;
            // The low half carries the position, so slot positions have to fit 32 bits as well.
            keyed.push_back(static_cast<std::uint64_t>(g) << 32 | i);
        }
        std::vector<Visit> out;
        if (narrow) {
            constexpr unsigned BITS = 11;
            constexpr std::size_t RADIX = std::size_t{1} << BITS;
            std::vector<std::uint64_t> other(keyed.size());
            // Shifts 32, 43 and 54 cover the whole high half; the last pass sees only the ten bits
            // left. The low half is never sorted on, as positions already start out ascending.
            for (unsigned shift = 32; shift < 64; shift += BITS) {
                std::vector<std::size_t> start(RADIX + 1, 0);
                // Counts are stored one place up so that the running sum turns start[d] into the
                // first output index for digit d. Digits 0, 2, 0 give start 0, 2, 2, 3: the zeros
                // go to 0 and 1, the two goes to 2.
                for (std::uint64_t v : keyed) ++start[((v >> shift) & (RADIX - 1)) + 1];
                for (std::size_t d = 1; d <= RADIX; ++d) start[d] += start[d - 1];
                for (std::uint64_t v : keyed) other[start[(v >> shift) & (RADIX - 1)]++] = v;
                keyed.swap(other);
            }
            out.reserve(keyed.size());
            for (std::uint64_t v : keyed)
                out.emplace_back(static_cast<ElementId>(v >> 32), static_cast<std::uint32_t>(v));
            return out;
        }
        for (std::size_t i = 0; i < globals_.size(); ++i)
            if (globals_[i] != NONE) out.emplace_back(globals_[i], static_cast<std::uint32_t>(i));
        // Pairs compare by id and then by position, so equal ids stay in slot order just as in the
        // radix path.
        std::sort(out.begin(), out.end());
        return out;
    }

    std::vector<ElementId> globals_;
    std::vector<Visit> order_;
    bool ascending_ = true;
};

// Computes `mark(id)` for every slot with an element, walking by ascending id, and hands each
// mark to `emit(position, mark)` in slot order.
template <class Mark, class Emit>
void in_slot_order(const SlotWalk& walk, Mark mark, Emit emit) {
    // Ascending slots need no buffer: each mark is handed on as soon as it is computed.
    if (walk.ascending()) {
        walk.by_id([&](std::size_t i, ElementId g) { emit(i, mark(g)); });
        return;
    }
    using Marked = decltype(mark(ElementId{}));
    // Otherwise marks are parked by position. For slots with ids 30, 10 and none, mark runs for 10
    // and then 30, while emit runs for position 0 and then 1; the third slot keeps a default mark
    // and is skipped.
    std::vector<Marked> marks(walk.size());
    walk.by_id([&](std::size_t i, ElementId g) { marks[i] = mark(g); });
    for (std::size_t i = 0; i < walk.size(); ++i)
        if (walk.has_element(i)) emit(i, marks[i]);
}

// The slots whose element's global id is in `ids` (ascending).
std::vector<Slot> slots_in(const std::vector<ModelRecord>& models, const IdList& ids,
                           std::span<const Slot> slots, SlotResolver resolve) {
    std::vector<Slot> out;
    if (ids.empty()) return out;
    // The temporary OffsetTable may end with this statement, because SlotWalk uses it only in its
    // constructor.
    const SlotWalk walk(OffsetTable(models), slots, resolve);
    IdCursor in = cursor(ids);
    in_slot_order(
        walk, [&](ElementId g) { return static_cast<std::uint8_t>(in.contains(g)); },
        [&](std::size_t i, std::uint8_t found) {
            if (found) out.push_back(slots[i]);
        });
    return out;
}

struct IdSetRead {
    std::vector<ModelRecord> models;
    IdsPtr ids;
};

// Records and ids are read in one with_hub call so that they belong to the same state of the hub;
// two calls could pair new ids with old offsets.
IdSetRead read_id_set(SharedState& state, std::string_view key) {
    return state.with_hub([&](StateHub& hub) { return IdSetRead{hub.models(), hub.ids(key)}; });
}

struct ValueRead {
    std::vector<ModelRecord> models;
    JsonPtr value;
};

ValueRead read_value(SharedState& state, std::string_view key) {
    return state.with_hub([&](StateHub& hub) {
        return ValueRead{hub.models(), hub.value_ptr(key)};
    });
}

// What the scene effects read, taken under the lock.
struct EffectInputs {
    std::vector<ModelRecord> models;
    LayerTablePtr layer;
    IdsPtr filter;
    IdsPtr focus;
    JsonPtr ghost_except;
    JsonPtr clip;
    IdList deleted;
};

// Works only on its inputs and takes no lock. The effects are independent of each other, so one
// slot may appear in several lists, for instance filtered out, ghosted and deleted at once.
SlotEffects compute_effects(const EffectInputs& in, std::span<const Slot> slots,
                            SlotResolver resolve) {
    SlotEffects out;
    const OffsetTable offsets(in.models);

    // Ghosting singles out the elements of K; it applies only when one of them is loaded.
    IdList except;
    if (in.ghost_except && in.ghost_except->is_array()) {
        // Sorted and freed of duplicates because both set_union and the ghost cursor need
        // ascending ids.
        except = id_list(*in.ghost_except);
        std::sort(except.begin(), except.end());
        except.erase(std::unique(except.begin(), except.end()), except.end());
    }
    IdList merged;
    // The elements that stay unghosted; null means no ghosting at all. It points at the focus
    // list, except or merged, which therefore have to stay alive and unchanged until the walk is
    // done.
    const IdList* kept = nullptr;
    if (except.empty()) {
        if (in.focus && !in.focus->empty()) kept = in.focus.get();
    } else if (!in.focus || in.focus->empty()) {
        kept = &except;
    } else {
        // Focus and exceptions add up: focus 2, 5 with exceptions 5, 9 keeps 2, 5 and 9, and every
        // other element is ghosted.
        std::set_union(in.focus->begin(), in.focus->end(), except.begin(), except.end(),
                       std::back_inserter(merged));
        kept = &merged;
    }
    if (kept) {
        const ModelLocator locate(in.models);
        // Without this check, a set whose ids all lie outside the loaded models would ghost every
        // element in the scene. The test is by id range, so it does not ask whether a slot exists
        // for the id.
        if (std::ranges::none_of(*kept, [&](ElementId id) { return locate.find(id) != nullptr; }))
            kept = nullptr;
    }

    // A copy, since the inputs are const and the cursor needs the ids ascending.
    IdList deleted = in.deleted;
    if (!std::ranges::is_sorted(deleted)) std::ranges::sort(deleted);

    const bool base = in.filter || in.layer;
    // A null filter means no filtering, while a filter that is present but empty filters out every
    // element.
    const bool filtering = static_cast<bool>(in.filter);
    const std::span<const LayerEntry> entries =
        in.layer ? std::span<const LayerEntry>(*in.layer) : std::span<const LayerEntry>();
    auto layer_id = [](const LayerEntry& e) { return e.id; };
    SortedCursor<LayerEntry, decltype(layer_id)> layer(entries, layer_id);
    // Stands in for a set that is absent. The cursors keep views, so it has to outlive them.
    static const IdList none;
    IdCursor filter = cursor(in.filter ? *in.filter : none);
    IdCursor ghost = cursor(kept ? *kept : none);
    IdCursor gone = cursor(deleted);

    // What one element is subject to: flags, and its entry in the colour layer (or -1).
    struct Marked {
        // Kept small because in_slot_order may buffer one per slot. The entry is an index into
        // entries, with -1 needed because 0 is a valid index.
        std::uint8_t flags = 0;
        std::int32_t entry = -1;
    };
    enum : std::uint8_t { FILTERED = 1, GHOSTED = 2, DELETED = 4 };
    // Moves the cursors, so it has to be called by ascending id to stay cheap; emit below touches
    // no cursor and only appends.
    auto mark = [&](ElementId g) {
        Marked m;
        if (base) {
            if (filtering && !filter.contains(g)) m.flags |= FILTERED;
            if (const LayerEntry* e = layer.find(g))
                m.entry = static_cast<std::int32_t>(e - entries.data());
        }
        if (kept && !ghost.contains(g)) m.flags |= GHOSTED;
        if (!deleted.empty() && gone.contains(g)) m.flags |= DELETED;
        return m;
    };
    auto emit = [&](std::size_t i, const Marked& m) {
        const Slot slot = slots[i];
        if (m.flags & FILTERED) out.filtered_out.push_back(slot);
        if (m.entry >= 0) {
            const LayerEntry& e = entries[static_cast<std::size_t>(m.entry)];
            // Colour and alpha are separate: an entry may carry either one, both or neither. Red
            // 255, green 128, blue 0 packs to 255 + 128 * 256 = 33023.
            if (e.coloured)
                out.colors.emplace_back(slot, std::uint32_t{e.rgb[0]} |
                                                  std::uint32_t{e.rgb[1]} << 8 |
                                                  std::uint32_t{e.rgb[2]} << 16);
            // A negative alpha means the layer sets none; 0 is a real value and is passed on.
            if (e.alpha >= 0) out.alphas.emplace_back(slot, static_cast<std::uint8_t>(e.alpha));
        }
        if (m.flags & GHOSTED) out.ghosted.push_back(slot);
        if (m.flags & DELETED) out.deleted.push_back(slot);
    };
    in_slot_order(SlotWalk(offsets, slots, resolve), mark, emit);
    // The clip box does not depend on the slots, so it is set even when the slot list is empty.
    if (in.clip) out.clip = clash_clip_from(*in.clip);
    return out;
}

std::optional<float> finite_float(const Json& v) {
    if (!v.is_number()) return std::nullopt;
    const auto f = static_cast<float>(v.get<double>());
    // Checked after narrowing, so that a double such as 1e300, which becomes infinity as a float,
    // is refused along with NaN.
    if (!std::isfinite(f)) return std::nullopt;
    return f;
}

std::optional<std::array<float, 3>> point_from(const Json* v) {
    // Accepts null so that the result of json_member can be passed straight in, which makes a
    // missing member and a malformed one come out the same.
    if (!v || !v->is_array() || v->size() != 3) return std::nullopt;
    std::array<float, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto f = finite_float((*v)[i]);
        if (!f) return std::nullopt;
        out[i] = *f;
    }
    return out;
}

} // namespace

// All or nothing: one missing or unusable part gives no clip box rather than a partly filled one.
// Other members of the object are ignored, and a margin of 0 is accepted.
std::optional<ClashClip> clash_clip_from(const Json& value) {
    const auto min = point_from(json_member(value, "min"));
    const auto max = point_from(json_member(value, "max"));
    const Json* margin = json_member(value, "margin");
    if (!min || !max || !margin) return std::nullopt;
    const auto m = finite_float(*margin);
    if (!m || *m < 0.0f) return std::nullopt; // -0.0 is not below 0
    return ClashClip{*min, *max, *m};
}

std::vector<Slot> hidden_slots(SharedState& state, std::span<const Slot> slots,
                               SlotResolver resolve) {
    IdSetRead read = read_id_set(state, "hidden.ids");
    if (!read.ids) return {};
    return slots_in(read.models, *read.ids, slots, resolve);
}

std::vector<Slot> transparent_slots(SharedState& state, std::span<const Slot> slots,
                                    SlotResolver resolve) {
    IdSetRead read = read_id_set(state, "transparent.ids");
    if (!read.ids) return {};
    return slots_in(read.models, *read.ids, slots, resolve);
}

// Looks at "selectedId" alone, not at "multi" or "groupIds". When several slots resolve to the
// element, the first in the given order is returned and the resolver is not called for the rest.
std::optional<Slot> selected_slot(SharedState& state, std::span<const Slot> slots,
                                  SlotResolver resolve) {
    ValueRead read = read_value(state, "selection");
    if (!read.value) return std::nullopt;
    const Json* id = json_member(*read.value, "selectedId");
    const auto primary = id ? as_element_id(*id) : std::nullopt;
    if (!primary) return std::nullopt;
    const auto element = renderer_element(read.models, *primary);
    if (!element) return std::nullopt;
    for (Slot slot : slots)
        if (resolve(slot) == *element) return slot;
    return std::nullopt;
}

std::vector<Slot> selected_slots(SharedState& state, std::span<const Slot> slots,
                                 SlotResolver resolve) {
    ValueRead read = read_value(state, "selection");
    std::vector<Slot> out;
    if (!read.value) return out;
    std::vector<ElementPair> selected = selected_elements(read.models, *read.value);
    if (selected.empty()) return out;
    // Sorted only to allow the binary search; the result still follows the slots, and every slot
    // of a selected element is included. Pairs are compared directly, so no global ids are
    // computed for the slots.
    std::ranges::sort(selected);
    for (Slot slot : slots)
        if (std::ranges::binary_search(selected, resolve(slot))) out.push_back(slot);
    return out;
}

SlotEffects scene_effects(SharedState& state, std::span<const Slot> slots, SlotResolver resolve) {
    // Everything is gathered in a single with_hub call so that layer, filter, focus and deletions
    // describe the same moment. The heavy work comes after it returns.
    const EffectInputs in = state.with_hub([](StateHub& hub) {
        EffectInputs i;
        i.models = hub.models();
        i.layer = hub.colour_layer();
        i.filter = hub.filter_group_ids();
        i.focus = hub.ids("focus.ids");
        i.ghost_except = hub.value_ptr("clash.ghostExcept");
        i.clip = hub.value_ptr("clash.clip");
        i.deleted = hub.edit_log().effective_deleted();
        return i;
    });
    return compute_effects(in, slots, resolve);
}

std::vector<Slot> hidden_slots(shell::App& app, std::span<const Slot> slots, SlotResolver resolve) {
    auto state = shared_state(app);
    return state ? hidden_slots(*state, slots, resolve) : std::vector<Slot>{};
}

std::vector<Slot> transparent_slots(shell::App& app, std::span<const Slot> slots,
                                    SlotResolver resolve) {
    auto state = shared_state(app);
    return state ? transparent_slots(*state, slots, resolve) : std::vector<Slot>{};
}

std::optional<Slot> selected_slot(shell::App& app, std::span<const Slot> slots,
                                  SlotResolver resolve) {
    auto state = shared_state(app);
    return state ? selected_slot(*state, slots, resolve) : std::nullopt;
}

std::vector<Slot> selected_slots(shell::App& app, std::span<const Slot> slots,
                                 SlotResolver resolve) {
    auto state = shared_state(app);
    return state ? selected_slots(*state, slots, resolve) : std::vector<Slot>{};
}

SlotEffects scene_effects(shell::App& app, std::span<const Slot> slots, SlotResolver resolve) {
    auto state = shared_state(app);
    return state ? scene_effects(*state, slots, resolve) : SlotEffects{};
}

bool theme_is_dark(shell::App& app) {
    auto state = shared_state(app);
    // The same answer as for a missing theme. The comparison is exact, so "Light" or a value that
    // is not a string also counts as dark.
    if (!state) return true;
    JsonPtr theme = state->with_hub([](StateHub& hub) { return hub.value_ptr("theme"); });
    return !(theme && theme->is_string() && *theme == "light");
}

bool orthographic_projection(shell::App& app) {
    auto state = shared_state(app);
    // Without a hub, or with no stored projection, the answer is false, the same as for any value
    // other than the exact string.
    if (!state) return false;
    JsonPtr projection =
        state->with_hub([](StateHub& hub) { return hub.value_ptr("camera.projection"); });
    return projection && projection->is_string() && *projection == "orthographic";
}

} // namespace quovix::panel_state
