/*
 * Finds the curve entity that serves as an alignment's axis. Attribute slots that may reference
 * the curve directly are tried first; failing that, the search goes through the product definition
 * shape to its representations and their items. References that cannot be decoded are passed over
 * instead of being reported, so the result is either a decoded curve or nothing.
 */
#include "alignment/axis.hpp"

#include "alignment/alignment.hpp"
#include "alignment/records.hpp"

#include <array>
#include <string>

namespace tessik::geometry::alignment::axis {

namespace {

using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;

// An absent reference and a failed decode both come back as none, so callers cannot tell them
// apart.
std::optional<DecodedEntity> referenced(const DecodedEntity& entity, std::size_t index,
                                        EntityDecoder& decoder) {
    const auto* ref = records::ref_at(entity, index);
    if (ref == nullptr) return std::nullopt;
    auto decoded = decoder.decode_by_id(ref->id);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

// IfcAlignment's Axis slot: 7 in the releases before IFC4X3, none in IFC4X3 (and an unknown
// release reads as IFC4X3).
std::optional<std::size_t> axis_slot(EntityDecoder& decoder) {
    const std::optional<core::SchemaVersion> version = decoder.schema_version();
    if (!version || *version == core::SchemaVersion::Ifc4x3) return std::nullopt;
    return 7;
}

// Changes ASCII letters only, independent of locale; other bytes pass through unchanged.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return out;
}

bool is_candidate(const IfcType& type) {
    return type == IfcType(IfcType::IfcCompositeCurve) ||
           type == IfcType(IfcType::IfcGradientCurve) || type == IfcType(IfcType::IfcPolyline);
}

} // namespace

std::optional<DecodedEntity> locate_axis_curve(const DecodedEntity& alignment,
                                               EntityDecoder& decoder) {
    const IfcType& alignment_curve = t_alignment_curve();
    // Order matters: the release's own slot is tried before the fallbacks. The type check below
    // lets slot 6 be probed even when it holds a shape, which is then picked up by the second
    // search.
    std::array<std::optional<std::size_t>, 3> slots{axis_slot(decoder), 8, 6};
    for (const auto& slot : slots) {
        if (!slot || *slot >= alignment.attribute_count()) continue;
        auto curve = referenced(alignment, *slot, decoder);
        if (curve && (curve->ifc_type == alignment_curve ||
                      curve->ifc_type == IfcType(IfcType::IfcPolyline)))
            return curve;
    }
    auto shape = referenced(alignment, 6, decoder);
    if (!shape || shape->ifc_type != IfcType(IfcType::IfcProductDefinitionShape))
        return std::nullopt;
    const auto representations = shape->get_refs(2);
    if (!representations) return std::nullopt;
    std::optional<DecodedEntity> footprint;
    for (const std::uint32_t id : *representations) {
        auto representation = decoder.decode_by_id(id);
        if (!representation) continue;
        const std::string identifier = upper(representation->get_string(1).value_or(""));
        const auto items = representation->get_refs(3).value_or(std::vector<std::uint32_t>{});
        for (const std::uint32_t item_id : items) {
            auto item = decoder.decode_by_id(item_id);
            if (!item) continue;
            DecodedEntity candidate = std::move(*item);
            // Replaced by the curve in its slot 2, one level deep only: a base that is itself a
            // segmented reference curve fails the candidate check and is skipped.
            if (candidate.ifc_type == IfcType(IfcType::IfcSegmentedReferenceCurve)) {
                if (candidate.attribute_count() <= 2) continue;
                auto base = referenced(candidate, 2, decoder);
                if (!base) continue;
                candidate = std::move(*base);
            }
            if (!is_candidate(candidate.ifc_type)) continue;
            // An axis item ends the search at once, while a footprint is only remembered, and only
            // the first one. With a footprint representation listed before an axis one, the axis
            // curve still wins.
            if (identifier == "AXIS") return candidate;
            if (identifier == "FOOTPRINT" && !footprint) footprint = std::move(candidate);
        }
    }
    return footprint;
}

} // namespace tessik::geometry::alignment::axis
