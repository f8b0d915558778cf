// tessik-bench mesh FILE [--threads N] [--prebuilt-index] [--instancing] [--skip-openings]
// [--discard-meshes] [--no-time-budget] [--elements-json OUT]
// [--diagnostics-json OUT]: runs the
// processing pipeline over one file, keeping every mesh, and prints the run's
// counts, wall time, CPU time, phase times (the style prepass's with its share of the run), the
// longest wall time one product held a worker (and which product), peak memory (also per MB of
// file, and what the kept meshes hold) and thread count. With --prebuilt-index
// the id index is first built in parallel and handed to the run as its prebuilt index; that
// build is inside the timed run and printed as `index_ms`. With --instancing a representation
// map that many products place is delivered once as a template, and `instances` counts the
// records that place it again. With --elements-json it writes every element's box, triangle
// count, signed volume, closedness and distinct mesh colours in the file's world coordinates
// (metres, Z up). With --diagnostics-json it writes the run's geometry diagnostics (an object
// with every count 0 when the run had nothing to report). A file that is not a whole exchange
// structure is named on standard error and in the `structure` line; one that holds no model (empty,
// not an exchange structure, no DATA section) ends the command with exit status 1 after the
// figures. With --skip-openings the hosts are meshed without their openings cut, the
// reference for what cutting them costs. With --discard-meshes the run keeps no mesh: the sink
// counts each batch's meshes, triangles and signed volume as it arrives and drops it, as a viewer
// that uploads and frees them would; the run then instances nothing (instances need the kept
// templates), so every occurrence is delivered baked. With --no-time-budget no product is stopped
// by its wall-clock budget: under an instruction counter, which runs the program tens of times
// slower, the budget would stop the slowest products partway and the count would follow the
// machine's load.
//
// tessik-bench mesh-session FILE [--threads N] [--call-size N] [--prebuilt-index]: the file meshed
// as the web view's workers mesh it, by a session prepared once and then asked for its jobs in
// calls of N (512) jobs, against one `process` run that keeps no mesh, and against one `process`
// run over the first call's jobs alone (an id filter), which is what each call cost without a
// session. Prepare, meshing and call times are printed as `name: value` lines; the session's
// meshes and triangles are those of the whole run.
#include "allocation_counter.hpp"
#include "bench_registry.hpp"

#include "diagnostics_report.hpp"
#include "parallel_scan.hpp"
#include "tessik/core/worker_pool.hpp"
#include "tessik/processing/mesh_session.hpp"
#include "tessik/processing/processor.hpp"

#include <dlfcn.h>
#include <malloc.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using tessik::processing::MeshData;

// Every mesh is kept by the run itself (`keep_meshes`), which moves the meshes it delivered
// into the result; a sink that copied each batch would time its own copying on the driver's
// thread, which no real sink does, instead of the pipeline.
// The sink keeps only the frame, which the elements file needs.
struct FrameSink : tessik::processing::ProcessingSink {
    tessik::processing::MeshFrame frame;
    void on_frame(const tessik::processing::FrameInfo& info) override { frame = info.frame; }
    void on_batch(std::span<const MeshData>, std::size_t, std::size_t) override {}
};

// Six times the signed volume of a mesh's triangles, about its origin in its own frame: a rigid
// placement does not change it.
double signed_volume6(const MeshData& mesh) {
    const std::size_t n = mesh.positions.size() / 3;
    double sum = 0;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
        if (a >= n || b >= n || c >= n) continue;
        const float* p = &mesh.positions[3 * a];
        const float* q = &mesh.positions[3 * b];
        const float* r = &mesh.positions[3 * c];
        sum += double(p[0]) * (double(q[1]) * r[2] - double(q[2]) * r[1]) -
               double(p[1]) * (double(q[0]) * r[2] - double(q[2]) * r[0]) +
               double(p[2]) * (double(q[0]) * r[1] - double(q[1]) * r[0]);
    }
    return sum;
}

