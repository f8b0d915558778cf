// The program's assembly of the native load pipeline. The load modules reach each other and
// their neighbours only through hooks, so that each can be tested alone; this is the one place
// that joins them: the queue's job body and its loaders, the report writer, the first-geometry
// times and the far-level logger; the federation clear (the origin and the statistics list);
// the memory guard (the origin, the turn, the loaded scene, the statistics, the IFCX composer,
// the interface language); the federation open (the scene clear, the active mark, the queue);
// the placement rebuild (the loaded models loaded again when their placements change); and the
// port through which the open queue and the renderer start call the pipeline
// (models/native_files/load_port.hpp).
//
// The native viewer's start installs it once the application handle is known.
#pragma once

#include "viewer/native_renderer/load/federation_batch.hpp"
#include "viewer/native_renderer/load/queue.hpp"

namespace quovix::shell {
class App;
}

namespace quovix::native_renderer::load {

// Sets every hook named above, with `runner` as the body of each load job.
void install_load_pipeline(shell::App& app, JobRunner runner);
// Unsets every hook install_load_pipeline set; the seams go back to their stand-ins.
void uninstall_load_pipeline();

// The job body the program starts with: run_load_job.
JobRunner default_job_runner();

} // namespace quovix::native_renderer::load
