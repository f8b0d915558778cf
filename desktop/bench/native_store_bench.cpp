// The native data service's entity store and closures on real files: `ninja
// quovix_native_store_bench` (in a release build), then `quovix_native_store_bench [FILE...]`
// (default: ISSUE_021 of ../shared/ifc and the 20 MB synthetic building at /work/perf/syn20.ifc).
//
// Per file: the engine's own scan of every record plus a cold decode of each (the floor any
// store build pays), the registry's open (map and index), the store's build, the store's size
// over the file's, and the closures of every element (with and without geometry) in the front
// end's chunks of at most 100,000 ids. Prints `name: value` lines. With QUOVIX_STORE_OUT set to a
// folder, each file's store payload is also written there as <stem>.qvst, for the front end's
// benchmarks to read what the page would receive.

#include "models/native_model/native_model.hpp"
#include "models/native_query/closure.hpp"
#include "models/native_store/relationships.hpp"
#include "models/native_store/store.hpp"

#include <tessik/core/decoder.hpp>
#include <tessik/core/parser/scanner.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace nm = quovix::native_model;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class F>
double best_of(int runs, F&& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

std::uint32_t read_u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

// The ids of the store's entities that have geometry (flag bit 0): the elements.
std::vector<std::uint32_t> element_ids(const std::vector<std::uint8_t>& store) {
    std::vector<std::uint32_t> out;
    const std::uint32_t n = read_u32(store, 8);
    std::size_t at = 16;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t id = read_u32(store, at);
        const std::uint8_t flags = store[at + 4];
        at += 4 + 1 + 8 + 4;
        for (int s = 0; s < 5; ++s) at += 4 + read_u32(store, at);
        if (flags & 1) out.push_back(id);
    }
    return out;
}

void bench_file(const std::string& path, const std::string& label) {
    const auto size = fs::file_size(path);
    const double mb = static_cast<double>(size) / 1e6;
    std::printf("%s.file_mb: %.2f\n", label.c_str(), mb);

    auto model = nm::acquire(path);
    if (!model) {
        std::printf("%s.error: %s\n", label.c_str(), model.error().c_str());
        return;
    }
    const std::string_view bytes = (*model)->bytes();
    std::size_t records = 0;
    const double scan_decode = best_of(3, [&] {
        namespace parser = tessik::core::parser;
        tessik::core::decoder::EntityDecoder decoder(bytes);
        parser::EntityScanner scanner(bytes, parser::scanner_header::data_section_start(bytes));
        records = 0;
        while (auto r = scanner.next_entity()) {
            (void)decoder.decode_at_uncached(r->start, r->end);
            ++records;
        }
    });
    std::printf("%s.records: %zu\n", label.c_str(), records);
    std::printf("%s.engine_scan_decode_ms: %.1f\n", label.c_str(), scan_decode * 1e3);
    std::printf("%s.engine_scan_decode_mb_per_s: %.0f\n", label.c_str(), mb / scan_decode);
    std::printf("%s.engine_scan_decode_k_entities_per_s: %.0f\n", label.c_str(),
                records / scan_decode / 1e3);
    nm::native_model_close(path);

    const double open = best_of(3, [&] {
        auto again = nm::acquire(path);
        nm::native_model_close(path);
    });
    std::printf("%s.registry_open_ms: %.1f\n", label.c_str(), open * 1e3);

    const double relationships =
        best_of(3, [&] { (void)quovix::native_store::relationship_edges(bytes); });
    std::printf("%s.relationship_scan_ms: %.1f\n", label.c_str(), relationships * 1e3);

    std::vector<std::uint8_t> store;
    const double build = best_of(3, [&] { store = quovix::native_store::store_payload(**model); });
    std::printf("%s.store_build_ms: %.1f\n", label.c_str(), build * 1e3);
    std::printf("%s.store_build_over_engine_scan_decode: %.2f\n", label.c_str(),
                build / scan_decode);
    std::printf("%s.store_bytes: %zu\n", label.c_str(), store.size());
    if (const char* out = std::getenv("QUOVIX_STORE_OUT"); out != nullptr && *out != '\0') {
        const fs::path target = fs::path(out) / (label + ".qvst");
        std::ofstream file(target, std::ios::binary);
        file.write(reinterpret_cast<const char*>(store.data()),
                   static_cast<std::streamsize>(store.size()));
        if (!file) std::fprintf(stderr, "could not write %s\n", target.c_str());
    }
    std::printf("%s.store_over_file: %.3f\n", label.c_str(),
                static_cast<double>(store.size()) / static_cast<double>(size));

    const auto elements = element_ids(store);
    std::printf("%s.elements: %zu\n", label.c_str(), elements.size());
    for (const bool geometry : {false, true}) {
        std::size_t sent = 0;
        const double t = best_of(3, [&] {
            sent = 0;
            for (std::size_t at = 0; at < elements.size(); at += 100000) {
                const std::size_t n = std::min<std::size_t>(100000, elements.size() - at);
                auto ids = quovix::native_query::closure_ids(
                    **model, std::span(elements).subspan(at, n), geometry);
                if (!ids) return;
                auto payload = quovix::native_query::entity_text_payload(**model, *ids);
                if (payload) sent += payload->size();
            }
        });
        const char* kind = geometry ? "closure_geometry" : "closure";
        std::printf("%s.%s_mb: %.2f\n", label.c_str(), kind, sent / 1e6);
        std::printf("%s.%s_ms: %.1f\n", label.c_str(), kind, t * 1e3);
        std::printf("%s.%s_mb_per_s: %.0f\n", label.c_str(), kind, sent / 1e6 / t);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
    if (files.empty()) {
        const fs::path samples = fs::path(TESSIK_SHARED_IFC_DIR_TEXT) / "real-models";
        files = {(samples / "ISSUE_021_Mini Project.ifc").string(), "/work/perf/syn20.ifc"};
    }
    for (const auto& file : files) {
        if (!fs::exists(file)) {
            std::printf("skipped: %s\n", file.c_str());
            continue;
        }
        bench_file(file, fs::path(file).stem().string());
    }
    return 0;
}
