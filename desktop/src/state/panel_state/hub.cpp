/*
 * Keeps JSON values and id sets under string keys, gives each effective write the key's next
 * revision and a change record, and turns records and snapshots into JSON text. A value goes
 * through set, which drops equal writes, stores the new value and then recomputes the colour table
 * and filter id list derived from it. An id patch goes through prepare_ids and patch_prepared,
 * which rely on the prepared and stored lists being ascending and distinct. Stored data is shared
 * by pointer with snapshots and readers, so it may change in place only while no one else holds
 * it.
 */
#include "state/panel_state/hub.hpp"

#include "state/json_text/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace quovix::panel_state {

namespace {

using Type = Json::value_t;

bool is_integer(Type t) {
    return t == Type::number_integer || t == Type::number_unsigned;
}

// Each argument must already be an integer. nlohmann keeps signed and unsigned integers as
// separate types, so a mixed pair is sorted into s (signed) and u (unsigned) first. The sign test
// has to come before the cast: -1 cast to 64 bits unsigned is 18446744073709551615 and would match
// that number.
bool integers_equal(const Json& a, const Json& b) {
    if (a.type() == b.type()) return a == b;
    const Json& s = a.type() == Type::number_integer ? a : b;
    const Json& u = a.type() == Type::number_integer ? b : a;
    const auto sv = s.get_ref<const Json::number_integer_t&>();
    return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get_ref<const Json::number_unsigned_t&>();
}

std::optional<ElementId> as_id(const Json& v) {
    return as_element_id(v);
}

void append_number(std::string& out, auto n) {
    // The longest 64-bit integers, such as -9223372036854775808, take 20 characters, so to_chars
    // cannot run out of room and ec needs no check.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, end);
}

void append_ids(std::string& out, std::span<const ElementId> ids) {
    // Eight bytes per id is an estimate to cut down reallocations, not a limit; longer ids just
    // make the string grow.
    out.reserve(out.size() + ids.size() * 8 + 2);
    out.push_back('[');
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out.push_back(',');
        append_number(out, ids[i]);
    }
    out.push_back(']');
}

void append_string(std::string& out, std::string_view s) {
    // Going through a JSON value adds the quotes and escapes, so keys and origins with special
    // characters still give valid JSON.
    out += dump(Json(s));
}

// A handful of ids against a large set: moving the tail once per id beats a pass over the set.
bool few(std::size_t changed, std::size_t size) {
    // Two changed ids are moved singly once the set holds 128, three once it holds 192. Zero
    // changed ids also land here, and the callers' loops then do nothing.
    return changed * 64 <= size;
}

bool contains(const IdList& set, ElementId id) {
    return std::binary_search(set.begin(), set.end(), id);
}

// The prepared ids that `keep` accepts, in both orders.
template <class Keep>
void select(const PreparedIds& ids, Keep keep, IdList& ordered, IdList& sorted) {
    // Both output lists must be empty on entry: the size comparison below takes everything in
    // `ordered` as accepted here.
    for (ElementId id : ids.ordered)
        if (keep(id)) ordered.push_back(id);
    // Nothing was rejected, so the sorted list is copied whole and the second round of `keep`
    // calls, a binary search each, is saved.
    if (ordered.size() == ids.ordered.size()) {
        sorted = ids.sorted;
        return;
    }
    for (ElementId id : ids.sorted)
        if (keep(id)) sorted.push_back(id);
}

