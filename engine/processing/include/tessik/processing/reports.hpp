// The JSON forms in which a run's side records leave the engine for the program that shows them:
// the geometry diagnostics and the georeferencing.
#pragma once

#include <string>

#include "tessik/processing/side_records.hpp"

namespace tessik::processing {

// The diagnostics as one JSON object, keys in ascending byte order. Texts from the file that are
// not valid UTF-8 (GlobalIds, type names, reasons) have their bad bytes replaced by U+FFFD so the
// report always parses. `indent` < 0 writes one line.
std::string geometry_diagnostics_json(const GeometryDiagnostics& diagnostics, int indent = -1);

// One JSON object, members in the byte order of their names; absent texts and map unit scale
// are left out, numbers that are not finite are null.
std::string georeferencing_json(const Georeferencing& georeferencing);

} // namespace tessik::processing
