#pragma once

#include <string>
#include <vector>

namespace tessik::exporter::tools {

// The arguments after "merge".
int run_merge_command(const std::vector<std::string>& args);

} // namespace tessik::exporter::tools
