/*
 * Sends test commands to the renderer, takes screenshots around them, and judges the outcome by
 * the figures in the replies and by comparing image files byte for byte. Each check runs its steps
 * in a lambda called on the spot: the first failure ends the steps, yet control still reaches the
 * shared end, where the report is written before the outcome is returned. The commands act on the
 * one loaded model, so every check first waits for it, and the order of budgets and pictures is
 * part of the test.
 */
#include "app/harness/residency_checks.hpp"

#include "app/harness/probes.hpp"
#include "app/harness/renderer_checks.hpp"
#include "app/harness/report.hpp"
#include "app/native_feedback/fallback_checks.hpp"
#include "base/logging/logging.hpp"
#include "base/runtime/oneshot.hpp"
#include "viewer/native_chunks/native_chunks.hpp"
#include "viewer/native_index/native_index.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "viewer/native_renderer/api_scene.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_residency/stats.hpp"
#include "viewer/native_vertex/native_vertex.hpp"

#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

namespace quovix::harness {
namespace {

namespace nr = native_renderer;
using Clock = std::chrono::steady_clock;
// Lets the steps pass a value or an error text along; at the end of a check only the error is
// carried over into its ResidencyResult.
template <class T>
using Result = std::expected<T, std::string>;

ResidencyResult fail(std::string text) {
    return std::unexpected(std::move(text));
}

// Until the load queue has finished the model and no job is left, within the scaled limit.
bool model_ready(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + scaled_limit(limit);
    for (;;) {
        // Both tests are needed, because the ready flag alone would let a check start while jobs
        // are still pending.
        if (nr::MODEL_READY.load() && nr::PENDING_JOBS.load() == 0) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(MODEL_READY_POLL);
    }
}

// A test command with a one-shot answer: the send's failure as it is, then the reply within
// `limit`; a wait that ends without one says whether it timed out or the renderer dropped it.
template <class T, class Make>
Result<T> answer_of(Make make, std::chrono::milliseconds limit) {
    // The sender moves into the command, so only the receiver stays here. The limit is used as
    // given; model_ready, in contrast, scales its own.
    auto [sender, receiver] = runtime::oneshot<std::expected<T, std::string>>();
    // A command that could not be sent returns here, without waiting out the limit for a reply
    // that cannot come.
    if (auto sent = nr::api::send_render(make(std::move(sender))); !sent)
        return std::unexpected(std::move(sent.error()));
    auto got = receiver.wait_for(limit);
    if (!got)
        return std::unexpected(std::string(got.error() == runtime::WaitError::timed_out
                                               ? CHANNEL_TIMED_OUT
                                               : CHANNEL_CLOSED));
    // Two layers were received: the wait's result, tested above, and the renderer's own value or
    // error, which is passed on unchanged.
    return std::move(*got);
}

// A null pointer in a successful reply becomes JSON null. Otherwise the document is copied, so the
// caller may move or change its own copy while the shared one stays as it is.
Result<nlohmann::json> json_of(Result<nr::SharedJson> reply) {
    if (!reply) return std::unexpected(std::move(reply.error()));
    return *reply ? **reply : nlohmann::json();
}

ResidencyResult picture(const std::filesystem::path& path) {
    auto taken = nr::api::screenshot(path.string());
    if (!taken) return fail(taken.error());
    return {};
}

// A folder that already exists is no error, so a check can run again into the same place and
// replace its earlier files.
Result<std::filesystem::path> made_directory(const std::string& directory) {
    const std::filesystem::path dir(directory);
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return std::unexpected(error.message());
    return dir;
}

// The residency figure `key` of a step reply when it is a whole number at least 0 (however the
// JSON holds it); a negative number, a fraction or anything else gives none.
std::optional<std::uint64_t> residency_figure(const nlohmann::json& reply, std::string_view key) {
    if (!reply.is_object()) return std::nullopt;
    const auto residency = reply.find("residency");
    if (residency == reply.end() || !residency->is_object()) return std::nullopt;
    const auto value = residency->find(key);
    if (value == residency->end()) return std::nullopt;
    // The unsigned test comes first because is_number_integer is also true for unsigned values;
    // read as int64, a figure of 2^63 or more would turn negative and be refused.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return std::uint64_t(value->get<std::int64_t>());
    return std::nullopt;
}

// The write's result is dropped, so a report that cannot be written leaves the check's outcome as
// it was.
void write_beside(const EnvLookup& env, std::string_view variable, std::string_view name,
                  const nlohmann::json& report) {
    // Read again: the report goes where the folder is named now, and nowhere without one.
    if (const auto dir = env(variable)) (void)write_report(std::filesystem::path(*dir) / name, report);
}

} // namespace

std::uint64_t d29_small_budget(const EnvLookup& env) {
    return switch_number(env, D29_SMALL_BYTES_ENV).value_or(SMALL_BUDGET);
}

// Both figures have to be present; a missing one counts as a failure and not as zero. With
// nonresidentEntries 12 and proxyVertices 0 the result is true; with proxyVertices 8, or without
// that key, it is false.
bool pressure_hid_geometry(const nlohmann::json& reply) {
    const auto out = residency_figure(reply, "nonresidentEntries");
    const auto boxes = residency_figure(reply, "proxyVertices");
    return out && *out > 0 && boxes && *boxes == 0;
}

// A reply without the figure gives false, so the caller treats it as a corruption that went
// unnoticed.
bool corruption_detected(const nlohmann::json& reply) {
    const auto failures = residency_figure(reply, "readFailures");
    return failures && *failures > 0;
}

// Compares the whole files, not decoded images: equal bytes mean equal pixels, while a difference
// in encoding alone also counts as a difference. Both files are held in memory at once.
std::expected<bool, std::string> same_files(const std::filesystem::path& a,
                                            const std::filesystem::path& b) {
    const auto read = [](const std::filesystem::path& path) -> Result<std::string> {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::unexpected(std::error_code(errno, std::generic_category()).message() +
                                        ": " + path.string());
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto first = read(a);
    if (!first) return std::unexpected(first.error());
    auto second = read(b);
    if (!second) return std::unexpected(second.error());
    return *first == *second;
}

std::expected<nlohmann::json, std::string> residency_step(std::uint64_t budget, bool corrupt) {
    // The lambda captures budget and corrupt by reference. That holds because answer_of calls it
    // before returning and does not keep it.
    auto reply = json_of(answer_of<nr::SharedJson>(
        [&](nr::Answer<nr::SharedJson> answer) {
            return nr::RenderCommand{nr::command::ResidencyReport{budget, corrupt, std::move(answer)}};
        },
        RESIDENCY_REPLY_LIMIT));
    return reply;
}

ResidencyResult run_label_test(const std::string& directory) {
    Result<nlohmann::json> outcome = [&]() -> Result<nlohmann::json> {
        if (!model_ready(LABEL_READY_LIMIT))
            return std::unexpected(std::string("Label model did not finish"));
        auto dir = made_directory(directory);
        if (!dir) return std::unexpected(dir.error());
        auto reply = json_of(answer_of<nr::SharedJson>(
            [](nr::Answer<nr::SharedJson> answer) {
                return nr::RenderCommand{nr::command::LabelRegression{
                    std::make_shared<const nlohmann::json>(nlohmann::json::object()), std::move(answer)}};
            },
            LABEL_REPLY_LIMIT));
        if (!reply) return reply;
        // Taken after the reply, so the command has been answered before the picture is made. If
        // the picture fails, the report carries that error instead of the reply.
        if (auto shot = picture(*dir / "labels.png"); !shot) return std::unexpected(shot.error());
        return reply;
    }();
    // The report is tried whatever failed, the folder included: a folder made by someone else
    // still takes it. An empty folder name would put it wherever the program happens to run.
    if (!directory.empty())
        (void)write_report(std::filesystem::path(directory) / "labels.json",
                           outcome ? *outcome : failure_report(outcome.error()));
    if (!outcome) return fail(outcome.error());
    return {};
}

ResidencyResult run_spill_reload_test(const EnvLookup& env) {
    Result<nlohmann::json> outcome = [&]() -> Result<nlohmann::json> {
        if (!model_ready(D22_READY_LIMIT)) return std::unexpected(std::string("D22 load timed out"));
        const auto named = env(D22_REPORT_DIR_ENV);
        if (!named) return std::unexpected(std::string("D22 report directory missing"));
        auto dir = made_directory(*named);
        if (!dir) return std::unexpected(dir.error());
        const auto before = *dir / "before.png";
        const auto after = *dir / "after.png";
        // This picture is the reference and has to exist before the reload command is sent; the
        // second one is taken only after the reply.
        if (auto shot = picture(before); !shot) return std::unexpected(shot.error());
        auto reloaded = answer_of<std::uint64_t>(
            [](nr::Answer<std::uint64_t> answer) {
                return nr::RenderCommand{nr::command::ResidencyStep{std::move(answer)}};
            },
            RELOAD_REPLY_LIMIT);
        if (!reloaded) {
            const std::string& text = reloaded.error();
            // Both ways of getting no answer are reported under one text. An error the renderer
            // itself sent back is passed on as it is.
            if (text == CHANNEL_TIMED_OUT || text == CHANNEL_CLOSED)
                return std::unexpected(std::string("D22 reload timed out"));
            return std::unexpected(text);
        }
        if (auto shot = picture(after); !shot) return std::unexpected(shot.error());
        auto same = same_files(before, after);
        if (!same) return std::unexpected(same.error());
        if (!*same) return std::unexpected(std::string("D22 residency changed rendered pixels"));
        // Built only once the pictures match, so the fixed true values record that this point was
        // reached. The number of reloaded batches is recorded, not judged.
        return nlohmann::json{{"success", true},
                              {"reloadedBatches", *reloaded},
                              {"pixelsIdentical", true},
                              {"indexUploads", native_index::stats()},
                              {"vertexUploads", native_vertex::stats()},
                              {"residency", native_residency::residency_stats()},
                              {"chunkUploads", native_chunks::stats()}};
    }();
    write_beside(env, D22_REPORT_DIR_ENV, "reload.json",
                 outcome ? *outcome : failure_report(outcome.error()));
    if (!outcome) return fail(outcome.error());
    return {};
}

ResidencyResult run_residency_pressure_test(shell::App& app, const EnvLookup& env) {
    Result<nlohmann::json> outcome = [&]() -> Result<nlohmann::json> {
        if (!model_ready(D29_READY_LIMIT)) return std::unexpected(std::string("D29 model did not finish"));
        const auto named = env(D29_REPORT_DIR_ENV);
        if (!named) return std::unexpected(std::string("D29 report path missing"));
        auto dir = made_directory(*named);
        if (!dir) return std::unexpected(dir.error());
        // Sets the full budget explicitly, so before.png does not depend on the budget that was in
        // force when the check began.
        auto full = residency_step(FULL_BUDGET, false);
        if (!full) return std::unexpected(full.error());
        if (auto shot = picture(*dir / "before.png"); !shot) return std::unexpected(shot.error());
        auto pressure = residency_step(d29_small_budget(env), false);
        if (!pressure) return std::unexpected(pressure.error());
        // Tested before the picking step, so that picking is known to run while geometry is really
        // out of memory and no boxes stand in for it.
        if (!pressure_hid_geometry(*pressure))
            return std::unexpected(std::string("D29 pressure did not hide geometry without boxes"));
        if (auto shot = picture(*dir / "pressure.png"); !shot) return std::unexpected(shot.error());
        // Chooses the click check that suits the model: the instance check when the instancing
        // switch is on, otherwise the pick check. Either one runs under the small budget set
        // above.
        if (switch_on(env, INSTANCING_ENV)) {
            if (auto picked = run_instance_test(app); !picked) return std::unexpected(picked.error());
            // Clears the selection explicitly, because a selected element still drawn as such
            // could make restored.png differ from before.png.
            nr::api::hub_selection(std::nullopt, {}, 0);
        } else if (auto picked = run_pick_test(app); !picked) {
            return std::unexpected(picked.error());
        }
        auto restored = residency_step(FULL_BUDGET, false);
        if (!restored) return std::unexpected(restored.error());
        if (auto shot = picture(*dir / "restored.png"); !shot) return std::unexpected(shot.error());
        // Both pictures were taken at the full budget, so a difference means that detail did not
        // come back as it was, or that the click check left the scene changed.
        auto same = same_files(*dir / "before.png", *dir / "restored.png");
        if (!same) return std::unexpected(same.error());
        if (!*same) return std::unexpected(std::string("D29 detail reload changed pixels"));
        // Runs after the comparison, so nothing it changes can affect that result; the next step
        // sends the full budget anew.
        if (auto panel = native_feedback::residency_panel_test(app); !panel)
            return std::unexpected(panel.error());
        // Corruption comes last because no later step needs intact data. Its picture is kept
        // beside the others but compared with nothing.
        auto corrupt = residency_step(FULL_BUDGET, true);
        if (!corrupt) return std::unexpected(corrupt.error());
        if (!corruption_detected(*corrupt))
            return std::unexpected(std::string("D29 corrupt spill was not detected"));
        if (auto shot = picture(*dir / "corrupt.png"); !shot) return std::unexpected(shot.error());
        return nlohmann::json{{"success", true},
                              {"full", std::move(*full)},
                              {"pressure", std::move(*pressure)},
                              {"restored", std::move(*restored)},
                              {"corrupt", std::move(*corrupt)},
                              {"picking", std::string(PICKING_UNDER_PRESSURE)},
                              {"pixelsRestored", true},
                              {"budgetControlPersisted", true}};
    }();
    // Also reached after a failure, when the report holds the error text and success false.
    // Without a named folder nothing is written, and only the returned error tells what happened.
    write_beside(env, D29_REPORT_DIR_ENV, "report.json",
                 outcome ? *outcome : failure_report(outcome.error()));
    if (!outcome) return fail(outcome.error());
    return {};
}

} // namespace quovix::harness
