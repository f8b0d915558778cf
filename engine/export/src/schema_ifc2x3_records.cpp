/*
 * Indexes the records of a STEP text by id and reads numbers, points, grid axes and crossings out
 * of them. scan makes one Rec per entity that views the caller's text, so that text must outlive
 * the Records and the slots taken from it. get finds a record, slots splits its arguments, and the
 * geometry readers build on both: grid_frame uses crossing_on, which uses axis_line, which uses
 * vector. A missing record, a wrong type or a malformed value gives an empty result, or "$" from
 * grid_placement_of.
 */
#include "schema_ifc2x3_records.hpp"
#include "step_text.hpp"

#include <cmath>
#include <limits>

#include <fast_float/fast_float.h>

#include "step_log/jsval.hpp"
#include "step_record_frame.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/core/parser/slots.hpp"

namespace tessik::exporter::schema_ifc2x3_records {

namespace {

namespace frame = step_record_frame;

constexpr double TINY = 1e-9;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t digits_from(std::string_view s, std::size_t i) {
    std::size_t j = i;
    while (j < s.size() && is_digit(s[j])) ++j;
    return j - i;
}

// The strict shape: [sign] digits [. digits] [e [sign] digits], a digit on one side of the point.
bool is_number_text(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t whole = digits_from(s, i);
    i += whole;
    std::size_t fraction = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        fraction = digits_from(s, i);
        i += fraction;
    }
    // Refuses a bare "+" or ".", while "1." and ".5" pass.
    if (whole + fraction == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exponent = digits_from(s, i);
        if (exponent == 0) return false;
        i += exponent;
    }
    return i == s.size();
}

// Turns d by 90 degrees to the left and scales it to offset: d = (2,0) with offset 3 gives (0,3).
// d must not be zero, which axis_line ensures.
Point2 left_normal_step(Point2 d, double offset) {
    double length = std::hypot(d.x, d.y);
    return {offset * -d.y / length, offset * d.x / length};
}

} // namespace

Records Records::scan(std::string_view text) {
    Records out;
    // A counting pass costs a fraction of the reading one and spares the list its growth copies
    // (twice the list at the last one) and any guess at records per line.
    std::size_t expected = 0;
    for (core::parser::EntityScanner counter(text); counter.next_entity();) ++expected;
    out.records.reserve(expected);
    std::string name;
    std::string_view last_name;
    core::parser::EntityScanner scanner(text);
    while (auto entity = scanner.next_entity()) {
        Rec rec;
        rec.text = text.substr(entity->start, entity->end - entity->start);
        rec.start = entity->start;
        rec.id = entity->id;
        // A record without a readable head is still listed, but has no type_name and stays out of
        // the index, so get does not return it.
        if (auto head = frame::record_head(rec.text);
            head && head->open_paren <= std::numeric_limits<std::uint32_t>::max()) {
            name.assign(rec.text.substr(head->name_start, head->name_end - head->name_start));
            for (char& c : name)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            // type_name views the upper-cased copy kept in names_. Reusing last_name spares a
            // lookup in runs of one type.
            if (name != last_name) last_name = *out.names_.insert(name).first;
            rec.type_name = last_name;
            rec.open_paren = static_cast<std::uint32_t>(head->open_paren);
            if (rec.id > out.highest_id) out.highest_id = rec.id;
        }
        out.records.push_back(rec);
    }
    const std::size_t count = out.records.size();
    // An array indexed by id serves while ids are dense enough: 1000 records allow a highest id of
    // 3024, beyond which the map takes over. count must stay below NO_RECORD, because that value
    // marks an empty entry among the stored positions.
    const bool dense = count < NO_RECORD && std::size_t{out.highest_id} <= 2 * count + 1024;
    if (dense) out.dense_.assign(std::size_t{out.highest_id} + 1, NO_RECORD);
    for (std::size_t i = 0; i < count; ++i) {
        const Rec& rec = out.records[i];
        if (!rec.type_name) continue;
        // A repeated id overwrites the earlier entry, so get finds the last such record.
        if (dense)
            out.dense_[rec.id] = static_cast<std::uint32_t>(i);
        else
            out.sparse_[rec.id] = i;
    }
    return out;
}

std::optional<std::size_t> Records::position(std::uint32_t id) const {
    // A dense index has at least one element, even for an empty text, so an empty dense_ means
    // that scan chose the map.
    if (!dense_.empty()) {
        if (id >= dense_.size() || dense_[id] == NO_RECORD) return std::nullopt;
        return dense_[id];
    }
    auto it = sparse_.find(id);
    if (it == sparse_.end()) return std::nullopt;
    return it->second;
}

