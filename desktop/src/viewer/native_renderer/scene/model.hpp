// What the renderer thread tells the loaders about their models: one done record per model in
// the process-wide list MODEL_DONE (every waiter woken on each publish, each taking its own
// record), the per-model record the registry keeps, and the progress figures other threads read.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quovix::native_renderer {

// One model as the renderer holds it, from its Begin until it is removed or cleared.
struct ModelInfo {
    std::string path;
    std::optional<std::uint64_t> expected_query_geometries;
    std::vector<std::array<float, 3>> fit_samples;
    std::shared_ptr<const nlohmann::json> scan_info; // none until the scan's information comes
    std::uint64_t point_count = 0;
    std::uint64_t revision = 0;
    std::uint64_t meshes = 0;
    std::uint64_t triangles = 0;
    std::uint64_t unmaterialized_triangles = 0;
    std::uint64_t occurrences = 0;
    std::uint64_t gpu_bytes = 0;
    std::uint64_t received_query_geometries = 0;
    struct Box {
        std::array<float, 3> min{};
        std::array<float, 3> max{};
    };
    std::optional<Box> bounds;
    bool visible = true;
    bool finished = false;
    bool complete = false;
    // A query geometry of this model was refused (and logged) already.
    bool bad_query_geometry_told = false;
    // The load's "Ready: ..." status and its job's epoch, said after the next presented frame:
    // the first that holds all of the model's geometry. A model removed before it says nothing.
    std::optional<std::string> ready_status;
    std::optional<std::uint64_t> ready_epoch;
};

// A model's completion, or its failure (`error`; every count 0).
struct ModelDone {
    std::optional<std::string> error;
    std::uint64_t meshes = 0;
    std::uint64_t triangles = 0;
    std::uint64_t unmaterialized_triangles = 0;
    std::uint64_t occurrences = 0;
    std::uint64_t entities = 0;
    std::uint64_t gpu_bytes = 0;
    std::uint64_t cpu_bytes = 0;
    std::uint32_t model_id = 0;
};

struct ModelDoneList {
    std::mutex mutex;
    std::condition_variable cv; // MODEL_DONE_CV
    std::deque<ModelDone> records;
};
extern ModelDoneList MODEL_DONE;

// Progress figures read by other threads as approximations (relaxed atomics).
extern std::atomic<bool> MODEL_READY;
extern std::atomic<std::uint64_t> BATCHES_ADDED;
extern std::atomic<std::uint64_t> ENTITY_TOTAL;
extern std::atomic<std::uint64_t> ENTITY_HIDDEN;
extern std::atomic<std::uint64_t> ENTITY_COUNT_AT_COMMAND;
extern std::atomic<std::uint64_t> FED_MODELS;
extern std::atomic<std::uint64_t> FED_ENTITIES;
extern std::atomic<std::uint64_t> FED_GPU_BYTES;
extern std::atomic<std::uint64_t> FED_TABLE;

namespace load {
// Raised at every model Begin; the new value is the model's revision.
extern std::atomic<std::uint64_t> GEOMETRY_REVISION;
// Set while loaders rebuild models for a placement or detail change; the camera stays put.
extern std::atomic<bool> REMESHING;
} // namespace load

namespace model {

// Appends the record and wakes every waiter.
void publish_done(ModelDone done);

// The loader's wait: its model's first record, taken out of the list; none when `cancel` is set
// or `deadline` passes first (the list is looked at again at least every 200 ms).
std::optional<ModelDone>
wait_done(std::uint32_t model_id, const std::atomic<bool>* cancel,
          std::chrono::steady_clock::duration deadline = std::chrono::seconds(1200));

} // namespace model

namespace testing {
// Empties MODEL_DONE and zeroes the progress figures.
void reset_model_state();
} // namespace testing

} // namespace quovix::native_renderer
