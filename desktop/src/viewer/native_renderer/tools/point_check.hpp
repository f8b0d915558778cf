// The scan-against-model check: every scan point gets a one-byte code for its signed distance
// to the nearest visible model surface within a range (1 mm to 1 m), the work spread over frames
// in slices of at most 4 ms, with its progress as the "native.pointCheck" record. Pure over the
// chunks' points and the queries the renderer passes in; NativeRenderer drives it
// (scene/point_check.cpp) and uploads what a slice changed.
#pragma once

#include "viewer/native_points/point_set.hpp"
#include "viewer/native_renderer/picking/nearby_visitors.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_renderer::tools {

inline constexpr std::string_view POINT_CHECK_KEY = "native.pointCheck";
inline constexpr std::string_view POINT_STYLE_KEY = "native.pointStyle";
inline constexpr std::uint32_t CHECK_COLOUR_MODE = 5;
inline constexpr std::chrono::nanoseconds CHECK_SLICE{4'000'000};
inline constexpr std::chrono::nanoseconds CHECK_PUBLISH_EVERY{400'000'000};

struct PointCheckState {
    std::chrono::steady_clock::time_point last_publication{};
    std::size_t chunk = 0; // the chunk being checked
    std::size_t point = 0; // its next point
    std::uint64_t processed = 0;
    std::uint64_t total = 0;
    std::uint64_t matched = 0;
    std::uint64_t inside = 0; // matched behind their surface
    float range = 0.0f;       // metres
};

// 0 is no result; otherwise round(127 d / range + 128) (halves away from zero) within 1..255.
std::uint8_t check_code(float signed_distance, float range);

// The point's attributes word with `code` in its top byte, the lower 24 bits kept.
constexpr std::uint32_t with_code(std::uint32_t attributes, std::uint8_t code) {
    return (attributes & 0x00FF'FFFFu) | (std::uint32_t(code) << 24);
}

// The hub record: with a check its counters and "busy" while its cursor is below `chunks`;
// without one only "busy" false. "cancelled" and "error" (text or null) always.
nlohmann::json check_record(const std::optional<PointCheckState>& check, std::size_t chunks,
                            bool cancelled, const std::optional<std::string>& error);

// "native.pointStyle" after a colour mode change: {"size", "mode"} when there was no object,
// else the object with only its "mode" replaced.
nlohmann::json point_style_with_mode(const nlohmann::json* current, std::uint32_t mode,
                                     float size);

// What one slice asks of the scene.
struct CheckScene {
    // Whether the chunk's scan is hidden, isolated out, deleted or replaced.
    FunctionRef<bool(std::uint32_t slot)> dropped;
    // Whether the point is shown (its class) and not cut away by the section.
    FunctionRef<bool(const native_points::Point&)> kept;
    // The nearest visible surface within the range of a point.
    FunctionRef<SurfaceDistance(const Vec3f&)> distance;
    // Whether the slice's time is up; asked before every point.
    FunctionRef<bool()> out_of_time;
};

// Points [first, end) of chunk `chunk` were given codes in a slice.
struct CheckedRange {
    std::size_t chunk = 0;
    std::size_t first = 0;
    std::size_t end = 0;
    bool operator==(const CheckedRange&) const = default;
};

// Whether a check is done: its cursor past the last chunk.
inline bool check_done(const PointCheckState& check, std::size_t chunks) {
    return check.chunk >= chunks;
}

// One slice over `chunks` (each chunk's slot and its points, whose codes it writes): from the
// check's cursors until the time is up or every chunk is done; the ranges it changed.
struct CheckChunk {
    std::uint32_t slot = 0;
    std::span<native_points::Point> points;
};
std::vector<CheckedRange> check_slice(PointCheckState& check, std::span<const CheckChunk> chunks,
                                      const CheckScene& scene);

} // namespace quovix::native_renderer::tools
