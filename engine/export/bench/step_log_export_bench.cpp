// tessik-bench export-step-log: the edited export of a whole file beside its plain export.
//
//   tessik-bench export-step-log FILE... [--rounds N]
//
// Per file and log (one attribute edit; 1,000 property edits; 1,000 deletions; an empty log
// with an IFC2X3 target): the best time of N rounds and the peak memory of that log alone
// (each log runs in its own child process, its high-water mark reset), with their ratios to the
// plain export and the file size. The logs pick entities that relationships give property sets,
// spread over the file.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_registry.hpp"
#include "step_log/extract.hpp"
#include "step_log/readers.hpp"
#include "step_log/source.hpp"
#include "tessik/export/step.hpp"
#include "tessik/export/step_log.hpp"

namespace {

using namespace tessik::exporter;
using Clock = std::chrono::steady_clock;

// Finds the first line that starts with the key and converts its kB figure to MB. The key includes
// its colon; strtod then skips the blanks and stops at the unit, so "VmRSS:   204800 kB" gives
// 200.0. An unreadable file or an absent key gives 0.0.
double status_mb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::strtod(line.c_str() + std::strlen(key), nullptr) / 1024.0;
    return 0.0;
}

// Lets VmHWM start again from the current size (Linux: "5" resets the peak).
void reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// One editable place: an object's id, the name of a property set attached to it and the name of
// that set's first property.
struct Target {
    std::uint32_t entity;
    std::string set;
    std::string property;
};

// Up to `count` (entity, set, first property) triples from the property relationships.
std::vector<Target> targets(std::string_view bytes, std::size_t count) {
    const auto source = step_log::Source::index(bytes);
    std::vector<Target> all;
    for (std::uint32_t rel : source.by_type("IFCRELDEFINESBYPROPERTIES")) {
        const auto line = source.line(rel);
        if (!line) continue;
        const auto e = step_log::extract::extract_entity(line->view());
        // Argument 4 is the list of related objects and argument 5 the property definition.
        // Checking the size and the empty list here is what makes args[5] and front() valid below.
        if (!e || e->args.size() < 6 || !e->args[5].as_number() || !e->args[4].as_array() ||
            e->args[4].as_array()->empty())
            continue;
        const auto set_id = static_cast<std::uint32_t>(*e->args[5].as_number());
        const auto set_line = source.line(set_id);
        if (!set_line) continue;
        auto name = step_log::readers::quoted_third(set_line->view(), "IFCPROPERTYSET");
        auto members = step_log::readers::property_ids_in_set(set_line->view());
        if (!name || members.empty()) continue;
        const auto prop_line = source.line(members.front());
        if (!prop_line) continue;
        const auto prop = step_log::extract::extract_entity(prop_line->view());
        if (!prop || prop->args.empty() || !prop->args[0].as_string()) continue;
        // Only the first object of the relationship is taken, so one relationship yields at most
        // one target.
        const double* object = e->args[4].as_array()->front().as_number();
        if (!object) continue;
        all.push_back({static_cast<std::uint32_t>(*object), *name, *prop->args[0].as_string()});
    }
    std::vector<Target> out;
    // With 5,000 candidates and a count of 1,000 the step is 5, picking 0, 5, 10 and so on; with
    // 300 candidates it is 1 and all are taken. The inner max avoids dividing by zero, the outer
    // one keeps the loop advancing.
    const std::size_t step = std::max<std::size_t>(1, all.size() / std::max<std::size_t>(1, count));
    for (std::size_t i = 0; i < all.size() && out.size() < count; i += step) out.push_back(all[i]);
    return out;
}

