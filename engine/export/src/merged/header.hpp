// The merged file's output schema and header.
#pragma once

#include <string>
#include <vector>

#include "tessik/export/merged.hpp"

namespace tessik::exporter::merged::header {

std::string output_schema(const std::vector<MergedModel>& models, const MergedOptions& options);
// Ends with the opening "DATA;\n".
std::string merged_header(const MergedOptions& options, const std::string& label);

} // namespace tessik::exporter::merged::header
