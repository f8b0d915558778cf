// How a run's diagnostics leave the engine: the budget report's warning lines and the JSON
// object the desktop shows the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessik/processing/side_records.hpp"

namespace tessik::processing {

namespace budget_report {
// One line per kept refusal in list order, then one for those only counted.
std::vector<std::string> budget_refusal_lines(const GeometryDiagnostics& diagnostics);
// Logs each line as a warning, with the total.
void warn_if_refused(const GeometryDiagnostics& diagnostics);
} // namespace budget_report

namespace csg_report {
// The run's one warning about failed cuts. A "KernelError" is a cut whose result was kept although
// it failed the open-topology audit, so it is counted apart from the cuts that were dropped.
struct CsgWarning {
    std::string_view message;
    std::uint64_t total_csg_failures = 0;
    std::uint64_t products_with_failures = 0;
    std::uint64_t dropped = 0;
    std::uint64_t open_topology_accepted = 0;
    // "Name=count" per reason, the most frequent first, one space between.
    std::string breakdown;
};
// Nothing when no cut failed.
std::optional<CsgWarning> csg_warning(const GeometryDiagnostics& diagnostics);
// Logs the warning, when there is one.
void warn_csg_failures(const GeometryDiagnostics& diagnostics);
} // namespace csg_report

// The diagnostics as one JSON object, keys in ascending byte order. Texts from the file that are
// not valid UTF-8 (GlobalIds, type names, reasons) have their bad bytes replaced by U+FFFD so the
// report always parses. `indent` < 0 writes one line.
std::string geometry_diagnostics_json(const GeometryDiagnostics& diagnostics, int indent = -1);

} // namespace tessik::processing
