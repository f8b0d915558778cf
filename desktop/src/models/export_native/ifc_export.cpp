/*
 * Writes IFC files from models on disk, either one model or several merged into one. Both exports
 * hold the process-wide export guard, collect the edit logs first, then read each source and apply
 * its log in memory before handing the text to the exporter. The exporter's counters are checked
 * before the save dialog opens, so a refused result never reaches the disk. Success gives a JSON
 * text with the chosen path and the counts, and failure gives a text meant for the caller.
 */
#include "models/export_native/ifc_export.hpp"

#include "base/regular_file/regular_file.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/export_native/export_queue.hpp"
#include "state/native_edits/export_log.hpp"
#include "state/panel_state/registry.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/save_file/save_file.hpp"

#include <tessik/export/merged.hpp>
#include <tessik/export/step.hpp>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <span>
#include <system_error>

namespace quovix::export_native {
namespace {

namespace step = tessik::exporter::step;
namespace merged = tessik::exporter::merged;
using Ordered = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

template <class T>
using Result = std::expected<T, std::string>;

std::unexpected<std::string> fail(std::string_view text) {
    return std::unexpected(std::string(text));
}

// Whole seconds and the remainder are converted apart, and the part below a millisecond is cut
// off: 2.3456789 s gives 2 * 1000 + 345 = 2345.
std::uint64_t elapsed_ms(Clock::time_point start) {
    const auto d = Clock::now() - start;
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d - s);
    return static_cast<std::uint64_t>(s.count()) * 1000 +
           static_cast<std::uint64_t>(ns.count()) / 1'000'000;
}

// The whole file, or the system's reason it could not be read. Only files the user opened.
Result<std::string> read_source(const std::string& path, std::string_view prefix) {
    // The registry is asked before the file is opened, so a path it does not allow is refused
    // without touching the disk. This refusal does not carry `prefix`.
    if (!PathRegistry::global().allows(path)) return std::unexpected(path_not_allowed(path));
    auto file = regular_file::open_for_read(path);
    if (!file) return std::unexpected(std::string(prefix) + file.error().text(path));
    std::string out;
    // The size is only a first guess at the buffer; the loop below reads until the end of the
    // file, so one that grew or shrank since it was opened is still read as it stands.
    out.resize(static_cast<std::size_t>(file->size()));
    std::size_t at = 0;
    for (;;) {
        // Room is added whenever the buffer is full, because a read of zero bytes returns 0 and
        // would pass for the end of the file. A 100-byte file fills the buffer, gets 64 KiB more,
        // reads 0 and is cut back to 100.
        if (at == out.size()) out.resize(out.size() + (std::size_t{1} << 16));
        const ssize_t got = ::read(file->fd(), out.data() + at, out.size() - at);
        if (got < 0) {
            // A signal interrupted the read before any byte came; the same position is tried
            // again.
            if (errno == EINTR) continue;
            return std::unexpected(std::string(prefix) + std::system_category().message(errno));
        }
        if (got == 0) break;
        at += static_cast<std::size_t>(got);
    }
    out.resize(at);
    return out;
}

// The source with the log's edits applied; the bytes as they are for an empty log.
Result<void> apply_edits(std::string& bytes, const native_edits::MutationLog& log) {
    if (log.is_empty()) return {};
    auto edited = native_edits::apply_log(bytes, log);
    if (!edited) return std::unexpected(std::move(edited.error()));
    bytes = std::move(*edited);
    return {};
}

// What the conversion could not keep; any of it refuses the export.
bool conversion_lost(const step::StepExportStats& s) {
    // Each counter is tested for being nonzero, so a single lost value is enough.
    return s.owner_history_unset || s.required_slots_unset || s.ifc4_unset_slots ||
           s.enum_values_lost || s.enum_values_refused || s.dropped_values ||
           s.attribute_edits_failed || s.property_edits_skipped;
}

// An empty request field counts as not given, so the exporter's option stays unset instead of
// holding an empty text.
std::optional<std::string> unless_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// Asks where to save and writes `bytes` there; the chosen path.
Result<std::filesystem::path> save(shell::App& app, const std::string& filename,
                                   std::string_view bytes) {
    auto chosen = save_file::choose_path(app, filename);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    // Cancelling travels as an error text, so both exports leave through their ordinary failure
    // path and write nothing.
    if (!*chosen) return fail(SAVE_CANCELLED);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (auto w = save_file::write_atomic(**chosen, std::span(data, bytes.size())); !w)
        return std::unexpected(std::move(w.error()));
    return **chosen;
}

std::string dump(const Ordered& reply) {
    // A path that is not UTF-8 is named with replacement characters rather than failing.
    return reply.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

} // namespace

// Any other text, the empty one included, gives 0. The numbers are the values MergedOptions takes
// for unit_reconciliation.
std::uint8_t unit_mode(std::string_view text) {
    if (text == "normalize") return 1;
    if (text == "assume-shared") return 2;
    return 0;
}

// Used for sites and buildings alike; a text it does not know gives 2.
std::uint8_t container_mode(std::string_view text) {
    if (text == "single") return 0;
    if (text == "by-name") return 1;
    return 2;
}

// Numbered apart from container_mode: "by-name" is 0 here but 1 there, so the two must not be
// swapped. An unknown text gives 2.
std::uint8_t storey_mode(std::string_view text) {
    if (text == "by-name") return 0;
    if (text == "by-elevation") return 1;
    return 2;
}

// Pairs ids with texts by position, so `bytes` must be in the order of `models`. It stops at the
// shorter list: three models with two texts give two pairs. The texts are moved, not copied, since
// whole files can be large.
std::vector<std::pair<std::string, std::string>>
merge_from_paths(const std::vector<MergedInput>& models, std::vector<std::string> bytes) {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(models.size());
    for (std::size_t i = 0; i < models.size() && i < bytes.size(); ++i)
        out.emplace_back(models[i].id, std::move(bytes[i]));
    return out;
}

std::expected<std::string, std::string> export_ifc_native(shell::App& app, IfcExport r) {
    // Refused before the lock, so a subset request never waits behind another export.
    if (!r.included.empty()) return fail(FILTERED_REFUSED);
    ExportGuard guard;
    const auto start = Clock::now();

    // Edits are applied unless the request turns them off explicitly.
    auto log = native_edits::export_log(app, r.path, r.model_id, r.apply_native_edits.value_or(true));
    if (!log) return std::unexpected(std::move(log.error()));
    auto source = read_source(r.path, "read error: ");
    if (!source) return std::unexpected(std::move(source.error()));
    if (auto e = apply_edits(*source, *log); !e) return std::unexpected(std::move(e.error()));

    step::StepOptions options;
    options.schema = r.schema;
    options.description = unless_empty(r.description);
    options.author = unless_empty(r.author);
    options.organization = unless_empty(r.organization);
    options.application = unless_empty(r.application);
    options.file_name = r.filename;
    auto exported = step::export_step_with_stats(*source, options);
    // Nothing below reads the source, so its memory is given back before the save dialog, which
    // may stay open for long.
    source->clear();
    source->shrink_to_fit();
    if (!exported)
        return std::unexpected(std::string(IFC_EXPORT_FAILED_PREFIX) + exported.error().message);
    // Both refusals come before save(), so the user is not asked for a place to put a file that
    // will not be written.
    if (exported->stats.records_written == 0) return fail(NOTHING_WRITTEN);
    if (conversion_lost(exported->stats)) return fail(CONVERSION_REFUSED);

    auto path = save(app, r.filename, exported->output);
    if (!path) return std::unexpected(std::move(path.error()));
    Ordered reply;
    reply["path"] = path->string();
    reply["bytes"] = exported->output.size();
    reply["total"] = exported->stats.records_in_source;
    reply["written"] = exported->stats.records_written;
    reply["ms"] = elapsed_ms(start);
    return dump(reply);
}

// Merges two or more models, all or nothing: one log, file or edit that fails ends the whole
// export with its error.
std::expected<std::string, std::string> export_ifc_merged_native(shell::App& app,
                                                                 MergedIfcExport r) {
    ExportGuard guard;
    const auto start = Clock::now();

    // Every model's log under one hold of the hub's lock, released before any file is read.
    std::vector<native_edits::MutationLog> logs(r.models.size());
    // With edits turned off the logs stay as they were constructed, one for each model, and the
    // loop below still passes them through apply_edits.
    if (r.apply_native_edits.value_or(true) && !r.models.empty()) {
        auto state = panel_state::shared_state(app);
        if (!state) return fail(panel_state::NO_HUB);
        auto looked = state->with_hub([&](panel_state::StateHub& hub) -> Result<void> {
            for (std::size_t i = 0; i < r.models.size(); ++i) {
                // A model without an id is looked up by its path alone.
                const auto& id = r.models[i].id;
                auto log = native_edits::log_for(hub, r.models[i].path,
                                                 id.empty() ? std::nullopt
                                                            : std::optional<std::string>(id));
                if (!log) return std::unexpected(std::move(log.error()));
                // Stored at the model's own index, which the reading loop uses to match each log
                // to its file.
                logs[i] = std::move(*log);
            }
            return {};
        });
        if (!looked) return std::unexpected(std::move(looked.error()));
    }
    // These checks run before any file is read, but after the logs are looked up, so with edits on
    // a lookup error is reported ahead of them.
    if (r.models.size() < 2) return fail(TOO_FEW_MODELS);
    for (const auto& m : r.models)
        if (!m.included.empty()) return fail(FILTERED_REFUSED);

    std::vector<std::string> bytes;
    bytes.reserve(r.models.size());
    for (std::size_t i = 0; i < r.models.size(); ++i) {
        const auto& m = r.models[i];
        // The path goes into the prefix because several files are read here and the error must
        // tell which one failed.
        auto source = read_source(m.path, "read error (" + m.path + "): ");
        if (!source) return std::unexpected(std::move(source.error()));
        if (auto e = apply_edits(*source, logs[i]); !e) return std::unexpected(std::move(e.error()));
        bytes.push_back(std::move(*source));
    }
    const auto sources = merge_from_paths(r.models, std::move(bytes));
    std::vector<merged::MergedModel> models;
    models.reserve(sources.size());
    for (const auto& [id, text] : sources) models.push_back({id, std::nullopt, text});

    merged::MergedOptions options;
    options.description = r.description;
    options.application = r.application;
    options.schema = r.schema;
    options.drop_empty_containers = r.drop_empty_containers;
    options.unit_reconciliation = unit_mode(r.unit_reconciliation);
    options.merge_sites = container_mode(r.merge_sites);
    options.merge_buildings = container_mode(r.merge_buildings);
    options.merge_storeys = storey_mode(r.merge_storeys);
    auto out = merged::export_merged_models(models, options);
    models.clear();

    // One model left out refuses the merge, rather than saving a file that lacks it. The checks
    // run in this order, so when several apply the first one gives the text.
    if (out.stats.unmerged_model_count != 0)
        return std::unexpected(
            "ID_SPACE_OVERFLOW: " + std::to_string(out.stats.unmerged_model_count) +
            " model(s) would overflow the EXPRESS id space");
    if (out.stats.unit_rescale_required) return fail(UNIT_RESCALE_REQUIRED);
    if (out.stats.written == 0) return fail(NOTHING_WRITTEN);

    auto path = save(app, r.filename, out.output);
    if (!path) return std::unexpected(std::move(path.error()));
    Ordered reply;
    reply["path"] = path->string();
    reply["bytes"] = out.output.size();
    reply["models"] = out.stats.model_count;
    reply["written"] = out.stats.written;
    reply["federatedModelCount"] = out.stats.federated_model_count;
    reply["droppedContainerCount"] = out.stats.dropped_container_count;
    // Warnings do not stop the export; they reach the caller beside the counts.
    reply["warnings"] = out.stats.warnings;
    // Counted from when the guard was obtained, with the time spent in the save dialog included.
    reply["ms"] = elapsed_ms(start);
    return dump(reply);
}

} // namespace quovix::export_native
