// The calls other modules make into the native renderer: commands handed to the renderer
// thread's inbox (RENDER_TX), some with a one-shot answer awaited for a bounded time. While no
// renderer runs there is no inbox: the hub_* calls then succeed at once and do nothing.
//
// Every call is noted in a short record that tests read; a test stands in for the renderer by
// installing an inbox of its own and answering (or failing, stalling or dropping) what arrives.
#pragma once

#include "viewer/native_renderer/protocol.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_renderer {

namespace api {

// Succeeds at once without a renderer. Otherwise sends GraphicsRefresh and waits for the
// answer: the sending failure, GRAPHICS_REFRESH_TIMED_OUT when no answer comes, else the
// renderer's answer.
Status hub_graphics_refresh();
// With a renderer: sends the lighting built from these two and the stored sun and softness.
void hub_lighting(std::string_view lighting, float exposure);
// With a renderer: sends Shadows; no answer.
void hub_shadows(bool on, std::uint32_t resolution);
// Succeeds at once without a renderer. Otherwise sends ColorPresentation and waits for the
// acknowledgement: the sending failure, COLOR_PRESENTATION_TIMED_OUT, or the renderer's
// answer.
Status hub_color_presentation(bool calm);
// With a renderer: sends SurfaceZoom; no answer.
void hub_surface_zoom(bool on);

// The calls so far (the latest 1,024), each as its name and arguments: "hub_shadows true 4096".
std::vector<std::string> calls();
void clear_calls();

// For the calls kept in files of their own beside this one: one line more in the record.
void note_call(std::string call);

namespace testing {
// Shorter waits for these two answers, so a stalled renderer costs a test little time.
void set_wait_limits(std::chrono::milliseconds refresh, std::chrono::milliseconds acknowledgement);
// No inbox, the program's waits, an empty record.
void reset();
} // namespace testing

} // namespace api
} // namespace quovix::native_renderer
