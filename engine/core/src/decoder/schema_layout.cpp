/*
 * Answers which grid an axis belongs to by inverting the axis lists of the IFCGRID records. The
 * first question scans the source and stores the map in grid_axis_index_; later ones only look it
 * up.
 */
#include "tessik/core/generated/schema_registry.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/parser/lexical.hpp"
#include "tessik/core/parser/scanner.hpp"

namespace tessik::core::decoder {

IdMap<std::uint32_t> EntityDecoder::build_grid_axis_owners(std::span<const std::size_t> positions) {
    IdMap<std::uint32_t> owners;
    parser::EntityScanner scanner(bytes_);
    while (auto e = scanner.next_entity()) {
        if (!parser::equals_ignoring_ascii_case(e->keyword, "IFCGRID")) continue;
        auto grid = decode_at_uncached(e->start, e->end);
        // A grid that does not decode is left out, and the other grids are still indexed.
        if (!grid) continue;
        for (const std::size_t position : positions) {
            const auto axes = grid->get_refs(position);
            if (!axes) continue;
            // try_emplace keeps the first owner, so an axis listed by two grids belongs to the one
            // earlier in the source.
            for (const std::uint32_t axis : *axes) owners.try_emplace(axis, grid->id);
        }
    }
    return owners;
}

std::optional<std::uint32_t> EntityDecoder::grid_of_axis(std::uint32_t axis_id) {
    const SchemaVersion version = schema_version().value_or(SchemaVersion(SchemaVersion::Ifc4x3));
    std::array<std::size_t, 3> positions{};
    std::size_t count = 0;
    for (const std::string_view name : {"UAxes", "VAxes", "WAxes"}) {
        // Found slots are packed at the front, so a name the schema lacks leaves no gap and count
        // bounds the span.
        if (const auto slot = version.attribute("IfcGrid", name)) positions[count++] = slot->index;
    }
    const IdMap<std::uint32_t>& owners = grid_axis_index_->axis_owners.get_or_init(
        [&] { return build_grid_axis_owners(std::span(positions.data(), count)); });
    const auto it = owners.find(axis_id);
    if (it == owners.end()) return std::nullopt;
    return it->second;
}

} // namespace tessik::core::decoder
