// The values of the camera uniform, recomputed at every write from the renderer's state: the
// camera's matrices and eye, the selection, the resolved section, the contribution-cull
// figures, the lighting, the shadow and ambient-occlusion switches as they stand this frame,
// the viewport, the surface appearance and the transparency figures. Pure: the frame gathers
// the inputs from the renderer and writes the 416 bytes with one queue write.
#pragma once

#include "viewer/native_renderer/camera/camera.hpp"
#include "viewer/native_renderer/frame/camera_uniform.hpp"
#include "viewer/native_renderer/frame/culling.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/frame/lighting.hpp"
#include "viewer/native_renderer/section/section.hpp"

#include <cstdint>
#include <optional>

namespace quovix::native_renderer {

namespace native_surface {
struct Appearance;
}

struct CameraInputs {
    camera::Camera camera;
    // The robust bounds of the loaded models; the camera's scene bounds stand in without them.
    std::optional<camera::Bounds> model_bounds;
    section::ResolvedSection section;        // resolved against this frame's bounds
    std::uint32_t selected_slot = 0;         // 0 = none
    culling::CullSettings cull{0.0f, false}; // contribution culling: none unless set
    gpu::LightingSettings lighting;
    bool unlit = false;
    bool shadows = false;
    std::uint32_t shadow_map_size = 1; // texels per side
    bool ambient_occlusion = false;
    bool effects_paused = false; // the camera is moving: no shadows, no ambient occlusion
    bool calm_presentation = false;
    // Where the surface texture's texels start in the entity state buffer: the slot count.
    std::uint32_t first_texel = 0;
    bool oit = false; // order-independent transparency in use
    std::uint32_t sample_count = 1;
    layout::Layout layout; // the viewport rectangle comes from it
};

// The uniform for a target of `aspect` = width / height. `with_culling` false zeroes the
// contribution-cull flags, so nothing is culled because of its size or where it sits.
CameraUniform camera_values(const CameraInputs& inputs,
                            const native_surface::Appearance& appearance, bool with_culling,
                            float aspect);

} // namespace quovix::native_renderer
