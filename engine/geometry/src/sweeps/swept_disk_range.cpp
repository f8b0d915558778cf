/*
 * Decides whether a swept disk's trim range is kept or dropped, by following references from the
 * project entity to the application that wrote the file. Each failed step ends the search with
 * "no", which leaves the range as given.
 */
#include "swept_disk_range.hpp"

#include "tessik/core/parser/lexical.hpp"

namespace tessik::geometry::swept_disk_range {

namespace {

// Yields the entity only if the reference resolves and has exactly the wanted type; the attribute
// count is checked first because the result of get is dereferenced.
std::optional<core::DecodedEntity> referenced(core::EntityDecoder& decoder,
                                              const core::DecodedEntity& entity, std::size_t index,
                                              core::IfcType::Variant type) {
    if (entity.attribute_count() <= index) return std::nullopt;
    auto target = decoder.resolve_ref(*entity.get(index));
    if (!target || !*target || (*target)->ifc_type != core::IfcType(type)) return std::nullopt;
    return std::move(**target);
}

} // namespace

bool owning_application_is_allplan(core::EntityDecoder& decoder) {
    const auto project_id = decoder.project_id();
    if (!project_id) return false;
    auto project = decoder.decode_by_id(*project_id);
    if (!project) return false;
    const auto history = referenced(decoder, *project, 1, core::IfcType::IfcOwnerHistory);
    if (!history) return false;
    const auto application = referenced(decoder, *history, 1, core::IfcType::IfcApplication);
    if (!application) return false;
    // Attributes 2 and 3 of IfcApplication are its full name and its identifier; either may match.
    for (const std::size_t index : {std::size_t{2}, std::size_t{3}}) {
        const auto name = application->get_string(index);
        if (name && core::parser::equals_ignoring_ascii_case(*name, "allplan")) return true;
    }
    return false;
}

Range effective_range(const core::DecodedEntity& directrix, std::optional<double> start,
                      std::optional<double> end, core::EntityDecoder& decoder) {
    if (directrix.ifc_type != core::IfcType(core::IfcType::IfcPolyline)) return {start, end};
    // The lookup stands last since it decodes several entities; the cheap comparisons usually
    // settle the matter first.
    if (start && end && *start == 0.0 && *end == 1.0 && owning_application_is_allplan(decoder))
        return {std::nullopt, std::nullopt};
    return {start, end};
}

} // namespace tessik::geometry::swept_disk_range
