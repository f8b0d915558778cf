// Context meshes: plain triangle meshes of the surroundings (terrain, neighbouring buildings)
// that the page hands over to be drawn around the models. They belong to no model: the desired
// set lives here, process-wide, whether or not a renderer runs, and the renderer thread rebuilds
// its one context batch from it on every `command::ContextMeshes`.
#pragma once

#include "viewer/native_renderer/protocol.hpp"

#include <tessik/processing/processor.hpp>

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::ipc {
class Dispatcher;
}

namespace quovix::native_renderer::context {

// The pseudo model every context slot and batch is registered under, above every loaded model.
inline constexpr std::uint32_t CONTEXT_MODEL_ID = 0x50000000u;
// Express ids must fit the 24 bits the element picking ids leave them.
inline constexpr std::uint32_t MAX_EXPRESS_ID = 0xFFFFFFu;
inline constexpr std::string_view CONTEXT_TYPE = "IfcGeographicElement";

// One mesh as the page sends it (unknown keys are ignored).
struct ContextMeshInput {
    std::uint32_t express_id = 0;
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<std::uint32_t> indices;
    std::array<float, 4> color{};
};

using MeshPtr = std::shared_ptr<const tessik::processing::MeshData>;

// The list of `native_context_meshes_add`: an array of ContextMeshInput, or the reader's message
// for the first thing that is not ("invalid type: object, expected a sequence", "missing field
// `expressId`", ...).
std::expected<std::vector<ContextMeshInput>, std::string>
read_inputs(const nlohmann::json& meshes);

// Inserts the meshes in order (an id already present is replaced) and asks the renderer to
// reconcile. An id above MAX_EXPRESS_ID stops there with "Context mesh expressId {} exceeds 2^24
// limit": the meshes inserted before it stay, and nothing is sent for this call.
Status add_context_meshes(std::vector<ContextMeshInput> meshes);
// Removes the listed ids (absent ones are ignored) and asks the renderer to reconcile.
Status remove_context_meshes(std::span<const std::uint32_t> ids);

// The desired meshes in ascending express id, shared so a replacement never pulls one away from
// a reconcile that holds it.
std::vector<MeshPtr> desired_meshes();
// Empties the desired set (when every model is cleared).
void clear_desired();

void register_commands(ipc::Dispatcher& dispatcher);

} // namespace quovix::native_renderer::context
