// The open queue's own check, run by the renderer smoke: a replacement opens the release test
// model, a replacement by a missing file leaves the project record for record as it was, and
// adding the same file again gives the second copy its own id range. It leaves the model
// loaded twice, the scene the GUI checks after it work on.
#pragma once

#include "state/panel_state/hub.hpp"

#include <expected>
#include <string>
#include <vector>

namespace quovix::shell {
class App;
}

namespace quovix::native_files {

inline constexpr std::string_view QUEUE_SMOKE_LOG_TARGET = "native_files";
inline constexpr std::string_view QUEUE_SMOKE_PASSED =
    "native file queue smoke passed: invalid replacement preserved scene; subsequent Add "
    "succeeded";

// Exactly two records, with different global id offsets.
bool two_distinct_ranges(const std::vector<panel_state::ModelRecord>& models);

std::expected<void, std::string> smoke_test(shell::App& app);

} // namespace quovix::native_files
