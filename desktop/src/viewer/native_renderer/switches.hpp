// Process-wide switches of the native renderer that other modules consult.
#pragma once

namespace quovix::native_renderer {

// Whether the native renderer mode is used: when QUOVIX_NATIVE_RENDERER is set, exactly when
// it is "1" (any other value turns it off, whatever is stored); otherwise exactly when the
// stored renderer mode is "native". Read afresh at every call.
bool enabled();

} // namespace quovix::native_renderer