// Removes from `set` the ids of `remove` it holds, then inserts those of `add` it lacks; the
// lists of ids actually removed and added.
void apply_patch(IdList& set, const PreparedIds& add, const PreparedIds& remove, IdList& removed,
                 IdList& added) {
    // Holds the ids that really change, ascending, first for the removals and then for the
    // additions. Example: set {1,5,3} is never valid, but {1,3,5} with remove {3,9} and add {4,3}
    // drops 3, giving {1,5} and removed {3}; 9 is ignored. Then 4 and 3 are both lacking, giving
    // {1,3,4,5} and added {4,3}. An id in both lists therefore ends up in the set.
    IdList sorted;
    if (!remove.ordered.empty()) {
        select(
            remove, [&](ElementId id) { return contains(set, id); }, removed, sorted);
        if (few(sorted.size(), set.size())) {
            for (ElementId id : sorted) set.erase(std::lower_bound(set.begin(), set.end(), id));
        } else if (!sorted.empty()) {
            // One compacting pass: `in` reads, `out` writes the survivors, and `gone` steps along
            // the removed ids. It works because both lists ascend; the leftover tail is cut off at
            // the end.
            auto gone = sorted.begin();
            auto out = set.begin();
            for (auto in = set.begin(); in != set.end(); ++in) {
                while (gone != sorted.end() && *gone < *in) ++gone;
                if (gone != sorted.end() && *gone == *in) continue;
                *out++ = *in;
            }
            set.erase(out, set.end());
        }
    }
    if (!add.ordered.empty()) {
        // Clears what the removal step left, since select appends to its outputs.
        sorted.clear();
        select(
            add, [&](ElementId id) { return !contains(set, id); }, added, sorted);
        if (few(sorted.size(), set.size())) {
            for (ElementId id : sorted)
                set.insert(std::lower_bound(set.begin(), set.end(), id), id);
        } else if (!sorted.empty()) {
            // Merged from the back into the grown set: no second buffer of the set's size.
            std::size_t have = set.size();
            std::size_t take = sorted.size();
            set.resize(have + take);
            // Fills from the largest id down, so no unread id is overwritten. With {1,5} and new
            // ids {3,4}: 5 goes to the last slot, then 4, then 3. The loop can stop when the new
            // ids run out, because the remaining old ones, here 1, are already in place.
            for (std::size_t to = set.size(); take > 0;) {
                if (have > 0 && set[have - 1] > sorted[take - 1])
                    set[--to] = set[--have];
                else
                    set[--to] = sorted[--take];
            }
        }
    }
}

} // namespace

// Parsed non-negative integers arrive as unsigned, hence the two branches. 9223372036854775807 is
// accepted and one more is not; floats such as 1.0, booleans and strings give nothing.
std::optional<ElementId> as_element_id(const Json& v) {
    if (v.type() == Type::number_integer) return v.get_ref<const Json::number_integer_t&>();
    if (v.type() == Type::number_unsigned) {
        const auto u = v.get_ref<const Json::number_unsigned_t&>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<ElementId>::max()))
            return static_cast<ElementId>(u);
    }
    return std::nullopt;
}

IdList id_list(const Json& value) {
    IdList out;
    if (!value.is_array()) return out;
    out.reserve(value.size());
    for (const Json& v : value)
        if (auto id = as_element_id(v)) out.push_back(*id);
    return out;
}

PreparedIds prepare_ids(std::span<const ElementId> ids) {
    PreparedIds out;
    out.sorted.assign(ids.begin(), ids.end());
    // Pages usually send their lists in order already.
    if (!std::is_sorted(out.sorted.begin(), out.sorted.end()))
        std::sort(out.sorted.begin(), out.sorted.end());
    // unique drops only adjacent repeats, so this relies on the sorting above.
    out.sorted.erase(std::unique(out.sorted.begin(), out.sorted.end()), out.sorted.end());
    // Equal sizes mean there were no repeats, so the writer's order can be taken as it is.
    if (out.sorted.size() == ids.size()) {
        out.ordered.assign(ids.begin(), ids.end());
        return out;
    }
    // Repeats: an id counts at its first mention.
    std::vector<bool> seen(out.sorted.size(), false);
    out.ordered.reserve(out.sorted.size());
    for (ElementId id : ids) {
        // The position in `sorted` doubles as the index into `seen`. For 7,3,7 sorted is {3,7}:
        // the first 7 marks slot 1, 3 marks slot 0, and the second 7 is skipped, leaving ordered
        // {7,3}.
        const auto at = static_cast<std::size_t>(
            std::lower_bound(out.sorted.begin(), out.sorted.end(), id) - out.sorted.begin());
        if (seen[at]) continue;
        seen[at] = true;
        out.ordered.push_back(id);
    }
    return out;
}

