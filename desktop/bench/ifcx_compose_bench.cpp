// IFCX layer-stack composition, printed as `name: value` lines: `ninja quovix_ifcx_compose_bench`,
// then run it by hand (arguments: elements, layers; defaults 100000 and 64), best in a release
// build.
//
// The stack: a base layer with a project, 100 storeys and the elements spread over them, each
// element a wall with a one-triangle mesh and a name; every other layer overrides one property
// on its share of the elements (element i in layer 1 + i % (layers - 1)) and nulls another.
// Generated into a temporary folder, then composed cold, opened again from the cache, and
// composed again after one layer in the middle is switched off.
//
// Lines:
//   ifcx_stack_layers, ifcx_stack_elements, ifcx_stack_bytes   the generated stack
//   ifcx_compose_ms                  open_layers of the whole stack, nothing cached
//   ifcx_cached_open_us              the same call again (stack cache hit; it includes the
//                                    allocator's consolidation of what the first call freed)
//   ifcx_recompose_one_layer_off_ms  open_layers with one layer switched off
//   ifcx_stable_ids                  1 when every element kept its id after the toggle
//   ifcx_peak_rss_growth_mib         peak resident size above the size before composing
//   ifcx_estimate_mib                24 x the stack's bytes + 32 MiB, the single-file estimate
//   ifcx_estimate_stack_mib          24 x the stack's bytes + 512 MiB, the stack's own guard
//   ifcx_peak_over_estimate          peak growth / the 32 MiB estimate (below 1 is within it)
#include "base/memory/memory.hpp"
#include "models/native_ifcx/native_ifcx.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace ifcx = quovix::native_ifcx;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double MIB = 1024.0 * 1024.0;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double peak_rss_mib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // KiB on Linux
}

std::string element_path(int i) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "e%06d", i);
    return buffer;
}

// Written record by record, so the generator's memory stays small.
void write_base(const fs::path& file, int elements) {
    std::ofstream out(file);
    out << R"({"header":{"ifcxVersion":"ifcx_alpha"},"data":[)";
    out << R"({"path":"project","attributes":{"bsi::ifc::class":{"code":"IfcProject"}},"children":{)";
    for (int s = 0; s < 100; ++s) out << (s ? "," : "") << "\"S" << s << "\":\"storey" << s << "\"";
    out << "}}";
    for (int s = 0; s < 100; ++s) {
        out << R"(,{"path":"storey)" << s
            << R"(","attributes":{"bsi::ifc::class":{"code":"IfcBuildingStorey"}},"children":{)";
        bool first = true;
        for (int i = s; i < elements; i += 100) {
            out << (first ? "" : ",") << "\"W" << i << "\":\"" << element_path(i) << "\"";
            first = false;
        }
        out << "}}";
    }
    for (int i = 0; i < elements; ++i) {
        const double x = i % 1000, y = i / 1000;
        out << R"(,{"path":")" << element_path(i)
            << R"(","attributes":{"bsi::ifc::class":{"code":"IfcWall"},"bsi::ifc::name":"Wall )"
            << i << R"(","bench::fire":"R30","usd::usdgeom::mesh":{"points":[[)" << x << ',' << y
            << R"(,0],[)" << x + 1 << ',' << y << R"(,0],[)" << x << ',' << y + 1
            << R"(,0]],"faceVertexIndices":[0,1,2]}}})";
    }
    out << "]}";
}

void write_overlay(const fs::path& file, int layer, int layers, int elements) {
    std::ofstream out(file);
    out << R"({"header":{"ifcxVersion":"ifcx_alpha"},"data":[)";
    bool first = true;
    for (int i = layer - 1; i < elements; i += layers - 1) {
        out << (first ? "" : ",") << R"({"path":")" << element_path(i)
            << R"(","attributes":{"bench::layer":)" << layer << R"(,"bench::fire":null}})";
        first = false;
    }
    out << "]}";
}

} // namespace

int main(int argc, char** argv) {
    const int elements = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int layers = argc > 2 ? std::atoi(argv[2]) : 64;
    if (elements < 1 || layers < 2 || layers > 64) {
        std::fprintf(stderr, "usage: %s [elements >= 1] [layers 2..64]\n", argv[0]);
        return 2;
    }
    const fs::path dir =
        fs::temp_directory_path() / ("quovix-ifcx-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    std::vector<quovix::panel_state::IfcxLayer> stack;
    std::uintmax_t bytes = 0;
    for (int l = 0; l < layers; ++l) {
        const fs::path file = dir / ("layer" + std::to_string(l) + ".ifcx");
        if (l == 0)
            write_base(file, elements);
        else
            write_overlay(file, l, layers, elements);
        bytes += fs::file_size(file);
        stack.push_back(
            {"l" + std::to_string(l), file.string(), "Layer " + std::to_string(l), true});
    }
    const std::string model = stack.front().path;

    const double rss_before = peak_rss_mib();
    auto start = Clock::now();
    auto first = ifcx::open_layers(model, stack);
    const double compose_ms = ms_since(start);
    if (!first) {
        std::fprintf(stderr, "compose failed: %s\n", first.error().c_str());
        fs::remove_all(dir);
        return 1;
    }
    start = Clock::now();
    auto again = ifcx::open_layers(model, stack);
    const double cached_us = ms_since(start) * 1000.0;

    stack[layers / 2].enabled = false;
    start = Clock::now();
    auto toggled = ifcx::open_layers(model, stack);
    const double recompose_ms = ms_since(start);
    const double rss_peak = peak_rss_mib();
    bool stable = toggled.has_value() && again.has_value();
    if (stable)
        for (const auto& e : (*first)->metadata.entities)
            stable = stable && (*toggled)->ids.at(e.path) == e.express_id;

    const double growth = rss_peak - rss_before;
    const double estimate = 24.0 * static_cast<double>(bytes) / MIB + 32.0;
    std::printf("ifcx_stack_layers: %d\n", layers);
    std::printf("ifcx_stack_elements: %d\n", elements);
    std::printf("ifcx_stack_bytes: %ju\n", bytes);
    std::printf("ifcx_compose_ms: %.1f\n", compose_ms);
    std::printf("ifcx_cached_open_us: %.1f\n", cached_us);
    std::printf("ifcx_recompose_one_layer_off_ms: %.1f\n", recompose_ms);
    std::printf("ifcx_stable_ids: %d\n", stable ? 1 : 0);
    std::printf("ifcx_peak_rss_growth_mib: %.1f\n", growth);
    std::printf("ifcx_estimate_mib: %.1f\n", estimate);
    std::printf("ifcx_estimate_stack_mib: %.1f\n", estimate - 32.0 + 512.0);
    std::printf("ifcx_peak_over_estimate: %.2f\n", growth / estimate);
    fs::remove_all(dir);
    return 0;
}
