// The build's fingerprint: a fixed text compiled into the program naming the compiler, the
// versions of the libraries the desktop links and a digest of the engine's sources. It keys the
// geometry disk cache, so a build that would mesh differently never replays an older build's
// entries; it is identical between runs of one build.
#pragma once

#include <string_view>

namespace quovix::geometry_stream {

std::string_view build_fingerprint();

} // namespace quovix::geometry_stream
