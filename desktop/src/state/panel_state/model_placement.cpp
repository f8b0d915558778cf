/*
 * Decodes, checks and applies model placements, and keeps the table of those in force for the
 * renderer. JSON text passes through a parser that refuses duplicate members, then through the
 * object or array decoder, which checks shape and type but not range. Range is the job of valid(),
 * which both validate and reconcile call after decoding. validate reports the first fault in a
 * map, whereas reconcile skips faulty entries and swaps in a freshly built table. That table is
 * the one piece of shared state, and its mutex is held for every access.
 */
#include "state/panel_state/model_placement.hpp"

#include "state/panel_state/hub.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <set>

namespace quovix::panel_state {
namespace {

using Json = nlohmann::json;

// This order is shared by member(), the array form and the written JSON, so all of them must
// change together. The scale has to stay last, because from_object treats the last name as the
// optional one.
constexpr std::array<std::string_view, 7> MEMBERS{
    "tx", "ty", "tz", "rx", "ry", "rz", "lengthUnitScale"};
constexpr std::string_view EXPECTED_MEMBERS = "expected tx, ty, tz, rx, ry, rz and lengthUnitScale";

// Maps a position in MEMBERS to the matching field, and points into `p` itself, so `p` must
// outlive the pointer. The index is not checked; callers keep it below 7.
double* member(Placement& p, std::size_t i) {
    std::array<double*, 7> fields{&p.tx, &p.ty, &p.tz, &p.rx, &p.ry, &p.rz, &p.length_unit_scale};
    return fields[i];
}

double radians(double degrees) {
    return degrees * (std::numbers::pi / 180.0);
}

std::expected<Placement, std::string> from_object(const Json& object) {
    // Unknown names are looked for before missing ones, so {"x": 1} is reported as an unexpected
    // "x" and not as a missing "tx".
    for (const auto& [key, value] : object.items()) {
        bool known = false;
        for (auto name : MEMBERS) known = known || key == name;
        if (!known)
            return std::unexpected("unexpected member \"" + key + "\"; " +
                                   std::string(EXPECTED_MEMBERS));
    }
    Placement placement;
    for (std::size_t i = 0; i < MEMBERS.size(); ++i) {
        const std::string name(MEMBERS[i]);
        const auto found = object.find(name);
        if (found == object.end()) {
            if (i == MEMBERS.size() - 1) break; // the scale defaults to 1.0
            return std::unexpected("missing member \"" + name + "\"");
        }
        // Integers and floating-point numbers both pass and are converted to double. Finiteness
        // and reach are left to Placement::valid().
        if (!found->is_number())
            return std::unexpected("member \"" + name + "\" must be a number, not " +
                                   std::string(found->type_name()));
        *member(placement, i) = found->get<double>();
    }
    return placement;
}

std::expected<Placement, std::string> from_array(const Json& array) {
    // This check also bounds the index used with MEMBERS and member() below. With six elements the
    // loop ends before the scale, which keeps its default of 1.0.
    if (array.size() != 6 && array.size() != 7)
        return std::unexpected("a placement array holds 6 or 7 numbers, not " +
                               std::to_string(array.size()));
    Placement placement;
    for (std::size_t i = 0; i < array.size(); ++i) {
        if (!array[i].is_number())
            return std::unexpected("placement array element " + std::to_string(i) + " (" +
                                   std::string(MEMBERS[i]) + ") must be a number, not " +
                                   std::string(array[i].type_name()));
        *member(placement, i) = array[i].get<double>();
    }
    return placement;
}

// Where a parse stands, for the duplicate-member check: one frame per open object or array.
struct Frame {
    bool object = false;
    std::set<std::string> keys; // objects: the members seen so far
    std::string key;            // objects: the member being read
    std::size_t index = 0;      // arrays: the element being read
};

// RFC 6901 escaping of one reference token.
std::string pointer_token(std::string_view token) {
    // Each character is escaped once in a single pass, so the tilde of a fresh "~1" is not escaped
    // again: "a/b" becomes "a~1b".
    std::string out;
    for (char c : token) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

// Builds the path of the innermost open object, so the last frame adds no step of its own. In
// {"a": [{}, {"b": 1, "b": 2}]} the frames at the second "b" are the root at key "a", the array at
// index 1 and the inner object, which gives "/a/1". A duplicate in the root itself gives "/".
std::string pointer_of(const std::vector<Frame>& frames) {
    std::string out;
    for (std::size_t i = 0; i + 1 < frames.size(); ++i)
        out += "/" +
               (frames[i].object ? pointer_token(frames[i].key) : std::to_string(frames[i].index));
    return out.empty() ? "/" : out;
}

// A value just ended: the element count of an enclosing array moves on.
void element_done(std::vector<Frame>& frames) {
    // An object frame needs no step here, since its next key event overwrites `key`. The list is
    // empty once the root value has ended.
    if (!frames.empty() && !frames.back().object) ++frames.back().index;
}

using Table = std::map<std::uint32_t, Placement>;

// `mutex` guards `table`; reconcile, for_renderer and testing::reset each lock it before touching
// the map.
struct RendererTable {
    std::mutex mutex;
    Table table;
};

// The table is created on the first call, and the language guarantees a single initialisation even
// if several threads arrive together.
RendererTable& renderer_table() {
    static RendererTable table;
    return table;
}

// The scale finite and above 0, the six values and every matrix entry finite.
bool finite_values(const Placement& p) {
    if (!std::isfinite(p.length_unit_scale) || !(p.length_unit_scale > 0.0)) return false;
    for (double v : {p.tx, p.ty, p.tz, p.rx, p.ry, p.rz})
        if (!std::isfinite(v)) return false;
    // Finite inputs can still overflow when multiplied: tx = 1e200 with a scale of 1e200 gives an
    // infinite matrix entry, which the checks above do not catch.
    for (double v : p.matrix())
        if (!std::isfinite(v)) return false;
    return true;
}

} // namespace

// The nine entries are the product Rz · Ry · Rx written out, row by row. With rz = 90 and the
// other angles 0, r[1] is -1 and r[3] is 1, so the X axis turns onto the Y axis, up to rounding.
std::array<double, 9> Placement::rotation() const {
    const double cx = std::cos(radians(rx)), sx = std::sin(radians(rx));
    const double cy = std::cos(radians(ry)), sy = std::sin(radians(ry));
    const double cz = std::cos(radians(rz)), sz = std::sin(radians(rz));
    return {cy * cz,
            sx * sy * cz - cx * sz,
            cx * sy * cz + sx * sz,
            cy * sz,
            sx * sy * sz + cx * cz,
            cx * sy * sz - sx * cz,
            -sy,
            sx * cy,
            cx * cy};
}

// The scale enters in entries 3, 7 and 11 alone: tx = 1000 with a scale of 0.001 moves the model
// by 1 and leaves its size as it was.
std::array<double, 16> Placement::matrix() const {
    const auto r = rotation();
    const double s = length_unit_scale;
    return {r[0], r[1], r[2], tx * s, r[3], r[4], r[5], ty * s,
            r[6], r[7], r[8], tz * s, 0.0,  0.0,  0.0,  1.0};
}

// The matrix, with its sines and cosines, is worked out anew on each call; for many points it is
// cheaper to call matrix() once and reuse it.
std::array<double, 3> Placement::apply(const std::array<double, 3>& p) const {
    const auto m = matrix();
    return {m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3],
            m[4] * p[0] + m[5] * p[1] + m[6] * p[2] + m[7],
            m[8] * p[0] + m[9] * p[1] + m[10] * p[2] + m[11]};
}

bool Placement::valid() const {
    return finite_values(*this) && within_reach();
}

bool Placement::within_reach() const {
    for (double v : {tx, ty, tz})
        if (!(std::abs(v * length_unit_scale) <= MAX_OFFSET)) return false;
    return true;
}

std::expected<Placement, std::string> placement_from_json(const Json& value) {
    if (value.is_object()) return from_object(value);
    if (value.is_array()) return from_array(value);
    return std::unexpected("a placement is an object of tx, ty, tz, rx, ry, rz and "
                           "lengthUnitScale or an array of 6 or 7 numbers, not " +
                           std::string(value.type_name()));
}

std::expected<Placement, std::string> placement_from_json_text(std::string_view text) {
    auto parsed = parse_json_unique_members(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return placement_from_json(*parsed);
}

nlohmann::ordered_json placement_to_json(const Placement& p) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // member() hands out non-const pointers, hence the copy. ordered_json keeps insertion order,
    // where plain json would sort the names.
    Placement copy = p;
    for (std::size_t i = 0; i < MEMBERS.size(); ++i)
        out[std::string(MEMBERS[i])] = *member(copy, i); // stored as a float: written "1.0"
    return out;
}

std::string placement_json_text(const Placement& placement) {
    return placement_to_json(placement).dump();
}

std::expected<Json, std::string> parse_json_unique_members(std::string_view text) {
    std::vector<Frame> frames;
    std::string duplicate;
    auto check = [&](int, Json::parse_event_t event, Json& parsed) {
        // Later events are ignored, so `frames` is no longer kept up to date from here on. The
        // parse still runs to the end, and a syntax error further along is reported instead of the
        // duplicate.
        if (!duplicate.empty()) return true; // already refused; let the parse finish
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            frames.emplace_back();
            frames.back().object = event == Json::parse_event_t::object_start;
            break;
        case Json::parse_event_t::key: {
            Frame& top = frames.back();
            top.key = parsed.get<std::string>();
            // insert reports false when the name is already in this object's set. The same name in
            // a nested or sibling object is fine, since each has its own frame.
            if (!top.keys.insert(top.key).second)
                duplicate =
                    "member \"" + top.key + "\" given twice in the object at " + pointer_of(frames);
            break;
        }
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            // The closed container is popped first, so that element_done counts it as an element
            // of the array around it and not of itself.
            frames.pop_back();
            element_done(frames);
            break;
        case Json::parse_event_t::value:
            element_done(frames);
            break;
        }
        return true;
    };
    Json value;
    try {
        value = Json::parse(text.begin(), text.end(), check);
    } catch (const Json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (!duplicate.empty()) return std::unexpected(std::move(duplicate));
    return value;
}

namespace model_placement {

std::expected<void, std::string> validate(const std::vector<ModelRecord>& models, const Json& map) {
    if (!map.is_object()) return std::unexpected(std::string(INVALID_MAP));
    for (const auto& [id, value] : map.items()) { // a std::map: ascending names
        bool loaded = false;
        for (const auto& record : models) loaded = loaded || record.id == id;
        // The id is checked before its value is decoded, so a faulty placement for a model that is
        // not open reports NOT_LOADED.
        if (!loaded) return std::unexpected(std::string(NOT_LOADED));
        auto placement = placement_from_json(value);
        if (!placement) return std::unexpected(std::string(INVALID_PLACEMENT) + placement.error());
        // valid() fails for two reasons; asking finite_values again tells them apart, as finite
        // values that fail can only be out of reach.
        if (!placement->valid())
            return std::unexpected(
                std::string(finite_values(*placement) ? OUT_OF_REACH : NOT_FINITE));
    }
    return {};
}

// A map that is not an object leaves `next` empty and so clears the table. The new table is built
// before the lock is taken, which keeps the lock short.
bool reconcile(const std::vector<ModelRecord>& models, const Json& map) {
    Table next;
    if (map.is_object()) {
        for (const auto& record : models) {
            // Adding 1 to this index would wrap round to 0.
            if (record.model_index == UINT32_MAX) continue; // has no renderer number
            const auto found = map.find(record.id);
            if (found == map.end()) continue;
            auto placement = placement_from_json(*found);
            if (placement && placement->valid()) next[record.model_index + 1] = *placement;
        }
    }
    auto& shared = renderer_table();
    std::lock_guard lock(shared.mutex);
    // The comparison is exact, value by value. NaN, which differs from itself and would report a
    // change each time, cannot get in because valid() rejects it.
    if (shared.table == next) return false;
    shared.table = std::move(next);
    return true;
}

// Returns a copy, so the caller holds no reference into the table after the lock is released.
Placement for_renderer(std::uint32_t renderer_model_number) {
    auto& shared = renderer_table();
    std::lock_guard lock(shared.mutex);
    const auto found = shared.table.find(renderer_model_number);
    return found == shared.table.end() ? Placement{} : found->second;
}

namespace testing {
void reset() {
    auto& shared = renderer_table();
    std::lock_guard lock(shared.mutex);
    shared.table.clear();
}
} // namespace testing

} // namespace model_placement

} // namespace quovix::panel_state
