// Strict reads over the text of a DATA section already written in IFC2X3 form: records by id,
// their attribute slots, references, numbers and number lists, and the plane geometry of grids
// (where a virtual intersection lies, how a grid placement is turned). Every reader answers
// nothing for text of another shape; nothing fails loudly. The text is borrowed, never copied.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "schema_reference.hpp"
#include "tessik/core/id_map.hpp"

namespace tessik::exporter::schema_ifc2x3_records {

struct Rec {
    std::string_view text; // "#" through ";", as scanned
    // Upper-case, owned by the `Records`; absent when the record has no record head (it is then
    // never found by id).
    std::optional<std::string_view> type_name;
    std::size_t start = 0;        // in the scanned text
    std::uint32_t open_paren = 0; // in `text`
    std::uint32_t id = 0;
};

struct Point2 {
    double x = 0.0;
    double y = 0.0;
};

// An axis as a line: its first point and the direction to its last (not normalised).
struct AxisLine {
    Point2 origin;
    Point2 direction;
};

struct GridFrame {
    bool has_direction = false;
    Point2 direction; // unit length, with `has_direction`
    std::array<double, 3> location{};
};

using Slots = std::vector<std::string_view>;

// Built for whole DATA sections of large models: a record costs its entry and four bytes of
// dense index, type names are kept once per distinct name.
class Records {
public:
    std::vector<Rec> records; // file order
    std::uint32_t highest_id = 0;

    static Records scan(std::string_view text);
    // The records borrow the text: a temporary would leave them dangling.
    static Records scan(std::string&&) = delete;

    Records() = default;
    // The records' type names point into this object's own name table.
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;
    Records(Records&&) = default;
    Records& operator=(Records&&) = default;

    // Where in `records` the last record with this id and a record head stands.
    std::optional<std::size_t> position(std::uint32_t id) const;
    // With a type, only a record of exactly that (upper-case) type.
    const Rec* get(std::optional<std::uint32_t> id,
                   std::optional<std::string_view> type = std::nullopt) const;
    // Top-level attribute texts, untrimmed.
    static std::optional<Slots> slots(const Rec* rec);
    // Coordinates or direction ratios (2 or 3) of the record the text refers to.
    std::optional<std::vector<double>> vector(std::string_view reference,
                                              std::string_view type) const;
    std::optional<AxisLine> axis_line(std::uint32_t axis, bool exactly_two) const;
    // Where the two axes of a virtual grid intersection cross, moved by its offsets.
    std::optional<std::array<double, 3>> crossing_on(std::optional<std::uint32_t> intersection,
                                                     bool exactly_two) const;
    std::optional<GridFrame> grid_frame(std::span<const std::string_view> slots,
                                        std::size_t count) const;
    // "#" and the ObjectPlacement of the grid listing the intersection's first axis, or "$".
    std::string grid_placement_of(std::optional<std::uint32_t> intersection) const;

private:
    static constexpr std::uint32_t NO_RECORD = 0xFFFFFFFFu;
    // Position by id: a direct array while the ids are dense, a map otherwise.
    std::vector<std::uint32_t> dense_;
    core::IdMap<std::size_t> sparse_;
    // Nodes do not move, so views of the names stay valid when the table grows or is moved.
    std::unordered_set<std::string> names_;
    // Axis id -> the placement of the first grid that lists it; filled on first use.
    mutable std::optional<core::IdMap<std::optional<std::uint32_t>>> grid_owner_;
};

using schema_reference::ref_id;
// A finite number by the strict STEP grammar: sign, digits, point, exponent.
std::optional<double> num(std::optional<std::string_view> text);
// The members of a parenthesised list.
std::optional<Slots> list(std::optional<std::string_view> text);
// A list of 2 or 3 numbers.
std::optional<std::vector<double>> numbers(std::optional<std::string_view> text);
// "(x,y,z)" with each value as a STEP real.
std::string triple(double x, double y, double z);

} // namespace tessik::exporter::schema_ifc2x3_records
