// Pointer and keyboard input of the native viewport. The viewport widget gets no events of its
// own (on Wayland its input region is empty; on X11 the drawing area passes them up), so the
// viewer window's handlers route every event to either the viewport or a web view, turn the
// viewport's into NativeInput records and send them to the renderer thread
// (through the installed sender). All of this runs on the GTK main thread.
//
// The viewport holds the keyboard (FOCUSED) from a press inside it, the pointer moving into it or
// the renderer asking for it (focus_surface), until a press outside, a window focus loss, the
// window's end, or a key event arriving while a web view widget is focused. Each loss sends one
// FocusLost and clears KEYS, so the renderer never keeps a key held.
#pragma once

#include "system/platform/input_event.hpp"
#include "system/shell/shell.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace quovix::platform::linux {

// Which mapped keys are down, by key code; 0x10, 0x11 and 0x12 also follow the modifier state
// of every pointer and key event.
extern std::array<bool, 256> KEYS;
extern bool FOCUSED;

// Connects the window's pointer and key handlers and its focus-loss and destroy handling; the
// host's error when it cannot be made. Once per viewer window.
std::expected<void, std::string> install_native_input(shell::Window& window);

// Where the viewport's records go: the renderer thread's inbox, which lies above this group, so
// app/ installs the sender at start-up. Without one a record is dropped, as when no renderer
// runs.
void set_input_sender(std::function<void(native_renderer::NativeInput)> sender);

// Whether the pointer moving into the viewport may take the keyboard from the web views; app/
// installs it (not while a modal surface over the viewport waits for an answer). Without one it
// may.
void set_hover_focus_guard(std::function<bool()> allowed);

// The viewport takes the keyboard: no web view of the window keeps it, and the mapped keys go to
// the renderer from now on. Main thread only.
void take_keyboard(shell::Window& window);

// The key handler: whether the event was consumed (the web views do not see it).
bool handle_key(shell::Window& window, const shell::KeyEvent& event);
// The pointer handler: the same for button, motion and scroll events.
bool handle_pointer(shell::Window& window, const shell::PointerEvent& event);

namespace testing {
// Where the records go instead of the renderer's inbox; empty: back to the inbox.
void set_input_sink(std::function<void(native_renderer::NativeInput)> sink);
// Keyboard state and the pressed-button mask back to their start.
void reset_input_state();
} // namespace testing

} // namespace quovix::platform::linux
