#include "packing_bridge.hpp"

#include "ifc_engine/run.hpp"
#include "native_renderer/entities.hpp"
#include "native_renderer/load_state.hpp"
#include "native_renderer/packing.hpp"
#include "native_renderer/protocol.hpp"

#include <tessik/core/worker_pool.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace quovix::test_support {

namespace nr = native_renderer;
namespace packing = native_renderer::packing;
using tessik::processing::MeshData;

namespace {

std::optional<runtime::Sender<nr::ModelCommand>> model_sender() {
    std::lock_guard lock(nr::MODEL_TX.mutex);
    return nr::MODEL_TX.tx;
}

// Every express id of the engine batch gets its slot and its IFC type under one write lock, so
// the builders' slot lookups only find what is there.
void register_entities(nr::entities::SharedEntityIndex& index, std::uint32_t model,
                       std::span<const MeshData> meshes) {
    auto write = index.write();
    for (const MeshData& mesh : meshes)
        if (mesh.express_id != 0) write->set_type(model, mesh.express_id, mesh.ifc_type_name);
}

} // namespace

tessik::processing::ProcessingRequest renderer_load_request() {
    tessik::processing::ProcessingRequest request;
    request.first_batch_size = 128;
    request.batch_size = 2048;
    return request;
}

std::expected<BridgeRun, std::string> load_through_bridge(std::string_view bytes,
                                                          const BridgeOptions& options) {
    std::optional<runtime::Sender<nr::ModelCommand>> tx = model_sender();
    if (!tx) return std::unexpected(std::string(nr::api::RENDERER_NOT_RUNNING));
    const auto started = std::chrono::steady_clock::now();
    const std::uint32_t model = options.model_id;
    if (!tx->send(nr::model_command::Begin{options.path, nr::QUEUE_EPOCH.load(), model}))
        return std::unexpected(std::string(nr::api::RENDERER_STOPPED));

    auto cancel = std::make_shared<std::atomic<bool>>(false);
    nr::PacketWorkers workers =
        nr::PacketWorkers::start(model, *tx, cancel, options.workers, std::nullopt);
    const std::shared_ptr<nr::entities::SharedEntityIndex> index =
        nr::entities::shared_entity_index();
    const nr::WorldFrame frame = nr::WorldFrame::identity();
    std::optional<std::array<double, 3>> origin;
    const float cell = packing::chunk_cell_size(); // once per load
    // Every entity of the engine batch is registered before its batches are built, so the
    // builders running in parallel mostly share the read lock.
    const packing::SlotOf slot_of = [&](std::uint32_t express) {
        if (auto slot = index->read()->slot_in(model, express)) return *slot;
        return index->write()->assign_in(model, express);
    };

    BridgeRun run;
    auto on_batch = [&](std::span<const MeshData> meshes, std::size_t done, std::size_t total) {
        const auto callback_start = std::chrono::steady_clock::now();
        struct Timed {
            BridgeRun& run;
            std::chrono::steady_clock::time_point start;
            ~Timed() { run.callback += std::chrono::steady_clock::now() - start; }
        } timed{run, callback_start};
        run.engine_meshes += meshes.size();
        if (workers.shared()->failed() || cancel->load()) return;
        const std::string label = std::to_string(done) + "/" + std::to_string(total);
        register_entities(*index, model, meshes);

        // Meshes cut by vertex budget, then each group's meshes keyed by chunk cell (cells in
        // order of first appearance), one batch per cell.
        std::vector<std::array<std::int32_t, 3>> cells(meshes.size());
        if (cell > 0.0f)
            tessik::core::worker_pool::for_each_index(meshes.size(), [&](std::size_t m) {
                cells[m] = packing::chunk_cell_in_frame(meshes[m], frame, cell);
            });
        std::vector<std::vector<const MeshData*>> members;
        for (const auto& [begin, end] : packing::split_by_vertex_budget(meshes)) {
            std::map<std::array<std::int32_t, 3>, std::size_t> bucket_of;
            for (std::size_t m = begin; m < end; ++m) {
                const auto [at, fresh] = bucket_of.try_emplace(cells[m], members.size());
                if (fresh) members.emplace_back();
                members[at->second].push_back(&meshes[m]);
            }
        }
        const std::vector<std::vector<const MeshData*>>& groups = members;
        std::vector<std::optional<packing::NativeModelBatch>> built(groups.size());
        // The first qualifying mesh of the load sets the model origin: build in order until it
        // is known, then every other group in parallel against it.
        std::size_t first = 0;
        for (; first < groups.size() && !origin; ++first)
            built[first] =
                packing::native_model_batch_in_frame(groups[first], origin, frame, slot_of);
        tessik::core::worker_pool::for_each_index(groups.size() - first, [&](std::size_t k) {
            std::optional<std::array<double, 3>> shared_origin = origin;
            built[first + k] = packing::native_model_batch_in_frame(groups[first + k],
                                                                    shared_origin, frame, slot_of);
        });

        for (std::optional<packing::NativeModelBatch>& batch : built) {
            if (!batch) continue;
            if (workers.shared()->failed()) return;
            if (!options.query_geometry) batch->query_geometry.reset();
            run.packets += 1;
            for (int a = 0; a < 3; ++a) {
                run.bounds_min[a] = std::min(run.bounds_min[a], batch->bounds_min[a]);
                run.bounds_max[a] = std::max(run.bounds_max[a], batch->bounds_max[a]);
            }
            const auto push_start = std::chrono::steady_clock::now();
            workers.push(std::move(*batch), label);
            run.push_wait += std::chrono::steady_clock::now() - push_start;
        }
    };
    ifc_engine::run::Sink sink(on_batch);
    tessik::processing::ProcessingRequest request = renderer_load_request();
    request.cancel = cancel;
    const auto engine_start = std::chrono::steady_clock::now();
    tessik::processing::ProcessingResult result = tessik::processing::process(bytes, request, sink);
    run.engine_elapsed = std::chrono::steady_clock::now() - engine_start;
    run.engine = result.stats;
    result = {};

    run.report = std::move(workers).finish();
    if (run.report.failure) {
        if (!tx->send(nr::model_command::Failed{*run.report.failure, model}))
            return std::unexpected(std::string(nr::api::RENDERER_STOPPED));
    } else {
        nr::model_command::Finished finished;
        finished.query_geometries = run.report.query_geometries;
        finished.meshes = run.engine_meshes;
        finished.vertices = run.report.vertices;
        finished.triangles = run.report.triangles;
        finished.elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now() - started);
        finished.model_id = model;
        run.finished = finished;
        if (!tx->send(std::move(finished)))
            return std::unexpected(std::string(nr::api::RENDERER_STOPPED));
    }
    tx.reset();
    // Not on the load's cancel flag: a failed load is set cancelled, and its failed record is
    // what the caller wants to see.
    if (options.wait_done) run.done = nr::model::wait_done(model, nullptr, options.deadline);
    return run;
}

} // namespace quovix::test_support
