// Records that the pipeline hands through its sink and result but that other pipeline stages
// fill: the geometry audit, the quick metadata, model finishes, appearance traces,
// georeferencing and the geometry diagnostics. They are declared here so that the sink and the
// output records have their final shape; their fields come with the stages that produce them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessik::processing {

struct ProductGeometryAudit {};
struct QuickMetadataBootstrap {};
struct SpecularMaterial {};
struct AppearanceTrace {};
struct Georeferencing {};

// A job that produced no mesh, and why: the record's error, the geometry error, or the
// stage that set it aside.
struct UnmeshedProduct {
    std::uint32_t express_id = 0;
    std::string ifc_type;
    std::optional<std::string> global_id;
    // The representation map, for a type-geometry job.
    std::optional<std::uint32_t> part;
    std::string reason;
    bool operator==(const UnmeshedProduct&) const = default;
};

// The collated diagnostics of a run (schema version 5): the totals the job runners could
// gather, every job that yielded no mesh in job order, and the products that were meshed but had
// meshes withheld at delivery (a mesh with no triangle, a bad index or a non-finite coordinate
// never reaches a sink).
struct GeometryDiagnostics {
    std::uint32_t schema_version = 5;
    std::uint64_t total_csg_failures = 0;
    std::uint64_t products_with_failures = 0;
    std::uint64_t total_unsupported_items = 0;
    // Type name and count, by count (highest first), then name.
    std::vector<std::pair<std::string, std::uint64_t>> unsupported_items_by_type;
    std::uint64_t products_with_refused_input = 0;
    // Element sessions that could not own their decoder and router; their products are listed
    // among the unmeshed ones.
    std::uint64_t failed_sessions = 0;
    std::vector<UnmeshedProduct> unmeshed_products;
    // In job order; the reason names how many of the product's meshes were withheld and why.
    std::vector<UnmeshedProduct> withheld_meshes;
};

} // namespace tessik::processing
