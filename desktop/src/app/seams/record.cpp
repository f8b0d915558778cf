#include "app/seams/record.hpp"

#include "models/native_files/load_port.hpp"
#include "models/native_ifcx/stack_summary.hpp"
#include "state/renderer_settings/resume.hpp"
#include "viewer/native_renderer/capture/capture.hpp"

namespace quovix::seams {

void reset() {
    call_record::clear();
    // The test overrides of the modules that once sat behind a seam here: tests still expect one
    // reset to clear them.
    native_renderer::capture::testing::reset();
    native_files::load_port::testing::reset();
    native_ifcx::testing::set_open_layers_answer({});
    renderer_settings::testing::set_startup_paths({});
}

} // namespace quovix::seams
