/*
 * Drives open_request three times and compares copies of the hub's model records between the
 * calls, so each step builds on the state the step before it left and the order is fixed. The
 * first expectation that fails ends the run with its text. The log line is written only when all
 * of them held.
 */
#include "models/native_files/queue_smoke.hpp"

#include "base/logging/logging.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/native_files/open_queue.hpp"
#include "models/native_files/test_documents.hpp"
#include "state/panel_state/shared_state.hpp"

namespace quovix::native_files {
namespace {

// Returns a copy, so a list taken before an open can be compared with one taken after it. Without
// a shared state the list is empty, which the final check for two records then turns into a
// failure.
std::vector<panel_state::ModelRecord> registry(shell::App& app) {
    auto state = panel_state::shared_state(app);
    if (!state) return {};
    return state->with_hub([](const panel_state::StateHub& hub) { return hub.models(); });
}

} // namespace

// The size is tested first, so neither index is read on a shorter list.
bool two_distinct_ranges(const std::vector<panel_state::ModelRecord>& models) {
    return models.size() == 2 && models[0].offset != models[1].offset;
}

std::expected<void, std::string> smoke_test(shell::App& app) {
    const std::string fixture = release_fixture_path();
    const std::string missing = fixture + ".missing.ifc";
    // The check opens these as a user would, so they are the user's paths; the missing one
    // must then fail for being missing, not for being unknown.
    PathRegistry::global().record(fixture, PathSource::opened);
    PathRegistry::global().record(missing, PathSource::opened);
    if (auto opened = open_request(app, {fixture}, false, {}); !opened)
        return std::unexpected(opened.error());
    const auto before = registry(app);
    // Any value here is a failure of the test, whatever its queued count.
    if (open_request(app, {missing}, false, {}))
        return std::unexpected(std::string("missing IFC unexpectedly opened"));
    if (registry(app) != before)
        return std::unexpected(std::string("bad replacement erased the current project"));
    if (auto added = open_request(app, {fixture}, true, {}); !added)
        return std::unexpected(added.error());
    if (!two_distinct_ranges(registry(app)))
        return std::unexpected(std::string("open/add did not preserve two distinct model ranges"));
    logging::info(QUEUE_SMOKE_LOG_TARGET, QUEUE_SMOKE_PASSED);
    return {};
}

} // namespace quovix::native_files
