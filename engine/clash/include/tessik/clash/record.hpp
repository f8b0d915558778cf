#pragma once

#include <tessik/clash/bvh.hpp>

#include <cstdint>
#include <optional>

namespace tessik::clash {

enum : std::uint8_t { kStatusHard = 0, kStatusClearance = 1, kStatusTouch = 2 };
enum : std::uint8_t { kDistanceMesh = 0, kDistanceEstimate = 1 };
// Rule modes: clearance mode is 1, every other value is hard mode.
enum : std::uint8_t { kModeHard = 0, kModeClearance = 1 };

struct ClashRecord {
    Vec3 min{};
    Vec3 max{};
    // Negative for a hard clash (minus the depth), else the closest distance.
    double distance = 0;
    Vec3 point{};
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint8_t status = 0;
    std::uint8_t distance_kind = 0;

    bool operator==(const ClashRecord&) const = default;
};

// A record of one pair before its rows are set, with the size below which its depth is noise
// (hard records only).
struct PairResult {
    ClashRecord record;
    std::optional<double> depth_floor;
};

} // namespace tessik::clash
