// The registry of stand-ins: functions and interfaces that other parts of the engine already call
// but whose real bodies are not built yet. Each stand-in takes the refusal path its caller already
// handles (a refused boolean, a declined strategy, an unsupported item), so a product that needs
// an unbuilt service keeps its host or gets no mesh, with the failure recorded; it never crashes
// and never yields a wrong mesh.
//
// Every stand-in body names itself with TESSIK_STAND_IN, which fails to compile unless the name
// is listed here. Building the real function means deleting its TESSIK_STAND_IN line and its
// entry below (the registry test lists the same names).
#pragma once

#include <array>
#include <string_view>

namespace tessik::geometry::stand_ins {

// Empty while every service the engine calls has its real body; a new stand-in adds its name.
inline constexpr std::array<std::string_view, 0> NAMES = {};

consteval bool listed(std::string_view name) {
    for (std::string_view entry : NAMES)
        if (entry == name) return true;
    return false;
}

} // namespace tessik::geometry::stand_ins

// Marks a stand-in body; the name must be in the registry above.
#define TESSIK_STAND_IN(name)                                                                      \
    static_assert(::tessik::geometry::stand_ins::listed(name), "stand-in missing from the "        \
                                                               "registry")
