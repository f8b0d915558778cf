// The calls lower groups make into higher ones, installed in one place. A module below the
// renderer declares what it needs (a listener list, a struct of calls); this file hands it the
// real modules, or a stand-in of app/seams/ for one not built yet. start-up installs them before
// anything else runs, the test programs before their first test, so every caller sees the same
// program.
#pragma once

namespace quovix::ports {

// Installs every port; a second call changes nothing.
void install();

} // namespace quovix::ports
