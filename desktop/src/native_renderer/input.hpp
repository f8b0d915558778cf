// Stand-in of the viewport's input record until the viewer window's input handlers land: the
// shape the render protocol carries in RenderCommand::Input. Replaced whole by the input module.
#pragma once

#include <chrono>
#include <cstdint>
#include <variant>

namespace quovix::native_renderer {

struct NativeInput {
    using Clock = std::chrono::steady_clock;

    // 0 left, 1 middle, 2 right.
    struct Button {
        std::uint8_t button = 0;
        bool pressed = false;
        bool additive = false;
        float x = 0.0f;
        float y = 0.0f;
        bool operator==(const Button&) const = default;
    };
    struct Motion {
        bool shift = false;
        bool ctrl = false;
        bool left = false;
        bool middle = false;
        bool right = false;
        float x = 0.0f;
        float y = 0.0f;
        Clock::time_point time{};
        bool operator==(const Motion&) const = default;
    };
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
        bool repeat = false;
        std::uint16_t key = 0; // Windows virtual-key code
        bool operator==(const Key&) const = default;
    };
    struct FocusLost {
        bool operator==(const FocusLost&) const = default;
    };

    using Event = std::variant<Button, Motion, Wheel, Key, FocusLost>;
    Event event;
    bool operator==(const NativeInput&) const = default;
};

} // namespace quovix::native_renderer
