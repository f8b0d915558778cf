// The first GLB pass: every delivered mesh reduced to a small record and a content key, then the
// whole document fixed from those records (shared meshes, instances, materials, accessors,
// nodes) with the byte place of every written mesh and so the file's exact length.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gltf/bake.hpp"
#include "gltf/scene.hpp"
#include "tessik/export/gltf.hpp"
#include "tessik/processing/processor.hpp"

namespace tessik::exporter::gltf {

// One run of meshes through a sink, returning the run's model frame. Both passes run the same
// stream with the same request; tests script it.
using MeshStream = std::function<processing::MeshFrame(const processing::ProcessingRequest&,
                                                       processing::ProcessingSink&)>;

// The pipeline over `content` (borrowed for the stream's life).
MeshStream pipeline_stream(std::string_view content);

struct U128Hash {
    std::size_t operator()(core::hash::u128 key) const {
        return static_cast<std::size_t>(static_cast<std::uint64_t>(key) ^
                                        static_cast<std::uint64_t>(key >> 64) *
                                            0x9E3779B97F4A7C15ull);
    }
};

struct StreamedMeshMeta {
    std::shared_ptr<const std::string> type_name;
    std::array<float, 4> color{};
    core::hash::u128 key = 0;
    std::optional<std::string> global_id;
    MeshLayout layout;
    Vec3d origin{}; // Y-up
    std::uint32_t express_id = 0;
    std::uint32_t vertex_count = 0;
    std::uint32_t index_count = 0;
    std::array<float, 3> local_min{};
    std::array<float, 3> local_max{};
};

struct RetainedMesh {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<std::uint32_t> indices;
};
using RetainedShapes = std::unordered_map<core::hash::u128, RetainedMesh, U128Hash>;

struct BoundedGlbPlan {
    std::vector<StreamedMeshMeta> metas;
    std::vector<std::uint8_t> json;
    std::uint64_t positions_length = 0;
    std::uint64_t normals_length = 0;
    std::uint64_t indices_length = 0;
    std::uint64_t binary_length = 0;
    std::uint64_t file_length = 0;
    std::uint64_t meshes = 0;
    std::uint64_t vertices = 0;
    std::uint64_t triangles = 0;
    std::uint64_t materials = 0;
    std::uint64_t instanced_sources = 0;
    // Present only when retention kept the shape of every written record.
    std::optional<RetainedShapes> retained;
};

// The occurrence transform of a mesh whose instancing record the pipeline marks as taking part:
// placement x mapping x inner, row order. None otherwise.
std::optional<RowMatrix> occurrence_transform(const processing::MeshData& mesh);

// The inverse of a row-order affine transform, when its 3 x 3 part has a finite determinant of
// magnitude 1e-18 or more and every element of the result is finite.
std::optional<RowMatrix> invert_affine(const RowMatrix& m);

// Whether a delivered mesh is planned (and, in the writing pass, matched): the kind, the
// filter and the mesh checks on the delivered lists and on their Y-up copy in `scratch`.
bool accept_mesh(const processing::MeshData& mesh, const visibility::ElementFilter& filter,
                 frame::YUpScratch& scratch);

BoundedGlbPlan plan_bounded_glb(const MeshStream& stream, const GltfOptions& options,
                                const processing::ProcessingRequest& request,
                                std::uint64_t retain_budget);

} // namespace tessik::exporter::gltf
