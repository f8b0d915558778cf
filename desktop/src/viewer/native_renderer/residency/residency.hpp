// A batch's record in the residency spill file and the writing of one, as the packing and upload
// code name them; the file itself lives in native_residency.
#pragma once

#include "viewer/native_residency/spill.hpp"

namespace quovix::native_renderer::residency {

using native_residency::IndexFormat;
using native_residency::spill_write;
using native_residency::SpillRef;

} // namespace quovix::native_renderer::residency
