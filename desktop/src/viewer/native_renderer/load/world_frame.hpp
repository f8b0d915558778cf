// A model's world frame within the federation: the placement matrix of its placement, the frame
// taken from the engine's frame matrix, and the process-wide federation origin every geometry
// position handed to the renderer is relative to (so f32 keeps models far from the world origin
// accurate). The frame itself, `WorldFrame`, lives beside the packing that applies it.
#pragma once

#include "viewer/native_renderer/scene/world_frame.hpp"

#include <array>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::panel_state {
struct Placement;
}

namespace quovix::native_renderer {

using Origin = std::array<double, 3>;

// Set by the first load that delivers usable geometry, adopted by every later one, cleared with
// the federation. Taken alone, or under the load-slot lock while admitting.
struct FederationOriginCell {
    std::mutex mutex;
    std::optional<Origin> origin;
};
extern FederationOriginCell FEDERATION_ORIGIN;

std::optional<Origin> federation_origin();
void clear_federation_origin();

namespace load {

inline constexpr std::string_view MISSING_WORLD_FRAME = "missing IFC mesh world frame";
// What a load whose frame is missing or refused fails with, around the frame's error.
inline constexpr std::string_view INVALID_WORLD_FRAME_FAILURE = "invalid IFC mesh world frame: {}";

using Matrix4 = std::array<double, 16>; // row-major
inline constexpr Matrix4 IDENTITY_MATRIX{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Rz(rz) * Ry(ry) * Rx(rx) (degrees) with the translation times the length-unit scale in column
// 3; exactly the identity when the placement is the identity one.
Matrix4 placement_matrix(const panel_state::Placement& placement);
// All 16 elements equal to the identity's, compared exactly.
bool is_identity(const Matrix4& m);

// The model's frame from the engine's once-set frame matrix (row-major): "missing IFC mesh world
// frame" when the engine sent none, else what `WorldFrame::from_basis` says.
std::expected<WorldFrame, std::string> model_world_frame(const std::optional<Matrix4>& on_frame);
// "invalid IFC mesh world frame: {}" filled with a frame error.
std::string world_frame_failure(std::string_view error);

// The load's federation origin from the placed position of its first usable vertex: the stored
// origin when there is one; else `placed` is stored and returned, except that a cancelled load
// stores nothing.
Origin adopt_federation_origin(const Origin& placed, bool cancelled);
// Stores `origin` again when the federation origin was cleared while a load kept its copy.
void restore_federation_origin(const Origin& origin);

} // namespace load
} // namespace quovix::native_renderer
