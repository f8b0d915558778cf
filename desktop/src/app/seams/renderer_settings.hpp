// The resume file's paths for the native layout's start: those of the renderer settings'
// take_startup_paths (taken once: taking deletes the file), or, in a test, the paths it planted,
// which the next take hands out once instead.
#pragma once

#include <string>
#include <vector>

namespace quovix::seams::renderer_settings {

// The resume file's paths, consumed: a second call gives none.
std::vector<std::string> take_startup_paths();

// Tests: what the next take_startup_paths returns instead of the resume file's paths (an empty
// list plants nothing).
void set_startup_paths(std::vector<std::string> paths);

} // namespace quovix::seams::renderer_settings
