// Sample models as the pipeline meshes them, for the opening tests: a router in metres and
// relative to the model's centre when it lies far out, and the hosts' openings read from the
// IfcRelVoidsElement records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tessik/core/parser/scanner.hpp"
#include "tessik/core/project_units/scales.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::test {

struct SampleModel {
    std::string text;
    std::unique_ptr<core::EntityDecoder> decoder;
    geometry::router::GeometryRouter router;

    explicit SampleModel(std::string bytes)
        : text(std::move(bytes)), decoder(std::make_unique<core::EntityDecoder>(text)) {
        const core::UnitScales units = core::UnitScales::resolve(text, std::nullopt, *decoder);
        router.set_unit_scale(units.length_scale);
        decoder->seed_unit_scales(units.length_scale, units.plane_angle_factor);
        if (const auto rtc = router.detect_rtc_offset_for_file(text, *decoder); rtc && rtc->needed)
            router.set_rtc_offset(rtc->offset);
    }
};

// Host express id to its openings' ids, in file order.
inline std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>
voids_of(const std::string& text, core::EntityDecoder& decoder) {
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> out;
    core::parser::EntityScanner scanner(text);
    while (const auto record = scanner.next_entity()) {
        if (record->keyword != "IFCRELVOIDSELEMENT") continue;
        auto rel = decoder.decode_at_with_id(record->id, record->start, record->end);
        if (!rel || rel->attribute_count() < 6) continue;
        const auto* host = rel->get(4)->get_if<core::AttributeValue::EntityRef>();
        const auto* opening = rel->get(5)->get_if<core::AttributeValue::EntityRef>();
        if (host != nullptr && opening != nullptr) out[host->id].push_back(opening->id);
    }
    return out;
}

// The product's parts merged into one mesh; empty when it does not mesh.
inline geometry::Mesh mesh_of(geometry::router::GeometryRouter& router,
                              core::EntityDecoder& decoder, std::uint32_t id) {
    geometry::Mesh out;
    auto entity = decoder.decode_by_id(id);
    if (!entity) return out;
    auto parts = router.process_element_parts(*entity, decoder);
    if (!parts) return out;
    for (geometry::Mesh& part : *parts) out.merge(std::move(part));
    return out;
}

} // namespace tessik::test
