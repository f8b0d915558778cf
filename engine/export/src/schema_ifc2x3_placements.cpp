/*
 * Rewrites STEP text so that objects stop sharing a placement and grid placements that place no
 * object disappear. users_of first sorts the mentions of each placement into children, objects and
 * pinned, and counts the mentions of each crossing. Pass then collects ids to drop, replacement
 * texts by id and new lines, leaving the input untouched. Grid placements are handled first,
 * because the copying step takes its base text from the replacements they leave. The last loop
 * walks the records in file order and joins untouched text, replacements and new lines.
 */
#include "schema_ifc2x3_placements.hpp"
#include "step_text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "step_log/jsval.hpp"
#include "step_record_frame.hpp"
#include "tessik/core/id_map.hpp"
#include "tessik/core/parser/slots.hpp"

namespace tessik::exporter::schema_ifc2x3_placements {
namespace {

using schema_ifc2x3_records::GridFrame;
using schema_ifc2x3_records::Rec;
using schema_ifc2x3_records::Records;
using schema_ifc2x3_records::ref_id;

constexpr double TINY = 1e-9;
// One below the largest 32-bit value; ids handed out under this ceiling still fit std::uint32_t.
constexpr std::uint64_t ID_BOUND = 0xFFFFFFFEu;
constexpr std::string_view LOCAL = "IFCLOCALPLACEMENT";
constexpr std::string_view GRID_PLACEMENT = "IFCGRIDPLACEMENT";
constexpr std::string_view CROSSING = "IFCVIRTUALGRIDINTERSECTION";
constexpr std::string_view AXIS2 = "IFCAXIS2PLACEMENT3D";
constexpr std::string_view POINT = "IFCCARTESIANPOINT";
constexpr std::string_view DIRECTION = "IFCDIRECTION";

bool is_type(const Rec& rec, std::string_view type) {
    return rec.type_name && *rec.type_name == type;
}

// Every "#digits" from the argument list on, outside string literals; comments count.
void references(const Rec& rec, std::vector<std::uint32_t>& out) {
    out.clear();
    const std::string_view text = rec.text;
    bool in_string = false;
    // Starting at the opening parenthesis keeps the record's own "#id=" out of the result.
    for (std::size_t i = rec.open_paren; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\'') {
                // A doubled quote is an escaped quote: in 'it''s #5' the string goes on, so #5 is
                // not a reference.
                if (i + 1 < text.size() && text[i + 1] == '\'')
                    ++i;
                else
                    in_string = false;
            }
            continue;
        }
        if (c == '\'') {
            in_string = true;
            continue;
        }
        if (c != '#') continue;
        std::size_t j = i + 1;
        std::uint64_t value = 0;
        bool overflow = false;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[j] - '0');
            // The flag stays set once raised, so even a digit run that wraps the 64-bit value is
            // refused. #4294967296 is skipped, not cut down to 32 bits.
            overflow |= value > std::numeric_limits<std::uint32_t>::max();
            ++j;
        }
        if (j > i + 1 && !overflow) out.push_back(static_cast<std::uint32_t>(value));
        i = j - 1;
    }
}

std::optional<std::uint32_t> attribute_ref(const std::optional<schema_ifc2x3_records::Slots>& slots,
                                           std::size_t n) {
    if (!slots || n >= slots->size()) return std::nullopt;
    return ref_id((*slots)[n]);
}

std::string join(const schema_ifc2x3_records::Slots& slots) {
    std::string out;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (i) out.push_back(',');
        out += slots[i];
    }
    return out;
}

// Who mentions which placement, keyed by placement id. Pass does not update it, so its counts
// describe the input before any drop.
struct Users {
    core::IdMap<std::vector<std::uint32_t>> children;
    core::IdMap<std::vector<std::uint32_t>> objects;
    // Placements mentioned other than once as a parent or once as an object's placement.
    // removable_grid keeps these; the copying of shared placements does not look here.
    core::IdSet pinned;
    // Counts mentions, not records: a record naming #7 twice adds 2.
    core::IdMap<std::uint64_t> crossing_uses;
};

