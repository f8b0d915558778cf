// Pointer and keyboard input of the native viewport, as plain data: what the viewer window's
// input handlers (system/platform/native_input.hpp) hand on to the renderer thread, and the
// table from physical keys to the key codes the renderer reads. They live with the platform's
// input handlers, which make them; the renderer reads them through camera/input.hpp.
//
// Positions are physical pixels in the viewer window's content coordinates, not relative to the
// viewport. Key codes are Windows virtual-key values, chosen by physical key (the X11 hardware
// keycode), so the key at the place of Q on a US keyboard sends 0x51 whatever the layout.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

namespace quovix::native_renderer {

struct NativeInput {
    using Clock = std::chrono::steady_clock;

    // 0 left, 1 middle, 2 right.
    struct Button {
        std::uint8_t button = 0;
        bool pressed = false;
        bool additive = false; // Shift or Ctrl held
        float x = 0.0f;
        float y = 0.0f;
        bool operator==(const Button&) const = default;
    };
    struct Motion {
        bool shift = false;
        bool ctrl = false;
        bool left = false; // buttons held, of those whose press went to the viewport
        bool middle = false;
        bool right = false;
        float x = 0.0f;
        float y = 0.0f;
        Clock::time_point time{}; // when the event was handled
        bool operator==(const Motion&) const = default;
    };
    // 120 per notch, positive away from the user; no position (the renderer keeps the last
    // motion's).
    struct Wheel {
        bool ctrl = false;
        bool shift = false;
        float delta = 0.0f;
        Clock::time_point time{};
        bool operator==(const Wheel&) const = default;
    };
    struct Key {
        bool down = false;
        bool ctrl = false;
        bool shift = false;
        bool alt = false;
        bool repeat = false; // a key-down while the key was already down
        std::uint16_t key = 0;
        bool operator==(const Key&) const = default;
    };
    // The viewport lost the keyboard (a press outside it, or the window lost focus): every key
    // counts as released, and the camera input forgets its drag, press and hover.
    struct FocusLost {
        bool operator==(const FocusLost&) const = default;
    };

    using Event = std::variant<Button, Motion, Wheel, Key, FocusLost>;
    Event event; // NativeInput{NativeInput::Key{...}}
    bool operator==(const NativeInput&) const = default;
};

namespace input {

inline constexpr std::uint16_t VK_SHIFT = 0x10;
inline constexpr std::uint16_t VK_CONTROL = 0x11;
inline constexpr std::uint16_t VK_MENU = 0x12; // Alt
inline constexpr std::uint16_t VK_ESCAPE = 0x1B;
inline constexpr std::uint16_t VK_SPACE = 0x20;
inline constexpr std::uint16_t VK_LEFT = 0x25;
inline constexpr std::uint16_t VK_UP = 0x26;
inline constexpr std::uint16_t VK_RIGHT = 0x27;
inline constexpr std::uint16_t VK_DOWN = 0x28;
inline constexpr std::uint16_t VK_DELETE = 0x2E; // BackSpace sends it too

// The key code of a mapped physical key (X11 hardware keycode); nothing for keys the viewport
// leaves to GTK and the web views. Modifier keys are found by key symbol instead.
std::optional<std::uint16_t> key_code_for_hardware(std::uint16_t hardware_keycode);
// VK_SHIFT, VK_CONTROL or VK_MENU for the left or right Shift, Control or Alt key symbol.
std::optional<std::uint16_t> modifier_code_for_keysym(std::uint32_t keysym);

} // namespace input
} // namespace quovix::native_renderer
