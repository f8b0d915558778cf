// How a run's diagnostics leave the engine: the budget report's warning lines and the JSON
// object the desktop shows the user.
#pragma once

#include <string>
#include <vector>

#include "tessik/processing/side_records.hpp"

namespace tessik::processing {

namespace budget_report {
// One line per kept refusal in list order, then one for those only counted.
std::vector<std::string> budget_refusal_lines(const GeometryDiagnostics& diagnostics);
// Logs each line as a warning, with the total.
void warn_if_refused(const GeometryDiagnostics& diagnostics);
} // namespace budget_report

// The diagnostics as one JSON object, keys in ascending byte order. Texts from the file that are
// not valid UTF-8 (GlobalIds, type names, reasons) have their bad bytes replaced by U+FFFD so the
// report always parses. `indent` < 0 writes one line.
std::string geometry_diagnostics_json(const GeometryDiagnostics& diagnostics, int indent = -1);

} // namespace tessik::processing
