// The overlay's built-in font: the bytes of Inter's variable font, linked into the program.
#pragma once

#include <span>

namespace quovix::native_text {

std::span<const unsigned char> font_bytes();

} // namespace quovix::native_text
