// Fuzz target of the processing pipeline: `process` runs over the input as one IFC file, on one
// worker thread so that a finding replays exactly, with small chunks so that chunking and
// delivery are exercised on tiny files. The run must end with a result whatever the bytes, keep
// the sink's call order, and deliver meshes whose buffers fit together.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tessik/core/worker_pool.hpp"
#include "tessik/processing/processor.hpp"

#include "fuzz_require.hpp"

namespace {

using namespace tessik::processing;
using tessik::fuzz::require;

// The per-product work budget of every run, kept small so that a product that would run long
// stops itself (and shows up as a refusal, not a fuzzer timeout).
void limit_each_product(ProcessingRequest& request) {
    // Small enough that a costly product is refused within a fuzz run's time, large enough that
    // the seed models still mesh. No time budget: a refusal must follow from the bytes alone, and
    // libFuzzer's own timeout catches a product that does not check for its stop.
    request.product_budgets.work = std::uint64_t{1} << 22;
    request.product_budgets.copy_bytes = std::uint64_t{64} << 20;
    request.product_budgets.output_bytes = std::uint64_t{64} << 20;
    request.product_budgets.occurrences = 4096;
    request.product_budgets.live_bytes = std::uint64_t{64} << 20;
    request.product_budgets.time_ms.reset();
}

// The options of a run, picked from the input's length so that one corpus covers every mix
// while a finding still reproduces from its bytes alone.
ProcessingRequest request_for(std::size_t size) {
    ProcessingRequest request;
    request.first_batch_size = size % 3;   // 0 counts as 1
    request.batch_size = 1 + size / 3 % 4; // below the first size counts as that size
    request.keep_meshes = (size & 1) != 0;
    request.progressive = (size & 2) != 0;
    request.zone_properties = (size & 4) != 0;
    request.presentation_layers = (size & 8) != 0;
    request.instancing = (size & 16) != 0;
    request.tessellation_quality = static_cast<std::uint8_t>(size / 7 % 4);
    limit_each_product(request);
    return request;
}

// Checks the order of the sink's calls and each delivered mesh as it arrives.
class CheckingSink final : public ProcessingSink {
public:
    std::size_t frames = 0;
    std::size_t audits = 0;
    std::size_t meshes = 0;
    std::uint64_t vertices = 0;
    std::uint64_t triangles = 0;

    std::shared_ptr<ProductGeometryAudit> product_geometry_audit() override {
        require(frames == 1, "audit asked for before the frame");
        ++audits;
        return nullptr;
    }
    void on_omitted_type_records(std::span<const std::uint32_t> ids) override {
        require(!ids.empty(), "omitted type records called with none");
        for (std::size_t i = 1; i < ids.size(); ++i)
            require(ids[i - 1] < ids[i], "omitted type records not ascending");
    }
    void on_frame(const FrameInfo&) override {
        require(meshes == 0, "frame after a mesh");
        ++frames;
    }
    void on_batch(std::span<const MeshData> batch, std::size_t done, std::size_t total) override {
        require(frames == 1 && audits == 1, "batch before the frame and the audit");
        require(!batch.empty(), "empty batch");
        require(done >= done_ && done <= total, "jobs done out of order");
        require(total_ == 0 || total == total_, "jobs total changed");
        done_ = done;
        total_ = total;
        for (const MeshData& m : batch) check(m);
    }

private:
    std::size_t done_ = 0;
    std::size_t total_ = 0;

    void check(const MeshData& m) {
        ++meshes;
        require(m.positions.size() % 3 == 0 && m.indices.size() % 3 == 0, "ragged mesh buffers");
        const std::size_t count = m.positions.size() / 3;
        require(m.normals.empty() || m.normals.size() == m.positions.size(),
                "normals do not match the vertices");
        require(!m.tex_coords || m.tex_coords->size() == 2 * count,
                "texture coordinates do not match the vertices");
        for (std::uint32_t i : m.indices) require(i < count, "index past the last vertex");
        // Colours keep the file's values, a channel of 2.0 included (whoever draws or encodes
        // one clamps it), but a NaN cannot be clamped to anything.
        for (float c : m.color) require(!std::isnan(c), "colour channel is not a number");
        require(m.kind == 0 || m.kind == 1 || m.kind == 3, "unknown mesh kind");
        require(!m.ifc_type_name.empty(), "mesh without a type name");
        vertices += count;
        triangles += m.indices.size() / 3;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const ProcessingRequest request = request_for(size);
    CheckingSink sink;
    ProcessingResult result;
    tessik::core::worker_pool::with_thread_limit(1,
                                                 [&] { result = process(bytes, request, sink); });

    require(sink.frames == 1 && sink.audits == 1, "frame or audit not asked for exactly once");
    require(!result.cancelled, "a run without a cancel flag reports itself cancelled");
    require(result.stats.meshes == sink.meshes && result.stats.vertices == sink.vertices &&
                result.stats.triangles == sink.triangles,
            "statistics differ from what was delivered");
    if (request.keep_meshes && !request.instancing)
        require(result.meshes.size() == sink.meshes, "kept meshes differ from those delivered");
    if (!request.keep_meshes) require(result.meshes.empty(), "meshes kept without being asked");
    require(result.stats.frame_kind == result.metadata.frame.kind(), "two frame kinds");
    require(result.metadata.has_rtc_offset == (result.metadata.frame.kind() != 2),
            "offset flag disagrees with the frame");
    require(result.metadata.length_unit_scale.has_value() !=
                result.metadata.refused_length_unit.has_value(),
            "length unit neither kept nor refused");
    return 0;
}
