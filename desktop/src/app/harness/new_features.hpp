// The new-features smoke of the full sequence: the GPU rectangle selection and the shared
// multi-selection it publishes, scene reloads at other detail levels that must keep the camera and
// the selection, section planes along an axis and along a slanted normal with complete caps, and
// a plane picked from a face. The tool state, the plane and the detail level are put back
// whatever the body's outcome. The predicates are apart so that tests reach them without a
// renderer.
#pragma once

#include "state/panel_state/hub.hpp"
#include "viewer/native_renderer/records.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quovix::shell {
class App;
}

namespace quovix::harness {

inline constexpr std::string_view FEATURES_TIMED_OUT = "native feature smoke timed out";
inline constexpr std::string_view MARQUEE_TIMED_OUT = "GPU marquee smoke timed out";
inline constexpr std::string_view FACE_PICK_TIMED_OUT = "Section face pick smoke timed out";
inline constexpr std::string_view DETAIL_MOVED_CAMERA = "detail change moved camera";
inline constexpr std::string_view DETAIL_LOST_SELECTION = "detail change lost shared selection";
inline constexpr std::string_view FEATURES_PASSED =
    "native V14/V17/V10 feature smoke passed: GPU rectangle, shared selection, cold/warm detail, "
    "camera, axis/arbitrary caps, face-picked plane";

// The scene is ready: no load queued or running and the tool report counts two ready models.
bool features_ready(std::uint64_t pending_jobs, const panel_state::Json* tools);
// "selection" is an object whose "multi" holds at least two ids.
bool multi_selected(const panel_state::Json& selection);
// The section caps are complete and have vertices (a positive integer count).
bool caps_complete(const panel_state::Json& tools);
// No section plane is left and the cap has no vertices.
bool plane_cleared(const panel_state::Json& tools);
// Eye and target equal component by component; a NaN never matches.
bool same_view(const native_renderer::CameraPoseV1& a, const native_renderer::CameraPoseV1& b);

// Tests `holds` at once, then every `poll` until `limit`: FEATURES_TIMED_OUT.
std::expected<void, std::string> features_wait(const std::function<bool()>& holds,
                                               std::chrono::milliseconds limit,
                                               std::chrono::milliseconds poll);

std::expected<void, std::string> smoke_new_features(shell::App& app);

} // namespace quovix::harness
