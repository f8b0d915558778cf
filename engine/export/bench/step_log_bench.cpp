// tessik-bench step-log: what the edited export costs before it writes anything.
//
//   tessik-bench step-log FILE... [--rounds N] [--mutations N]
//
// Per file: a scan of the bytes, then the source index with the sets of 1,000 touched
// entities, and its ratio to the scan. Then a generated log of N mutations (100,000 by
// default) read and replayed, beside a DOM parse of the same text by nlohmann-json.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench_registry.hpp"
#include "step_log/base.hpp"
#include "step_log/overlay.hpp"
#include "step_log/source.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/export/step_log.hpp"

#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
// Makes the JSON library optional: without its header the bench still builds and leaves out the
// DOM parse lines.
#define TESSIK_BENCH_HAVE_NLOHMANN 1
#endif

namespace {

using namespace tessik::exporter::step_log;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs f the given number of times and returns the shortest time in seconds, which is the one
// least disturbed by other load. At least one round is needed, or the starting value 1e30 comes
// back; run_step_log sees to that. What f writes to captured variables is left from the last
// round, so the callers' lambdas set their counters afresh.
template <class F>
double best_of(int rounds, F&& f) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        f();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

// 1,000 entities spread over the ids, preferring those that relationships give sets.
std::unordered_set<std::uint32_t> touched_of(const Source& source) {
    // May hold an entity several times, once for each relationship that names it.
    std::vector<std::uint32_t> related;
    for (std::uint32_t rel : source.by_type("IFCRELDEFINESBYPROPERTIES")) {
        const auto line = source.line(rel);
        if (!line) continue;
        const auto e = extract::extract_entity(line->view());
        // The related objects are the fifth argument of this relationship, hence index 4 and the
        // check for more than 4 arguments.
        if (e && e->args.size() > 4)
            for (auto id : base::refs(e->args[4])) related.push_back(id);
    }
    // Falls back to the ids of the whole file when the relationships name fewer than 1,000
    // entities.
    const auto& pool = related.size() >= 1000 ? related : source.ids();
    std::unordered_set<std::uint32_t> out;
    // Spreads the picks over the pool: 25,300 ids give a step of 25, and the loop stops at 1,000
    // picks, short of the end. A pool under 1,000 would divide to 0 and loop forever, so the step
    // is at least 1. Repeated ids do not grow the set, so fewer than 1,000 can result.
    const std::size_t step = std::max<std::size_t>(1, pool.size() / 1000);
    for (std::size_t i = 0; i < pool.size() && out.size() < 1000; i += step) out.insert(pool[i]);
    return out;
}

int measure_file(const std::string& path, const std::string& bytes, int rounds) {
    std::size_t records = 0;
    const double scan_s = best_of(rounds, [&] {
        tessik::core::parser::EntityScanner scanner(bytes);
        // Reset in each round, or the count would add up over the rounds.
        records = 0;
        while (scanner.next_entity()) ++records;
    });
    // Built outside the timings, to choose the entities that the later measurements share.
    const Source probe = Source::index(bytes);
    const auto touched = touched_of(probe);
    std::size_t ids = 0;
    const double source_index_s = best_of(rounds, [&] { ids = Source::index(bytes).ids().size(); });
    std::size_t sets = 0;
    // Indexes the source again within the round, so this time contains that of source_index_s. The
    // three figures are cumulative: the next one repeats both steps and adds the reading of the
    // sets, and the cost of a step is roughly the difference between neighbours.
    const double index_s = best_of(rounds, [&] {
        const Source source = Source::index(bytes);
        BaseSets base(source, touched);
        sets = base.pset_ids().size() + base.qset_ids().size();
    });
    std::size_t psets = 0;
    const double read_s = best_of(rounds, [&] {
        const Source source = Source::index(bytes);
        BaseSets base(source, touched);
        psets = 0;
        // Asks for the sets of the touched entities, the same ones that base was built for.
        for (std::uint32_t e : touched) psets += base.psets(e).size() + base.qsets(e).size();
    });
    std::printf("file: %s\n", path.c_str());
    std::printf("records: %zu\n", records);
    std::printf("scan_s: %.4f\n", scan_s);
    std::printf("source_index_s: %.4f\n", source_index_s);
    std::printf("source_index_over_scan: %.2f\n", source_index_s / scan_s);
    std::printf("touched_entities: %zu\n", touched.size());
    std::printf("entities_with_sets: %zu\n", sets);
    std::printf("index_and_base_sets_s: %.4f\n", index_s);
    std::printf("index_and_base_sets_over_scan: %.2f\n", index_s / scan_s);
    std::printf("sets_read: %zu\n", psets);
    std::printf("index_base_sets_and_read_s: %.4f\n", read_s);
    return 0;
}

// Builds the log text from the counter alone, so the same count gives the same bytes and runs can
// be compared.
std::string generated_log(std::size_t count) {
    std::string text =
        "{\n  \"modelId\": \"bench\",\n  \"exportedAt\": 1700000000000,\n  \"mutations\": [\n";
    const char* kinds[] = {"UPDATE_PROPERTY", "UPDATE_ATTRIBUTE", "UPDATE_QUANTITY",
                           "DELETE_PROPERTY", "UPDATE_POSITIONAL_ATTRIBUTE"};
    for (std::size_t i = 0; i < count; ++i) {
        // Ids run from 100 to 5099 and then repeat. As 5,000 is a multiple of 5, an entity meets
        // the same kind of mutation each time it comes round.
        const std::uint32_t e = 100 + static_cast<std::uint32_t>(i % 5000);
        const char* kind = kinds[i % 5];
        // An entry beyond 511 characters would be cut off and leave broken JSON, so new fields
        // have to fit in this.
        char buf[512];
        // For i = 4 this writes a positional update of entity 104 on "@2", with Pset_4, Prop_4 and
        // the value 12.75. The new values rotate through text, number and array, so the reader
        // meets all three, and the last entry gets no comma.
        std::snprintf(buf, sizeof buf,
                      "    {\"id\": \"m-%zu\", \"type\": \"%s\", \"timestamp\": %zu.5, "
                      "\"modelId\": \"bench\", "
                      "\"entityId\": %u, \"psetName\": \"Pset_%zu\", \"propName\": \"Prop_%zu\", "
                      "\"attributeName\": \"%s\", \"oldValue\": null, \"newValue\": %s, "
                      "\"valueType\": %zu, \"quantityType\": 0}%s\n",
                      i, kind, 1700000000000 + i, e, i % 7, i % 11, i % 5 == 4 ? "@2" : "Name",
                      i % 3 == 0 ? "\"text value\"" : (i % 3 == 1 ? "12.75" : "[1, 2, \"x\"]"),
                      i % 5, i + 1 < count ? "," : "");
        text += buf;
    }
    text += "  ]\n}\n";
    return text;
}

int measure_log(std::size_t count, int rounds) {
    const std::string text = generated_log(count);
    const std::string empty_file = "DATA;\nENDSEC;\n";
    // A source without entities keeps the cost of reading existing sets out of the replay figures.
    const Source source = Source::index(empty_file);
    std::size_t mutations = 0;
    const double read_s = best_of(rounds, [&] {
        auto log = MutationLog::from_json(text);
        // An unreadable log counts as 0 mutations, which the check at the end turns into a
        // failure, as count is at least 1.
        mutations = log ? log->mutations.size() : 0;
    });
    const double replay_s = best_of(rounds, [&] {
        // The text is read again here, so this time covers reading and replaying together, as the
        // printed name says.
        auto log = MutationLog::from_json(text);
        if (!log) return;
        std::unordered_set<std::uint32_t> touched;
        for (const auto& m : log->mutations) touched.insert(m.entity_id);
        BaseSets base(source, touched);
        auto overlay = replay(log->mutations, log->new_entities, base);
        (void)overlay;
    });
    std::printf("log_bytes: %zu\n", text.size());
    std::printf("log_mutations: %zu\n", mutations);
    std::printf("log_read_s: %.4f\n", read_s);
    std::printf("log_read_and_replay_s: %.4f\n", replay_s);
#ifdef TESSIK_BENCH_HAVE_NLOHMANN
    const double dom_s = best_of(rounds, [&] {
        auto doc = nlohmann::json::parse(text);
        (void)doc;
    });
    std::printf("nlohmann_dom_parse_s: %.4f\n", dom_s);
    std::printf("log_read_and_replay_over_dom_parse: %.2f\n", replay_s / dom_s);
#endif
    return mutations == count ? 0 : 1;
}

// Words that are not complete options are taken as files. Without a file the command is still
// valid and measures the generated log alone. Numbers below 1, or text that is no number, become
// 1, which best_of and measure_log rely on.
int run_step_log(std::span<const std::string> args) {
    int rounds = 3;
    std::size_t count = 100000;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--rounds" && i + 1 < args.size())
            rounds = std::max(1, std::atoi(args[++i].c_str()));
        else if (args[i] == "--mutations" && i + 1 < args.size())
            count = static_cast<std::size_t>(std::max(1, std::atoi(args[++i].c_str())));
        else
            files.push_back(args[i]);
    }
    int status = 0;
    for (const auto& path : files) {
        std::string bytes;
        if (!tessik::bench::read_whole_file(path, bytes)) {
            status = 1;
            continue;
        }
        // Or-ing the results keeps an earlier failure while the remaining files are still
        // measured.
        status |= measure_file(path, bytes, rounds);
    }
    // Runs once after the files, whatever their outcome, since the generated log does not depend
    // on them.
    status |= measure_log(count, rounds);
    return status;
}

// Constructed at program start-up, which passes the command name, its usage text and the handler
// to the bench registry type.
const tessik::bench::BenchRegistration
    step_log_registration("step-log", "FILE... [--rounds N] [--mutations N]", run_step_log);

} // namespace
