/*
 * Checks a federation of models end to end by issuing load, hide, remove and replace requests and
 * waiting until the renderer's published counters show the expected result. The first stage
 * addresses the renderer directly with two copies of A and one C; the second repeats the work
 * through the model registry and the shared-state hub. Each step starts from the scene the
 * previous one left, so their order matters, and a step that changes visibility is normally undone
 * before the next. The first mismatch or timed-out wait ends the check with its text as the error.
 */
#include "app/harness/federation_check.hpp"

#include "app/harness/dispatch.hpp"
#include "app/harness/probes.hpp"
#include "base/logging/logging.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "viewer/native_renderer/load/entry.hpp"
#include "viewer/native_renderer/load/intake.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/load/stats.hpp"
#include "viewer/native_renderer/scene/model.hpp"

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace quovix::harness {
namespace {

namespace nr = native_renderer;

using std::to_string;

// Output longer than 63 characters is cut by snprintf, so a huge value cannot overrun the buffer.
std::string fixed(double value, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, value);
    return buf;
}

std::string quoted_list(const std::vector<std::string>& pieces) {
    std::string out = "[";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += ", ";
        // JSON quoting escapes quotes and backslashes, so the pieces stay distinguishable in the
        // message: a.ifc and b.ifc give ["a.ifc", "b.ifc"].
        out += nlohmann::json(pieces[i]).dump();
    }
    return out + "]";
}

std::string stats_text(const nr::load::ModelStats& s) {
    return "ModelStats { model: " + to_string(s.model) + ", path: " + nlohmann::json(s.path).dump() +
           ", status: " + nlohmann::json(s.status).dump() + ", entities: " + to_string(s.entities) +
           ", gpu_mb: " + nlohmann::json(s.gpu_mb).dump() + " }";
}

// These read the counters anew at each call, which lets the wait conditions below notice progress
// made on other threads.
std::uint64_t models() { return nr::FED_MODELS.load(); }
std::uint64_t elements() { return nr::FED_ENTITIES.load(); }
std::uint64_t hidden() { return nr::ENTITY_HIDDEN.load(); }
std::uint64_t pending() { return nr::PENDING_JOBS.load(); }

// The first express id the first model in the log recorded for `model`; the renderer check
// reads the oldest entry, the hub check the newest load's.
std::optional<std::uint32_t> oldest_express_of(std::uint32_t model) {
    auto& log = nr::load::FIRST_EXPRESS_LOG;
    // Held for the whole scan, as the loop refers to the entries in place; the id itself is
    // returned by value.
    std::lock_guard lock(log.mutex);
    for (const auto& [id, express] : log.entries)
        if (id == model) return express;
    return std::nullopt;
}

std::expected<panel_state::ModelRecord, std::string> register_path(shell::App& app, const std::string& path) {
    // Scanned before registering, so a file whose ids cannot be read leaves no record behind.
    auto max_id = max_step_id(path);
    if (!max_id) return std::unexpected(max_id.error());
    return panel_state::register_federation_model(app, path, path, 0.0, *max_id, false);
}

// Goes through the shared state instead of calling the renderer, so a wait after it also proves
// that the hub's filter reaches the scene. The whole value is written each time: an empty array
// clears the isolation.
void isolate(shell::App& app, nlohmann::json groups) {
    panel_state::set_shared(app, "filter.groups", std::move(groups), "smoke");
}

// The checks' waits, scaled by QUOVIX_SELFCHECK_WAIT_SCALE (a positive decimal) so that a test
// run on a small model gives up within a minute instead of the full limit.
std::expected<void, std::string> wait_for(std::string_view what, const std::function<bool()>& condition) {
    return wait_until(what, condition, WAIT_LIMIT);
}

// Registry indices count from 0 and renderer ids from 1, so the first registered model, index 0,
// is model 1 in the renderer.
std::uint32_t renderer_id(const panel_state::ModelRecord& r) { return r.model_index + 1; }

} // namespace

std::expected<std::array<std::string, 3>, std::string> split_fed_paths(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // For "A;A;C" the pieces end at 1, 3 and 5, and start becomes 6, past the length 5, which ends
    // the loop. Empty pieces are dropped, so a trailing semicolon does no harm, and an empty text
    // gives no pieces and is refused below.
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.size() != 3 || pieces[0] != pieces[1])
        return std::unexpected(std::string(FED_PATHS_ENV) + " must be `A;A;C` (A twice), got " + quoted_list(pieces));
    return std::array<std::string, 3>{pieces[0], pieces[1], pieces[2]};
}

