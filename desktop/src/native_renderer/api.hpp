// The calls other modules make into the native renderer: commands handed to the renderer
// thread's inbox (RENDER_TX), some with a one-shot answer awaited for a bounded time. While no
// renderer runs there is no inbox: the hub_* calls then succeed at once and do nothing.
//
// Every call is noted in a short record that tests read; a test stands in for the renderer by
// installing an inbox of its own and answering (or failing, stalling or dropping) what arrives.
#pragma once

#include "native_renderer/render_commands.hpp"
#include "native_renderer/scene_commands.hpp"
#include "renderer_settings/store.hpp"
#include "runtime/channel.hpp"
#include "runtime/oneshot.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quovix::native_renderer {

using Status = std::expected<void, std::string>;
// Where the renderer thread sends its answer to a command that waits for one.
using AnswerSender = runtime::OneshotSender<Status>;

// The lighting the renderer applies: the lighting and exposure it is given, with the sun and
// the shadow softness read from the stored settings.
struct LightingSettings {
    std::string lighting;
    float exposure = 1.0f;
    renderer_settings::SunSettings sun;
    float shadow_softness = 0.53f;
};

namespace command {
// Rebuild the graphics state from the settings, record the active renderer, publish the
// settings, then answer.
struct GraphicsRefresh {
    AnswerSender answer;
};
struct Lighting {
    LightingSettings settings;
};
// Re-make the shadow map at this resolution (as far as the device allows).
struct Shadows {
    bool on = false;
    std::uint32_t resolution = 2048;
};
// Switch the colour treatment and acknowledge.
struct ColorPresentation {
    bool calm = false;
    AnswerSender answer;
};
struct SurfaceZoom {
    bool on = false;
};
} // namespace command

using RenderCommand =
    std::variant<command::GraphicsRefresh, command::Lighting, command::Shadows,
                 command::ColorPresentation, command::SurfaceZoom,
                 // the view's own commands (render_commands.hpp)
                 command::Labels, command::Section, command::Entities, command::Screenshot,
                 command::CameraPoseGet, command::CameraPoseSet, command::BcfApply,
                 command::CancelLoads,
                 // the view following the shared state (scene_commands.hpp)
                 command::XRay, command::SceneEffects, command::Selection, command::Hover,
                 command::Projection, command::Theme, command::GridOptions, command::PointEdl,
                 command::PointClasses, command::PointStyle, command::Precise, command::Markup,
                 command::MouseBindings, command::Appearance>;

namespace api {

inline constexpr std::string_view CLOSED_CHANNEL = runtime::CLOSED_CHANNEL;
inline constexpr std::string_view GRAPHICS_UPDATE_PREFIX = "graphics update: ";
// Why a wait for an answer ended without one.
inline constexpr std::string_view ANSWER_TIMED_OUT = "timed out waiting for the renderer's answer";
inline constexpr std::string_view ANSWER_DROPPED = "the renderer dropped the request unanswered";

inline constexpr std::chrono::seconds GRAPHICS_REFRESH_WAIT{30};
inline constexpr std::chrono::seconds COLOR_PRESENTATION_WAIT{3};

// Installs the renderer thread's inbox; nothing means no renderer runs.
void set_render_tx(std::optional<runtime::Sender<RenderCommand>> tx);
bool running();

// Succeeds at once without a renderer. Otherwise sends GraphicsRefresh and waits for the
// answer: CLOSED_CHANNEL when the send fails, GRAPHICS_UPDATE_PREFIX + the wait's error when no
// answer comes, else the renderer's answer.
Status hub_graphics_refresh();
// With a renderer: sends the lighting built from these two and the stored sun and softness.
void hub_lighting(std::string_view lighting, float exposure);
// With a renderer: sends Shadows; no answer.
void hub_shadows(bool on, std::uint32_t resolution);
// Succeeds at once without a renderer. Otherwise sends ColorPresentation and waits for the
// acknowledgement: CLOSED_CHANNEL, the wait's error, or the renderer's answer.
Status hub_color_presentation(bool calm);
// With a renderer: sends SurfaceZoom; no answer.
void hub_surface_zoom(bool on);

// The calls so far (the latest 1,024), each as its name and arguments: "hub_shadows true 4096".
std::vector<std::string> calls();
void clear_calls();

// For the calls kept in files of their own beside this one (api_commands.cpp): the inbox as it
// is now, copied under the channel's lock, and one line more in the record.
std::optional<runtime::Sender<RenderCommand>> render_tx();
void note_call(std::string call);

namespace testing {
// Shorter waits for the answers, so a stalled renderer costs a test little time.
void set_wait_limits(std::chrono::milliseconds refresh, std::chrono::milliseconds acknowledgement);
// No inbox, the program's waits, an empty record.
void reset();
} // namespace testing

} // namespace api
} // namespace quovix::native_renderer
