// Meshing of model bytes that the page sends without a path: the engine runs over the bytes in
// one job chunk and every kept mesh comes back in the page's frame (Y up, shifted by the model's
// offset) as the JSON text of {meshes, totalVertices, totalTriangles, coordinateInfo}.
//
// The bytes arrive either as a JSON array of numbers or as the raw body of the call; both give
// the same reply.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tessik::processing {
struct ProcessingResult;
}

namespace quovix::ifc_engine {

inline constexpr std::string_view EMPTY_BUFFER_ERROR = "empty IFC buffer";

// How the bytes reached the program; only the developer line under IFC_AUTO_OPEN tells them
// apart.
enum class BufferForm : std::uint8_t { json_numbers, raw_body };

// Runs the engine over `buffer` and answers the reply's JSON text; "empty IFC buffer" for no
// bytes, the engine's sentence for bytes that hold no model (not an exchange structure), and
// "engine error: " with the reason when the engine gives up (memory exhausted, say).
std::expected<std::string, std::string> get_geometry(std::span<const std::uint8_t> buffer,
                                                     BufferForm form);

// The reply's JSON text for an engine result: meshes without positions are left out, positions
// become (x, z, -y) of the world position less the model offset, normals (x, z, -y); bounds skip
// NaN and are zero when no mesh is kept; large coordinates are an offset component beyond 1e-6.
std::string geometry_reply(const tessik::processing::ProcessingResult& result);

} // namespace quovix::ifc_engine
