/*
 * Runs the engine over an in-memory model and turns the result into one JSON reply. get_geometry
 * refuses empty input, calls the engine synchronously and passes its result to geometry_reply,
 * which walks the meshes once. In that walk each vertex is moved to the page's axes, fed to two
 * bounding boxes and written out, so the totals and the boxes can only be written after the mesh
 * array. The text grows in a single string that is moved out at the end. No state is kept between
 * calls.
 */
#include "models/ifc_engine/get_geometry.hpp"

#include "models/ifc_engine/run.hpp"

#include <tessik/core/heap.hpp>
#include <tessik/core/parser/header.hpp>
#include <tessik/processing/processor.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace quovix::ifc_engine {
namespace {

using tessik::processing::MeshData;
using tessik::processing::ProcessingResult;

// The reply is written directly: a model's meshes as a JSON document tree would cost several
// times the text, and floats keep their shortest exact spelling.
class Writer {
public:
    void raw(std::string_view text) { out_ += text; }
    void string(std::string_view text) {
        out_ += '"';
        for (const char c : text) {
            // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative,
            // pass the test for control characters and be escaped. As unsigned it is copied
            // through unchanged.
            const auto u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out_ += '\\';
                out_ += c;
            } else if (u < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
                out_ += escaped;
            } else {
                out_ += c;
            }
        }
        out_ += '"';
    }
    // JSON has no NaN or infinity: those are written as null.
    template <class Number>
    void number(Number value) {
        if constexpr (std::is_floating_point_v<Number>) {
            if (!std::isfinite(value)) {
                out_ += "null";
                return;
            }
        }
        // Large enough for the shortest spelling of any double, which takes at most 24 characters,
        // and for 64-bit integers.
        char buffer[32];
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
        out_.append(buffer, ec == std::errc() ? end : buffer);
    }
    template <class Number>
    void numbers(std::span<const Number> values) {
        out_ += '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) out_ += ',';
            number(values[i]);
        }
        out_ += ']';
    }
    void point(const std::array<double, 3>& p) {
        raw("{\"x\":");
        number(p[0]);
        raw(",\"y\":");
        number(p[1]);
        raw(",\"z\":");
        number(p[2]);
        raw("}");
    }
    // Moves the text out, so the writer is finished after this call.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Minimum and maximum per axis; NaN never counts, and an axis that saw no value is zero.
struct Bounds {
    // The limits start inverted so that the first value on an axis replaces both.
    std::array<double, 3> min{std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::infinity()};
    std::array<double, 3> max{-std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
    // Kept per axis, because an axis that met only NaN still holds its starting infinities, which
    // would be written as null.
    std::array<bool, 3> seen{};

    void add(const std::array<double, 3>& p) {
        for (std::size_t a = 0; a < 3; ++a) {
            if (std::isnan(p[a])) continue;
            min[a] = std::min(min[a], p[a]);
            max[a] = std::max(max[a], p[a]);
            seen[a] = true;
        }
    }
    void write(Writer& w) const {
        std::array<double, 3> lo{}, hi{};
        for (std::size_t a = 0; a < 3; ++a)
            if (seen[a]) lo[a] = min[a], hi[a] = max[a];
        w.raw("{\"min\":");
        w.point(lo);
        w.raw(",\"max\":");
        w.point(hi);
        w.raw("}");
    }
};

} // namespace