Users users_of(const Records& records) {
    Users users;
    core::IdSet placements;
    // Ids are gathered in a pass of their own, since a record may refer to one that stands later
    // in the text.
    for (const Rec& rec : records.records) {
        if (is_type(rec, LOCAL) || is_type(rec, GRID_PLACEMENT)) placements.insert(rec.id);
        if (is_type(rec, CROSSING)) users.crossing_uses.try_emplace(rec.id, 0);
    }
    if (placements.empty()) return users;
    std::vector<std::uint32_t> refs, listed;
    for (const Rec& rec : records.records) {
        if (!rec.type_name) continue;
        references(rec, refs);
        listed.clear();
        for (std::uint32_t id : refs) {
            if (placements.contains(id)) listed.push_back(id);
            if (auto it = users.crossing_uses.find(id); it != users.crossing_uses.end()) ++it->second;
        }
        if (listed.empty()) continue;
        const auto slots = Records::slots(&rec);
        for (std::size_t k = 0; k < listed.size(); ++k) {
            const std::uint32_t p = listed[k];
            if (std::find(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(k), p) !=
                listed.begin() + static_cast<std::ptrdiff_t>(k))
                continue;
            // A repeated mention, even one inside a comment, pins the placement, because removing
            // it would leave the other mention dangling.
            if (std::count(listed.begin(), listed.end(), p) > 1) {
                users.pinned.insert(p);
            } else if (is_type(rec, LOCAL)) {
                if (attribute_ref(slots, 0) == p)
                    users.children[p].push_back(rec.id);
                else
                    users.pinned.insert(p);
            } else if (is_type(rec, GRID_PLACEMENT)) {
                users.pinned.insert(p);
            } else if (attribute_ref(slots, 5) == p) {
                // Slot 5, counted from 0, is ObjectPlacement, the sixth attribute of an IFC
                // product.
                users.objects[p].push_back(rec.id);
            } else {
                users.pinned.insert(p);
            }
        }
    }
    return users;
}

// A grid placement the pass would remove: not pinned, placing no object, two attributes.
bool removable_grid(const Users& users, const Rec& rec) {
    if (!is_type(rec, GRID_PLACEMENT) || users.pinned.contains(rec.id) ||
        users.objects.contains(rec.id))
        return false;
    const auto slots = Records::slots(&rec);
    return slots && slots->size() == 2;
}

std::uint64_t children_of(const Users& users, std::uint32_t grid) {
    const auto it = users.children.find(grid);
    return it == users.children.end() ? 0 : it->second.size();
}

// Collects the edits. An id in drops wins over a replacement for the same id when the text is put
// together. records and users are held by reference and must outlive the Pass.
struct Pass {
    const Records& records;
    const Users& users;
    core::IdSet drops;
    core::IdMap<std::string> replacements;
    std::vector<std::string> added;
    std::uint64_t next_id;
    std::uint64_t left_invalid = 0;

    std::string record_text(std::uint64_t id, std::string_view type, std::string_view args) const {
        return "#" + std::to_string(id) + "=" + std::string(type) + "(" + std::string(args) + ");";
    }

    // Also drops a crossing that nothing else mentions. With slots (#7,#7) and 2 uses of #7 in the
    // input, both uses are here and #7 goes; with 3 uses it stays.
    void drop_grid(const Rec& g, const schema_ifc2x3_records::Slots& slots) {
        drops.insert(g.id);
        std::vector<std::uint32_t> seen;
        for (std::string_view slot : slots) {
            const auto id = ref_id(slot);
            if (!id || std::ranges::find(seen, *id) != seen.end()) continue;
            seen.push_back(*id);
            const auto uses = users.crossing_uses.find(*id);
            if (uses == users.crossing_uses.end()) continue;
            const auto refs = static_cast<std::uint64_t>(std::ranges::count_if(
                slots, [&](std::string_view s) { return ref_id(s) == *id; }));
            if (uses->second == refs) drops.insert(*id);
        }
    }