// Counts what is delivered and keeps none of it.
struct CountingSink : FrameSink {
    std::uint64_t meshes = 0;
    std::uint64_t triangles = 0;
    double volume6 = 0;
    void on_batch(std::span<const MeshData> batch, std::size_t, std::size_t) override {
        for (const MeshData& m : batch) {
            ++meshes;
            triangles += m.indices.size() / 3;
            volume6 += signed_volume6(m);
        }
    }
};

// Whether the program runs on mimalloc, which the release build links in for the programs that
// load models, rather than on the C library's allocator.
bool mimalloc_in_use() {
    return dlsym(RTLD_DEFAULT, "mi_version") != nullptr;
}

// A model load allocates and frees a product's worth of small blocks on every worker, many times
// over. With glibc's defaults freed memory goes back to the system and comes back as fresh pages,
// each a page fault, and on a virtual machine those cost more than the meshing; a program that
// loads models keeps what it freed for the next products instead. Transparent huge pages for the
// heap can only be asked for from the environment (GLIBC_TUNABLES=glibc.malloc.hugetlb=1); the
// bench reports whether they were. On mimalloc the program's own allocator settings hold.
void keep_freed_memory() {
    if (mimalloc_in_use()) return;
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 64 << 20);
}

std::string allocator_settings() {
    if (mimalloc_in_use()) return "mimalloc";
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const bool huge = tunables != nullptr && std::strstr(tunables, "glibc.malloc.hugetlb=1");
    return std::string("freed memory kept") + (huge ? ", heap in huge pages" : "");
}

