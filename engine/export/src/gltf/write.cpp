/*
 * Fills the binary chunk of a GLB whose layout is already fixed by a plan. write_bounded_glb runs
 * the mesh stream again through a WritingSink, which pairs the n-th accepted mesh with the n-th
 * planned record, compares them and bakes the mesh into its place. write_from_retained bakes from
 * the shapes held in the plan, looked up by content key. Both take their region starts from
 * region_bases and report a mismatch as a serialization error; bytes written before the mismatch
 * stay in the output.
 */
#include "gltf/write.hpp"

#include <optional>
#include <string>
#include <utility>

namespace tessik::exporter::gltf {

namespace {

std::string str(std::uint64_t v) {
    return std::to_string(v);
}

ExportError stream_failure(std::string message) {
    return ExportError{error::SerializationFailed{"the GLB binary chunk", std::move(message)}};
}

class WritingSink final : public processing::ProcessingSink {
public:
    WritingSink(std::span<std::uint8_t> out, const BoundedGlbPlan& plan,
                const GltfOptions& options)
        : out_(out), plan_(plan), bases_(region_bases(plan)),
          filter_(visibility::ElementFilter::from_options(options)) {}

    void on_batch(std::span<const processing::MeshData> meshes, std::size_t,
                  std::size_t) override {
        for (const processing::MeshData& mesh : meshes) {
            // The callback returns nothing and so cannot stop the stream. Skipping the remaining
            // meshes keeps the first difference as the one reported.
            if (failure) return;
            take(mesh);
        }
    }

    std::size_t matched = 0;
    std::optional<std::string> failure;

private:
    void take(const processing::MeshData& mesh) {
        // This call also fills scratch_ with the Y-up copy that the steps below compare and bake,
        // so it must come first. A refused mesh does not advance matched.
        if (!accept_mesh(mesh, filter_, scratch_)) return;
        const std::size_t n = matched;
        if (n >= plan_.metas.size()) {
            failure = "GLB streaming pass 2 saw more meshes than pass 1 (" + str(n) +
                      "); the mesh stream is not deterministic";
            return;
        }
        const StreamedMeshMeta& meta = plan_.metas[n];
        const std::size_t vertices = scratch_.positions.size() / 3;
        // The id and counts are compared before the key, so the hash is computed only when they
        // agree. The key also catches changed coordinates, normals or colour at equal counts.
        if (meta.express_id != mesh.express_id ||
            std::size_t{meta.vertex_count} * 3 != scratch_.positions.size() ||
            meta.index_count != scratch_.indices.size() ||
            meta.key != geom_color_key(scratch_.positions, scratch_.normals, scratch_.indices,
                                       mesh.color)) {
            failure = "GLB streaming pass 2 diverged from pass 1 at mesh " + str(n) +
                      " (expected #" + str(meta.express_id) + " " + str(meta.vertex_count) +
                      "v/" + str(meta.index_count) + "i, got #" + str(mesh.express_id) + " " +
                      str(vertices) + "v/" + str(scratch_.indices.size()) +
                      "i); the mesh stream is not deterministic";
            return;
        }
        // A record that is not written still has to match and be counted, or later meshes would be
        // compared with the wrong record.
        if (meta.layout.mode != MODE_NOT_WRITTEN)
            bake_mesh(out_, bases_, meta.layout, scratch_.positions, scratch_.normals,
                      scratch_.indices);
        matched = n + 1;
    }

    std::span<std::uint8_t> out_;
    const BoundedGlbPlan& plan_;
    RegionBases bases_;
    visibility::ElementFilter filter_;
    frame::YUpScratch scratch_;
};

} // namespace

RegionBases region_bases(const BoundedGlbPlan& plan) {
    RegionBases bases;
    // The regions follow one another without a gap: with the binary data at 1000 and 240 bytes
    // each of positions and normals, normals start at 1240 and indices at 1480.
    bases.positions = glb_binary_offset(plan.json.size());
    bases.normals = bases.positions + plan.positions_length;
    bases.indices = bases.normals + plan.normals_length;
    return bases;
}

std::expected<void, ExportError> write_bounded_glb(std::span<std::uint8_t> out,
                                                   const BoundedGlbPlan& plan,
                                                   const MeshStream& stream,
                                                   const GltfOptions& options,
                                                   const processing::ProcessingRequest& request) {
    WritingSink sink(out, plan, options);
    stream(request, sink);
    if (sink.failure) return std::unexpected(stream_failure(std::move(*sink.failure)));
    // The sink reports a surplus mesh itself; a stream that ends early shows up only here.
    if (sink.matched != plan.metas.size())
        return std::unexpected(stream_failure("GLB streaming pass 2 saw " + str(sink.matched) +
                                              " meshes, pass 1 saw " + str(plan.metas.size()) +
                                              "; the mesh stream is not deterministic"));
    return {};
}

std::expected<void, ExportError> write_from_retained(std::span<std::uint8_t> out,
                                                     const BoundedGlbPlan& plan) {
    const RegionBases bases = region_bases(plan);
    for (const StreamedMeshMeta& meta : plan.metas) {
        if (meta.layout.mode == MODE_NOT_WRITTEN) continue;
        const RetainedMesh* shape = nullptr;
        if (plan.retained)
            if (const auto at = plan.retained->find(meta.key); at != plan.retained->end())
                shape = &at->second;
        // No kept shapes, an unknown key and wrong counts all end in this error. A record of 24
        // vertices needs exactly 72 position floats.
        if (!shape || shape->positions.size() != std::size_t{meta.vertex_count} * 3 ||
            shape->indices.size() != meta.index_count)
            return std::unexpected(stream_failure("GLB single pass: kept shape for #" +
                                                  str(meta.express_id) +
                                                  " does not match its plan"));
        bake_mesh(out, bases, meta.layout, shape->positions, shape->normals, shape->indices);
    }
    return {};
}

} // namespace tessik::exporter::gltf
