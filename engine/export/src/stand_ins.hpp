// The registry of stand-ins: services the writers already call whose real bodies belong to the
// schema conversion, not built yet. Each takes the path its callers handle already (a record
// that cannot be converted, a flattening that is off, a check that drops and counts nothing),
// so an export that needs the missing service says so instead of writing a wrong file.
//
// Every stand-in body names itself with TESSIK_STAND_IN, which fails to compile unless the name
// is listed here. Building the real function means deleting its TESSIK_STAND_IN line and its
// entry below (the registry test lists the same names).
#pragma once

#include <array>
#include <string_view>

namespace tessik::exporter::stand_ins {

inline constexpr std::array<std::string_view, 0> NAMES = {};

consteval bool listed(std::string_view name) {
    for (std::string_view entry : NAMES)
        if (entry == name) return true;
    return false;
}

} // namespace tessik::exporter::stand_ins

// Marks a stand-in body; the name must be in the registry above.
#define TESSIK_STAND_IN(name)                                                                      \
    static_assert(::tessik::exporter::stand_ins::listed(name), "stand-in missing from the "        \
                                                               "registry")
