// tessik-wasm-bench mesh FILE: the mesh bench's run (engine/processing/bench/mesh_bench.cpp)
// reduced to what the WebAssembly build has: one thread, no allocator tuning, no resource usage.
// It runs the processing pipeline over one file, keeping every mesh, and prints the same
// `name: value` lines for the counts and times, so the two builds compare line by line.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "tessik/processing/processor.hpp"

namespace {

struct QuietSink final : tessik::processing::ProcessingSink {
    void on_batch(std::span<const tessik::processing::MeshData>, std::size_t,
                  std::size_t) override {}
};

bool read_file(const char* path, std::string& bytes) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    static char buffer[1 << 16]; // not on the stack, which is small here
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::string_view(argv[1]) != "mesh") {
        std::fprintf(stderr, "usage: tessik-wasm-bench mesh FILE\n");
        return 2;
    }
    std::string bytes;
    if (!read_file(argv[2], bytes)) {
        std::fprintf(stderr, "tessik-wasm-bench: cannot read %s\n", argv[2]);
        return 1;
    }
    tessik::processing::ProcessingRequest request;
    // The mesh bench's chunking, so that both runs deliver the same batches.
    request.first_batch_size = 128;
    request.batch_size = 2048;
    request.keep_meshes = true;
    QuietSink sink;
    const auto start = std::chrono::steady_clock::now();
    const auto result = tessik::processing::process(bytes, request, sink);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("file: %s\n", argv[2]);
    std::printf("products: %llu\n", (unsigned long long)result.metadata.geometry_entity_count);
    std::printf("meshes: %llu\n", (unsigned long long)result.stats.meshes);
    std::printf("triangles: %llu\n", (unsigned long long)result.stats.triangles);
    std::printf("seconds: %.3f\n", seconds);
    std::printf("parse_ms: %llu\n", (unsigned long long)result.stats.parse_time_ms);
    std::printf("entity_scan_ms: %llu\n", (unsigned long long)result.stats.entity_scan_time_ms);
    std::printf("style_prepass_ms: %llu\n", (unsigned long long)result.stats.style_prepass_time_ms);
    std::printf("preprocess_ms: %llu\n", (unsigned long long)result.stats.preprocess_time_ms);
    std::printf("geometry_ms: %llu\n", (unsigned long long)result.stats.geometry_time_ms);
    std::printf("file_mb: %.1f\n", double(bytes.size()) / (1024.0 * 1024.0));
    std::printf("threads: 1\n");
    return 0;
}
