// tessik-bench scan: scanner throughput against a plain memchr pass over the same buffer, and
// the columnar index's memory per record.
//
//   tessik-bench scan FILE...
//   tessik-bench scan --synthetic-mb N [--write PATH] SOURCE.ifc
//
// The synthetic form repeats SOURCE's records with renumbered ids (references included) until
// the buffer holds N MB, and measures that buffer; --write also saves it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_registry.hpp"
#include "tessik/core/columnar_index.hpp"
#include "tessik/core/parser/scan_report.hpp"
#include "tessik/core/parser/scanner.hpp"

namespace {

using tessik::core::ColumnarEntityIndex;
using tessik::core::parser::EntityScanner;
using Clock = std::chrono::steady_clock;

constexpr std::size_t MEASURED_BYTES = std::size_t{256} << 20;
// Every pass counts as at least this long, so a tiny or empty input is passed over at most
// MEASURED_BYTES / MIN_PASS_BYTES times instead of once per byte to measure.
constexpr std::size_t MIN_PASS_BYTES = std::size_t{64} << 10;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::size_t count_records(std::string_view bytes) {
    EntityScanner scanner(bytes);
    std::size_t n = 0;
    while (scanner.next_entity()) ++n;
    return n;
}

std::size_t count_newlines(std::string_view bytes) {
    std::size_t n = 0;
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p < end) {
        const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (!hit) break;
        ++n;
        p = static_cast<const char*>(hit) + 1;
    }
    return n;
}

struct Throughput {
    double scan = 0;
    double base = 0;
};

// The best bytes per second of each pass over the buffer, each repeated until enough bytes went
// through to time. The two passes take turns, round by round, so that on a shared machine both
// are timed under the same conditions and their ratio compares like with like.
template <class Scan, class Base>
Throughput throughputs_mb_per_s(std::string_view bytes, Scan scan, Base base, std::size_t& sink) {
    const std::size_t reps =
        std::max<std::size_t>(5, MEASURED_BYTES / std::max(MIN_PASS_BYTES, bytes.size()));
    const std::size_t per_round = std::max<std::size_t>(1, reps / 5);
    const auto timed = [&](auto pass) {
        const auto start = Clock::now();
        for (std::size_t i = 0; i < per_round; ++i) sink += pass(bytes);
        const double s = seconds_since(start);
        return s > 0 ? static_cast<double>(bytes.size()) * per_round / s / 1e6 : 0.0;
    };
    Throughput best;
    for (int round = 0; round < 5; ++round) {
        best.scan = std::max(best.scan, timed(scan));
        best.base = std::max(best.base, timed(base));
    }
    return best;
}

int measure(const std::string& name, std::string_view bytes) {
    std::size_t records = 0;
    std::vector<std::uint32_t> ids, starts, lengths;
    {
        EntityScanner scanner(bytes);
        bool fits = true;
        while (auto e = scanner.next_entity()) {
            ++records;
            if (e->end > UINT32_MAX) fits = false;
            if (fits) {
                ids.push_back(e->id);
                starts.push_back(static_cast<std::uint32_t>(e->start));
                lengths.push_back(static_cast<std::uint32_t>(e->end - e->start));
            }
        }
        tessik::core::parser::report_scan_diagnostics(scanner.oversized_starts().size(),
                                                      !scanner.malformed_starts().empty());
        if (!fits) ids.clear();
    }
    std::size_t sink = 0;
    const auto [scan, base] = throughputs_mb_per_s(bytes, count_records, count_newlines, sink);
    std::printf("file: %s\n", name.c_str());
    std::printf("bytes: %zu\n", bytes.size());
    std::printf("records: %zu\n", records);
    std::printf("scan_mb_per_s: %.1f\n", scan);
    std::printf("memchr_mb_per_s: %.1f\n", base);
    std::printf("scan_ratio: %.3f\n", base > 0 ? scan / base : 0.0);
    if (!ids.empty()) {
        // Built by copying, as the pipeline does, so the columns hold exactly n entries.
        auto index = ColumnarEntityIndex::from_columns(ids, starts, lengths);
        if (index && index->size() > 0)
            std::printf("columnar_bytes_per_record: %.2f\n",
                        static_cast<double>(index->column_bytes()) / index->size());
    }
    std::fflush(stdout);
    return sink == SIZE_MAX ? 1 : 0;
}

