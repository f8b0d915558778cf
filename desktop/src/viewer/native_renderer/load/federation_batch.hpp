// A federation setup opened as one batch of the load queue; the page's open command and the
// start-up's open seam both use it.
#pragma once

#include "viewer/native_renderer/load/federation_open.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace quovix::native_renderer::load {

// Opens a federation setup (federation_open.hpp) as one batch of the queue: the queue cannot
// drain between two of its members, so the report written at the drain lists every member. A
// member that ends before the next one is queued would otherwise drain the queue, write the
// report with the members so far and end the federation. When the last job has already ended
// as the open returns, the end-of-queue work runs on the blocking pool (the caller may be the
// main thread).
//
// With the hooks' enqueue_then installed the members are streamed (member_stream.hpp): at most
// stream_limit() of them are in the queue at once, the next queued as one ends, in the setup's
// order; `queued` then counts the members handed to the stream.
std::expected<FederationOpened, std::string> open_federation_batch(const std::string& path);

// One member of a setup opened through the open queue, streamed as above: the members pushed
// while the scene's epoch stays the same share one stream. `replace` clears the scene first
// (the setup's first member). Errors: the file's validation and the clear's; a member the
// queue then refuses is logged, not returned.
std::expected<void, std::string> stream_ifc(const std::string& path,
                                            std::optional<std::uint32_t> model, bool replace);

} // namespace quovix::native_renderer::load
