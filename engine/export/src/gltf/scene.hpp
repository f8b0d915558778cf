// The GLB's nodes: each written record as a node (or a parent with a child) in the Y-up scene
// centred on the model, its extras naming the IFC element, under a single root or a group per
// element whose transform puts the model back where its file placed it.
//
// Notation: row-order matrices are 16 f64 with translation in 3, 7, 11; "Y" turns Z-up into
// Y-up, "Z" back; c is the model centre and o a record's origin, both Y-up.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessik/export/gltf.hpp"
#include "tessik/processing/processor.hpp"

namespace tessik::exporter::gltf {

using Vec3 = std::array<double, 3>;
using RowMatrix = std::array<double, 16>;

enum class EmittedKind : std::uint8_t {
    Plain,                 // the mesh only: its positions already hold origin - c
    Translated,            // translation (and, quantised, scale) on the mesh node
    Occurrence,            // a composed instance matrix on the mesh node
    OccurrenceDequantized, // the matrix on a parent; translation and scale on the mesh child
};

// The node plan of one record.
struct Emitted {
    EmittedKind kind = EmittedKind::Plain;
    std::optional<Vec3> translation;
    std::optional<Vec3> scale;
    std::array<float, 16> matrix{}; // column order; occurrence kinds
    Vec3 dequant_translation{};
    Vec3 dequant_scale{};
    std::uint32_t mesh = 0;
};

// A duplicate in float mode: moved by origin - c, written only when some component is above
// 1e-9 in magnitude.
Emitted translated_float(std::uint32_t mesh, const Vec3& origin, const Vec3& centre);
// Any ungrouped record in quantised mode: moved to (origin - c) + the mesh's quantisation
// centre and scaled by its half extents, both always written.
Emitted translated_quantized(std::uint32_t mesh, const Vec3& origin, const Vec3& centre,
                             const Vec3& quant_centre, const Vec3& half);

struct RootTransform {
    std::optional<Vec3> translation;
    std::optional<std::array<float, 4>> rotation; // x, y, z, w
};

// What restores the model's frame and centre above every record node.
RootTransform scene_root(const Vec3& centre, const processing::MeshFrame& frame);

// None when extras are off; else the element's id, type, GlobalId and the export's model id.
std::optional<NodeExtras> node_extras(bool write_extras, std::uint32_t express_id,
                                      std::string_view type_name,
                                      const std::optional<std::string>& global_id,
                                      const std::optional<std::string>& model_id);

// The quantised instance: a child with the mesh and its dequantisation, then the parent with
// the matrix. Returns the parent's index.
std::uint32_t push_occurrence_node(std::vector<Node>& nodes, std::uint32_t mesh,
                                   const std::array<float, 16>& matrix,
                                   const Vec3& dequant_translation, const Vec3& dequant_scale,
                                   std::optional<NodeExtras> extras);

// Appends the node(s) of one record; returns the index the scene lists for it.
std::uint32_t push_record_nodes(std::vector<Node>& nodes, const Emitted& plan,
                                std::optional<NodeExtras> extras);

} // namespace tessik::exporter::gltf

namespace tessik::exporter::gltf::matrix {

// Row-order product a * b.
RowMatrix mul(const RowMatrix& a, const RowMatrix& b);

// The matrix of an instance node: the occurrence M after the group inverse R, taken from
// delivered to native coordinates and back into the re-centred Y-up scene, relative to the
// representative's origin: T(-c) Y B (M R) W Z T(o), as f32 in column order.
std::array<float, 16> occurrence_node_matrix_composed(const RowMatrix& occurrence,
                                                      const RowMatrix& group_inverse,
                                                      const processing::MeshFrame& frame,
                                                      const Vec3& origin, const Vec3& centre);

} // namespace tessik::exporter::gltf::matrix

namespace tessik::exporter::gltf::element_nodes {

class SceneNodes {
public:
    // Grouping puts each element's nodes under a node named by its GlobalId; flat puts every
    // node under one root.
    explicit SceneNodes(bool group_by_element) : grouping_(group_by_element) {}

    void push(std::uint32_t node, std::uint32_t express_id,
              const std::optional<std::string>& global_id);
    // Appends the root or group nodes, each carrying the whole root transform; returns the
    // scene's node list (empty when nothing was pushed).
    std::vector<std::uint32_t> finish(std::vector<Node>& nodes, const RootTransform& root) &&;

private:
    struct Group {
        std::optional<std::string> name;
        std::vector<std::uint32_t> children;
    };
    bool grouping_;
    std::vector<std::uint32_t> top_;
    std::vector<Group> groups_;
    std::map<std::uint32_t, std::vector<std::size_t>> by_element_;
};

} // namespace tessik::exporter::gltf::element_nodes
