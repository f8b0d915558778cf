// How a run's diagnostics leave the engine: the budget report's warning lines (the JSON object
// the desktop shows the user is public, in reports.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessik/processing/reports.hpp"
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

} // namespace tessik::processing