const Rec* Records::get(std::optional<std::uint32_t> id,
                        std::optional<std::string_view> type) const {
    if (!id) return nullptr;
    auto at = position(*id);
    if (!at) return nullptr;
    const Rec& rec = records[*at];
    if (!rec.type_name) return nullptr;
    if (type && *rec.type_name != *type) return nullptr;
    return &rec;
}

std::optional<Slots> Records::slots(const Rec* rec) {
    if (!rec) return std::nullopt;
    auto head = frame::record_head(rec->text);
    if (!head) return std::nullopt;
    auto f = frame::frame_with(rec->text, *head, frame::TrailingCommentMode::Fast);
    if (!f) f = frame::frame_with(rec->text, *head, frame::TrailingCommentMode::Careful);
    if (!f) return std::nullopt;
    return core::parser::slots::split_step_slots(f->args(rec->text));
}

std::optional<double> num(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view s = step_text::trim_blanks(*text);
    // Needed before from_chars, which would also take words such as "inf" and "nan". It also
    // guarantees that s is not empty for front() below.
    if (!is_number_text(s)) return std::nullopt;
    // fast_float takes no leading "+".
    if (s.front() == '+') s.remove_prefix(1);
    double value = 0.0;
    auto r = fast_float::from_chars(s.data(), s.data() + s.size(), value);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<Slots> list(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view s = step_text::trim_blanks(*text);
    if (s.size() < 2 || s.front() != '(' || s.back() != ')') return std::nullopt;
    return core::parser::slots::split_step_slots(s.substr(1, s.size() - 2));
}

// One unreadable member rejects the whole list. A result has two or three values, so callers must
// test the size before reading [2].
std::optional<std::vector<double>> numbers(std::optional<std::string_view> text) {
    auto members = list(text);
    if (!members || members->size() < 2 || members->size() > 3) return std::nullopt;
    std::vector<double> out;
    for (std::string_view m : *members) {
        auto v = num(m);
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

std::string triple(double x, double y, double z) {
    using step_log::format_step_real;
    return "(" + format_step_real(x) + "," + format_step_real(y) + "," + format_step_real(z) + ")";
}

std::optional<std::vector<double>> Records::vector(std::string_view reference,
                                                   std::string_view type) const {
    auto s = slots(get(ref_id(reference), type));
    if (!s || s->empty()) return std::nullopt;
    return numbers((*s)[0]);
}

// Takes origin and direction from the first and last points of the axis's polyline. The direction
// keeps the length between them. With exactly_two a longer polyline is refused; otherwise the
// points in between are ignored.
std::optional<AxisLine> Records::axis_line(std::uint32_t axis, bool exactly_two) const {
    auto axis_slots = slots(get(axis, "IFCGRIDAXIS"));
    if (!axis_slots || axis_slots->size() < 2) return std::nullopt;
    auto curve = slots(get(ref_id((*axis_slots)[1]), "IFCPOLYLINE"));
    if (!curve || curve->empty()) return std::nullopt;
    auto points = list((*curve)[0]);
    if (!points || points->size() < 2 || (exactly_two && points->size() != 2)) return std::nullopt;
    auto first = vector(points->front(), "IFCCARTESIANPOINT");
    auto last = vector(points->back(), "IFCCARTESIANPOINT");
    if (!first || !last) return std::nullopt;
    AxisLine line{{(*first)[0], (*first)[1]}, {(*last)[0] - (*first)[0], (*last)[1] - (*first)[1]}};
    if (std::hypot(line.direction.x, line.direction.y) < TINY) return std::nullopt;
    if (axis_slots->size() >= 3) {
        std::string_view same_sense = step_text::trim_blanks((*axis_slots)[2]);
        // The bit operation accepts F and f alike. Points (0,0) and (4,0) with .F. give direction
        // (-4,0) from the same origin, which also puts positive offsets on the other side.
        if (same_sense.size() == 3 && same_sense[0] == '.' && (same_sense[1] | 0x20) == 'f' &&
            same_sense[2] == '.')
            line.direction = {-line.direction.x, -line.direction.y};
    }
    return line;
}

// Shifts each axis to its left by its offset and intersects the two lines. Axis a from (0,0) along
// (4,0) and axis b from (3,-1) along (0,2), with offsets 1 and 0.5, become lines through (0,1) and
// (2.5,-1); cross is 8, t is 5/8 and the crossing lies at (2.5,1). A third offset is passed on as
// the height.
std::optional<std::array<double, 3>> Records::crossing_on(std::optional<std::uint32_t> intersection,
                                                          bool exactly_two) const {
    auto s = slots(get(intersection, "IFCVIRTUALGRIDINTERSECTION"));
    if (!s || s->empty()) return std::nullopt;
    auto axes = list((*s)[0]);
    if (!axes || axes->size() != 2) return std::nullopt;
    auto a = ref_id((*axes)[0]);
    auto b = ref_id((*axes)[1]);
    if (!a || !b || s->size() < 2) return std::nullopt;
    std::vector<double> offsets = {0.0, 0.0};
    if (step_text::trim_blanks((*s)[1]) != "$") {
        auto read = numbers((*s)[1]);
        if (!read) return std::nullopt;
        offsets = std::move(*read);
    }
    auto line_a = axis_line(*a, exactly_two);
    auto line_b = axis_line(*b, exactly_two);
    if (!line_a || !line_b) return std::nullopt;
    Point2 da = line_a->direction;
    Point2 db = line_b->direction;
    double cross = da.x * db.y - da.y * db.x;
    // Parallel axes have no single crossing, and the division by cross below needs a nonzero
    // value.
    if (std::fabs(cross) < TINY) return std::nullopt;
    Point2 na = left_normal_step(da, offsets[0]);
    Point2 nb = left_normal_step(db, offsets[1]);
    Point2 pa{line_a->origin.x + na.x, line_a->origin.y + na.y};
    Point2 pb{line_b->origin.x + nb.x, line_b->origin.y + nb.y};
    Point2 w{pb.x - pa.x, pb.y - pa.y};
    double t = (w.x * db.y - w.y * db.x) / cross;
    double z = offsets.size() == 3 ? offsets[2] : 0.0;
    return std::array<double, 3>{pa.x + t * da.x, pa.y + t * da.y, z};
}

// Location comes from the first slot and the turn from the second, as a unit vector in XY. A
// location (1,1) with a second crossing at (4,5) gives (3,4), length 5 and direction (0.6,0.8).
std::optional<GridFrame> Records::grid_frame(std::span<const std::string_view> slots,
                                             std::size_t count) const {
    if (count < 2 || slots.size() < 2) return std::nullopt;
    auto location = crossing_on(ref_id(slots[0]), true);
    if (!location) return std::nullopt;
    GridFrame out;
    out.location = *location;
    if (step_text::trim_blanks(slots[1]) == "$") return out;
    Point2 raw;
    if (auto other = crossing_on(ref_id(slots[1]), true)) {
        raw = {(*other)[0] - (*location)[0], (*other)[1] - (*location)[1]};
    } else {
        // A crossing that could not be solved also arrives here, and the type test in vector turns
        // it away.
        auto ratios = vector(slots[1], "IFCDIRECTION");
        if (!ratios) return std::nullopt;
        raw = {(*ratios)[0], (*ratios)[1]};
    }
    double length = std::hypot(raw.x, raw.y);
    if (!std::isfinite(length)) return std::nullopt;
    // Two crossings at the same spot give no direction, but the frame stays valid without a turn.
    if (length >= TINY) {
        out.has_direction = true;
        out.direction = {raw.x / length, raw.y / length};
    }
    return out;
}

// Looks up the grid that lists the crossing's first axis and returns a reference to that grid's
// placement. The map from axis to placement is built on the first call that needs it and reused
// afterwards, so this const method does write to grid_owner_.
std::string Records::grid_placement_of(std::optional<std::uint32_t> intersection) const {
    auto s = slots(get(intersection, "IFCVIRTUALGRIDINTERSECTION"));
    if (!s || s->empty()) return "$";
    auto axes = list((*s)[0]);
    if (!axes || axes->empty()) return "$";
    auto axis = ref_id(axes->front());
    if (!axis) return "$";
    if (!grid_owner_) {
        grid_owner_.emplace();
        for (const Rec& rec : records) {
            if (!rec.type_name || *rec.type_name != "IFCGRID") continue;
            auto grid = slots(&rec);
            if (!grid) continue;
            std::optional<std::uint32_t> placement;
            if (grid->size() >= 6) placement = ref_id((*grid)[5]);
            // Slots 7 to 9 of a grid are its U, V and W axes; slot 5 above is its ObjectPlacement.
            for (std::size_t i = 7; i <= 9 && i < grid->size(); ++i) {
                auto members = list((*grid)[i]);
                if (!members) continue;
                // try_emplace keeps the first grid that lists an axis. An owner without a
                // placement is stored as empty and later yields "$".
                for (std::string_view m : *members)
                    if (auto id = ref_id(m)) grid_owner_->try_emplace(*id, placement);
            }
        }
    }
    auto it = grid_owner_->find(*axis);
    if (it == grid_owner_->end() || !it->second) return "$";
    return "#" + std::to_string(*it->second);
}

} // namespace tessik::exporter::schema_ifc2x3_records
