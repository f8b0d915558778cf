// The native IFC export of one model, plain and with edits (1,000 property edits and 100
// deletions), in one run, printed as `name: value` lines with the peak memory against the file.
// Saves land in a scratch folder without a dialog. Run by hand on a model file:
// `ninja quovix_export_native_bench && <build>/desktop/quovix_export_native_bench FILE [RUNS]`.
#include "app/ports/ports.hpp"
#include "models/export_native/ifc_export.hpp"
#include "models/native_model/native_model.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "state/native_edits/edits.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/save_file/save_file.hpp"
#include "system/shell/test_shell.hpp"

#include <tessik/core/parser/scanner.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quovix;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Linux reports this peak in KiB, so 2,097,152 becomes 2048. It is the highest value since the
// process started and never falls, so a later reading includes every earlier peak.
double peak_rss_mb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// One export on a worker while the main loop runs, as the dispatcher runs it; its wall time.
std::optional<double> timed_export(shell::TestShell& shell, export_native::IfcExport request) {
    // Written by the worker alone and read only after the join, so it needs no lock. The outer
    // optional says whether a reply came, the inner value whether the export succeeded.
    std::optional<std::expected<std::string, std::string>> result;
    std::atomic<bool> done{false};
    const auto t0 = Clock::now();
    std::thread worker([&] {
        result = export_native::export_ifc_native(shell.app(), std::move(request));
        done = true;
        shell.post([] {});
    });
    // The main loop has to keep turning while the worker exports. The worker sets the flag before
    // it posts an empty task, so the loop wakes up and finds the condition true.
    shell.run_until([&] { return done.load(); }, std::chrono::minutes(10));
    worker.join();
    // Taken after the join, so starting and ending the thread are included.
    const double took = ms(Clock::now() - t0);
    if (!result || !*result) {
        std::fprintf(stderr, "export failed: %s\n", result ? result->error().c_str() : "no reply");
        return std::nullopt;
    }
    return took;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quovix_export_native_bench FILE [RUNS]\n");
        return 2;
    }
    // Made absolute because the model, the path registry and the shared state are all given this
    // path, whatever the working directory.
    const fs::path path = fs::absolute(argv[1]);
    // Text that is not a number reads as 0 and is raised to one run.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    ports::install();

    // The export reads the model the program holds open, as after the user opened it.
    auto model = native_model::acquire(path.string());
    if (!model) {
        std::fprintf(stderr, "%s\n", model.error().c_str());
        return 1;
    }
    // The first 1,000 walls are edited, the first 100 windows deleted.
    std::int64_t max_id = 0;
    std::vector<std::uint32_t> edited, deleted;
    {
        const std::string_view bytes = (*model)->bytes();
        tessik::core::parser::EntityScanner scanner(
            bytes, tessik::core::parser::scanner_header::data_section_start(bytes));
        // Reads to the end even once both lists are full, because the highest id may be anywhere
        // in the file.
        while (auto record = scanner.next_entity()) {
            max_id = std::max<std::int64_t>(max_id, record->id);
            // Compares the start of the keyword, so IFCWALLSTANDARDCASE counts as well as IFCWALL.
            if (edited.size() < 1000 && record->keyword.starts_with("IFCWALL"))
                edited.push_back(record->id);
            else if (deleted.size() < 100 && record->keyword.starts_with("IFCWINDOW"))
                deleted.push_back(record->id);
        }
    }

    // The process id keeps runs at the same time out of each other's folder.
    const fs::path out = fs::temp_directory_path() / ("quovix-export-bench-" +
                                                      std::to_string(::getpid()));
    fs::create_directories(out);
    ::setenv(std::string(save_file::SMOKE_ENV).c_str(), "1", 1);
    ::setenv(std::string(save_file::TEST_DIR_ENV).c_str(), out.c_str(), 1);
    shell::TestShell shell;
    shell.install_main_poster();
    panel_state::manage(shell.app());
    PathRegistry::global().record(path, PathSource::opened);
    auto state = panel_state::shared_state(shell.app());
    // Registering gives the model the id that the request and the edits name it by, and the offset
    // that turns its express ids into ids across models.
    const auto registered = state->with_hub([&](panel_state::StateHub& hub) {
        return hub.register_model(path.string(), "bench", 0, max_id, false);
    });
    if (!registered) {
        std::fprintf(stderr, "%s\n", registered.error().c_str());
        return 1;
    }
    const auto& record = registered->record;

    export_native::IfcExport request;
    request.path = path.string();
    request.filename = "bench.ifc";
    request.model_id = record.id;
    request.apply_native_edits = false;
    // Read with the model already open and scanned, so the growth after it belongs to the exports.
    // The three readings must stay in this order, as the peak only rises.
    const double rss_before = peak_rss_mb();
    std::vector<double> plain;
    // A failed run has printed its error and adds no time; the others still count.
    for (int i = 0; i < runs; ++i)
        if (auto t = timed_export(shell, request)) plain.push_back(*t);
    const double rss_plain = peak_rss_mb();

    // The overlay is JSON kept as text. Walls 215 and 348 give two entries, with newValue 0 and 1;
    // without walls the list stays empty and the text is still valid.
    std::string overlay = R"({"mutations":[)";
    for (std::size_t i = 0; i < edited.size(); ++i) {
        if (i) overlay += ',';
        overlay += R"({"type":"UPDATE_PROPERTY","entityId":)" + std::to_string(edited[i]) +
                   R"(,"psetName":"Pset_Bench","propName":"Note","newValue":)" +
                   std::to_string(i) + "}";
    }
    overlay += "]}";
    native_edits::Json snapshot = native_edits::default_snapshot();
    snapshot["overlays"][record.id] = overlay;
    const auto revision = native_edits::document(*state)["revision"].get<std::uint64_t>();
    if (auto applied = native_edits::apply(*state, "bench", revision, snapshot); !applied) {
        std::fprintf(stderr, "%s\n", applied.error().c_str());
        return 1;
    }
    // Deletions go to the hub's edit log, not into the snapshot, and use ids across models: with
    // an offset of 5000, express id 42 is marked as 5042.
    state->with_hub([&](panel_state::StateHub& hub) {
        std::vector<panel_state::ElementId> ids;
        for (auto id : deleted) ids.push_back(record.offset + id);
        hub.edit_log().mark_deleted(ids);
    });
    // The flag is all that changes in the request, so both sets of runs export the same model in
    // the same way.
    request.apply_native_edits = true;
    std::vector<double> edited_runs;
    for (int i = 0; i < runs; ++i)
        if (auto t = timed_export(shell, request)) edited_runs.push_back(*t);
    const double rss_edited = peak_rss_mb();
    // The figure counts only when the edits reached the file.
    {
        std::ifstream in(out / "bench.ifc", std::ios::binary);
        const std::string written{std::istreambuf_iterator<char>(in), {}};
        // The quotes match the name as a string value in the written file.
        const bool edits_in = written.find("'Pset_Bench'") != std::string::npos;
        // Looks for the first deleted record only. The line break before it and the equals sign
        // after it keep #12 from matching #123 or a mere reference to #12. A model without windows
        // prints "no", and the emptiness test comes first because front() needs an element.
        const bool deleted_out =
            !deleted.empty() &&
            written.find("\n#" + std::to_string(deleted.front()) + "=") == std::string::npos;
        std::printf("edited_export_writes_edits: %s\n", edits_in && deleted_out ? "yes" : "no");
    }

    const double file_mb = static_cast<double>(fs::file_size(path)) / (1024.0 * 1024.0);
    std::printf("model_mb: %.1f\n", file_mb);
    std::printf("export_edits_property: %zu\n", edited.size());
    std::printf("export_edits_deleted: %zu\n", deleted.size());
    // The fastest run is printed, being the one least disturbed by other work. With no successful
    // run the line is left out, as there is no minimum to read.
    if (!plain.empty())
        std::printf("native_plain_export_ms: %.0f\n", *std::min_element(plain.begin(), plain.end()));
    if (!edited_runs.empty())
        std::printf("native_edited_export_ms: %.0f\n",
                    *std::min_element(edited_runs.begin(), edited_runs.end()));
    std::printf("peak_rss_before_export_mb: %.0f\n", rss_before);
    std::printf("peak_rss_plain_export_mb: %.0f\n", rss_plain);
    std::printf("peak_rss_edited_export_mb: %.0f\n", rss_edited);
    // Growth since before the first export, as a multiple of the file: 500 MB before, 1,100 after
    // and a 400 MB file give 1.50. A higher peak in the plain runs would show here too.
    std::printf("edited_export_rss_over_file: %.2f\n", (rss_edited - rss_before) / file_mb);
    // Shows how busy the machine was, and is printed only when all three averages could be read.
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3)
        std::printf("load_average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    // The global registry, the open model and the managed state are undone while the shell still
    // exists.
    PathRegistry::global().clear();
    native_model::native_model_close(path.string());
    panel_state::unmanage(shell.app());
    std::error_code ec;
    // The error code form doesn't throw, so a folder that can't be removed leaves the exit code
    // alone.
    fs::remove_all(out, ec);
    // One successful run of each kind is enough for 0. The edits check above is only printed and
    // doesn't change the exit code.
    return plain.empty() || edited_runs.empty() ? 1 : 0;
}
