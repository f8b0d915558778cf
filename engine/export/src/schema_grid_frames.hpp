// What an IFC2X3 or IFC4 grid placement needs to gain the PlacementRelTo that IFC4X3 writes
// first: the grids with their placements and axes, and the first axis of every virtual grid
// intersection. A grid placement at an intersection hangs on the placement of the first grid
// that lists that axis, while the export writes that grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "schema_reference.hpp"
#include "step_text.hpp"
#include "tessik/core/id_map.hpp"

namespace tessik::exporter::schema_grid {

struct Grid {
    std::vector<std::uint32_t> u_axes;
    std::vector<std::uint32_t> v_axes;
    std::vector<std::uint32_t> w_axes;
    std::optional<std::uint32_t> placement; // ObjectPlacement
    std::uint32_t id = 0;
};

class GridFrames {
public:
    std::vector<Grid> grids;               // in the order each grid id was first noted
    core::IdMap<std::uint32_t> first_axis; // intersection -> its first axis
    core::IdSet not_written;               // grids the export leaves out

    // Every grid and intersection of the source's DATA section.
    static GridFrames scan(std::string_view source);
    // One grid or intersection record (type name in any ASCII case); others change nothing.
    void note(std::uint32_t id, std::string_view type_name, std::string_view record);
    // The export's edits of one record: a grid's placement and axes, an intersection's axes.
    void note_edits(std::uint32_t id, const step_text::EditMap& edits);
    // PlacementRelTo, PlacementLocation, PlacementRefDirection for a grid placement of two
    // slots; nothing for any other count.
    std::optional<std::vector<std::string>> lift(std::span<const std::string_view> slots,
                                                 std::size_t count) const;
    std::optional<std::vector<std::string>> lift(std::span<const std::string> slots,
                                                 std::size_t count) const;
    // `written` tells for a grid id whether the export writes that grid's record.
    void retain(const std::function<bool(std::uint32_t)>& written);

private:
    Grid* find_grid(std::uint32_t id);
    std::string placement_rel_to(std::string_view location) const;
};

using schema_reference::ref_id;
// The ids of the members of a parenthesised list that are references; empty otherwise.
std::vector<std::uint32_t> ref_ids(std::string_view text);

} // namespace tessik::exporter::schema_grid