bool stored_equal(const Json& a, const Json& b) {
    // Comes before the type test, which would call a signed 5 and an unsigned 5 different.
    if (is_integer(a.type()) && is_integer(b.type())) return integers_equal(a, b);
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case Type::object: {
        const auto& ao = a.get_ref<const Json::object_t&>();
        const auto& bo = b.get_ref<const Json::object_t&>();
        if (ao.size() != bo.size()) return false;
        // nlohmann's default object is an ordered map, so equal objects list their members in the
        // same order and the two iterators can advance together. Equal sizes, checked above, keep
        // j in range.
        for (auto i = ao.begin(), j = bo.begin(); i != ao.end(); ++i, ++j)
            if (i->first != j->first || !stored_equal(i->second, j->second)) return false;
        return true;
    }
    case Type::array: {
        const auto& aa = a.get_ref<const Json::array_t&>();
        const auto& ba = b.get_ref<const Json::array_t&>();
        if (aa.size() != ba.size()) return false;
        // Recurses instead of using ==, which would accept 1 against 1.0 inside nested values.
        for (std::size_t i = 0; i < aa.size(); ++i)
            if (!stored_equal(aa[i], ba[i])) return false;
        return true;
    }
    case Type::number_float:
        // NaN is unequal to itself, so a value containing one counts as changed on every write.
        return a.get_ref<const Json::number_float_t&>() == b.get_ref<const Json::number_float_t&>();
    default:
        return a == b;
    }
}

// Documents of many megabytes pass through here on every change; the library's own writer takes
// several times as long over their long strings.
std::string dump(const Json& value) {
    return json_text::compact_replacing(value);
}

std::string to_json_text(const Change& change) {
    std::string out = "{\"key\":";
    append_string(out, change.key);
    out += ",\"rev\":";
    append_number(out, change.rev);
    out += ",\"origin\":";
    append_string(out, change.origin);
    // Tests the pointer, not the JSON: a stored null still writes "value":null, while an id change
    // has no pointer and writes its lists.
    if (change.value) {
        out += ",\"value\":";
        out += dump(*change.value);
    } else {
        if (!change.add.empty()) {
            out += ",\"add\":";
            append_ids(out, change.add);
        }
        if (!change.remove.empty()) {
            out += ",\"remove\":";
            append_ids(out, change.remove);
        }
    }
    out.push_back('}');
    return out;
}

std::string to_json_text(const SnapshotEntry& entry) {
    std::string out = "{\"rev\":";
    append_number(out, entry.rev);
    if (entry.kind == EntryKind::ids) {
        out += ",\"kind\":\"ids\",\"value\":";
        // A missing pointer is written as an empty list here and as null for a value, so the text
        // always has its "value" member.
        if (entry.ids)
            append_ids(out, *entry.ids);
        else
            out += "[]";
    } else {
        out += ",\"kind\":\"value\",\"value\":";
        out += entry.value ? dump(*entry.value) : std::string("null");
    }
    out.push_back('}');
    return out;
}

std::string to_json_text(const Snapshot& snapshot) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, entry] : snapshot) {
        if (!first) out.push_back(',');
        first = false;
        append_string(out, key);
        out.push_back(':');
        out += to_json_text(entry);
    }
    out.push_back('}');
    return out;
}

bool unsaved_work(const StateHub& hub) {
    if (hub.edit_log().unsaved()) return true;
    // Null for an absent key and for an id set alike, so both count as no markup. The local
    // pointer also keeps the value alive while its items are examined.
    const auto markup = hub.value_ptr("markup");
    if (!markup || !markup->is_object()) return false;
    const auto items = markup->find("items");
    return items != markup->end() && items->is_array() && !items->empty();
}

