#include "viewer/native_renderer/load/federation_batch.hpp"

#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/load/queue.hpp"
#include "base/runtime/runtime.hpp"

namespace quovix::native_renderer::load {

std::expected<FederationOpened, std::string> open_federation_batch(const std::string& path) {
    PENDING_JOBS.fetch_add(1);
    auto opened = open_federation(path);
    if (PENDING_JOBS.fetch_sub(1) == 1 && opened && opened->queued > 0)
        runtime::spawn_blocking([] { on_queue_idle(); });
    return opened;
}

} // namespace quovix::native_renderer::load
