#include "tessik/geometry/rect_fast.hpp"

#include <cstdlib>
#include <cstring>

#include "tessik/geometry/stand_ins.hpp"

namespace tessik::geometry::rect_fast {

std::array<std::uint64_t, 8> RectFastStats::values() const {
    return {fired,          openings_cut,    defer_host_not_box, defer_not_through,
            defer_off_face, defer_near_edge, defer_no_openings,  defer_too_many_openings};
}

RectFastStats& RectFastStats::operator+=(const RectFastStats& o) {
    fired += o.fired;
    openings_cut += o.openings_cut;
    defer_host_not_box += o.defer_host_not_box;
    defer_not_through += o.defer_not_through;
    defer_off_face += o.defer_off_face;
    defer_near_edge += o.defer_near_edge;
    defer_no_openings += o.defer_no_openings;
    defer_too_many_openings += o.defer_too_many_openings;
    return *this;
}

std::optional<Mesh> subtract_rect_openings(const Mesh&, std::span<const OpeningBox>,
                                           RectFastStats&) {
    TESSIK_STAND_IN("rect_fast::subtract_rect_openings");
    return std::nullopt;
}

Mesh consolidate_keeping_closed(Mesh mesh) {
    TESSIK_STAND_IN("rect_fast::consolidate_keeping_closed");
    return mesh;
}

// A value that is not valid Unicode is not exactly "0" either, so it leaves the switch on.
bool switch_value_on(const char* value) {
    return value == nullptr || std::strcmp(value, "0") != 0;
}

bool enabled() {
    static const bool on = switch_value_on(std::getenv("TESSIK_RECT_FAST"));
    return on;
}

bool param_enabled() {
    static const bool on = enabled() && switch_value_on(std::getenv("TESSIK_RECT_PARAM"));
    return on;
}

} // namespace tessik::geometry::rect_fast