    // Turns the only child into a grid placement under its own id, so references to the child stay
    // valid, and moves its lift into the crossing's third offset. The child's frame must be a mere
    // shift along Z. Each refusal returns before an edit is stored, which lets the caller go on to
    // free_children.
    bool fold(const Rec& g, const schema_ifc2x3_records::Slots& gs, std::uint32_t child) {
        const Rec* c = records.get(child);
        const auto cs = Records::slots(c);
        if (!cs || cs->size() != 2) return false;
        const Rec* a = records.get(ref_id((*cs)[1]), AXIS2);
        const auto as = Records::slots(a);
        if (!as || as->size() != 3) return false;
        const auto location = records.vector((*as)[0], POINT);
        if (!location || std::abs((*location)[0]) > TINY || std::abs((*location)[1]) > TINY)
            return false;
        double z = location->size() > 2 ? (*location)[2] : 0.0;
        std::vector<double> axis{0.0, 0.0, 1.0}, ref{1.0, 0.0};
        if (step_text::trim_blanks((*as)[1]) != "$") {
            auto v = records.vector((*as)[1], DIRECTION);
            if (!v) return false;
            axis = std::move(*v);
        }
        if (step_text::trim_blanks((*as)[2]) != "$") {
            auto v = records.vector((*as)[2], DIRECTION);
            if (!v) return false;
            ref = std::move(*v);
        }
        // Judged relative to the Z component, as directions need not have unit length: (0,0,5)
        // passes like (0,0,1), while (0,0,-1) is refused because it turns the child over.
        if (axis.size() != 3 || !(axis[2] > 0) || std::abs(axis[0]) > axis[2] * TINY ||
            std::abs(axis[1]) > axis[2] * TINY)
            return false;
        if (!(ref[0] > 0) || std::abs(ref[1]) > ref[0] * TINY) return false;
        // A direction in this slot is refused here but not lost: free_children can handle it,
        // because grid_frame reads one.
        if (step_text::trim_blanks(gs[1]) != "$" && !records.get(ref_id(gs[1]), CROSSING)) return false;
        const auto v_id = ref_id(gs[0]);
        const Rec* v = records.get(v_id, CROSSING);
        const auto vs = Records::slots(v);
        // The coordinates are not used; the call only shows that the crossing can be solved.
        // Passing false also accepts axes drawn with more than two points.
        if (!vs || vs->size() != 2 || !records.crossing_on(v_id, false)) return false;
        std::string crossing_args;
        if (std::abs(z) > TINY) {
            std::string first = "0.", second = "0.";
            if (step_text::trim_blanks((*vs)[1]) != "$") {
                const auto offsets = schema_ifc2x3_records::list((*vs)[1]);
                if (!offsets || offsets->size() < 2 || offsets->size() > 3) return false;
                if (offsets->size() == 3) {
                    // The crossing may already have a height: a child lift of 3 on offsets
                    // (0.5,0.,1.) gives a third offset of 4.
                    const auto third = schema_ifc2x3_records::num((*offsets)[2]);
                    if (!third) return false;
                    z += *third;
                }
                first = std::string(step_text::trim_blanks((*offsets)[0]));
                second = std::string(step_text::trim_blanks((*offsets)[1]));
            }
            crossing_args = std::string(step_text::trim_blanks((*vs)[0])) + ",(" + first + "," + second + "," +
                            step_log::format_step_real(z) + ")";
        }
        std::string location_text(step_text::trim_blanks(gs[0]));
        if (std::abs(z) > TINY) {
            // With a single mention in the input, the grid placement being dropped is the
            // crossing's only user, so it can change in place. Otherwise the change would lift the
            // other users too, and a raised crossing gets a new id instead.
            if (users.crossing_uses.at(v->id) == 1) {
                replacements[v->id] = record_text(v->id, CROSSING, crossing_args);
            } else {
                added.push_back(record_text(next_id, CROSSING, crossing_args));
                location_text = "#" + std::to_string(next_id++);
            }
        }
        replacements[child] =
            record_text(child, GRID_PLACEMENT, location_text + "," + std::string(step_text::trim_blanks(gs[1])));
        // drop_grid would not do here, since it could remove a crossing that the rewritten child
        // now refers to.
        drops.insert(g.id);
        return true;
    }

    // All or nothing: if the frame or one child cannot be worked out, the grid placement stays and
    // all its children count as left invalid. Otherwise each child keeps its id as a local
    // placement, relative to the placement found for the grid that owns the crossing's first axis,
    // or to $ if there is none.
    void free_children(const Rec& g, const schema_ifc2x3_records::Slots& gs,
                       const std::vector<std::uint32_t>& children) {
        const auto frame = records.grid_frame(gs, gs.size());
        if (!frame) {
            left_invalid += children.size();
            return;
        }
        // Bodies are finished for all children before the first edit, so a late failure leaves no
        // child half converted.
        std::vector<std::vector<std::string>> bodies;
        for (std::uint32_t child : children) {
            auto lines = free(records, child, *frame);
            if (!lines) {
                left_invalid += children.size();
                return;
            }
            bodies.push_back(std::move(*lines));
        }
        const std::string grid_ref = records.grid_placement_of(ref_id(gs[0]));
        for (std::size_t k = 0; k < children.size(); ++k) {
            auto& lines = bodies[k];
            const std::uint64_t first = next_id;
            for (auto& line : lines)
                for (std::size_t n = 0; n < lines.size(); ++n) {
                    // The braces keep a placeholder such as #{1} apart from a real reference #1
                    // that a line may have kept. With first = 100, #{1} becomes #101.
                    const std::string from = "#{" + std::to_string(n) + "}";
                    const std::string to = "#" + std::to_string(first + n);
                    for (auto at = line.find(from); at != std::string::npos;
                         at = line.find(from, at + to.size()))
                        line.replace(at, from.size(), to);
                }
            for (const auto& line : lines) added.push_back("#" + std::to_string(next_id++) + "=" + line);
            replacements[children[k]] =
                record_text(children[k], LOCAL, grid_ref + ",#" + std::to_string(next_id - 1));
        }
        drop_grid(g, gs);
    }
};

} // namespace

