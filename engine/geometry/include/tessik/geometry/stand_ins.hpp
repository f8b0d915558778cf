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

inline constexpr std::array NAMES = {
    // Boolean machine: the sourcing step evaluates the whole tree at once in one frame, applying
    // every step as it meets it.
    std::string_view{"program::boolean::source"},
    // Boolean machine: the whole tree is evaluated in one frame by the boolean processor.
    std::string_view{"program::boolean::BooleanMachine::step"},
};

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
