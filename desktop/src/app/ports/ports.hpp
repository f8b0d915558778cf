// The calls lower groups make into higher ones, installed in one place. A module below the
// renderer declares what it needs (a listener list, a struct of calls); this file hands it the
// real modules, or a stand-in of app/seams/ for one not built yet. start-up installs them before
// anything else runs, the test programs before their first test, so every caller sees the same
// program.
#pragma once

#include "models/export_native/export_native.hpp"
#include "state/native_edits/export_log.hpp"

namespace quovix::ports {

// The edited STEP writer behind the edit history's `apply_log`: the source with the log applied,
// flagged as lossy when any of the writer's loss counters is not zero.
std::expected<native_edits::WrittenLog, std::string>
write_edited_step(std::string_view bytes, const native_edits::MutationLog& log);
// The native exports' edit port: the edit history's `export_log` and `apply_log`.
export_native::EditHooks edit_hooks();

// Installs every port; a second call changes nothing.
void install();

} // namespace quovix::ports
