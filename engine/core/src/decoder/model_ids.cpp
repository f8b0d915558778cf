/*
 * Finds two facts about the model and remembers them: the id of the project record, and the
 * placements that site records refer to. Both lookups start with a raw byte search, confirm its
 * candidates through record_is against the entity index, and fall back to a scan when nothing is
 * confirmed. The project id is kept in the decoder, the placement list in the grid axis index
 * object.
 */
#include <algorithm>

#include "project_locator.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/parser/lexical.hpp"
#include "tessik/core/parser/scanner.hpp"

namespace tessik::core::decoder {

bool EntityDecoder::record_is(std::uint32_t id, std::string_view keyword) {
    build_index();
    const auto record = indexed_record(id);
    if (!record) return false;
    parser::EntityScanner scanner(*record, 0);
    const auto first = scanner.next_entity();
    return first && parser::equals_ignoring_ascii_case(first->keyword, keyword);
}

std::optional<std::uint32_t> EntityDecoder::project_id() {
    if (project_id_cache_) return *project_id_cache_;
    std::optional<std::uint32_t> found = project_locator::find_project_id(bytes_);
    // The raw search does not know strings: its candidate is confirmed through the index.
    if (!found || !record_is(*found, "IFCPROJECT"))
        found = project_locator::scan_for_project_id(bytes_);
    // The cache is an optional inside an optional. Filling the outer one even when nothing was
    // found keeps a model without a project from being searched again on later calls.
    project_id_cache_.emplace(found);
    return found;
}

bool EntityDecoder::is_site_placement(std::uint32_t placement_id) {
    const std::vector<std::uint32_t>* placements = grid_axis_index_->site_placement_ids.get();
    if (placements == nullptr) {
        std::vector<std::uint32_t> sites;
        for (const std::uint32_t id : project_locator::find_site_ids(bytes_)) {
            if (record_is(id, "IFCSITE")) sites.push_back(id);
        }
        // One confirmed site is enough to skip this scan.
        if (sites.empty()) sites = project_locator::scan_for_site_ids(bytes_);
        std::vector<std::uint32_t> taken;
        for (const std::uint32_t site : sites) {
            auto entity = decode_by_id(site);
            if (!entity) continue;
            // Attributes count from zero, so 5 is the sixth attribute of IFCSITE, ObjectPlacement.
            const AttributeValue* placement = entity->get(5);
            if (placement == nullptr) continue;
            if (const auto* ref = placement->get_if<AttributeValue::EntityRef>())
                taken.push_back(ref->id);
        }
        // Concurrent first callers may each compute the list; the first one stored stays.
        (void)grid_axis_index_->site_placement_ids.set(std::move(taken));
        // Read back from the cell, since the stored list may be another caller's.
        placements = grid_axis_index_->site_placement_ids.get();
    }
    return std::find(placements->begin(), placements->end(), placement_id) != placements->end();
}

} // namespace tessik::core::decoder
