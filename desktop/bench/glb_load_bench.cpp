// The glTF loader over a generated GLB of about a million triangles (a grid of boxes, one mesh
// node each): the time until its first batch reaches the model channel (what the first frame
// waits for), the whole load, and the peak resident memory against the file's size.
// `ninja quovix_glb_load_bench`, then run it by hand.
#include "viewer/native_renderer/load/glb_loader.hpp"
#include "viewer/native_renderer/load/world_frame.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace nr = quovix::native_renderer;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// Writes the low byte first whatever the host's order, as GLB requires: 2 becomes 02 00 00 00.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// `side` x `side` boxes of 12 triangles that share one accessor pair, each under its own node.
std::vector<std::uint8_t> grid_glb(int side) {
    // The eight corners of a unit cube, 96 bytes: four at z = 0, then the same four at z = 1.
    const float corners[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0,
                             0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
    // Two triangles for each of the six sides, 36 indices or 72 bytes, which point into the
    // corners above.
    const std::uint16_t faces[] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                   1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
    // Corners first, then faces, 168 bytes in all. The buffer views below repeat this layout, so
    // the two have to change together.
    std::vector<std::uint8_t> bin(sizeof corners + sizeof faces);
    std::memcpy(bin.data(), corners, sizeof corners);
    std::memcpy(bin.data() + sizeof corners, faces, sizeof faces);
    Json doc{{"asset", {{"version", "2.0"}}}};
    doc["buffers"] = Json::array({{{"byteLength", bin.size()}}});
    doc["bufferViews"] = Json::array(
        {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", sizeof corners}},
         {{"buffer", 0}, {"byteOffset", sizeof corners}, {"byteLength", sizeof faces}}});
    // The first accessor reads the 8 corners from view 0, the second the 36 indices from view 1.
    // The primitive refers to them by these positions, 0 and 1.
    doc["accessors"] = Json::array(
        {{{"bufferView", 0}, {"componentType", 5126}, {"count", 8}, {"type", "VEC3"}},
         {{"bufferView", 1}, {"componentType", 5123}, {"count", 36}, {"type", "SCALAR"}}});
    Json primitive = Json::object();
    primitive["attributes"] = {{"POSITION", 0}};
    primitive["indices"] = 1;
    Json mesh = Json::object();
    mesh["primitives"] = Json::array({primitive});
    doc["meshes"] = Json::array({mesh});
    Json nodes = Json::array();
    Json roots = Json::array();
    for (int i = 0; i < side * side; ++i) {
        Json node = Json::object();
        node["mesh"] = 0;
        // Boxes stand two units apart, which leaves a gap of one between them. With a side of 289,
        // box 290 is in column 1 of row 1, at (2, 0, 2).
        node["translation"] = Json::array({2.0 * (i % side), 0.0, 2.0 * (i / side)});
        nodes.push_back(std::move(node));
        roots.push_back(i);
    }
    doc["nodes"] = std::move(nodes);
    Json scene = Json::object();
    scene["nodes"] = std::move(roots);
    doc["scenes"] = Json::array({scene});
    // GLB chunks have to end on a multiple of four bytes: the JSON is filled up with spaces, the
    // binary with zeros. This comes before the lengths are written, since they count the padding.
    std::string text = doc.dump();
    while (text.size() % 4) text += ' ';
    while (bin.size() % 4) bin.push_back(0);
    std::vector<std::uint8_t> out;
    put32(out, 0x46546C67);
    put32(out, 2);
    // The whole file's length: 28 is the seven 32-bit words written around the two chunks, three
    // for the file header and two ahead of each chunk.
    put32(out, static_cast<std::uint32_t>(28 + text.size() + bin.size()));
    put32(out, static_cast<std::uint32_t>(text.size()));
    put32(out, 0x4E4F534A);
    out.insert(out.end(), text.begin(), text.end());
    put32(out, static_cast<std::uint32_t>(bin.size()));
    put32(out, 0x004E4942);
    out.insert(out.end(), bin.begin(), bin.end());
    return out;
}

// VmHWM of this process in MiB.
double peak_resident_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    // The kernel gives the value in kB, hence the division. stod skips the blanks after the label
    // and stops at the unit. Without such a line the result is 0.
    while (std::getline(in, line))
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

} // namespace

int main() {
    const int side = 289; // 289 * 289 boxes * 12 triangles: about 1,002,000 triangles
    const fs::path path =
        fs::temp_directory_path() / ("quovix-glb-bench-" + std::to_string(::getpid()) + ".glb");
    {
        // The block frees the generated bytes before the load, and the temporary stream closes at
        // the end of its statement, so the size read next is that of the full file.
        const auto bytes = grid_glb(side);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    const double file_mb = static_cast<double>(fs::file_size(path)) / (1024.0 * 1024.0);
    // The high-water mark does not fall when memory is freed, so this includes the peak of
    // generating the file. The growth printed at the end is only what the load adds above it.
    const double before_mb = peak_resident_mb();

    auto channel = quovix::runtime::channel<nr::ModelCommand>(2);
    // Held in an optional so that the sender can be destroyed before the join, while main is still
    // running.
    std::optional<quovix::runtime::Sender<nr::ModelCommand>> tx(std::move(channel.first));
    auto rx = std::move(channel.second);
    const auto start = Clock::now();
    double first_batch_ms = -1, total_ms = -1;
    std::uint64_t triangles = 0;
    // The load runs on the main thread while this one drains the channel. It writes the figures
    // without a lock, because main reads them only after the join.
    std::thread consumer([&, rx = std::move(rx)]() mutable {
        while (auto command = rx.recv()) {
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            // A negative value means that no batch has come yet, so later batches leave the first
            // time alone. It stays at -1 if none arrives.
            if (std::holds_alternative<nr::model_command::Batches>(*command) && first_batch_ms < 0)
                first_batch_ms = ms;
            if (auto* f = std::get_if<nr::model_command::Finished>(&*command)) {
                total_ms = ms;
                triangles = f->triangles;
            }
            // A failed load also sets the total time, but leaves the triangle count at 0.
            if (std::holds_alternative<nr::model_command::Failed>(*command)) total_ms = ms;
        }
    });
    nr::load::load_glb_into_renderer(path.string(), 1, *tx, nullptr, false);
    tx.reset(); // the consumer's recv ends once no sender is left
    consumer.join();
    nr::clear_federation_origin();
    fs::remove(path);

    std::printf("glb_file_mb: %.1f\n", file_mb);
    std::printf("glb_triangles: %llu\n", static_cast<unsigned long long>(triangles));
    std::printf("glb_first_batch_ms: %.1f\n", first_batch_ms);
    std::printf("glb_load_ms: %.1f\n", total_ms);
    std::printf("glb_peak_resident_mb: %.1f\n", peak_resident_mb());
    // Both sides are in MiB: a rise from 100 to 130 over a file of 20 prints 1.50.
    std::printf("glb_peak_growth_per_file_mb: %.2f\n", (peak_resident_mb() - before_mb) / file_mb);
    return 0;
}
