// What the loaders and the packet workers hand the renderer thread on MODEL_TX: the twelve model
// commands, in their fixed order. The renderer's model registry applies them one at a time
// (RendererOps::handle_model_command).
#pragma once

#include "viewer/native_renderer/scene/instanced_groups.hpp"
#include "viewer/native_renderer/packing/packing.hpp"
#include "viewer/native_renderer/picking/scene_geometry.hpp"
#include "viewer/native_points/chunk.hpp"
#include "base/runtime/oneshot.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quovix::native_renderer::model_command {

struct Points {
    native_points::Chunk chunk;
    std::uint32_t model_id = 0;
    std::uint32_t slot = 0;
};
struct ScanInfo {
    std::uint64_t declared_count = 0;
    std::uint64_t stride = 0;
    std::array<double, 3> origin_offset{};
    std::uint32_t model_id = 0;
    bool has_color = false;
    bool has_intensity = false;
    bool has_classification = false;
};
// Every model goes, the view stays; answered once applied.
struct Clear {
    runtime::OneshotSender<std::monostate> reply;
    std::uint64_t epoch = 0;
};
struct Begin {
    std::string path;
    std::uint64_t epoch = 0;
    std::uint32_t model_id = 0;
};
struct Batches {
    std::vector<packing::NativeModelBatch> batches;
    std::uint32_t model_id = 0;
};
struct Instanced {
    model::InstancedGroup group;
    std::uint32_t model_id = 0;
};
struct QueryGeometry {
    BatchGeometry geometry;
    std::uint32_t model_id = 0;
};
// The load's "Ready: ..." status. It is shown only once a presented frame holds the model's
// geometry, so the renderer emits it after that frame, for the load job of `epoch`.
struct ReadyStatus {
    std::optional<std::uint64_t> epoch;
    std::string message;
};
struct Finished {
    std::uint64_t occurrences = 0;
    std::uint64_t unmaterialized_triangles = 0;
    std::uint64_t query_geometries = 0; // how many QueryGeometry commands were sent
    std::uint64_t meshes = 0;
    std::uint64_t vertices = 0;
    std::uint64_t triangles = 0;
    std::chrono::nanoseconds elapsed{0};
    std::uint32_t model_id = 0;
    std::optional<ReadyStatus> ready = std::nullopt;
};
struct Failed {
    std::string message;
    std::uint32_t model_id = 0;
};
struct Remove {
    std::uint32_t model_id = 0;
};
// The models up to `last_model_id` go; later ones stay.
struct ClearFederation {
    std::uint64_t epoch = 0;
    std::uint32_t last_model_id = 0;
};
struct Visible {
    std::uint32_t model_id = 0;
    bool visible = true;
};

} // namespace quovix::native_renderer::model_command

namespace quovix::native_renderer {
using ModelCommand =
    std::variant<model_command::Points, model_command::ScanInfo, model_command::Clear,
                 model_command::Begin, model_command::Batches, model_command::Instanced,
                 model_command::QueryGeometry, model_command::Finished, model_command::Failed,
                 model_command::Remove, model_command::ClearFederation, model_command::Visible>;
static_assert(std::variant_size_v<ModelCommand> == 12);
} // namespace quovix::native_renderer
