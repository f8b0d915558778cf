// The structural state of one export: the tables its scans read from the source (member axes,
// member-to-element links, varying actions) and a count of every distinct message the
// structural conversions give, summed up as one warning per message at the end.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "schema_structural_axes.hpp"
#include "schema_structural_links.hpp"
#include "schema_structural_varying.hpp"

namespace tessik::exporter::schema_structural_diagnostics {

struct StructuralDiagnostics {
    schema_structural_axes::StructuralAxes axes;
    schema_structural_links::StructuralLinks links;
    schema_structural_varying::StructuralVarying varying;
    // Byte order of the text: upper-case letters before lower-case ones.
    std::map<std::string, std::size_t> messages;

    void record(std::string message);
    // One sentence per distinct message, in the order of `messages`.
    std::vector<std::string> warnings() const;
};

} // namespace tessik::exporter::schema_structural_diagnostics
