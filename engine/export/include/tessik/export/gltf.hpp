// The GLB export: the caller's options, the per-mesh visibility test, the Z-up to Y-up turn of
// delivered meshes, and the glTF document and binary container the export writes. The document
// and container use nothing of the pipeline, so the page's own GLB assembly builds them too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tessik::exporter::gltf {

struct GltfOptions {
    // Express ids whose meshes are left out.
    std::vector<std::uint32_t> hidden;
    // Type names whose meshes are left out; matched exactly, letter case included.
    std::vector<std::string> excluded_types;
    // When present, only meshes of these ids are written (an empty list writes none).
    std::optional<std::vector<std::uint32_t>> isolated;
    // Written into every node's extras.
    std::optional<std::string> model_id;
    // Bytes for keeping distinct shapes while planning; 0 keeps none.
    std::uint64_t retain_budget = 0;
    bool write_extras = true;
    bool lit = true;
    bool emissive = false;
    bool quantize = false;
    bool material_layers = false;
    // Refused by the bounded exporter.
    bool textures = false;
    bool group_by_element = false;
    std::uint8_t quality = 2;

    GltfOptions with_hidden(std::vector<std::uint32_t> ids) &&;
    GltfOptions with_isolated(std::optional<std::vector<std::uint32_t>> ids) &&;
};

} // namespace tessik::exporter::gltf

namespace tessik::exporter::visibility {

// Which delivered meshes an export writes; built once per pass from the options.
class ElementFilter {
public:
    ElementFilter(std::span<const std::uint32_t> hidden,
                  const std::optional<std::vector<std::uint32_t>>& isolated,
                  std::span<const std::string> excluded_types);
    static ElementFilter from_options(const gltf::GltfOptions& options);

    // Hidden wins over isolated; an excluded type is left out either way.
    bool keeps(std::uint32_t express_id, std::string_view type_name) const;

private:
    std::unordered_set<std::uint32_t> hidden_;
    std::unordered_set<std::string> excluded_;
    std::optional<std::unordered_set<std::uint32_t>> isolated_;
};

} // namespace tessik::exporter::visibility

namespace tessik::exporter::frame {

// Reused for every mesh of a pass, so converting allocates nothing once it has grown.
struct YUpScratch {
    std::vector<float> positions; // three per vertex, Y-up, relative to the origin
    std::vector<float> normals;   // three per vertex, Y-up
    std::vector<std::uint32_t> indices;
    std::array<double, 3> origin{};
};

// (x, y, z) becomes (x, z, -y): a proper rotation, so winding is kept. A trailing partial
// triple is dropped.
void to_yup_into(YUpScratch& scratch, std::span<const float> positions,
                 std::span<const float> normals, std::span<const std::uint32_t> indices,
                 const std::array<double, 3>& origin);

} // namespace tessik::exporter::frame