// The pool's threads start on its first parallel work; a program keeps one pool for its life,
// so the run is timed from when every worker has taken a task (or 50 ms, should fewer come).
void wake_workers(std::size_t threads) {
    std::atomic<std::size_t> arrived{0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    tessik::core::worker_pool::for_each_index(threads, [&](std::size_t) {
        arrived.fetch_add(1);
        while (arrived.load() < threads && std::chrono::steady_clock::now() < deadline) {
        }
    });
}

// User and system time of every thread of the process so far.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The high-water mark of this program's own memory. `ru_maxrss` would carry over across exec the
// peak of the process that started the bench (a script that has just written a large input
// makes every bench it starts report that script's size); VmHWM belongs to this image alone.
double peak_rss_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// What the kept meshes hold on the heap and in place, in MB: the records, their arrays and
// strings, and their property maps, so the peak can be told apart from what the run keeps.
double kept_meshes_mb(const std::vector<MeshData>& meshes) {
    const auto text = [](const std::string& s) {
        return s.capacity() > sizeof(std::string) - 1 ? s.capacity() + 1 : 0;
    };
    // A text in place (optional) or behind a pointer (boxed, which holds the string itself too).
    const auto optional_text = [&](const auto& s) -> std::size_t {
        if (!s) return 0;
        const bool boxed =
            !std::is_same_v<std::remove_cvref_t<decltype(s)>, std::optional<std::string>>;
        return text(*s) + (boxed ? sizeof(std::string) : 0);
    };
    const auto box = [](const auto& b) -> std::size_t { return b ? sizeof(*b) : 0; };
    std::size_t bytes = meshes.capacity() * sizeof(MeshData);
    for (const MeshData& m : meshes) {
        bytes += m.positions.capacity() * sizeof(float) + m.normals.capacity() * sizeof(float) +
                 m.indices.capacity() * sizeof(std::uint32_t);
        if (m.tex_coords) bytes += m.tex_coords->capacity() * sizeof(float);
        bytes += text(m.ifc_type_name) + optional_text(m.global_id) + optional_text(m.name) +
                 optional_text(m.layer_name) + optional_text(m.presentation_label);
        bytes += box(m.tex_coords) + box(m.texture) + box(m.appearance_trace) +
                 box(m.instance_block) + box(m.properties) + box(m.transform);
        if (m.properties)
            for (const auto& [key, value] : *m.properties)
                // A tree node holds the pair and four words of links and colour.
                bytes += 4 * sizeof(void*) + 2 * sizeof(std::string) + text(key) + text(value);
    }
    return double(bytes) / (1024.0 * 1024.0);
}

// What the kept meshes' arrays hold beyond their sizes, in MB: room reserved while a mesh was
// built and never given back.
double kept_meshes_slack_mb(const std::vector<MeshData>& meshes) {
    std::size_t bytes = (meshes.capacity() - meshes.size()) * sizeof(MeshData);
    for (const MeshData& m : meshes) {
        bytes += (m.positions.capacity() - m.positions.size()) * sizeof(float) +
                 (m.normals.capacity() - m.normals.size()) * sizeof(float) +
                 (m.indices.capacity() - m.indices.size()) * sizeof(std::uint32_t);
        if (m.tex_coords)
            bytes += (m.tex_coords->capacity() - m.tex_coords->size()) * sizeof(float);
    }
    return double(bytes) / (1024.0 * 1024.0);
}

struct Element {
    std::string type;
    std::array<double, 3> lo{std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::infinity()};
    std::array<double, 3> hi{-std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    std::uint64_t triangles = 0;
    double volume6 = 0;
    // The distinct colours of its meshes.
    std::set<std::array<float, 4>> colours;
    bool have_reference = false;
    std::array<double, 3> reference{};
    // Welded positions and every undirected edge's use count.
    std::map<std::array<double, 3>, std::uint32_t> vertices;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> edges;
};

std::array<double, 3> to_world(const std::array<double, 16>& m, const std::array<double, 3>& p) {
    return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12],
            m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
            m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

void add_mesh(Element& e, const MeshData& mesh, const std::array<double, 16>& world) {
    const std::size_t n = mesh.positions.size() / 3;
    std::vector<std::array<double, 3>> points(n);
    std::vector<std::uint32_t> ids(n);
    for (std::size_t v = 0; v < n; ++v) {
        const std::array<double, 3> local = {mesh.origin[0] + double(mesh.positions[3 * v]),
                                             mesh.origin[1] + double(mesh.positions[3 * v + 1]),
                                             mesh.origin[2] + double(mesh.positions[3 * v + 2])};
        points[v] = to_world(world, local);
        for (int k = 0; k < 3; ++k) {
            e.lo[k] = std::min(e.lo[k], points[v][k]);
            e.hi[k] = std::max(e.hi[k], points[v][k]);
        }
        auto [it, fresh] =
            e.vertices.emplace(points[v], static_cast<std::uint32_t>(e.vertices.size()));
        ids[v] = it->second;
    }
    if (!e.have_reference && n > 0) {
        e.reference = points[0];
        e.have_reference = true;
    }
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
        if (a >= n || b >= n || c >= n) continue;
        ++e.triangles;
        // About a point of the element, so far-away models keep their digits.
        std::array<std::array<double, 3>, 3> p{};
        const std::uint32_t corner[3] = {a, b, c};
        for (int k = 0; k < 3; ++k)
            for (int d = 0; d < 3; ++d) p[k][d] = points[corner[k]][d] - e.reference[d];
        e.volume6 += p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
                     p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                     p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
        const std::uint32_t w[3] = {ids[a], ids[b], ids[c]};
        for (int k = 0; k < 3; ++k) {
            auto key = std::minmax(w[k], w[(k + 1) % 3]);
            ++e.edges[{key.first, key.second}];
        }
    }
}

bool write_elements_json(const std::string& path, const std::string& file, double seconds,
                         const std::vector<MeshData>& meshes,
                         const tessik::processing::MeshFrame& frame) {
    const std::array<double, 16> world = frame.world_matrix();
    std::map<std::string, Element> elements;
    for (const MeshData& m : meshes) {
        // Appended rather than "#" + ..., which g++ 12 mistakes for an overlapping copy.
        std::string key = m.global_id ? *m.global_id : std::string("#");
        if (!m.global_id) key += std::to_string(m.express_id);
        Element& e = elements[key];
        e.type = m.ifc_type_name;
        e.colours.insert(m.color);
        add_mesh(e, m, world);
    }
    nlohmann::ordered_json out;
    out["file"] = file;
    out["engine"] = "quovix";
    out["seconds"] = seconds;
    nlohmann::ordered_json all = nlohmann::ordered_json::object();
    for (const auto& [key, e] : elements) {
        bool closed = e.triangles > 0;
        for (const auto& [edge, uses] : e.edges) closed = closed && uses == 2;
        all[key] = {{"type", e.type},
                    {"bbox", {{e.lo[0], e.lo[1], e.lo[2]}, {e.hi[0], e.hi[1], e.hi[2]}}},
                    {"triangles", e.triangles},
                    {"volume", e.volume6 / 6.0},
                    {"closed", closed},
                    {"colours", e.colours}};
    }
    out["elements"] = std::move(all);
    std::ofstream stream(path);
    if (!stream) {
        std::fprintf(stderr, "tessik-bench: cannot write %s\n", path.c_str());
        return false;
    }
    stream << out.dump(1) << "\n";
    return bool(stream);
}

const char* structure_name(tessik::core::parser::header::StructureFault fault) {
    using tessik::core::parser::header::StructureFault;
    switch (fault) {
    case StructureFault::None:
        return "whole";
    case StructureFault::Empty:
        return "empty";
    case StructureFault::NotExchangeStructure:
        return "not an exchange structure";
    case StructureFault::NoDataSection:
        return "no data section";
    case StructureFault::NoOpening:
        return "no opening";
    case StructureFault::Truncated:
        return "truncated";
    case StructureFault::NoTrailer:
        return "no trailer";
    case StructureFault::UnclosedDataSection:
        return "unclosed data section";
    case StructureFault::DroppedRecords:
        return "damaged";
    }
    return "unknown";
}

constexpr const char* USAGE = "usage: tessik-bench mesh FILE [--threads N] [--prebuilt-index] "
                              "[--instancing] [--skip-openings] [--discard-meshes] "
                              "[--no-time-budget] [--elements-json OUT] "
                              "[--diagnostics-json OUT]\n";

bool write_diagnostics_json(const std::string& path,
                            const std::optional<tessik::processing::GeometryDiagnostics>& found) {
    std::ofstream stream(path);
    if (!stream) {
        std::fprintf(stderr, "tessik-bench: cannot write %s\n", path.c_str());
        return false;
    }
    stream << tessik::processing::geometry_diagnostics_json(
                  found.value_or(tessik::processing::GeometryDiagnostics{}), 1)
           << "\n";
    return bool(stream);
}

int run(std::span<const std::string> args) {
    std::string file, json_path, diagnostics_path;
    std::size_t threads = 0;
    bool prebuilt_index = false;
    bool instancing = false;
    bool skip_openings = false;
    bool discard_meshes = false;
    bool time_budget = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--threads" && i + 1 < args.size())
            threads = std::stoul(args[++i]);
        else if (args[i] == "--prebuilt-index")
            prebuilt_index = true;
        else if (args[i] == "--no-time-budget")
            time_budget = false;
        else if (args[i] == "--instancing")
            instancing = true;
        else if (args[i] == "--skip-openings")
            skip_openings = true;
        else if (args[i] == "--discard-meshes")
            discard_meshes = true;
        else if (args[i] == "--elements-json" && i + 1 < args.size())
            json_path = args[++i];
        else if (args[i] == "--diagnostics-json" && i + 1 < args.size())
            diagnostics_path = args[++i];
        else if (file.empty())
            file = args[i];
        else {
            std::fputs(USAGE, stderr);
            return 2;
        }
    }
    // The elements file is built from the kept meshes.
    if (file.empty() || (discard_meshes && !json_path.empty())) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    keep_freed_memory();
    std::string bytes;
    if (!tessik::bench::read_whole_file(file, bytes)) return 1;

    CountingSink sink;
    tessik::processing::ProcessingResult result;
    std::size_t used_threads = 0;
    double index_ms = 0;
    double cpu_start = 0;
    std::uint64_t allocations_start = 0;
    std::chrono::steady_clock::time_point start, stop;
    tessik::core::worker_pool::with_thread_limit(threads, [&] {
        used_threads = tessik::core::worker_pool::thread_count();
        wake_workers(used_threads);
        cpu_start = cpu_seconds();
        allocations_start = tessik::bench::allocation_count();
        start = std::chrono::steady_clock::now();
        tessik::processing::ProcessingRequest request;
        request.first_batch_size = 128;
        request.batch_size = 2048;
        request.keep_meshes = !discard_meshes;
        request.instancing = instancing;
        request.skip_openings = skip_openings;
        if (!time_budget) request.product_budgets.time_ms.reset();
        if (prebuilt_index) {
            const auto index_start = std::chrono::steady_clock::now();
            request.index = std::make_shared<const tessik::core::EntityIndexMap>(
                tessik::processing::parallel_scan::native::build(bytes));
            index_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                 index_start)
                           .count();
        }
        result = tessik::processing::process(bytes, request, sink);
        stop = std::chrono::steady_clock::now();
    });
    const double seconds = std::chrono::duration<double>(stop - start).count();
    const std::uint64_t allocations = tessik::bench::allocation_count() - allocations_start;

    std::size_t unmeshed = 0, withheld = 0;
    if (result.stats.diagnostics) {
        unmeshed = result.stats.diagnostics->unmeshed_products.size();
        withheld = result.stats.diagnostics->withheld_meshes.size();
    }
    std::printf("file: %s\n", file.c_str());
    std::printf("structure: %s\n", structure_name(result.structure));
    std::printf("products: %llu\n", (unsigned long long)result.metadata.geometry_entity_count);
    std::printf("meshes: %llu\n", (unsigned long long)result.stats.meshes);
    std::printf("triangles: %llu\n", (unsigned long long)result.stats.triangles);
    std::printf("instancing: %s\n", instancing && !discard_meshes ? "on" : "off");
    std::printf("instances: %zu\n", result.instances.size());
    std::printf("unmeshed: %zu\n", unmeshed);
    // Meshed products that had some of their meshes withheld as unusable.
    std::printf("withheld: %zu\n", withheld);
    std::printf("seconds: %.3f\n", seconds);
    // Against `seconds` on a loaded machine: how much of the run could use the threads.
    std::printf("cpu_seconds: %.3f\n", cpu_seconds() - cpu_start);
    if (prebuilt_index) std::printf("index_ms: %.0f\n", index_ms);
    std::printf("parse_ms: %llu\n", (unsigned long long)result.stats.parse_time_ms);
    std::printf("entity_scan_ms: %llu\n", (unsigned long long)result.stats.entity_scan_time_ms);
    // The style prepass is part of the entity scan time; its share is of the whole run.
    std::printf("style_prepass_ms: %llu\n", (unsigned long long)result.stats.style_prepass_time_ms);
    std::printf("style_prepass_share_percent: %.2f\n",
                seconds > 0 ? 100.0 * static_cast<double>(result.stats.style_prepass_time_ms) /
                                  (seconds * 1000.0)
                            : 0.0);
    std::printf("preprocess_ms: %llu\n", (unsigned long long)result.stats.preprocess_time_ms);
    std::printf("geometry_ms: %llu\n", (unsigned long long)result.stats.geometry_time_ms);
    // The longest any one product held a worker: what bounds the run's tail however many
    // threads it has.
    std::printf("longest_product_s: %.3f\n", double(result.stats.longest_job_ns) / 1e9);
    std::printf("longest_product_id: %u\n", unsigned(result.stats.longest_job_id));
    std::printf("peak_rss_mb: %.1f\n", peak_rss_mb());
    // The peak against the file's size, and what of it the kept meshes and the file's bytes are.
    const double file_mb = double(bytes.size()) / (1024.0 * 1024.0);
    std::printf("file_mb: %.1f\n", file_mb);
    std::printf("peak_rss_per_file_size: %.2f\n", file_mb > 0 ? peak_rss_mb() / file_mb : 0.0);
    std::printf("kept_meshes_mb: %.1f\n", kept_meshes_mb(result.meshes));
    // Of that, the room the records and arrays hold beyond their sizes.
    std::printf("kept_meshes_slack_mb: %.1f\n", kept_meshes_slack_mb(result.meshes));
    if (discard_meshes) {
        std::printf("discarded_meshes: %llu\n", (unsigned long long)sink.meshes);
        std::printf("discarded_triangles: %llu\n", (unsigned long long)sink.triangles);
        std::printf("discarded_volume: %.3f\n", sink.volume6 / 6.0);
    }
    std::printf("allocations: %llu\n", (unsigned long long)allocations);
    std::printf("threads: %zu\n", used_threads);
    std::printf("allocator: %s\n", allocator_settings().c_str());
    if (result.stats.diagnostics) {
        // The commonest reasons, so a run shows at a glance what keeps products unmeshed.
        std::map<std::string, std::size_t> reasons;
        for (const auto& u : result.stats.diagnostics->unmeshed_products) ++reasons[u.reason];
        std::vector<std::pair<std::size_t, std::string>> top;
        for (auto& [reason, count] : reasons) top.emplace_back(count, reason);
        std::sort(top.rbegin(), top.rend());
        for (std::size_t i = 0; i < top.size() && i < 5; ++i)
            std::printf("unmeshed_reason: %zu %s\n", top[i].first, top[i].second.c_str());
    }
    if (!json_path.empty() &&
        !write_elements_json(json_path, file, seconds, result.meshes, sink.frame))
        return 1;
    if (!diagnostics_path.empty() &&
        !write_diagnostics_json(diagnostics_path, result.stats.diagnostics))
        return 1;
    if (result.structure != tessik::core::parser::header::StructureFault::None) {
        const std::string_view why = tessik::core::parser::header::describe(result.structure);
        std::fprintf(stderr, "tessik-bench: %s: %.*s\n", file.c_str(), int(why.size()), why.data());
    }
    return tessik::core::parser::header::holds_no_model(result.structure) ? 1 : 0;
}

