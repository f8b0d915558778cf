// tessik-export glb: one model as a GLB file, with the projection's and the export's counts as
// "name: value" lines. --boxes also writes, for the independent check, each element's box as the
// pipeline places it in the model's frame, turned Y-up, as JSON {"id": [min x, y, z, max x, y, z]}.
#include "glb_command.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string_view>

#include "tessik/export/gltf.hpp"
#include "tessik/processing/processor.hpp"

namespace tessik::exporter::tools {

namespace {

// Runs the glb subcommand: it reads the whole source into memory, projects the output size,
// exports under the same options, writes the file and prints the counts. run_glb_command drives
// this, and the string it reads must outlive the byte span that both gltf calls take. With --boxes
// the same text goes through the processing pipeline a second time, into a BoxSink that grows one
// box per element, and write_boxes prints them. Bad arguments return 2, a failed read, export or
// write returns 1.
std::optional<std::string> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A failed open leaves the stream in a failed state, the write then does nothing, and the last
// test reports either failure.
bool write_all(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

int usage() {
    std::fprintf(stderr,
                 "usage: tessik-export glb SRC OUT [--quantize] [--retain BYTES] [--boxes FILE]\n");
    return 2;
}

// Points are placed by the run's frame (delivered to native coordinates), then turned Y-up.
class BoxSink final : public processing::ProcessingSink {
public:
    using Box = std::array<double, 6>;
    // Ordered by id, so the JSON lists elements in ascending id order.
    std::map<std::uint32_t, Box> boxes;

    // on_batch uses whichever matrix is held when it runs, and that is the identity until a frame
    // arrives.
    void on_frame(const processing::FrameInfo& info) override {
        world_ = info.frame.world_matrix();
    }
    void on_batch(std::span<const processing::MeshData> batch, std::size_t,
                  std::size_t) override {
        for (const auto& m : batch) {
            // Fewer than nine values is fewer than three vertices. Skipping before the insert
            // means such an element gets no entry instead of an inverted box.
            if (m.positions.size() < 9 || m.indices.empty()) continue;
            // An id met again gets its existing box back, so several meshes of one element widen
            // one box. The inverted start values let the first vertex set both ends.
            auto [it, fresh] = boxes.try_emplace(
                m.express_id, Box{1e300, 1e300, 1e300, -1e300, -1e300, -1e300});
            for (std::size_t v = 0; v + 2 < m.positions.size(); v += 3) {
                double d[3];
                // The position is widened to double before the origin is added, so a large origin
                // does not swallow small offsets.
                for (int k = 0; k < 3; ++k) d[k] = m.origin[k] + double(m.positions[v + k]);
                double n[3];
                // The matrix is column-major: row r reads elements r, 4 + r and 8 + r, with the
                // translation at 12 + r.
                for (int r = 0; r < 3; ++r)
                    n[r] = world_[r] * d[0] + world_[4 + r] * d[1] + world_[8 + r] * d[2] +
                           world_[12 + r];
                // (1, 2, 3) becomes (1, 3, -2). The extremes are taken after the turn because the
                // negation swaps them: y from 2 to 5 gives z from -5 to -2.
                const double y_up[3] = {n[0], n[2], -n[1]};
                for (int k = 0; k < 3; ++k) {
                    it->second[k] = std::min(it->second[k], y_up[k]);
                    it->second[3 + k] = std::max(it->second[3 + k], y_up[k]);
                }
            }
        }
    }

private:
    std::array<double, 16> world_ = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

bool write_boxes(const std::string& source, const std::string& path) {
    BoxSink sink;
    processing::process(source, processing::ProcessingRequest{}, sink);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    std::fputc('{', out);
    bool first = true;
    for (const auto& [id, b] : sink.boxes) {
        // The comma goes before each entry but the first, which keeps the JSON valid; with no
        // boxes the file is just {}.
        std::fprintf(out, "%s\"%u\":[%.9g,%.9g,%.9g,%.9g,%.9g,%.9g]", first ? "" : ",", id,
                     b[0], b[1], b[2], b[3], b[4], b[5]);
        first = false;
    }
    std::fputc('}', out);
    // Closing flushes the buffered text, so a write that fails at that point is still reported.
    return std::fclose(out) == 0;
}

} // namespace

int run_glb_command(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage();
    gltf::GltfOptions options;
    std::string boxes;
    // SRC and OUT are fixed at positions 0 and 1, so flags can only follow them. A flag whose
    // value is absent falls through to the usage text.
    for (std::size_t k = 2; k < args.size(); ++k) {
        const std::string_view flag = args[k];
        if (flag == "--quantize") {
            options.quantize = true;
        } else if (flag == "--retain" && k + 1 < args.size()) {
            const std::string& text = args[++k];
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(),
                                             options.retain_budget);
            // The number must use up the whole text: "64k" stops at the k and is refused, as are
            // an empty text and a value out of range.
            if (ec != std::errc() || end != text.data() + text.size()) return usage();
        } else if (flag == "--boxes" && k + 1 < args.size()) {
            boxes = args[++k];
        } else {
            return usage();
        }
    }
    const auto source = read_all(args[0]);
    if (!source) {
        std::fprintf(stderr, "tessik-export: cannot read %s\n", args[0].c_str());
        return 1;
    }
    const std::span<const std::uint8_t> content(
        reinterpret_cast<const std::uint8_t*>(source->data()), source->size());
    const gltf::GlbSizeProjection projection = gltf::project_glb_size(content, options);
    // Printed before the export runs, so the projection is reported even when the export then
    // fails.
    std::printf("projected_bytes: %llu\n", static_cast<unsigned long long>(projection.glb_bytes));
    auto result = gltf::try_export_glb_streaming_bounded(content, options);
    if (!result) {
        std::fprintf(stderr, "tessik-export: %s\n", result.error().display().c_str());
        return 1;
    }
    if (!write_all(args[1], result->bytes)) {
        std::fprintf(stderr, "tessik-export: cannot write %s\n", args[1].c_str());
        return 1;
    }
    const std::pair<const char*, std::uint64_t> lines[] = {
        {"bytes", result->bytes.size()},
        {"meshes", result->meshes},
        {"vertices", result->vertices},
        {"triangles", result->triangles},
        {"materials", result->materials},
        {"instanced_sources", result->instanced_sources},
    };
    for (const auto& [name, value] : lines)
        std::printf("%s: %llu\n", name, static_cast<unsigned long long>(value));
    // The GLB and its counts are already out by now, so a failure here returns 1 but leaves OUT in
    // place.
    if (!boxes.empty() && !write_boxes(*source, boxes)) {
        std::fprintf(stderr, "tessik-export: cannot write %s\n", boxes.c_str());
        return 1;
    }
    return 0;
}

} // namespace tessik::exporter::tools