bool gpu_bytes_match(std::uint64_t counted, double expected) {
    // The expected figure is worked back from megabytes held as a double, so exact equality cannot
    // be relied on. A difference in either direction counts, and one equal to the slack still
    // passes.
    return std::fabs(double(counted) - expected) <= GPU_BYTES_SLACK;
}

// Takes the id across the whole federation, the record's offset plus the express id: offset 1000
// and express id 42 give 1042, and so one group whose ids are [1042].
nlohmann::json isolation_group(std::int64_t global_id) {
    return nlohmann::json::array({{{"ids", {global_id}}, {"key", "smoke"}, {"label", "smoke"}}});
}

FedResult run_federation_test(shell::App& app) {
    // An unset variable becomes an empty text, which the splitter refuses, so the check fails with
    // a message before anything is loaded.
    auto paths = split_fed_paths(process_env()(FED_PATHS_ENV).value_or(""));
    if (!paths) return std::unexpected(paths.error());
    const auto& [a, a_again, c] = *paths;
    if (auto r = nr::load::open_ifc(a, std::nullopt); !r) return r;
    if (auto r = nr::load::add_ifc(a_again, std::nullopt); !r) return r;
    if (auto r = nr::load::add_ifc(c, std::nullopt); !r) return r;
    // Three records are not enough on their own: jobs must have drained too, since the totals
    // compared below have to be final.
    if (auto w = wait_for("three loaded models", [] { return loaded_report_count() == 3 && pending() == 0; }); !w)
        return w;

    // The loads run side by side, so a small C may finish before the second copy of A: the two
    // copies are the records of A's path in completion order, the third is C's.
    const auto report = nr::load::fed_report();
    if (report.size() < 3) return std::unexpected("expected 3 load records, saw " + to_string(report.size()));
    std::vector<nr::load::ModelStats> copies, others;
    for (std::size_t i = 0; i < 3; ++i) (report[i].path == a ? copies : others).push_back(report[i]);
    // Naming A's path a third time passes the splitter but puts all three records in copies and
    // stops here. Past this line others holds exactly one record, so others[0] exists.
    if (copies.size() != 2)
        return std::unexpected("unexpected members: " + stats_text(report[0]) + " / " + stats_text(report[1]));
    const auto r0 = copies[0], r1 = copies[1], r2 = others[0];
    if (r0.model == r1.model || r0.entities == 0 || r0.entities != r1.entities)
        return std::unexpected("unexpected members: " + stats_text(r0) + " / " + stats_text(r1));
    // With 100 elements in A and 40 in C, 240 are expected; the later examples use the same sizes.
    const std::uint64_t n = 2 * r0.entities + r2.entities;
    if (models() != 3 || elements() != n)
        return std::unexpected("expected 3 models / " + to_string(n) + " elements, saw " +
                               to_string(models()) + " / " + to_string(elements()));
    logging::info(LOG_TARGET,
                  "native renderer federation test: 3 members, " + to_string(n) + " elements (" + to_string(r0.entities) +
                      " + " + to_string(r1.entities) + " + " + to_string(r2.entities) + "), gpu " +
                      fixed(double(nr::FED_GPU_BYTES.load()) / 1048576.0, 1) + " MB");

    const auto e = oldest_express_of(r0.model);
    if (!e) return std::unexpected(std::string("no first express id was recorded for the first model"));
    // Limited to the first copy, the hide must reach exactly one element; if the model were
    // ignored, the second copy's element would vanish as well.
    if (auto r = nr::api::entities_in("hide", {*e}, std::nullopt, r0.model); !r) return r;
    if (auto w = wait_for("one hidden element", [] { return hidden() == 1; }); !w) return w;
    if (auto r = nr::api::entities_in("show_all", {}, std::nullopt, std::nullopt); !r) return r;
    if (auto w = wait_for("show-all", [] { return hidden() == 0; }); !w) return w;
    // The same express id names an element in each copy of A: an unscoped hide reaches both.
    if (auto r = nr::api::entities_in("hide", {*e}, std::nullopt, std::nullopt); !r) return r;
    // At least 2 and not exactly 2, because C may use the same express id for an element of its
    // own.
    if (auto w = wait_for("an unscoped hide to reach both copies", [] { return hidden() >= 2; }); !w) return w;
    if (auto r = nr::api::entities_in("show_all", {}, std::nullopt, std::nullopt); !r) return r;
    if (auto w = wait_for("show-all again", [] { return hidden() == 0; }); !w) return w;

    // Taken while all three members are loaded and shown; both the removal and the re-adding below
    // are measured against these figures, so they must be read before the member goes.
    const std::uint64_t gpu = nr::FED_GPU_BYTES.load(), table = nr::FED_TABLE.load(), live = elements();
    if (auto r = nr::load::remove_model(r1.model); !r) return r;
    if (auto w = wait_for("the member to be removed", [] { return models() == 2; }); !w) return w;
    const double expected_bytes = double(gpu) - r1.gpu_mb * 1048576.0;
    if (!gpu_bytes_match(nr::FED_GPU_BYTES.load(), expected_bytes))
        return std::unexpected(
            "GPU bytes after removal " + to_string(nr::FED_GPU_BYTES.load()) + " do not match " + fixed(expected_bytes, 0));
    // Removal frees the member's slots but keeps the table's length: the live count drops from 240
    // to 140 while the table stays as it was.
    if (elements() != live - r1.entities || nr::FED_TABLE.load() != table)
        return std::unexpected(std::string("removal did not release the member's slots (or shrank the table)"));

    if (auto r = nr::load::add_ifc(a_again, std::nullopt); !r) return r;
    // The count is 4 although only three members are loaded, because the removed member's record
    // is still counted.
    if (auto w = wait_for("the re-added member", [] { return loaded_report_count() == 4 && pending() == 0; }); !w)
        return w;
    // Back at 240 elements with an unchanged table, the new copy must have taken the freed slots;
    // appending it would have made the table longer.
    if (elements() != live || nr::FED_TABLE.load() != table)
        return std::unexpected("slots were not reused: " + to_string(elements()) + " elements, table " +
                               to_string(nr::FED_TABLE.load()) + " (was " + to_string(table) + ")");

    if (auto r = nr::load::model_visible(r2.model, false); !r) return r;
    if (auto w = wait_for("the member to be hidden", [&] { return hidden() == r2.entities; }); !w) return w;
    if (auto r = nr::load::model_visible(r2.model, true); !r) return r;
    if (auto w = wait_for("the member to be shown", [] { return hidden() == 0; }); !w) return w;

    // Opening, unlike adding, replaces everything loaded and starts the load records over, hence
    // the single record awaited next.
    if (auto r = nr::load::open_ifc(a, std::nullopt); !r) return r;
    if (auto w = wait_for("the replacement",
                            [] { return models() == 1 && loaded_report_count() == 1 && pending() == 0; });
        !w)
        return w;
    if (elements() != r0.entities)
        return std::unexpected(std::string("replacing the federation left stale elements behind"));
    // Only A is loaded at this point, so elements() is A's count. The hub check derives its
    // expected hidden counts from these two numbers.
    return run_federation_hub_test(app, a, c, elements(), r2.entities);
}