// Turns the origin about Z by the frame's direction, then shifts it; a part that cannot be read
// gives none. With direction (0,1), frame location (10,5,3) and own point (2,0,1), the turn gives
// (0,2) and the new point is (10,7,4).
std::optional<std::vector<std::string>> free(const Records& records, std::uint32_t placement,
                                             const GridFrame& frame) {
    const auto ls = Records::slots(records.get(placement));
    if (!ls || ls->size() != 2) return std::nullopt;
    const auto as = Records::slots(records.get(ref_id((*ls)[1]), AXIS2));
    if (!as || as->size() != 3) return std::nullopt;
    const auto location = records.vector((*as)[0], POINT);
    if (!location) return std::nullopt;
    std::optional<std::vector<double>> axis, ref;
    for (auto [slot, out] : {std::pair{1, &axis}, std::pair{2, &ref}}) {
        if (step_text::trim_blanks((*as)[slot]) == "$") continue;
        *out = records.vector((*as)[slot], DIRECTION);
        if (!*out) return std::nullopt;
    }
    const double c = frame.has_direction ? frame.direction.x : 1.0;
    const double s = frame.has_direction ? frame.direction.y : 0.0;
    double x = (*location)[0], y = (*location)[1];
    const double z = (location->size() > 2 ? (*location)[2] : 0.0) + frame.location[2];
    if (frame.has_direction) {
        const double rx = c * x - s * y, ry = s * x + c * y;
        x = rx;
        y = ry;
    }
    x += frame.location[0];
    y += frame.location[1];
    std::vector<std::string> lines{"IFCCARTESIANPOINT(" + schema_ifc2x3_records::triple(x, y, z) + ");"};
    // Gives the text for one direction slot, adding a line when the turn changes the vector.
    // has_default marks the reference direction: left as $ it means the X axis, which the turn
    // moves to (c,s,0). The default Z axis is unaffected by a turn about Z and stays $.
    const auto direction_text = [&](std::size_t slot, const std::optional<std::vector<double>>& v,
                                    bool has_default) -> std::string {
        const std::string own(step_text::trim_blanks((*as)[slot]));
        if (!frame.has_direction) return v ? own : "$";
        if (v) {
            const double vx = (*v)[0], vy = (*v)[1], vz = v->size() > 2 ? (*v)[2] : 0.0;
            const double rx = c * vx - s * vy, ry = s * vx + c * vy;
            // A vector along Z such as (0,0,1) comes out unchanged, so its existing record is
            // reused.
            if (rx == vx && ry == vy) return own;
            lines.push_back("IFCDIRECTION(" + schema_ifc2x3_records::triple(rx, ry, vz) + ");");
        } else if (has_default) {
            lines.push_back("IFCDIRECTION(" + schema_ifc2x3_records::triple(c, s, 0.0) + ");");
        } else {
            return "$";
        }
        return "#{" + std::to_string(lines.size() - 1) + "}";
    };
    const std::string axis_text = direction_text(1, axis, false);
    const std::string ref_text = direction_text(2, ref, true);
    // Must stay the last line: free_children takes the final id of the body as the relative
    // placement. #{0} is the point.
    lines.push_back("IFCAXIS2PLACEMENT3D(#{0}," + axis_text + "," + ref_text + ");");
    return lines;
}

std::optional<std::string> left_invalid_warning(std::uint64_t count) {
    if (count == 0) return std::nullopt;
    return std::to_string(count) +
           " object placement(s) still place more than one object or hang on a grid placement "
           "that places nothing; the file is not valid IFC2X3.";
}

