// Output instancing after the geometry pass: the placeholders products left for a repeated mapped
// source become instance records relative to the source's template mesh, and occurrences whose
// template never appeared are baked flat from the source copy the run kept.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessik/geometry/math/int128.hpp"
#include "tessik/geometry/router/mapped.hpp"
#include "tessik/processing/processor.hpp"

namespace tessik::processing::instancing {

// One use of a mapped source by a product, taken from its placeholder.
struct RawInstanceOccurrence {
    // Row order, translation in elements 3, 7 and 11.
    std::array<double, 16> world{};
    std::array<float, 4> color{};
    // The low 32 bits are the id of the mapped source.
    geometry::u128 template_key = 0;
    std::uint8_t geometry_item_flag = 0;
    std::uint32_t geometry_item = 0;
    std::optional<std::string> global_id;
    std::optional<std::string> name;
    // Few products have one.
    Boxed<std::string> layer_name;
    std::string ifc_type_name;
    std::uint32_t express_id = 0;
};

// The run's copies of mapped sources, in source coordinates, by source id.
using InstancingRegistry = geometry::router::mapped::SharedMappedItemCache;

// The occurrences by template key, keys ascending, each group in input order.
std::vector<std::pair<geometry::u128, std::vector<RawInstanceOccurrence>>>
group_occurrences_by_rep(std::vector<RawInstanceOccurrence>&& occurrences);

// Bakes every occurrence of `key` from the registry's source at its world transform (less the
// offset) into `out`; an occurrence whose bake has no triangles is skipped. False when the
// registry does not hold the source.
bool recover_occurrences_flat(geometry::u128 key,
                              const std::vector<RawInstanceOccurrence>& occurrences,
                              InstancingRegistry& registry, const std::array<double, 3>& offset,
                              std::vector<MeshData>& out);

// Instance records relative to the first template mesh of each key in `meshes` (positions, an
// instancing block flagged 1), sorted by (express id, template key). A group without a template,
// or with a template world that cannot be inverted, is baked from the registry and appended to
// `meshes` by express id; without a source there either it is dropped with a warning. Never fails.
std::vector<InstanceRecord> finalize_instances(std::vector<RawInstanceOccurrence>&& occurrences,
                                               std::vector<MeshData>& meshes,
                                               InstancingRegistry& registry,
                                               const std::array<double, 3>& offset);

} // namespace tessik::processing::instancing
