// The quick metadata bootstrap: while the scan walks the records, a collector remembers the
// spatial elements (names, storey elevations) and the aggregation, containment and reference
// relations, from raw record bytes only; once the units are known it becomes the spatial tree
// that a viewer shows before the first mesh.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tessik/core/id_map.hpp"
#include "tessik/processing/side_records.hpp"

namespace tessik::processing {

// Whether a keyword (ASCII case ignored) names a spatial node type: IfcProject, and the
// subtypes of IfcSpatialElement that are not external spatial structure elements.
bool is_quick_spatial_keyword(std::string_view keyword);

struct QuickSpatialNodeEntry {
    // Storey elevations: the Elevation attribute when it is a number, else the numbers among
    // the record's attributes; none for other types.
    struct Explicit {
        double value = 0.0;
    };
    struct Candidates {
        std::vector<double> values;
    };
    struct NoElevation {};
    std::optional<double> resolved_elevation;
    std::variant<Explicit, Candidates, NoElevation> elevation_source = NoElevation{};
    std::string type_name;
    std::string name;
    std::vector<std::uint32_t> aggregated_children;
    std::vector<std::uint32_t> contained_spatial_children;
    std::vector<std::uint32_t> elements;
    std::uint32_t express_id = 0;
    bool has_parent = false;
};

// The summary of an element that was never noted as a job is of type "IfcProduct".
QuickMetadataEntitySummary quick_element_summary(std::uint32_t id, std::string_view type_text);

class QuickCollector {
public:
    struct Link {
        std::uint32_t parent = 0;
        std::vector<std::uint32_t> children;
    };

    // Every record of the scan, before anything else looks at its class.
    void observe(std::string_view bytes, std::uint32_t id, std::string_view keyword,
                 std::size_t start, std::size_t end);
    // A product job with geometry: its summary names its keyword.
    void note_element(std::uint32_t id, std::string_view keyword);
    // Takes the records of a later stretch of the file, as if observed after these.
    void absorb(QuickCollector&& later);

    // `length_unit_scale` turns elevations into metres (1.0 when the units are unknown).
    QuickMetadataBootstrap finish(std::string_view schema, std::uint64_t entity_count,
                                  double length_unit_scale) &&;

private:
    std::vector<Link> aggregations_;
    std::vector<Link> containments_;
    std::vector<Link> references_;
    core::IdMap<QuickSpatialNodeEntry> entries_;
    core::IdMap<QuickMetadataEntitySummary> elements_;
};

struct QuickSpatialTree {
    QuickMetadataSpatialNode root;
    std::vector<QuickMetadataPrunedEdge> pruned_edges;
};

// The tree below `root`, depth capped at 60, every node placed once; fails only for a node id
// without an entry.
std::expected<QuickSpatialTree, std::string>
build_quick_spatial_tree_node(std::uint32_t root, const core::IdMap<QuickSpatialNodeEntry>& entries,
                              const core::IdMap<QuickMetadataEntitySummary>& element_summaries);

} // namespace tessik::processing