std::string geometry_reply(const ProcessingResult& result) {
    // The model offset is Z up; the page's frame is Y up: (x, y, z) becomes (x, z, -y).
    const auto [sx, sy, sz] = result.metadata.rtc_offset;
    Writer w;
    Bounds original, shifted;
    std::uint64_t vertices = 0, triangles = 0;
    std::vector<float> positions, normals;
    bool first = true;
    w.raw("{\"meshes\":[");
    for (const MeshData& mesh : result.meshes) {
        // Skipping before the comma and the counters keeps the array valid and the totals limited
        // to meshes that are written.
        if (mesh.positions.empty()) continue;
        const auto [ox, oy, oz] = mesh.origin;
        // Rounds down to whole triples, so 8 floats give 6. The buffer is reused from mesh to mesh
        // to save allocations.
        positions.resize(mesh.positions.size() / 3 * 3);
        for (std::size_t i = 0; i + 2 < mesh.positions.size(); i += 3) {
            const double wx = ox + static_cast<double>(mesh.positions[i]);
            const double wy = oy + static_cast<double>(mesh.positions[i + 1]);
            const double wz = oz + static_cast<double>(mesh.positions[i + 2]);
            // The offset is subtracted in double and only then narrowed, since a float cannot hold
            // every whole number above 16,777,216. With origin (10, 20, 30), position (1, 2, 3)
            // and offset (10, 20, 0), the world point is (11, 22, 33) and the result (1, 33, -2).
            const std::array<double, 3> out{wx - sx, wz - sz, -(wy - sy)};
            original.add({wx, wz, -wy});
            shifted.add(out);
            positions[i] = static_cast<float>(out[0]);
            positions[i + 1] = static_cast<float>(out[1]);
            positions[i + 2] = static_cast<float>(out[2]);
        }
        // Normals are directions, so they take the axis change but neither origin nor offset. That
        // change is a pure rotation, which keeps triangle winding, so the indices are written as
        // they are.
        normals.resize(mesh.normals.size() / 3 * 3);
        for (std::size_t i = 0; i + 2 < mesh.normals.size(); i += 3) {
            normals[i] = mesh.normals[i];
            normals[i + 1] = mesh.normals[i + 2];
            normals[i + 2] = -mesh.normals[i + 1];
        }
        vertices += mesh.positions.size() / 3;
        triangles += mesh.indices.size() / 3;

        if (!first) w.raw(",");
        first = false;
        w.raw("{\"expressId\":");
        w.number(mesh.express_id);
        if (!mesh.ifc_type_name.empty()) {
            w.raw(",\"ifcType\":");
            w.string(mesh.ifc_type_name);
        }
        w.raw(",\"positions\":");
        w.numbers(std::span<const float>(positions));
        w.raw(",\"normals\":");
        w.numbers(std::span<const float>(normals));
        w.raw(",\"indices\":");
        w.numbers(std::span<const std::uint32_t>(mesh.indices));
        w.raw(",\"color\":");
        w.numbers(std::span<const float>(mesh.color));
        w.raw("}");
    }
    w.raw("],\"totalVertices\":");
    w.number(vertices);
    w.raw(",\"totalTriangles\":");
    w.number(triangles);
    w.raw(",\"coordinateInfo\":{\"originShift\":");
    // The offset gets the same axis change as the vertices, so adding it to a written position
    // gives the unshifted one: offset (10, 20, 0) becomes (10, 0, -20), and -2 on z returns to
    // -22.
    w.point({sx, sz, -sy});
    w.raw(",\"originalBounds\":");
    original.write(w);
    w.raw(",\"shiftedBounds\":");
    shifted.write(w);
    const bool large = std::abs(sx) > 1e-6 || std::abs(sy) > 1e-6 || std::abs(sz) > 1e-6;
    // The two closing braces end coordinateInfo and the whole reply.
    w.raw(large ? ",\"hasLargeCoordinates\":true}}" : ",\"hasLargeCoordinates\":false}}");
    return w.take();
}

std::expected<std::string, std::string> get_geometry(std::span<const std::uint8_t> buffer,
                                                     BufferForm form) {
    if (std::getenv("IFC_AUTO_OPEN")) {
        const char* via = form == BufferForm::raw_body ? "raw body" : "JSON number[] path";
        std::fprintf(stderr, "[native] get_geometry (%s) called, %zu bytes\n", via, buffer.size());
    }
    if (buffer.empty()) return std::unexpected(std::string(EMPTY_BUFFER_ERROR));

    tessik::processing::ProcessingRequest request;
    // One chunk holds every product: nothing is streamed, the meshes come back in the result.
    request.first_batch_size = std::numeric_limits<std::size_t>::max();
    request.batch_size = std::numeric_limits<std::size_t>::max();
    request.tessellation_quality = 2;
    request.keep_meshes = true;
    // Declared outside the try block so that the engine's result is already destroyed when the
    // free pages are handed back below.
    std::string reply;
    try {
        // With an empty routine the sink drops every batch, so the meshes must be kept in the
        // result.
        run::Sink sink(nullptr);
        // A view, not a copy: the caller's buffer has to stay valid until the engine returns.
        const std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), buffer.size());
        const ProcessingResult result = tessik::processing::process(bytes, request, sink);
        // Bytes that hold no model at all are refused with the reason, rather than answered
        // as a model without geometry.
        namespace header = tessik::core::parser::header;
        if (header::holds_no_model(result.structure))
            return std::unexpected(std::string(header::describe(result.structure)));
        reply = geometry_reply(result);
    } catch (const std::exception& e) {
        // Also reached when building the reply text throws, for example on exhausted memory.
        return std::unexpected(std::string("engine error: ") + e.what());
    }
    // The run's working memory was spread over the engine's worker threads; give it back.
    tessik::core::heap::return_free_pages();
    return reply;
}

} // namespace quovix::ifc_engine
