// Stand-in for the renderer settings' resume file: the paths to reopen after a restart into the
// other viewing mode. Until that file exists there are none; a test may plant some, which the
// next take hands out once, as taking the file deletes it.
#pragma once

#include <string>
#include <vector>

namespace quovix::seams::renderer_settings {

// The resume file's paths, consumed: a second call gives none.
std::vector<std::string> take_startup_paths();

// Tests: what the next take_startup_paths returns.
void set_startup_paths(std::vector<std::string> paths);

} // namespace quovix::seams::renderer_settings
