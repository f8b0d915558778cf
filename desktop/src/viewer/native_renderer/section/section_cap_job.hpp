// The section caps' pool job, which section_caps.cpp starts: the cut elements triangulated, in
// parts on the worker pool when there are many, and the caps sent to the render inbox. It never
// touches the renderer, so it lives apart from the renderer's header.
#pragma once

#include "viewer/native_section/native_section.hpp"

#include <cstdint>

namespace quovix::native_renderer::cap_job {

// Starts the caps of section generation `generation` on the blocking pool: `segments` cut by
// `plane`, sent as command::SectionCaps unless `cancel` is set by the time they are built.
// Nothing starts while no renderer runs.
void start(native_section::SegmentMap segments, const native_section::Plane& plane,
           native_section::CancelFlag cancel, std::uint64_t generation);

} // namespace quovix::native_renderer::cap_job
