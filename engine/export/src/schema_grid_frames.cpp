/*
 * Finds the placement that a grid placement should be relative to, by following its intersection
 * to that intersection's first axis and on to the first grid listing the axis. scan feeds source
 * records to note, which fills the grids and the axis map. note_edits then overlays changes on
 * entries already noted, so it has to come after them. retain marks the grids that will not be
 * written, and lift reads all of this to build the three-slot form.
 */
#include "schema_grid_frames.hpp"
#include "step_text.hpp"

#include <algorithm>

#include "step_slot.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/core/parser/slots.hpp"

namespace tessik::exporter::schema_grid {

namespace {

constexpr std::string_view GRID = "IFCGRID";
constexpr std::string_view INTERSECTION = "IFCVIRTUALGRIDINTERSECTION";

// The direction does not matter: an axis counts whether it is listed under u, v or w.
bool lists(const Grid& grid, std::uint32_t axis) {
    auto has = [axis](const std::vector<std::uint32_t>& axes) {
        return std::ranges::find(axes, axis) != axes.end();
    };
    return has(grid.u_axes) || has(grid.v_axes) || has(grid.w_axes);
}

} // namespace

std::vector<std::uint32_t> ref_ids(std::string_view text) {
    std::string_view s = step_text::trim_blanks(text);
    // The size test keeps a lone parenthesis from passing as both the first and the last
    // character.
    if (s.size() < 2 || s.front() != '(' || s.back() != ')') return {};
    auto members = core::parser::slots::split_step_slots(s.substr(1, s.size() - 2));
    if (!members) return {};
    std::vector<std::uint32_t> out;
    // Members that are not references are skipped, so positions are not kept: "(#4,$,#9)" gives 4
    // and 9.
    for (std::string_view m : *members)
        if (auto id = ref_id(m)) out.push_back(*id);
    return out;
}

GridFrames GridFrames::scan(std::string_view source) {
    GridFrames out;
    core::parser::EntityScanner scanner(source);
    while (auto entity = scanner.next_entity()) {
        // Tested here so that only matching records are copied and converted; note tests again
        // because it can be called directly.
        if (!step_text::equals_upper_ascii(entity->keyword, GRID) &&
            !step_text::equals_upper_ascii(entity->keyword, INTERSECTION))
            continue;
        const std::string text =
            step_text::utf8_lossy(source.substr(entity->start, entity->end - entity->start));
        out.note(entity->id, entity->keyword, text);
    }
    return out;
}

// The pointer leads into the grids vector, so it is valid only until the next grid is added.
Grid* GridFrames::find_grid(std::uint32_t id) {
    auto it = std::ranges::find(grids, id, &Grid::id);
    return it == grids.end() ? nullptr : &*it;
}

void GridFrames::note(std::uint32_t id, std::string_view type_name, std::string_view record) {
    const bool grid = step_text::equals_upper_ascii(type_name, GRID);
    if (!grid && !step_text::equals_upper_ascii(type_name, INTERSECTION)) return;
    std::size_t open = record.find('(');
    std::size_t close = record.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return;
    auto args = step_slot::split_top_level_args(record.substr(open + 1, close - open - 1));
    if (!args) return;
    if (grid) {
        Grid g;
        g.id = id;
        // Slots count from zero: 5 is the placement, and 7, 8 and 9 are the u, v and w axes. A
        // shorter record leaves the remaining fields empty.
        if (args->size() >= 6) g.placement = ref_id((*args)[5]);
        if (args->size() > 7) g.u_axes = ref_ids((*args)[7]);
        if (args->size() > 8) g.v_axes = ref_ids((*args)[8]);
        if (args->size() > 9) g.w_axes = ref_ids((*args)[9]);
        // A repeated id replaces the whole grid but keeps its place in the vector. That order
        // matters, since placement_rel_to takes the first grid that lists an axis.
        if (Grid* known = find_grid(id))
            *known = std::move(g);
        else
            grids.push_back(std::move(g));
        return;
    }
    std::vector<std::uint32_t> axes =
        args->empty() ? std::vector<std::uint32_t>{} : ref_ids(args->front());
    // A later record of the same id without any axis reference removes the entry an earlier one
    // left.
    if (axes.empty())
        first_axis.erase(id);
    else
        first_axis[id] = axes.front();
}

void GridFrames::note_edits(std::uint32_t id, const step_text::EditMap& edits) {
    if (Grid* grid = find_grid(id)) {
        // Only the edited slots change. A placement edited to something that is not a reference
        // clears the stored one, and lift then writes $ for placements that depend on this grid.
        for (const auto& [index, text] : edits) {
            if (index == 5)
                grid->placement = ref_id(text);
            else if (index == 7)
                grid->u_axes = ref_ids(text);
            else if (index == 8)
                grid->v_axes = ref_ids(text);
            else if (index == 9)
                grid->w_axes = ref_ids(text);
        }
        return;
    }
    auto known = first_axis.find(id);
    auto axes_edit = edits.find(0);
    if (known == first_axis.end() || axes_edit == edits.end()) return;
    std::vector<std::uint32_t> axes = ref_ids(axes_edit->second);
    if (axes.empty())
        first_axis.erase(known);
    else
        known->second = axes.front();
}

// With intersection #20 whose first axis is #4, and a written grid that lists #4 and has placement
// #12, the location "#20" gives "#12". Every broken link in that chain gives $, the unset value.
std::string GridFrames::placement_rel_to(std::string_view location) const {
    auto intersection = ref_id(location);
    if (!intersection) return "$";
    auto axis = first_axis.find(*intersection);
    if (axis == first_axis.end()) return "$";
    for (const Grid& grid : grids) {
        if (!lists(grid, axis->second)) continue;
        // The first grid listing the axis decides, even when it cannot serve.
        if (!grid.placement || not_written.contains(grid.id)) return "$";
        return "#" + std::to_string(*grid.placement);
    }
    return "$";
}

std::optional<std::vector<std::string>> GridFrames::lift(std::span<const std::string_view> slots,
                                                         std::size_t count) const {
    // count is checked apart from the slots, so both have to agree on at least the two values read
    // below. "#20" and "$" become "#12", "#20" and "$", with the original texts copied as they
    // are.
    if (count != 2 || slots.size() < 2) return std::nullopt;
    return std::vector<std::string>{placement_rel_to(slots[0]), std::string(slots[0]),
                                    std::string(slots[1])};
}

std::optional<std::vector<std::string>> GridFrames::lift(std::span<const std::string> slots,
                                                         std::size_t count) const {
    if (count != 2 || slots.size() < 2) return std::nullopt;
    // The views borrow the caller's strings only for this call; the result owns its copies.
    const std::string_view views[] = {slots[0], slots[1]};
    return lift(views, count);
}

void GridFrames::retain(const std::function<bool(std::uint32_t)>& written) {
    // Rebuilt from nothing, so a second call does not inherit earlier exclusions. Grids noted
    // afterwards count as written until retain runs again.
    not_written.clear();
    for (const Grid& grid : grids)
        if (!written(grid.id)) not_written.insert(grid.id);
}

} // namespace tessik::exporter::schema_grid
