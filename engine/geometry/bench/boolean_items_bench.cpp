// tessik-bench boolean-items PATH...: boolean items per second. Every IfcBooleanResult and
// IfcBooleanClippingResult of the given files (a directory stands for its .ifc files that hold a
// boolean result or a polygonal bounded half-space) is meshed through the boolean processor at
// Medium quality, nested results included, best of three rounds.
#include "bench_registry.hpp"

#include "processors/boolean.hpp"
#include "tessik/core/parser/scanner.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tessik;
using namespace tessik::geometry;
using Clock = std::chrono::steady_clock;

// Binary mode keeps the bytes as they are in the file. A file that cannot be opened gives an empty
// string, which clipping_heavy then turns away.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A plain, case-sensitive text search that avoids parsing files of no interest. The two result
// keywords need separate tests because neither contains the other.
bool clipping_heavy(const std::string& text) {
    return text.find("IFCBOOLEANCLIPPINGRESULT") != std::string::npos ||
           text.find("IFCBOOLEANRESULT") != std::string::npos ||
           text.find("IFCPOLYGONALBOUNDEDHALFSPACE") != std::string::npos;
}

int run(std::span<const std::string> args) {
    std::vector<std::filesystem::path> files;
    for (const std::string& arg : args) {
        std::error_code ec;
        if (std::filesystem::is_directory(arg, ec)) {
            // Only the folder's own entries are looked at, not its subfolders, and the extension
            // must be lower case. A path that is not a directory is taken whatever its extension.
            for (const auto& entry : std::filesystem::directory_iterator(arg, ec))
                if (entry.path().extension() == ".ifc") files.push_back(entry.path());
        } else {
            files.emplace_back(arg);
        }
    }
    // Sorted so that the files are processed in the same order whatever order the directory gives.
    std::sort(files.begin(), files.end());
    std::vector<std::string> texts;
    for (const auto& path : files)
        if (std::string text = read(path); clipping_heavy(text)) texts.push_back(std::move(text));
    if (texts.empty()) {
        std::fputs("boolean-items: no file with a boolean result given\n", stderr);
        return 1;
    }
    std::size_t items = 0, errors = 0, failures = 0, triangles = 0;
    double best = 1e300;
    const core::IfcSchema schema;
    for (int round = 0; round < 3; ++round) {
        std::size_t n = 0, e = 0, f = 0, t = 0;
        double spent = 0.0;
        for (const std::string& text : texts) {
            // Each round builds a new decoder, so nothing decoded in an earlier round shortens the
            // next one.
            core::EntityDecoder decoder(text);
            decoder.build_index();
            std::vector<core::DecodedEntity> roots;
            core::parser::EntityScanner scanner(text);
            while (const auto record = scanner.next_entity()) {
                // The scan takes each matching record in the file, so a result used as an operand
                // of another becomes an item of its own as well.
                if (record->keyword != "IFCBOOLEANRESULT" &&
                    record->keyword != "IFCBOOLEANCLIPPINGRESULT")
                    continue;
                // Roots are decoded before the clock starts. A record that fails to decode is left
                // out and counts neither as an item nor as an error.
                if (auto item = decoder.decode_by_id(record->id)) roots.push_back(std::move(*item));
            }
            // One processor serves all items of a file. The failures it gathered are taken once
            // after them, outside the timed span.
            processors::BooleanClippingProcessor processor;
            const auto t0 = Clock::now();
            for (const auto& item : roots) {
                auto mesh = processor.process(item, decoder, schema,
                                              tessellation::TessellationQuality::Medium);
                ++n;
                if (mesh)
                    t += mesh->triangle_count();
                else
                    ++e;
            }
            spent += std::chrono::duration<double>(Clock::now() - t0).count();
            f += processor.take_bool_failures().size();
        }
        // The smallest round total is kept, being the one least disturbed by other load. The
        // counts are simply those of the last round.
        best = std::min(best, spent);
        items = n;
        errors = e;
        failures = f;
        triangles = t;
    }
    std::printf("boolean_files: %zu\n", texts.size());
    std::printf("boolean_items: %zu\n", items);
    std::printf("boolean_item_errors: %zu\n", errors);
    std::printf("boolean_failures_recorded: %zu\n", failures);
    std::printf("boolean_triangles: %zu\n", triangles);
    std::printf("boolean_ms: %.3f\n", best * 1e3);
    // All items of one round over the best round time: 500 items in 0.25 s give 2000 per second.
    std::printf("boolean_items_per_s: %.1f\n", double(items) / best);
    return 0;
}

const tessik::bench::BenchRegistration REGISTRATION{
    "boolean-items",
    "boolean-items PATH...: boolean items per second over files or directories of IFC files", run};

} // namespace