FedResult run_federation_hub_test(shell::App& app, const std::string& a_path, const std::string& c_path,
                                  std::uint64_t a, std::uint64_t c) {
    // Both files are scanned before the registry is cleared, so an unreadable one fails the check
    // with the registry untouched.
    if (auto m = max_step_id(a_path); !m) return std::unexpected(m.error());
    if (auto m = max_step_id(c_path); !m) return std::unexpected(m.error());
    panel_state::clear_federation_models(app);
    // Registration has to come before the load, because the renderer id passed to the load is
    // derived from the record.
    auto ra = register_path(app, a_path);
    if (!ra) return std::unexpected(ra.error());
    if (auto r = nr::load::open_ifc(a_path, renderer_id(*ra)); !r) return r;
    auto rc = register_path(app, c_path);
    if (!rc) return std::unexpected(rc.error());
    if (auto r = nr::load::add_ifc(c_path, renderer_id(*rc)); !r) return r;
    if (auto w = wait_for("the hub members",
                            [] { return models() == 2 && loaded_report_count() == 2 && pending() == 0; });
        !w)
        return w;
    std::vector<std::uint32_t> ids;
    for (const auto& s : nr::load::fed_report()) ids.push_back(s.model);
    if (ids != std::vector<std::uint32_t>{1, 2}) {
        std::string list = "[";
        for (std::size_t i = 0; i < ids.size(); ++i) list += (i ? ", " : "") + std::to_string(ids[i]);
        return std::unexpected("renderer ids " + list + "] differ from the registry's [1, 2]");
    }

    // Isolation hides everything except one element: 100 + 40 - 1 = 139.
    const std::uint64_t isolated = a + c - 1;
    auto e = first_express_of(renderer_id(*rc));
    if (!e) return std::unexpected(e.error());
    isolate(app, isolation_group(rc->offset + *e));
    if (auto w = wait_for("isolation to one element of C", [&] { return hidden() == isolated; }); !w) return w;
    // The renderer and the registry hold the model separately, so it is removed from both, by
    // renderer id in one and by record id in the other.
    if (auto r = nr::load::remove_model(renderer_id(*rc)); !r) return r;
    panel_state::remove_federation_model(app, rc->id);
    // If the group outlived its model, the isolation would match nothing in A and could leave all
    // of it hidden; zero hidden elements shows it was lifted.
    if (auto w = wait_for("the removal of C to clear its isolation", [] { return models() == 1 && hidden() == 0; });
        !w)
        return w;
    auto state = panel_state::shared_state(app);
    if (!state) return std::unexpected(std::string("the shared-state hub is not running"));
    // The hub is asked as well, since a scene that shows everything does not prove that the group
    // is gone from the shared state.
    if (state->with_hub([](const panel_state::StateHub& hub) { return hub_filter_groups(hub); }) != 0)
        return std::unexpected(std::string("the removed model's filter group survived"));

    auto rc2 = register_path(app, c_path);
    if (!rc2) return std::unexpected(rc2.error());
    // A removed model's range must not be handed out again, or ids still kept for the old C would
    // name elements of the new one.
    if (rc2->offset <= rc->offset || rc2->model_index <= rc->model_index)
        return std::unexpected("re-added C reused the old range: " + panel_state::record_text(*rc2));
    if (auto r = nr::load::add_ifc(c_path, renderer_id(*rc2)); !r) return r;
    if (auto w = wait_for("the re-added C",
                            [] { return models() == 2 && loaded_report_count() == 3 && pending() == 0; });
        !w)
        return w;
    auto e2 = first_express_of(renderer_id(*rc2));
    if (!e2) return std::unexpected(e2.error());
    // The new record's offset is needed here. The element totals are the same as before, so the
    // expected hidden count is again 139.
    isolate(app, isolation_group(rc2->offset + *e2));
    if (auto w = wait_for("isolation inside the re-added C", [&] { return hidden() == isolated; }); !w) return w;
    isolate(app, nlohmann::json::array());
    if (auto w = wait_for("the cleared isolation", [] { return hidden() == 0; }); !w) return w;

    auto ea = first_express_of(renderer_id(*ra));
    if (!ea) return std::unexpected(ea.error());
    const std::vector<panel_state::ElementId> add{ra->offset + *ea};
    // This hide is not undone: the zero expected after the replacement below shows that it did not
    // carry over to the new scene.
    panel_state::patch_shared(app, "hidden.ids", add, {}, "smoke");
    if (auto w = wait_for("a hub hide in A", [] { return hidden() == 1; }); !w) return w;

    panel_state::clear_federation_models(app);
    auto ra2 = register_path(app, a_path);
    if (!ra2) return std::unexpected(ra2.error());
    // Clearing restarts the numbering at 0, whereas removing a single model, as with C above, lets
    // it go on rising.
    if (ra2->model_index != 0 || ra2->offset != 0)
        return std::unexpected("the replacement did not restart the registry: " + panel_state::record_text(*ra2));
    if (auto r = nr::load::open_ifc(a_path, renderer_id(*ra2)); !r) return r;
    if (auto w = wait_for("the replacement scene",
                            [] { return models() == 1 && loaded_report_count() == 1 && pending() == 0; });
        !w)
        return w;
    if (hidden() != 0) return std::unexpected(to_string(hidden()) + " elements stayed hidden after the replacement");
    auto g = first_express_of(renderer_id(*ra2));
    if (!g) return std::unexpected(g.error());
    isolate(app, isolation_group(ra2->offset + *g));
    // Only A is loaded now, so C no longer counts: 100 - 1 = 99 hidden.
    if (auto w = wait_for("isolation after the replacement", [&] { return hidden() == a - 1; }); !w) return w;
    isolate(app, nlohmann::json::array());
    if (auto w = wait_for("the final cleared isolation", [] { return hidden() == 0; }); !w) return w;
    logging::info(LOG_TARGET, FEDERATION_HUB_PASSED);
    return {};
}

} // namespace quovix::harness
