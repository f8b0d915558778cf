// The renderer's end of the viewport's keys that are not its own: the press every web view hears
// ("native-key"), which the front end matches against the user's key bindings, and the keyboard
// taken back for the viewport when the renderer needs it (walking).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quovix::native_renderer::interaction {

inline constexpr std::string_view NATIVE_KEY_EVENT = "native-key";

// The event's payload: {"alt", "ctrl", "shift", "vk"}, the three modifiers and the key code.
std::string native_key_payload(bool alt, bool ctrl, bool shift, std::uint16_t vk);

} // namespace quovix::native_renderer::interaction
