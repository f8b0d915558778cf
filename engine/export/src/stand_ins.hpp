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
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schema_ifc2x3_slots.hpp"
#include "schema_unrepresented.hpp"
#include "schema_convert.hpp"
#include "schema_grid_frames.hpp"
#include "step_cow.hpp"
#include "step_index.hpp"
#include "tessik/export/step.hpp"

namespace tessik::exporter::stand_ins {

inline constexpr std::array<std::string_view, 1> NAMES = {
    "Body",
};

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


namespace tessik::exporter::schema_body {

// The output of a write loop's DATA lines; passes everything straight through until the
// IFC2X3 placement pass exists.
class Body {
public:
    explicit Body(std::string& out, bool buffering) : out_(out) {
        TESSIK_STAND_IN("Body");
        (void)buffering;
    }
    std::expected<void, IoError> write_all(std::string_view bytes) {
        out_.append(bytes);
        return {};
    }
    // Net records added by the final pass.
    std::expected<std::int64_t, IoError> finish() { return 0; }

private:
    std::string& out_;
};

} // namespace tessik::exporter::schema_body
