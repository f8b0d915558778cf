// A federation setup opened as one batch of the load queue; the page's open command and the
// start-up's open seam both use it.
#pragma once

#include "viewer/native_renderer/load/federation_open.hpp"

#include <expected>
#include <string>

namespace quovix::native_renderer::load {

// Opens a federation setup (federation_open.hpp) as one batch of the queue: the queue cannot
// drain between two of its members, so the report written at the drain lists every member. A
// member that ends before the next one is queued would otherwise drain the queue, write the
// report with the members so far and end the federation. When the last job has already ended
// as the open returns, the end-of-queue work runs on the blocking pool (the caller may be the
// main thread).
std::expected<FederationOpened, std::string> open_federation_batch(const std::string& path);

} // namespace quovix::native_renderer::load