std::optional<PassResult> place_each_object_once(std::string_view text,
                                                 std::uint64_t* left_invalid) {
    const Records records = Records::scan(text);
    const Users users = users_of(records);
    if (left_invalid) *left_invalid = 0;
    // A converted child needs at most 4 new lines (point, two directions, axis placement), and a
    // folded child or a further object at most 1, so 4 per record covers the worst case.
    if (std::uint64_t{records.highest_id} + 4 * std::uint64_t{records.records.size()} > ID_BOUND) {
        // Nothing is rewritten: every shared placement and every child of an empty grid
        // placement stays as it is.
        if (left_invalid) {
            std::uint64_t n = 0;
            // A shared placement counts once however many objects it has, while children of a
            // removable grid placement count one each.
            for (const auto& [p, objects] : users.objects) n += objects.size() >= 2 ? 1 : 0;
            for (const Rec& rec : records.records)
                if (removable_grid(users, rec)) n += children_of(users, rec.id);
            *left_invalid = n;
        }
        return std::nullopt;
    }
    Pass pass{records, users, {}, {}, {}, std::uint64_t{records.highest_id} + 1};

    for (const Rec& g : records.records) {
        if (!removable_grid(users, g)) continue;
        const auto gs = Records::slots(&g);
        const auto children = users.children.find(g.id);
        if (children == users.children.end()) {
            pass.drop_grid(g, *gs);
            continue;
        }
        if (children->second.size() == 1 && pass.fold(g, *gs, children->second[0])) continue;
        pass.free_children(g, *gs, children->second);
    }

    core::IdSet copied;
    for (const Rec& r : records.records) {
        const auto objects = users.objects.find(r.id);
        if (objects == users.objects.end() || objects->second.size() < 2 ||
            pass.drops.contains(r.id) || !copied.insert(r.id).second)
            continue;
        const auto replaced = pass.replacements.find(r.id);
        const Rec* own = records.get(r.id);
        if (!own) continue;
        // A placement changed by the grid step is copied in its new form; the input text could
        // still name a dropped grid placement.
        const std::string_view base =
            replaced != pass.replacements.end() ? std::string_view(replaced->second) : own->text;
        const auto frame = step_record_frame::record_frame(base);
        if (!frame) continue;
        const auto base_slots = core::parser::slots::split_step_slots(
            base.substr(frame->open_paren + 1, frame->close_paren - frame->open_paren - 1));
        if (!base_slots) continue;
        std::string type(base.substr(frame->name_start, frame->name_end - frame->name_start));
        for (char& ch : type)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        // type and args are owned copies, since base may view a string inside replacements and the
        // loop below inserts there.
        const std::string args = join(*base_slots);
        // The first object keeps the original placement, so three objects lead to two copies.
        for (std::size_t k = 1; k < objects->second.size(); ++k) {
            const Rec* o = records.get(objects->second[k]);
            if (!o) continue;
            const auto of = step_record_frame::record_frame(o->text);
            if (!of) continue;
            auto os = core::parser::slots::split_step_slots(
                o->text.substr(of->open_paren + 1, of->close_paren - of->open_paren - 1));
            if (!os || os->size() < 6) continue;
            const std::uint64_t n = pass.next_id++;
            pass.added.push_back(pass.record_text(n, type, args));
            // The slot only views this string, so it has to live until join has run.
            const std::string placed = "#" + std::to_string(n);
            (*os)[5] = placed;
            pass.replacements[o->id] = std::string(o->text.substr(0, of->open_paren + 1)) +
                                       join(*os) + std::string(o->text.substr(of->close_paren));
        }
    }
    if (left_invalid) *left_invalid = pass.left_invalid;

    if (pass.drops.empty() && pass.replacements.empty()) return std::nullopt;
    PassResult result;
    result.text.reserve(256 * pass.added.size() + text.size() + 256);
    std::size_t at = 0;
    for (const Rec& rec : records.records) {
        // The text of a record without a readable head is not lost: at stays put, so it is copied
        // with the gap before the next record or with the tail.
        if (!rec.type_name) continue;
        result.text.append(text.substr(at, rec.start - at));
        at = rec.start + rec.text.size();
        if (pass.drops.contains(rec.id)) {
            if (at < text.size() && text[at] == '\n') ++at;
        } else if (const auto r = pass.replacements.find(rec.id); r != pass.replacements.end()) {
            result.text += r->second;
        } else {
            result.text += rec.text;
        }
    }
    // Steps past the last record's line break, so the new lines follow the records directly and
    // the rest of the text comes after them.
    if (at < text.size() && text[at] == '\n') {
        result.text.push_back('\n');
        ++at;
    }
    if (!pass.added.empty()) {
        if (!result.text.empty() && result.text.back() != '\n') result.text.push_back('\n');
        for (const auto& line : pass.added) {
            result.text += line;
            result.text.push_back('\n');
        }
    }
    result.text.append(text.substr(at));
    result.added = pass.added.size();
    result.dropped = pass.drops.size();
    return result;
}

} // namespace tessik::exporter::schema_ifc2x3_placements