double ms_between(std::chrono::steady_clock::time_point from,
                  std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

constexpr const char* SESSION_USAGE =
    "usage: tessik-bench mesh-session FILE [--threads N] [--call-size N] [--prebuilt-index]\n";

int run_session(std::span<const std::string> args) {
    std::string file;
    std::size_t threads = 0;
    std::size_t call_size = 512;
    bool prebuilt_index = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--threads" && i + 1 < args.size())
            threads = std::stoul(args[++i]);
        else if (args[i] == "--call-size" && i + 1 < args.size())
            call_size = std::max<std::size_t>(std::stoul(args[++i]), 1);
        else if (args[i] == "--prebuilt-index")
            prebuilt_index = true;
        else if (file.empty())
            file = args[i];
        else {
            std::fputs(SESSION_USAGE, stderr);
            return 2;
        }
    }
    if (file.empty()) {
        std::fputs(SESSION_USAGE, stderr);
        return 2;
    }
    keep_freed_memory();
    std::string bytes;
    if (!tessik::bench::read_whole_file(file, bytes)) return 1;
    using Clock = std::chrono::steady_clock;
    namespace processing = tessik::processing;

    std::size_t used_threads = 0;
    processing::ProcessingResult whole, first_call;
    double process_ms = 0, first_call_process_ms = 0, prepare_ms = 0, mesh_ms = 0;
    double longest_call_ms = 0;
    std::size_t jobs = 0, calls = 0;
    std::uint64_t meshes = 0, triangles = 0;
    tessik::core::worker_pool::with_thread_limit(threads, [&] {
        used_threads = tessik::core::worker_pool::thread_count();
        wake_workers(used_threads);
        // The index the web view's scan hands each worker, built once outside the timings.
        std::shared_ptr<const tessik::core::EntityIndexMap> index;
        if (prebuilt_index)
            index = std::make_shared<const tessik::core::EntityIndexMap>(
                processing::parallel_scan::native::build(bytes));
        processing::ProcessingRequest request;
        request.first_batch_size = 128;
        request.batch_size = 2048;
        request.index = index;

        CountingSink whole_sink;
        auto start = Clock::now();
        whole = processing::process(bytes, request, whole_sink);
        process_ms = ms_between(start, Clock::now());

        CountingSink session_sink;
        start = Clock::now();
        const auto session = processing::MeshSession::prepare(bytes, request, session_sink);
        prepare_ms = ms_between(start, Clock::now());
        const std::span<const processing::SessionJob> listed = session->jobs();
        jobs = listed.size();
        for (std::size_t from = 0; from < listed.size(); from += call_size) {
            const auto call_start = Clock::now();
            const processing::SessionBatch batch =
                session->mesh(listed.subspan(from, std::min(call_size, listed.size() - from)));
            const double call_ms = ms_between(call_start, Clock::now());
            mesh_ms += call_ms;
            longest_call_ms = std::max(longest_call_ms, call_ms);
            ++calls;
            for (const MeshData& m : batch.meshes) {
                ++meshes;
                triangles += m.indices.size() / 3;
            }
        }

        auto ids = std::make_shared<std::unordered_set<std::uint32_t>>();
        for (const auto& job : listed.first(std::min(call_size, listed.size())))
            ids->insert(job.express_id);
        request.id_filter = std::move(ids);
        CountingSink call_sink;
        start = Clock::now();
        first_call = processing::process(bytes, request, call_sink);
        first_call_process_ms = ms_between(start, Clock::now());
    });

    std::printf("file: %s\n", file.c_str());
    std::printf("threads: %zu\n", used_threads);
    std::printf("prebuilt_index: %s\n", prebuilt_index ? "yes" : "no");
    std::printf("call_size: %zu\n", call_size);
    std::printf("jobs: %zu\n", jobs);
    std::printf("process_ms: %.1f\n", process_ms);
    std::printf("process_parse_ms: %llu\n", (unsigned long long)whole.stats.parse_time_ms);
    std::printf("process_geometry_ms: %llu\n", (unsigned long long)whole.stats.geometry_time_ms);
    std::printf("process_meshes: %llu\n", (unsigned long long)whole.stats.meshes);
    std::printf("process_triangles: %llu\n", (unsigned long long)whole.stats.triangles);
    std::printf("session_prepare_ms: %.1f\n", prepare_ms);
    std::printf("session_calls: %zu\n", calls);
    std::printf("session_mesh_ms: %.1f\n", mesh_ms);
    std::printf("session_mean_call_ms: %.2f\n", calls ? mesh_ms / double(calls) : 0.0);
    std::printf("session_longest_call_ms: %.2f\n", longest_call_ms);
    std::printf("session_total_ms: %.1f\n", prepare_ms + mesh_ms);
    std::printf("session_meshes: %llu\n", (unsigned long long)meshes);
    std::printf("session_triangles: %llu\n", (unsigned long long)triangles);
    // What one call of `call_size` jobs cost as a `process` run of its own, and what all the calls
    // would have cost so.
    std::printf("process_one_call_ms: %.1f\n", first_call_process_ms);
    std::printf("process_one_call_parse_ms: %llu\n",
                (unsigned long long)first_call.stats.parse_time_ms);
    std::printf("process_all_calls_estimate_ms: %.0f\n",
                double(calls) * double(first_call.stats.parse_time_ms) +
                    double(whole.stats.geometry_time_ms));
    // The session meshes what the whole run meshes.
    return meshes == whole.stats.meshes && triangles == whole.stats.triangles ? 0 : 1;
}

const tessik::bench::BenchRegistration
    session_registration("mesh-session", "FILE [--threads N] [--call-size N] [--prebuilt-index]",
                         run_session);

const tessik::bench::BenchRegistration registration(
    "mesh",
    "FILE [--threads N] [--prebuilt-index] [--instancing] [--skip-openings] [--discard-meshes] "
    "[--no-time-budget] [--elements-json OUT] [--diagnostics-json OUT]",
    run);

} // namespace