namespace {

// The colour of a layer entry, when its first element is a non-negative integer.
std::optional<Rgb> entry_colour(const Json& entry) {
    // The entry must not be empty; callers check for at least two elements first. Only the low 24
    // bits count: 0xFF8000 gives 255, 128, 0, and so does 0x1FF8000.
    const auto colour = as_id(entry[0]);
    if (!colour || *colour < 0) return std::nullopt;
    const auto rgb = static_cast<std::uint64_t>(*colour);
    return Rgb{static_cast<std::uint8_t>((rgb >> 16) & 0xff),
               static_cast<std::uint8_t>((rgb >> 8) & 0xff), static_cast<std::uint8_t>(rgb & 0xff)};
}

// The alpha of a layer entry, when it has a third element that is an integer 0-255.
std::optional<std::uint8_t> entry_alpha(const Json& entry) {
    // A missing or out-of-range alpha does not spoil the entry: its colour still applies.
    if (entry.size() < 3) return std::nullopt;
    const auto alpha = as_id(entry[2]);
    if (!alpha || *alpha < 0 || *alpha > 255) return std::nullopt;
    return static_cast<std::uint8_t>(*alpha);
}

} // namespace

ColourOverrides colors_from(const Json& layer) {
    ColourOverrides out;
    if (!layer.is_array()) return out;
    for (const Json& entry : layer) {
        if (!entry.is_array() || entry.size() < 2 || !entry[1].is_array()) continue;
        const auto bytes = entry_colour(entry);
        if (!bytes) continue;
        // Plain assignment lets a later entry overwrite an earlier colour for the same id. An
        // entry without a valid colour was skipped above and leaves the earlier one standing.
        for (const Json& id : entry[1])
            if (auto v = as_id(id)) out[*v] = *bytes;
    }
    return out;
}

// Colour and alpha are settled separately. With [[0x0000FF,[7,5]],[0xFF0000,[7],128]] the sorted
// mentions are 5 in entry 0, 7 in entry 0, 7 in entry 1, so 5 is blue without alpha and 7 is red
// with alpha 128. Were the second colour invalid, 7 would stay blue and still get alpha 128.
LayerTable layer_table(const Json& layer) {
    // Every mention of an id with the entry it is in: sorted by id and entry, the last mention
    // with a colour and the last with an alpha are the ones that count.
    struct Attributes {
        Rgb rgb;
        bool coloured;
        std::int16_t alpha;
    };
    struct Mention {
        ElementId id;
        std::uint32_t entry;
    };
    if (!layer.is_array()) return {};
    std::vector<Attributes> entries;
    std::vector<Mention> mentions;
    for (const Json& entry : layer) {
        if (!entry.is_array() || entry.size() < 2 || !entry[1].is_array()) continue;
        const auto rgb = entry_colour(entry);
        const auto alpha = entry_alpha(entry);
        if (!rgb && !alpha) continue;
        // Counts only the entries kept, which retain their order in the layer, so a higher index
        // still means a later entry.
        const auto index = static_cast<std::uint32_t>(entries.size());
        entries.push_back({rgb.value_or(Rgb{}), rgb.has_value(),
                           alpha ? std::int16_t{*alpha} : std::int16_t{-1}});
        for (const Json& id : entry[1])
            if (auto v = as_id(id)) mentions.push_back({*v, index});
    }
    auto before = [](const Mention& a, const Mention& b) {
        // std::sort is not stable, so the entry index has to be part of the order; without it an
        // earlier entry could win.
        return a.id != b.id ? a.id < b.id : a.entry < b.entry;
    };
    if (!std::is_sorted(mentions.begin(), mentions.end(), before))
        std::sort(mentions.begin(), mentions.end(), before);
    LayerTable out;
    for (const Mention& m : mentions) {
        // Mentions of one id are adjacent after sorting, so comparing with the last row is enough
        // to keep each id once and the table ascending.
        if (out.empty() || out.back().id != m.id) out.push_back(LayerEntry{m.id, {}, false, -1});
        LayerEntry& e = out.back();
        const Attributes& a = entries[m.entry];
        if (a.coloured) {
            e.rgb = a.rgb;
            e.coloured = true;
        }
        if (a.alpha >= 0) e.alpha = a.alpha;
    }
    return out;
}

