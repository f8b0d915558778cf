// Stand-in of the demesh reconciliation that the edit state's publication calls with the model
// records and the snapshot's "demeshed" list; app/ports installs it (state/native_edits/edits.hpp).
// The call is recorded in seams::calls() with the list's compact text as detail; no simplified
// mesh is made or sent.
#pragma once

#include "state/panel_state/hub.hpp"

#include <vector>

namespace quovix::seams::native_demesh {

void reconcile(const std::vector<panel_state::ModelRecord>& models,
               const panel_state::Json& demeshed);

} // namespace quovix::seams::native_demesh
