// The matrix from native coordinates (the model's world coordinates in metres) to the
// coordinates a run delivers its meshes in, for a run's frame: what `FrameInfo::native_to_baked`
// carries, for callers that keep only the result's frame.
#pragma once

#include <array>

#include "tessik/processing/processor.hpp"

namespace tessik::processing {

// Row order, translation in elements 3, 7 and 11.
std::array<double, 16> native_to_baked(const MeshFrame& frame);

} // namespace tessik::processing
