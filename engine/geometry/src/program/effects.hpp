// The effects an opening cut leaves for the router: recorded while a host is cut, published only
// once the cut is accepted, so that abandoned work never reaches the diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "tessik/geometry/rect_fast.hpp"
#include "tessik/geometry/router/diagnostics.hpp"

namespace tessik::geometry::router {
class GeometryRouter;
}

namespace tessik::geometry::program::effects {

struct HostFailures {
    std::vector<BoolFailure> failures;
    bool operator==(const HostFailures&) const = default;
};

// The host's openings removed the whole host.
struct VoidConsumedHost {
    bool operator==(const VoidConsumedHost&) const = default;
};

struct HostCutEffect {
    std::uint64_t triangles_before = 0;
    std::uint64_t triangles_after = 0;
    std::uint64_t openings_applied = 0;
    std::optional<router::diagnostics::HostBbox> box;
    bool operator==(const HostCutEffect&) const = default;
};

// The variant index is the effect's tag: 0 rect-fast statistics (the host id carries nothing),
// 1 host failures, 2 void-consumed host, 3 host cut effect.
using EffectPayload =
    std::variant<rect_fast::RectFastStats, HostFailures, VoidConsumedHost, HostCutEffect>;

struct Effect {
    std::uint32_t host = 0;
    EffectPayload payload;

    std::uint32_t tag() const { return static_cast<std::uint32_t>(payload.index()); }
    bool operator==(const Effect&) const = default;
};

// Effects in recording order.
class EffectSet {
public:
    void push(Effect effect) { effects_.push_back(std::move(effect)); }
    // Moves every effect of `other` to the end of this set.
    void append(EffectSet&& other);
    // Drops the effects at `mark` and later; a mark past the end changes nothing.
    void truncate(std::size_t mark);
    // The effects at min(mark, size) and later, as a new set; this set keeps the rest.
    EffectSet split_off(std::size_t mark);
    // Only the host-failure effects, in their order.
    EffectSet keep_host_failures() &&;
    // Applies every effect to the router, in order.
    void publish(router::GeometryRouter& router) &&;

    std::size_t size() const { return effects_.size(); }
    bool empty() const { return effects_.empty(); }
    const std::vector<Effect>& effects() const { return effects_; }
    bool operator==(const EffectSet&) const = default;

private:
    std::vector<Effect> effects_;
};

} // namespace tessik::geometry::program::effects
