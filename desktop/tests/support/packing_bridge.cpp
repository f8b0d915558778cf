/*
 * Runs one whole model load on the calling thread. The engine hands mesh batches to the sink, the
 * sink's callback feeds the intake, and the intake pushes packed batches through a counting target
 * into the packet workers. The callbacks and the main body fill one BridgeRun, which holds the
 * counts, boxes and timings. The order at the end matters: the intake is finished before the
 * workers, and the workers before the closing command, so that command comes after every packet
 * and carries the final report.
 */
#include "packing_bridge.hpp"

#include "models/ifc_engine/run.hpp"
#include "viewer/native_renderer/scene/entities.hpp"
#include "viewer/native_renderer/load/intake.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/packing/packing.hpp"
#include "viewer/native_renderer/protocol.hpp"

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

// Copies the sender out under the lock, so the mutex is not held while commands are sent. Empty
// when no renderer has put a sender there.
std::optional<runtime::Sender<nr::ModelCommand>> model_sender() {
    std::lock_guard lock(nr::MODEL_TX.mutex);
    return nr::MODEL_TX.tx;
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

    // One flag shared by the workers, the intake and the engine request, so setting it reaches all
    // three.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    nr::PacketWorkers workers =
        nr::PacketWorkers::start(model, *tx, cancel, options.workers, std::nullopt);
    // Must come before the first batch is taken in, as packed positions are relative to this
    // origin.
    if (options.new_federation) nr::clear_federation_origin();

    BridgeRun run;
    // The intake's packets pass through here on their way to the workers, to be counted.
    nr::load::PacketTarget to_workers = nr::load::packet_target(workers);
    // Captures run and to_workers by reference, so both are declared before the intake that ends
    // up owning this target.
    nr::load::PacketTarget counted{
        [&](packing::NativeModelBatch batch, std::string_view label) {
            run.packets += 1;
            // The boxes must be read before the batch is moved into the push below. They start at
            // infinity, so a first batch spanning 2 to 5 on an axis sets exactly 2 and 5, and a
            // second spanning 1 to 4 widens that to 1 and 5.
            for (int a = 0; a < 3; ++a) {
                run.bounds_min[a] = std::min(run.bounds_min[a], batch.bounds_min[a]);
                run.bounds_max[a] = std::max(run.bounds_max[a], batch.bounds_max[a]);
            }
            const auto push_start = std::chrono::steady_clock::now();
            to_workers.push(std::move(batch), label);
            run.push_wait += std::chrono::steady_clock::now() - push_start;
        },
        to_workers.failed};
    std::optional<nr::load::Matrix4> frame;
    nr::load::IntakeConfig config;
    config.model_id = model;
    config.cancel = cancel;
    config.index = nr::entities::shared_entity_index();
    // The sink below is given the same address: the engine's frame passes between the two through
    // this variable.
    config.on_frame = &frame;
    config.cell_size = packing::chunk_cell_size(); // once per load
    config.keep_query_geometry = options.query_geometry;
    nr::load::BatchIntake intake(std::move(config), std::move(counted));

    auto on_batch = [&](std::span<const MeshData> meshes, std::size_t done, std::size_t total) {
        const auto callback_start = std::chrono::steady_clock::now();
        run.engine_meshes += meshes.size();
        intake.on_engine_batch(meshes, done, total);
        run.callback += std::chrono::steady_clock::now() - callback_start;
    };
    ifc_engine::run::Sink sink(on_batch, &frame);
    tessik::processing::ProcessingRequest request = renderer_load_request();
    request.cancel = cancel;
    const auto engine_start = std::chrono::steady_clock::now();
    tessik::processing::ProcessingResult result = tessik::processing::process(bytes, request, sink);
    run.engine_elapsed = std::chrono::steady_clock::now() - engine_start;
    run.engine = result.stats;
    // Frees what else the engine returned before the last cells are packed; the stats were copied
    // out above.
    result = {};
    const auto final_start = std::chrono::steady_clock::now();
    // Pushes the cells that are still open, so the workers must not be finished before it. The
    // engine's time is already taken, so this counts in callback only.
    intake.finish();
    run.callback += std::chrono::steady_clock::now() - final_start;

    run.report = std::move(workers).finish();
    // A failure the workers reported is kept; the frame's error is used only when they had none.
    if (!run.report.failure && intake.frame_error())
        run.report.failure = nr::load::world_frame_failure(*intake.frame_error());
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
        // Copied before the send below moves the record away.
        run.finished = finished;
        if (!tx->send(std::move(finished)))
            return std::unexpected(std::string(nr::api::RENDERER_STOPPED));
    }
    // Nothing more is sent, so the bridge lets go of its sender instead of holding the channel
    // open during the wait.
    tx.reset();
    // Not on the load's cancel flag: a failed load is set cancelled, and its failed record is
    // what the caller wants to see.
    if (options.wait_done) run.done = nr::model::wait_done(model, nullptr, options.deadline);
    return run;
}

} // namespace quovix::test_support