// Quotes the text and puts a backslash before each quote or backslash, so 2"x4 becomes "2\"x4".
std::string json_text(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Joins finished JSON objects with commas; an empty list gives {"mutations":[]}, which is the
// empty log.
std::string log_text(const std::vector<std::string>& mutations) {
    std::string text = "{\"mutations\":[";
    for (std::size_t i = 0; i < mutations.size(); ++i) text += (i ? "," : "") + mutations[i];
    return text + "]}";
}

int measure(const std::string& path, const std::string& bytes, int rounds) {
    const double file_mb = double(bytes.size()) / (1024.0 * 1024.0);
    std::printf("file: %s\n", path.c_str());
    std::printf("file_mb: %.1f\n", file_mb);

    // Returns the shortest round and whether every round succeeded. It relies on rounds being at
    // least 1, which `run` ensures.
    auto time_best = [&](auto&& run) {
        double best = 1e30;
        bool ok = true;
        for (int r = 0; r < rounds; ++r) {
            const auto start = Clock::now();
            // run() stands first so that a failed round doesn't short-circuit the later ones.
            ok = run() && ok;
            best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        }
        return std::pair{best, ok};
    };

    // The reset comes before the baseline reading, and the source bytes are already loaded, so the
    // peak counts only what the export adds to them.
    reset_peak();
    const double base_mb = status_mb("VmRSS:");
    auto [plain_s, plain_ok] =
        time_best([&] { return step::export_step_with_stats(bytes, {}).has_value(); });
    const double plain_peak = status_mb("VmHWM:") - base_mb;
    std::printf("plain_export_s: %.3f\n", plain_s);
    std::printf("plain_export_peak_mb: %.1f\n", plain_peak);

    // Picked after the plain figures are read, so the index built here doesn't count towards the
    // plain peak.
    const auto picked = targets(bytes, 1000);
    std::vector<std::string> props, deletes;
    for (const auto& t : picked) {
        props.push_back("{\"type\":\"UPDATE_PROPERTY\",\"entityId\":" + std::to_string(t.entity) +
                        ",\"psetName\":" + json_text(t.set) + ",\"propName\":" +
                        json_text(t.property) + ",\"newValue\":\"bench\",\"valueType\":1}");
        deletes.push_back("{\"type\":\"DELETE_ENTITY\",\"entityId\":" + std::to_string(t.entity) +
                          "}");
    }
    // Stays empty when no target was found; "one_edit" then runs with an empty log.
    std::vector<std::string> one;
    if (!picked.empty())
        one.push_back(
            "{\"type\":\"UPDATE_ATTRIBUTE\",\"entityId\":" + std::to_string(picked.front().entity) +
            ",\"attributeName\":\"Name\",\"newValue\":\"bench\"}");
    struct Case {
        const char* name;
        std::string log;
        std::optional<std::string> schema;
    };
    const Case cases[] = {
        {"one_edit", log_text(one), std::nullopt},
        {"property_edits", log_text(props), std::nullopt},
        {"deletions", log_text(deletes), std::nullopt},
        {"empty_log_ifc2x3", log_text({}), std::string("IFC2X3")},
    };
    std::printf("edited_entities: %zu\n", picked.size());
    int status = 0;
    for (const auto& c : cases) {
        // Pending output must be flushed before fork, or the child would inherit the buffer and
        // print it a second time.
        std::fflush(stdout);
        const pid_t child = fork();
        if (child < 0) return 1;
        if (child > 0) {
            int wstatus = 0;
            // Waiting here keeps the cases one after another, so they don't compete for time. A
            // child ended by a signal counts as status 1.
            waitpid(child, &wstatus, 0);
            status |= WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1;
            continue;
        }
        // Parsed before the baseline is read, so the log's own memory and parsing time stay out of
        // the figures.
        auto log = step_log::MutationLog::from_json(c.log);
        if (!log) _exit(1);
        step::StepOptions options;
        options.schema = c.schema;
        std::string error;
        std::size_t out_bytes = 0;
        reset_peak();
        const double before = status_mb("VmRSS:");
        auto [s, ok] = time_best([&] {
            auto r = step_log::export_step_with_log(bytes, options, *log);
            if (!r)
                error = r.error().message;
            else
                out_bytes = r->output.size();
            return r.has_value();
        });
        const double peak = status_mb("VmHWM:") - before;
        // A refused export is reported as a result line and exits 0, leaving the bench status
        // unchanged; a log that can't be parsed exits 1.
        if (!ok) {
            std::printf("%s_error: %s\n", c.name, error.c_str());
            std::fflush(stdout);
            _exit(0);
        }
        std::printf("%s_s: %.3f\n", c.name, s);
        // A plain export of 2.0 s and an edited one of 3.0 s print 1.50; a zero divisor prints 0.
        std::printf("%s_over_plain: %.2f\n", c.name, plain_s > 0 ? s / plain_s : 0.0);
        std::printf("%s_peak_mb: %.1f\n", c.name, peak);
        std::printf("%s_peak_per_file_size: %.2f\n", c.name, file_mb > 0 ? peak / file_mb : 0.0);
        std::printf("%s_output_mb: %.1f\n", c.name, double(out_bytes) / (1024.0 * 1024.0));
        // _exit doesn't flush stdio, so the lines above would be lost without this.
        std::fflush(stdout);
        _exit(0);
    }
    return status | (plain_ok ? 0 : 1);
}

// Returns 2 without any file, 1 when a file can't be read or a measurement fails, else 0. One bad
// file doesn't stop the rest. Text that isn't a number after --rounds reads as 0 and is raised to
// 1.
int run(std::span<const std::string> args) {
    int rounds = 3;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--rounds" && i + 1 < args.size())
            rounds = std::max(1, std::atoi(args[++i].c_str()));
        else
            files.push_back(args[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: tessik-bench export-step-log FILE... [--rounds N]\n");
        return 2;
    }
    int status = 0;
    for (const auto& path : files) {
        std::string bytes;
        if (!tessik::bench::read_whole_file(path, bytes)) {
            status = 1;
            continue;
        }
        status |= measure(path, bytes, rounds);
    }
    return status;
}

const tessik::bench::BenchRegistration registration("export-step-log", "FILE... [--rounds N]", run);

} // namespace
