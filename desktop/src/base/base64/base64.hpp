// Decoding of standard base64, strictly: the texture payloads, glTF data URIs and IFCX point
// channels all carry it, in groups below and above the renderer.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::base64 {

// Standard base64 (RFC 4648 alphabet) with padding; the message names what is wrong and where.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

} // namespace quovix::base64
