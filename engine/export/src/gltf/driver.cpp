/*
 * Turns a model's bytes into a bounded GLB, or into a projection of its size. A plan made from one
 * run of the mesh stream fixes the JSON and the binary length, and only then are mesh bytes
 * written, from shapes the plan retained or with the help of the stream. The byte-span entry
 * points build the stream and the request, then hand over to the functions that take a stream.
 */
#include "gltf/driver.hpp"

#include <string_view>
#include <utility>

#include "gltf/request.hpp"
#include "gltf/write.hpp"
#include "tessik/processing/entity_index.hpp"

namespace tessik::exporter::gltf {

namespace {

std::string_view as_text(std::span<const std::uint8_t> content) {
    return {reinterpret_cast<const char*>(content.data()), content.size()};
}

// GLB stores its total length and its chunk lengths as 32-bit numbers, so 4294967295 still passes
// and 4294967296 is refused.
constexpr std::uint64_t LIMIT = std::uint64_t{1} << 32;

} // namespace

std::optional<ExportError> glb_size_refusal(std::uint64_t glb_bytes, std::uint64_t bin_bytes) {
    if (glb_bytes >= LIMIT || bin_bytes >= LIMIT)
        return ExportError{error::TooLarge{glb_bytes}};
    return std::nullopt;
}

std::expected<GlbExport, ExportError>
export_with_stream(const MeshStream& stream, const GltfOptions& options,
                   const processing::ProcessingRequest& request) {
    if (options.textures)
        return std::unexpected(ExportError{error::UnsupportedOption{"textures", "bounded GLB"}});
    // The budget decides whether shapes stay in memory for the write below; it does not change the
    // planned layout.
    BoundedGlbPlan plan = plan_bounded_glb(stream, options, request, options.retain_budget);
    if (plan.meshes == 0) return std::unexpected(ExportError{error::NoRenderGeometry{}});
    if (auto refusal = glb_size_refusal(plan.file_length, plan.binary_length))
        return std::unexpected(std::move(*refusal));
    auto container = glb_container(plan.json, plan.binary_length);
    if (!container) return std::unexpected(std::move(container.error()));
    GlbExport result;
    result.bytes = std::move(*container);
    // Without retained shapes the writer gets the same stream, options and request that made the
    // plan, since the planned offsets describe the meshes seen under exactly those.
    const auto written = plan.retained ? write_from_retained(result.bytes, plan)
                                       : write_bounded_glb(result.bytes, plan, stream, options,
                                                           request);
    if (!written) return std::unexpected(written.error());
    result.meshes = plan.meshes;
    result.vertices = plan.vertices;
    result.triangles = plan.triangles;
    result.materials = plan.materials;
    result.instanced_sources = plan.instanced_sources;
    return result;
}

GlbSizeProjection project_with_stream(const MeshStream& stream, const GltfOptions& options,
                                      const processing::ProcessingRequest& request) {
    // Budget 0 turns retention off, as nothing is written here. A model without geometry yields
    // zero counts, not NoRenderGeometry.
    const BoundedGlbPlan plan = plan_bounded_glb(stream, options, request, 0);
    GlbSizeProjection p;
    p.glb_bytes = plan.file_length;
    p.bin_bytes = plan.binary_length;
    p.meshes = plan.meshes;
    p.vertices = plan.vertices;
    p.triangles = plan.triangles;
    p.materials = plan.materials;
    p.instanced_sources = plan.instanced_sources;
    p.fits = !glb_size_refusal(plan.file_length, plan.binary_length);
    return p;
}

std::expected<GlbExport, ExportError>
try_export_glb_streaming_bounded(std::span<const std::uint8_t> content,
                                 const GltfOptions& options) {
    return try_export_glb_streaming_bounded_impl(content, options, nullptr);
}

std::expected<GlbExport, ExportError>
try_export_glb_streaming_bounded_impl(std::span<const std::uint8_t> content,
                                      const GltfOptions& options,
                                      std::shared_ptr<const core::EntityIndexMap> index) {
    // Tested here as well as in export_with_stream so that the refusal comes before an entity
    // index is fetched.
    if (options.textures)
        return std::unexpected(ExportError{error::UnsupportedOption{"textures", "bounded GLB"}});
    if (!index) index = processing::shared_entity_index(as_text(content));
    return export_with_stream(pipeline_stream(as_text(content)), options,
                              glb_request(options, std::move(index)));
}

GlbSizeProjection project_glb_size(std::span<const std::uint8_t> content,
                                   const GltfOptions& options) {
    return project_with_stream(pipeline_stream(as_text(content)), options,
                               glb_request(options, processing::shared_entity_index(as_text(content))));
}

} // namespace tessik::exporter::gltf