// Appends `text` with every express id outside strings raised by `offset`.
void append_renumbered(std::string& out, std::string_view text, std::uint64_t offset) {
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'') in_string = !in_string;
        if (c != '#' || in_string || i + 1 >= text.size() || text[i + 1] < '0' ||
            text[i + 1] > '9') {
            out += c;
            continue;
        }
        std::uint64_t id = 0;
        std::size_t j = i + 1;
        for (; j < text.size() && text[j] >= '0' && text[j] <= '9'; ++j)
            id = id * 10 + static_cast<std::uint64_t>(text[j] - '0');
        out += '#';
        out += std::to_string(id + offset);
        i = j - 1;
    }
}

bool build_synthetic(const std::string& source_path, std::size_t megabytes, std::string& out) {
    std::string source;
    if (!tessik::bench::read_whole_file(source_path, source)) return false;
    std::vector<std::string_view> records;
    std::uint64_t max_id = 0;
    EntityScanner scanner(source);
    while (auto e = scanner.next_entity()) {
        records.push_back(std::string_view(source).substr(e->start, e->end - e->start));
        max_id = std::max<std::uint64_t>(max_id, e->id);
    }
    if (records.empty()) {
        std::fprintf(stderr, "tessik-bench: %s holds no records\n", source_path.c_str());
        return false;
    }
    const std::size_t target = megabytes << 20;
    out.reserve(target + source.size());
    out += "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
           "FILE_NAME('synthetic','',(''),(''),'','','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\n"
           "DATA;\n";
    for (std::uint64_t round = 0; out.size() < target; ++round) {
        const std::uint64_t offset = round * max_id;
        if (offset + max_id > UINT32_MAX) {
            std::fprintf(stderr, "tessik-bench: ids of %s run out of 32 bits\n",
                         source_path.c_str());
            break;
        }
        for (auto r : records) {
            append_renumbered(out, r, offset);
            out += '\n';
        }
    }
    out += "ENDSEC;\nEND-ISO-10303-21;\n";
    return true;
}

int run_scan(std::span<const std::string> args) {
    std::size_t synthetic_mb = 0;
    std::string write_path;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--synthetic-mb" && i + 1 < args.size()) {
            synthetic_mb = std::strtoull(args[++i].c_str(), nullptr, 10);
        } else if (args[i] == "--write" && i + 1 < args.size()) {
            write_path = args[++i];
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: tessik-bench scan FILE...\n"
                             "       tessik-bench scan --synthetic-mb N [--write PATH] SOURCE\n");
        return 2;
    }
    if (synthetic_mb > 0) {
        std::string bytes;
        if (!build_synthetic(files.front(), synthetic_mb, bytes)) return 1;
        if (!write_path.empty()) {
            std::ofstream out(write_path, std::ios::binary);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            if (!out) {
                std::fprintf(stderr, "tessik-bench: cannot write %s\n", write_path.c_str());
                return 1;
            }
        }
        return measure("synthetic " + std::to_string(synthetic_mb) + " MB from " + files.front(),
                       bytes);
    }
    int status = 0;
    for (const auto& path : files) {
        std::string bytes;
        if (!tessik::bench::read_whole_file(path, bytes)) {
            status = 1;
            continue;
        }
        status |= measure(path, bytes);
    }
    return status;
}

const tessik::bench::BenchRegistration
    scan_registration("scan", "FILE... | --synthetic-mb N [--write PATH] SOURCE", run_scan);

} // namespace
