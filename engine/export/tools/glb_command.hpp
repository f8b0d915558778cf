#pragma once

#include <string>
#include <vector>

namespace tessik::exporter::tools {

// The arguments after "glb": SRC OUT [--quantize] [--retain BYTES] [--boxes FILE].
int run_glb_command(const std::vector<std::string>& args);

} // namespace tessik::exporter::tools
