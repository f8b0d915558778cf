#include "system/platform/input_event.hpp"

namespace quovix::native_renderer::input {
namespace {

// Hardware keycodes of the physical keys the viewport takes (X11 keycodes: evdev codes + 8),
// with the key code of the key at that place on a US keyboard.
struct MappedKey {
    std::uint16_t hardware;
    std::uint16_t code;
};

constexpr MappedKey MAPPED_KEYS[] = {
    {9, VK_ESCAPE},
    // 1 2 3 4 5 6 7 8 9 0
    {10, 0x31},
    {11, 0x32},
    {12, 0x33},
    {13, 0x34},
    {14, 0x35},
    {15, 0x36},
    {16, 0x37},
    {17, 0x38},
    {18, 0x39},
    {19, 0x30},
    // BackSpace deletes, as Delete does.
    {22, VK_DELETE},
    // Q W E R T Y U I O P
    {24, 0x51},
    {25, 0x57},
    {26, 0x45},
    {27, 0x52},
    {28, 0x54},
    {29, 0x59},
    {30, 0x55},
    {31, 0x49},
    {32, 0x4F},
    {33, 0x50},
    // A S D F G H J K L
    {38, 0x41},
    {39, 0x53},
    {40, 0x44},
    {41, 0x46},
    {42, 0x47},
    {43, 0x48},
    {44, 0x4A},
    {45, 0x4B},
    {46, 0x4C},
    // Z X C V B N M
    {52, 0x5A},
    {53, 0x58},
    {54, 0x43},
    {55, 0x56},
    {56, 0x42},
    {57, 0x4E},
    {58, 0x4D},
    {65, VK_SPACE},
    {111, VK_UP},
    {113, VK_LEFT},
    {114, VK_RIGHT},
    {116, VK_DOWN},
    {119, VK_DELETE},
};

} // namespace

std::optional<std::uint16_t> key_code_for_hardware(std::uint16_t hardware_keycode) {
    for (const MappedKey& key : MAPPED_KEYS)
        if (key.hardware == hardware_keycode) return key.code;
    return std::nullopt;
}

std::optional<std::uint16_t> modifier_code_for_keysym(std::uint32_t keysym) {
    switch (keysym) {
    case 0xFFE1: // Shift_L
    case 0xFFE2: // Shift_R
        return VK_SHIFT;
    case 0xFFE3: // Control_L
    case 0xFFE4: // Control_R
        return VK_CONTROL;
    case 0xFFE9: // Alt_L
    case 0xFFEA: // Alt_R
        return VK_MENU;
    default:
        return std::nullopt;
    }
}

} // namespace quovix::native_renderer::input
