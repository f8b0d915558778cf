// Records that the pipeline hands through its sink and result but that other pipeline stages
// fill: the geometry audit, the quick metadata, model finishes, appearance traces,
// georeferencing and the geometry diagnostics. They are declared here so that the sink and the
// output records have their final shape; the empty ones get their fields with the stages that
// produce them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tessik/core/decoder.hpp"
#include "tessik/core/sync.hpp"
#include "tessik/geometry/router/diagnostics/report.hpp"

namespace tessik::processing {

struct ProducedElementMeshes;

// A product's geometry verdict: success, or the problems joined by "; ".
struct AuditVerdict {
    std::optional<std::string> problems;
    bool success() const { return !problems; }
    bool operator==(const AuditVerdict&) const = default;
};

// Per product that went through an element session, its verdict. Shared between the sink that
// asks for it and the run, which records into it from the worker threads.
class ProductGeometryAudit {
public:
    // The verdict from what the product's job yielded; replaces an earlier one for the id.
    void record(std::uint32_t product, const ProducedElementMeshes& produced,
                const core::EntityDecoder& decoder,
                const std::unordered_map<std::string, std::uint64_t>& unsupported);
    std::map<std::uint32_t, AuditVerdict> verdicts() const;

private:
    mutable core::sync::Mutex mutex_;
    std::map<std::uint32_t, AuditVerdict> verdicts_;
};
// How a styled surface reflects light: metallic 1.0 when it reflects like a metal or mirror,
// roughness in 0..1. A style without reflection data still has one, with both absent.
struct SpecularMaterial {
    std::optional<float> metallic;
    std::optional<float> roughness;
    bool operator==(const SpecularMaterial&) const = default;
};
// How a record's colour and texture were chosen, for looking into an element's appearance.
struct AppearanceTrace {
    // 2 the body had no texture; with one, 1 when its item marker names the source item, else 0.
    std::uint32_t texture_state = 2;
    std::uint32_t item_id = 0;
    std::uint32_t texture_id = 0;
    // How the texture coordinates were obtained from the item's texture map: 0 every corner
    // through the map's own texture index, 1 through the face set's coordinate index, 2 some
    // corners named no texture vertex and took the default; 3 when nothing says, 4 for a
    // textured body whose coordinates did not fit.
    std::uint8_t uv_source = 3;
    // 0 the colour is the indexed colour map's own, 1 the item has a map that does not give it,
    // 2 the item has no map.
    std::uint8_t colour_source = 2;
    // With colour source 1: 0 the map is not exact, 1 its faces do not line up with the body's
    // triangles, 2 they may but the face set cannot tell, 3 the palette colour differs; 4 on the
    // textured record; 255 on a colour split that lines up.
    std::uint8_t split_state = 0;
    // The colour map record and the face set it colours.
    std::uint32_t map_id = 0;
    std::uint32_t mapped_to = 0;
    std::uint32_t palette_index = 0;
    // 0 as produced, 1 recomputed after an outward flip, 2 recomputed for their count.
    std::uint8_t normals_status = 0;
    bool operator==(const AppearanceTrace&) const = default;
};

// The description of one element or spatial node of the early model tree.
struct QuickMetadataEntitySummary {
    // Nodes: the length of the node's element list; elements: absent.
    std::optional<std::uint64_t> element_count;
    // Nodes: the storey elevation in metres, when known; elements: absent.
    std::optional<double> elevation;
    // The keyword as written in the file, or "IfcProduct" for an element never noted.
    std::string type_name;
    std::string name;
    // "spatial" or "element".
    std::string kind;
    std::optional<std::string> second_text;
    std::uint32_t express_id = 0;
    bool has_children = false;
    bool operator==(const QuickMetadataEntitySummary&) const = default;
};

struct QuickMetadataSpatialNode {
    QuickMetadataEntitySummary summary;
    std::vector<QuickMetadataSpatialNode> children;
    std::vector<QuickMetadataEntitySummary> elements;
    bool operator==(const QuickMetadataSpatialNode&) const = default;
};

// A relation the tree could not hold. Reason 0: the child is already under this parent; 1: under
// another parent; 2: the child is the parent or one of its ancestors (a cycle); 3: the parent
// lies at the depth limit.
struct QuickMetadataPrunedEdge {
    std::uint32_t parent = 0;
    std::uint32_t child = 0;
    std::uint8_t reason = 0;
    bool operator==(const QuickMetadataPrunedEdge&) const = default;
};

// The spatial tree of a model, rooted at the project, known before any geometry is built.
struct QuickMetadataBootstrap {
    std::optional<QuickMetadataSpatialNode> spatial_tree;
    // "IFC2X3", "IFC4", "IFC4X3" or "IFC5".
    std::string schema;
    std::vector<QuickMetadataPrunedEdge> pruned_edges;
    std::uint64_t entity_count = 0;
    bool operator==(const QuickMetadataBootstrap&) const = default;
};

// Where the model sits on the earth. Lengths are the numbers as the file writes them.
struct Georeferencing {
    std::optional<std::string> crs_name;
    std::optional<std::string> geodetic_datum;
    std::optional<std::string> vertical_datum;
    std::optional<std::string> map_projection;
    double eastings = 0.0;
    double northings = 0.0;
    double orthogonal_height = 0.0;
    // The map direction of the model's x axis, of length 1.
    double x_axis_abscissa = 1.0;
    double x_axis_ordinate = 0.0;
    double scale = 1.0;
    double factor_x = 1.0;
    double factor_y = 1.0;
    double factor_z = 1.0;
    // Of the model's x axis from the map's x axis, counter-clockwise positive.
    double rotation_degrees = 0.0;
    // Model to map, column order, translation in elements 12 to 14.
    std::array<double, 16> transform_matrix{};
    std::optional<std::string> crs_description;
    std::optional<std::string> map_zone;
    std::optional<std::string> map_unit;
    std::optional<double> map_unit_scale;
    // "mapConversion", "ePSetMapConversion", "siteLocation" or "rigidOperation".
    std::optional<std::string> source;
    bool operator==(const Georeferencing&) const = default;
};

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

// The collated diagnostics of a run (schema version 5): the routers' condensed report, and what
// the pipeline itself saw: every job that yielded no mesh in job order, and the products that
// were meshed but had meshes withheld at delivery (a mesh with no triangle, a bad index or a
// non-finite coordinate never reaches a sink).
struct GeometryDiagnostics : geometry::router::diagnostics::GeometryDiagnostics {
    // Jobs whose decoder refused at least one record.
    std::uint64_t products_with_refused_input = 0;
    // Element sessions that could not own their decoder and router; their products are listed
    // among the unmeshed ones.
    std::uint64_t failed_sessions = 0;
    std::vector<UnmeshedProduct> unmeshed_products;
    // In job order; the reason names how many of the product's meshes were withheld and why.
    std::vector<UnmeshedProduct> withheld_meshes;
};

} // namespace tessik::processing