// The map's hash and comparison accept string views, so a lookup builds no string. The pointer
// stays valid until the entry is erased.
const StateHub::Entry* StateHub::find(std::string_view key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

std::optional<Change> StateHub::set(std::string_view key, Json value, std::string_view origin) {
    auto it = entries_.find(key);
    if (it != entries_.end()) {
        auto* held = std::get_if<JsonPtr>(&it->second.data);
        // A key keeps its kind, so an id set is never replaced by a value. Leaving here for an
        // equal value keeps the old pointer and revision and spares rebuilding the derived tables.
        if (!held || stored_equal(**held, value)) return std::nullopt;
    }
    auto stored = std::make_shared<const Json>(std::move(value));
    // Revision 1 is for a new key and is replaced below when the key exists. The record and the
    // entry share the one stored value.
    Change change{std::string(key), 1, std::string(origin), stored, {}, {}};
    // Everything that may throw is done; the entry changes only now.
    if (it != entries_.end()) {
        change.rev = it->second.rev + 1;
        it->second.data = stored;
        it->second.rev = change.rev;
    } else {
        entries_.emplace(change.key, Entry{stored, 1});
    }
    // Must follow the store, because the rebuilds read the values back from the entries.
    refresh_derived(key);
    return change;
}

std::optional<Change> StateHub::patch_ids(std::string_view key, std::span<const ElementId> add,
                                          std::span<const ElementId> remove,
                                          std::string_view origin) {
    return patch_prepared(key, prepare_ids(add), prepare_ids(remove), origin);
}

std::optional<Change> StateHub::patch_prepared(std::string_view key, const PreparedIds& add,
                                               const PreparedIds& remove, std::string_view origin) {
    auto it = entries_.find(key);
    if (it == entries_.end())
        it = entries_.emplace(std::string(key), Entry{std::make_shared<const IdList>(), 0}).first;
    auto* held = std::get_if<IdsPtr>(&it->second.data);
    if (!held) return std::nullopt;

    // A set that a snapshot or change still shares is copied; one held only here changes in
    // place.
    std::shared_ptr<IdList> work;
    if (held->use_count() == 1)
        work = std::const_pointer_cast<IdList>(*held);
    else
        work = std::make_shared<IdList>(**held);
    Change change{std::string(key), 0, std::string(origin), nullptr, {}, {}};
    apply_patch(*work, add, remove, change.remove, change.add);
    // Nothing was altered, so the stored set and its revision stand. A key created above remains,
    // empty and at revision 0.
    if (change.add.empty() && change.remove.empty()) return std::nullopt;
    change.rev = ++it->second.rev;
    *held = std::move(work);
    return change;
}

std::optional<Json> StateHub::value(std::string_view key) const {
    if (auto v = value_ptr(key)) return *v;
    return std::nullopt;
}

JsonPtr StateHub::value_ptr(std::string_view key) const {
    const Entry* e = find(key);
    if (!e) return nullptr;
    auto* v = std::get_if<JsonPtr>(&e->data);
    return v ? *v : nullptr;
}

IdsPtr StateHub::ids(std::string_view key) const {
    const Entry* e = find(key);
    if (!e) return nullptr;
    auto* v = std::get_if<IdsPtr>(&e->data);
    return v ? *v : nullptr;
}

std::optional<std::uint64_t> StateHub::rev(std::string_view key) const {
    const Entry* e = find(key);
    return e ? std::optional(e->rev) : std::nullopt;
}

// Copies pointers, not contents. While the snapshot holds a set, its use count is above one, so
// patch_prepared works on a copy and the snapshot keeps the ids it was taken with.
Snapshot StateHub::snapshot() const {
    Snapshot out;
    for (const auto& [key, entry] : entries_) {
        SnapshotEntry s;
        s.rev = entry.rev;
        if (auto* v = std::get_if<JsonPtr>(&entry.data)) {
            s.kind = EntryKind::value;
            s.value = *v;
        } else {
            s.kind = EntryKind::ids;
            s.ids = std::get<IdsPtr>(entry.data);
        }
        out.emplace(key, std::move(s));
    }
    return out;
}

namespace {

Json notice_value(std::uint64_t seq, std::string_view text, std::string_view level) {
    Json notice = Json::object();
    notice["level"] = std::string(level);
    notice["seq"] = seq;
    notice["text"] = std::string(text);
    return notice;
}

} // namespace

std::vector<Change> StateHub::post_notice(std::string_view text, std::string_view level,
                                          const NoticeAction& action) {
    // Raised before the notice is built, so repeating the same text still differs in "seq" and set
    // does not drop it as equal.
    ++notice_counter_;
    Json notice = notice_value(notice_counter_, text, level);
    // A braced list of pairs that each start with a string becomes a JSON object in nlohmann, not
    // an array.
    notice["action"] = Json{{"label", action.label}, {"command", action.command}};
    std::vector<Change> out;
    if (auto change = set("notice", std::move(notice), "hub")) out.push_back(std::move(*change));
    return out;
}

std::vector<Change> StateHub::post_notice(std::string_view text, std::string_view level) {
    ++notice_counter_;
    Json notice = notice_value(notice_counter_, text, level);
    std::vector<Change> out;
    if (auto change = set("notice", std::move(notice), "hub")) out.push_back(std::move(*change));
    return out;
}

void StateHub::forget_popup(std::string_view prefix) {
    // An empty prefix matches every key. A key dropped here and written again starts over at
    // revision 1.
    std::erase_if(entries_, [&](const auto& item) { return item.first.starts_with(prefix); });
}

// Called from set only: both derived results are read from JSON values, which id patches do not
// touch.
void StateHub::refresh_derived(std::string_view key) {
    if (std::ranges::find(COLOUR_KEYS, key) != COLOUR_KEYS.end())
        rebuild_colour_overrides();
    else if (key == "filter.groups")
        rebuild_filter_group_ids();
}

void StateHub::rebuild_colour_overrides() {
    // Goes through all the keys whichever one changed, since clearing a leading layer can bring a
    // later one to the front. A layer that gives only alphas is passed over. The result is a new
    // table, so readers holding the previous one are undisturbed.
    for (std::string_view key : COLOUR_KEYS) {
        JsonPtr layer = value_ptr(key);
        if (!layer) continue;
        LayerTable table = layer_table(*layer);
        if (std::ranges::any_of(table, &LayerEntry::coloured)) {
            colour_layer_ = std::make_shared<const LayerTable>(std::move(table));
            return;
        }
    }
    colour_layer_.reset();
}

ColourOverrides StateHub::colour_overrides() const {
    ColourOverrides out;
    if (!colour_layer_) return out;
    for (const LayerEntry& e : *colour_layer_)
        if (e.coloured) out.emplace(e.id, e.rgb);
    return out;
}

void StateHub::rebuild_filter_group_ids() {
    JsonPtr groups = value_ptr("filter.groups");
    std::vector<ElementId> ids;
    if (groups && groups->is_array()) {
        for (const Json& group : *groups) {
            if (!group.is_object()) continue;
            auto member = group.find("ids");
            if (member == group.end() || !member->is_array()) continue;
            for (const Json& id : *member)
                if (auto v = as_id(id)) ids.push_back(*v);
        }
    }
    // Groups may share ids, and they arrive group by group: {9,2} and {2,4} become {2,4,9}, the
    // ascending distinct form an IdsPtr promises.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.empty())
        filter_group_ids_.reset();
    else
        filter_group_ids_ = std::make_shared<const IdList>(std::move(ids));
}

} // namespace quovix::panel_state
