// The two GLB passes and their driver over scripted mesh streams: what is planned, shared,
// instanced and where it lands in the file, and how a stream that changes between the runs ends
// the export.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "gltf/driver.hpp"
#include "gltf/plan.hpp"
#include "gltf/request.hpp"
#include "gltf/write.hpp"

namespace {

using namespace tessik::exporter::gltf;
using tessik::processing::MeshData;
using tessik::processing::MeshFrame;
using tessik::processing::ProcessingRequest;
using tessik::processing::ProcessingSink;

// A mesh of `vertices` vertices on a fan in the z = 0 plane scaled by `size`, every normal +z.
MeshData fan(std::uint32_t id, std::size_t vertices, float size = 1.0f,
             std::array<float, 4> colour = {0.5f, 0.5f, 0.5f, 1.0f},
             std::array<double, 3> origin = {0, 0, 0}) {
    MeshData m;
    m.express_id = id;
    m.ifc_type_name = "IfcWall";
    m.global_id = "g" + std::to_string(id);
    m.color = colour;
    m.origin = origin;
    for (std::size_t v = 0; v < vertices; ++v) {
        // Vertex 0 lands exactly on (size, 0, 0). As the count divides the circle, fans with
        // different counts are different shapes, while equal counts and sizes give identical
        // arrays whatever the id or origin.
        const double angle = 6.283185307179586 * double(v) / double(vertices);
        m.positions.insert(m.positions.end(), {size * float(std::cos(angle)),
                                               size * float(std::sin(angle)), 0.0f});
        m.normals.insert(m.normals.end(), {0.0f, 0.0f, 1.0f});
    }
    // Triangles run from corner 0, so n vertices give n - 2 of them: 4 vertices make 2 triangles
    // and 6 indices. The condition is written as `v + 1 < vertices` so that a tiny count cannot
    // wrap below zero.
    for (std::uint32_t v = 1; v + 1 < vertices; ++v)
        m.indices.insert(m.indices.end(), {0, v, v + 1});
    return m;
}

// Delivers the runs it was given, one per call; a run is a list of batches.
struct Script {
    std::vector<std::vector<std::vector<MeshData>>> runs;
    MeshFrame frame;
    // Mutable because stream() is const while its callback counts the runs. Tests read it to learn
    // whether a second run took place.
    mutable std::size_t calls = 0;

    MeshStream stream() const {
        // The callback keeps a pointer to this Script, which must outlive it. A copied Script has
        // its own counter and needs its own stream() call.
        return [this](const ProcessingRequest&, ProcessingSink& sink) {
            // Past the last scripted run that run is repeated, so a Script can be exported and
            // planned many times over. `runs` must not be empty, or `size() - 1` wraps.
            const auto& run = runs[std::min(calls, runs.size() - 1)];
            ++calls;
            for (const auto& batch : run)
                if (!batch.empty()) sink.on_batch(batch, 0, 0);
            return frame;
        };
    }
};

// Two identical runs of one batch each, which is what a deterministic stream looks like to the
// planning and the writing pass.
Script same_twice(std::vector<MeshData> meshes) {
    Script s;
    s.runs = {{meshes}, {meshes}};
    return s;
}

// Built from default options. Filters and quantisation reach the passes through their separate
// options argument, so one request serves the tests.
ProcessingRequest request() {
    return glb_request(GltfOptions{}, nullptr);
}

// The retention budget is its own argument: setting options.retain_budget alone has no effect on a
// plan made here, so tests that want shapes kept pass it twice.
BoundedGlbPlan plan_of(const Script& s, const GltfOptions& options = {},
                       std::uint64_t budget = 0) {
    return plan_bounded_glb(s.stream(), options, request(), budget);
}

std::string json_of(const BoundedGlbPlan& plan) {
    return {plan.json.begin(), plan.json.end()};
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The numbers of the `nth` list that follows `key` in the text.
std::vector<double> numbers_after(const std::string& text, const std::string& key,
                                  std::size_t nth) {
    std::size_t at = 0;
    for (std::size_t i = 0; i <= nth; ++i) {
        // The key must include the opening bracket, so that parsing starts on the first number.
        // With "\"translation\":[" the rest reads `-2,0,0]`; strtod takes -2, the comma is stepped
        // over, and the loop ends at the bracket. Too few matches give an empty list. Only flat
        // lists of numbers work.
        at = text.find(key, at);
        if (at == std::string::npos) return {};
        at += key.size();
    }
    std::vector<double> out;
    const char* p = text.c_str() + at;
    while (*p != ']') {
        char* end = nullptr;
        out.push_back(std::strtod(p, &end));
        p = *end == ',' ? end + 1 : end;
    }
    return out;
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
// The two bytes are joined unsigned and only then reinterpreted, so 01 80 becomes 0x8001 and reads
// as -32767.
std::int16_t i16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::int16_t>(std::uint16_t(b[at]) | std::uint16_t(b[at + 1]) << 8);
}

TEST(GlbPlan, MeshChecksDecideWhatIsPlanned) {
    const double inf = std::numeric_limits<double>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        MeshData mesh;
        bool planned;
    };
    std::vector<Case> cases;
    cases.push_back({"one triangle", fan(1, 3), true});
    MeshData two = fan(1, 3);
    // Six floats are two vertices. The normals shrink as well, so the lengths still agree and the
    // vertex count is what rules the mesh out.
    two.positions.resize(6);
    two.normals.resize(6);
    cases.push_back({"two vertices", two, false});
    MeshData short_normals = fan(1, 4);
    short_normals.normals.resize(9);
    cases.push_back({"normals shorter than positions", short_normals, false});
    MeshData no_indices = fan(1, 3);
    no_indices.indices.clear();
    cases.push_back({"no triangles", no_indices, false});
    MeshData partial = fan(1, 4);
    // One float is added to both arrays: 13 each, equal in length but no longer divisible by 3.
    // Only a check for whole vertices can catch this.
    partial.positions.push_back(0.0f);
    partial.normals.push_back(0.0f);
    cases.push_back({"a partial vertex", partial, false});
    MeshData nan_position = fan(1, 3);
    nan_position.positions[4] = nan;
    cases.push_back({"NaN position", nan_position, false});
    MeshData nan_normal = fan(1, 3);
    nan_normal.normals[2] = nan;
    cases.push_back({"NaN normal", nan_normal, false});
    cases.push_back({"infinite origin", fan(1, 3, 1.0f, {0.5f, 0.5f, 0.5f, 1}, {0, inf, 0}),
                     false});
    MeshData kind_two = fan(1, 3);
    kind_two.kind = 2;
    cases.push_back({"kind 2", kind_two, false});
    for (const Case& c : cases) {
        // The second mesh is sound in every case, which keeps the export from ending for want of
        // geometry. A plan therefore has two metas, or one when the mesh under test is dropped.
        const Script s = same_twice({c.mesh, fan(9, 3)});
        const BoundedGlbPlan plan = plan_of(s);
        EXPECT_EQ(plan.metas.size(), c.planned ? 2u : 1u) << c.what;
        // The writing pass skips exactly the same meshes, so the export completes.
        EXPECT_TRUE(export_with_stream(s.stream(), {}, request()).has_value()) << c.what;
        const std::string json = json_of(plan);
        // The number writer turns NaN and infinity into null, so a document without that word
        // shows that no such value leaked into bounds or nodes.
        EXPECT_EQ(json.find("null"), std::string::npos) << c.what;
    }
}

TEST(GlbPlan, EqualShapesShareAMeshWithTranslatedNodes) {
    // The first two fans have equal arrays and colour and differ only in origin, which makes them
    // one mesh with two nodes. The third has five vertices and stands alone.
    const Script s = same_twice({fan(1, 4, 1.0f, {0.5f, 0.5f, 0.5f, 1}, {0, 0, 0}),
                                 fan(2, 4, 1.0f, {0.5f, 0.5f, 0.5f, 1}, {4, 0, 0}),
                                 fan(3, 5)});
    const BoundedGlbPlan plan = plan_of(s);
    EXPECT_EQ(plan.meshes, 2u);
    // The first mesh of a shape is the one whose data is written. A later duplicate keeps its meta
    // but takes no space in the binary region.
    EXPECT_EQ(plan.metas[0].layout.mode, MODE_FLOAT);
    EXPECT_EQ(plan.metas[1].layout.mode, MODE_NOT_WRITTEN);
    const std::string json = json_of(plan);
    // Model box x -1..5, so centre x = 2: the duplicates move by -2 and +2, the plain mesh has
    // its offset baked and no translation.
    EXPECT_EQ(numbers_after(json, "\"translation\":[", 0), (std::vector<double>{-2, 0, 0}));
    EXPECT_EQ(numbers_after(json, "\"translation\":[", 1), (std::vector<double>{2, 0, 0}));
    // "extras" directly after the mesh index proves that this node has no translation between the
    // two.
    EXPECT_NE(json.find("{\"mesh\":1,\"extras\""), std::string::npos) << json;
    EXPECT_EQ(plan.metas[2].layout.offset, (Vec3d{-2, 0, 0}));

    // Centred on the origin, a duplicate's translation within 1e-9 of zero is left out.
    const Script centred = same_twice({fan(1, 4, 1.0f, {0.5f, 0.5f, 0.5f, 1}, {-1e-10, 0, 0}),
                                       fan(2, 4, 1.0f, {0.5f, 0.5f, 0.5f, 1}, {1e-10, 0, 0})});
    const std::string two = json_of(plan_of(centred));
    EXPECT_EQ(count_of(two, "\"translation\""), 0u) << two;
}

TEST(GlbPlan, ColourHundredthsKeyMaterialsAndSharing) {
    struct Case {
        float a, b;
        std::uint64_t materials, meshes;
    };
    // Colours are compared after rounding to hundredths: 0.501 and 0.504 both become 50, while
    // 0.506 becomes 51. The shapes are equal in both rows, so the number of meshes changes through
    // the colour alone.
    for (const Case c : {Case{0.501f, 0.504f, 1, 1}, Case{0.504f, 0.506f, 2, 2}}) {
        const Script s = same_twice({fan(1, 4, 1.0f, {c.a, 0.2f, 0.2f, 1}, {0, 0, 0}),
                                     fan(2, 4, 1.0f, {c.b, 0.2f, 0.2f, 1}, {3, 0, 0})});
        const BoundedGlbPlan plan = plan_of(s);
        EXPECT_EQ(plan.materials, c.materials) << c.a << " " << c.b;
        EXPECT_EQ(plan.meshes, c.meshes) << c.a << " " << c.b;
    }
}

// A source shape placed by `transform` (row order) into world coordinates, tagged as an
// instance of `source`.
MeshData instance(std::uint32_t id, std::uint32_t source, const RowMatrix& transform,
                  std::size_t vertices = 4) {
    // The normals stay at +z. That holds for the transforms used here, which move and scale evenly
    // but do not rotate.
    MeshData m = fan(id, vertices);
    for (std::size_t j = 0; j < m.positions.size(); j += 3) {
        // The point is copied first because the loop overwrites its coordinates in place; without
        // the copy the second row would read an x already transformed.
        const double p[3] = {m.positions[j], m.positions[j + 1], m.positions[j + 2]};
        for (int r = 0; r < 3; ++r)
            m.positions[j + r] = static_cast<float>(transform[4 * r] * p[0] +
                                                    transform[4 * r + 1] * p[1] +
                                                    transform[4 * r + 2] * p[2] + transform[4 * r + 3]);
    }
    tessik::geometry::InstanceBinding binding;
    binding.source_id = source;
    binding.template_ = 1;
    tessik::geometry::math::RowMajorMatrix4 placement;
    placement.e = transform;
    // The transform is baked into the positions and also recorded as the placement. An exporter
    // needs both to relate one occurrence to another of the same source.
    binding.placement = placement;
    m.instance_block = binding;
    return m;
}

// Row order puts the translation in elements 3, 7 and 11. The matrices in the JSON are
// column-major and carry it in 12 to 14.
RowMatrix moved(double x, double y, double z, double scale = 1.0) {
    return {scale, 0, 0, x, 0, scale, 0, y, 0, 0, scale, z, 0, 0, 0, 1};
}

TEST(GlbPlan, InstancesShareTheRepresentativesMesh) {
    const Script s = same_twice({instance(1, 50, moved(0, 0, 0)), instance(2, 50, moved(10, 0, 0)),
                                 instance(3, 50, moved(0, 0, 5, 2.0))});
    const BoundedGlbPlan plan = plan_of(s);
    EXPECT_EQ(plan.meshes, 1u);
    EXPECT_EQ(plan.instanced_sources, 1u);
    const std::string json = json_of(plan);
    // The representative gets a matrix too, so three occurrences mean three matrices over one
    // mesh.
    ASSERT_EQ(count_of(json, "\"matrix\""), 3u) << json;
    // World x spans -2..11, y (Y-up -z) is symmetric, z (Y-up y) 0..5: centre (4.5, 2.5, 0).
    const auto first = numbers_after(json, "\"matrix\":[", 0);
    const auto second = numbers_after(json, "\"matrix\":[", 1);
    const auto third = numbers_after(json, "\"matrix\":[", 2);
    ASSERT_EQ(first.size(), 16u);
    EXPECT_EQ((std::vector<double>{first[12], first[13], first[14]}),
              (std::vector<double>{-4.5, -2.5, 0}));
    // Moved 10 along x, less the centre's 4.5, gives 5.5. For the third, world z = 5 becomes y = 5
    // in the Y-up frame, and 5 - 2.5 = 2.5; its first element, 2, is the scale relative to the
    // representative.
    EXPECT_EQ((std::vector<double>{second[12], second[13], second[14]}),
              (std::vector<double>{5.5, -2.5, 0}));
    EXPECT_EQ((std::vector<double>{third[0], third[12], third[13]}),
              (std::vector<double>{2, -4.5, 2.5}));

    // Two shapes of one colour and a third of another: two groups of one source would need two
    // candidates each, so the lone one is written on its own.
    const Script colours =
        same_twice({instance(1, 50, moved(0, 0, 0)), instance(2, 50, moved(10, 0, 0)),
                    [] {
                        MeshData m = instance(3, 50, moved(20, 0, 0));
                        m.color = {0.9f, 0.1f, 0.1f, 1};
                        return m;
                    }()});
    const BoundedGlbPlan split = plan_of(colours);
    EXPECT_EQ(split.meshes, 2u);
    EXPECT_EQ(count_of(json_of(split), "\"matrix\""), 2u);
}

TEST(GlbPlan, UnusableSourcesAreNotInstanced) {
    struct Case {
        const char* what;
        std::vector<MeshData> meshes;
        std::uint64_t meshes_written;
    };
    // One differing vertex count rules out the whole source, even for the two shapes of 24. These
    // do not share as duplicates either, since their moves of 0 and 20 are baked into the
    // positions. In the last case two shapes sit at the same 10, so their arrays are equal and
    // three meshes become two.
    const Case cases[] = {
        {"24 and 36 vertices",
         {instance(1, 50, moved(0, 0, 0), 24), instance(2, 50, moved(10, 0, 0), 36),
          instance(3, 50, moved(20, 0, 0), 24)},
         3},
        {"singular representative",
         {instance(1, 50, moved(0, 0, 0, 1e-7)), instance(2, 50, moved(10, 0, 0)),
          instance(3, 50, moved(20, 0, 0))},
         3},
        // Without a group, equal shapes still share as exact duplicates.
        {"singular representative, equal shapes",
         {instance(1, 50, moved(0, 0, 0, 1e-7)), instance(2, 50, moved(10, 0, 0)),
          instance(3, 50, moved(10, 0, 0))},
         2},
    };
    for (const Case& c : cases) {
        const BoundedGlbPlan plan = plan_of(same_twice(c.meshes));
        EXPECT_EQ(plan.instanced_sources, 0u) << c.what;
        EXPECT_EQ(plan.meshes, c.meshes_written) << c.what;
        EXPECT_EQ(count_of(json_of(plan), "\"matrix\""), 0u) << c.what;
    }
    // An even scale of 1e-7 has a determinant of 1e-21, which counts as singular. Placements
    // relative to such a representative cannot be formed.
    EXPECT_FALSE(invert_affine(moved(0, 0, 0, 1e-7)).has_value());
    const auto inverse = invert_affine(moved(1, 2, 3, 2.0));
    ASSERT_TRUE(inverse.has_value());
    // Undoing a scale of 2 and a move of (1, 2, 3) takes a scale of 0.5 and a move of -0.5 * (1,
    // 2, 3). These values are exact in binary, so plain equality works.
    EXPECT_EQ(*inverse, moved(-0.5, -1, -1.5, 0.5));
}

TEST(GlbPlan, QuantisedIndexWidthFollowsTheVertexCount) {
    struct Case {
        std::size_t vertices;
        std::uint8_t mode;
        const char* type;
    };
    for (const Case c : {Case{65535, MODE_QUANTIZED_SHORT, "5123"},
                         Case{65536, MODE_QUANTIZED_INT, "5125"},
                         Case{65537, MODE_QUANTIZED_INT, "5125"}}) {
        GltfOptions options;
        options.quantize = true;
        const BoundedGlbPlan plan = plan_of(same_twice({fan(1, c.vertices)}), options);
        ASSERT_EQ(plan.metas.size(), 1u);
        EXPECT_EQ(plan.metas[0].layout.mode, c.mode) << c.vertices;
        const std::string json = json_of(plan);
        // The layout mode and the JSON must agree on the index width, or a reader would misread
        // the index data. Matching the count, 3 * (65535 - 2) = 196599 in the first row, together
        // with SCALAR ties the type to the index accessor.
        EXPECT_NE(json.find(std::string("\"componentType\":") + c.type + ",\"count\":" +
                            std::to_string(3 * (c.vertices - 2)) + ",\"type\":\"SCALAR\""),
                  std::string::npos)
            << c.vertices;
    }
}

TEST(GlbExport, QuantisedBytesAndPadding) {
    GltfOptions options;
    options.quantize = true;
    // A flat triangle (3 indices, odd) then a second mesh: its indices start at 8, the two
    // bytes after the first mesh's six stay zero.
    const Script s = same_twice({fan(1, 3, 2.0f), fan(2, 4, 1.0f, {0.9f, 0.1f, 0.1f, 1})});
    const auto out = export_with_stream(s.stream(), options, request());
    ASSERT_TRUE(out.has_value()) << out.error().display();
    // The export has used up both scripted runs; this plan gets the last one repeated, which has
    // the same meshes and so the same layout.
    const BoundedGlbPlan plan = plan_of(s, options);
    ASSERT_EQ(plan.metas[1].layout.indices_offset, 8u);
    // Offsets in a layout count from the start of their region; these bases turn them into
    // positions in the file.
    const RegionBases bases = region_bases(plan);
    const auto& b = out->bytes;
    EXPECT_EQ(b[bases.indices + 6], 0);
    EXPECT_EQ(b[bases.indices + 7], 0);
    // The second fan's first triangle is 0, 1, 2, counted from its own first vertex and not from
    // the start of the file.
    EXPECT_EQ(i16_at(b, bases.indices + 8), 0);
    EXPECT_EQ(i16_at(b, bases.indices + 10), 1);
    // Vertex 0 of the triangle sits on the x maximum (2, 0, 0): x stores 32767; the fan lies in
    // z = 0, which turns into the Y-up y axis, degenerate, stored 0.
    EXPECT_EQ(i16_at(b, bases.positions + 0), 32767);
    EXPECT_EQ(i16_at(b, bases.positions + 2), 0);
    // The fourth 16-bit slot of the vertex is the padding that brings 6 bytes up to the stride of
    // 8.
    EXPECT_EQ(i16_at(b, bases.positions + 6), 0);
    // Its +z normal is Y-up +y: scaled by the degenerate half extent 1 and normalised.
    EXPECT_EQ(i16_at(b, bases.normals + 2), 32767);
    EXPECT_EQ(b.size(), plan.file_length);
}

TEST(GlbExport, FileMatchesItsProjection) {
    for (const bool quantize : {false, true}) {
        GltfOptions options;
        options.quantize = quantize;
        // Two fans share one mesh as duplicates and two instances share another through their
        // source, so both ways of sharing are in one file and two meshes come out.
        const Script s = same_twice({fan(1, 4), fan(2, 4, 1.0f, {0.5f, 0.5f, 0.5f, 1}, {3, 0, 0}),
                                     instance(3, 7, moved(0, 5, 0)), instance(4, 7, moved(5, 5, 0))});
        const GlbSizeProjection projection = project_with_stream(s.stream(), options, request());
        const auto out = export_with_stream(s.stream(), options, request());
        ASSERT_TRUE(out.has_value()) << out.error().display();
        EXPECT_EQ(out->bytes.size(), projection.glb_bytes);
        // The four letters "glTF" read as one little-endian number.
        EXPECT_EQ(u32_at(out->bytes, 0), 0x46546C67u);
        EXPECT_EQ(u32_at(out->bytes, 4), 2u);
        EXPECT_EQ(u32_at(out->bytes, 8), projection.glb_bytes);
        EXPECT_EQ(out->meshes, projection.meshes);
        EXPECT_EQ(projection.meshes, 2u);
        EXPECT_EQ(projection.instanced_sources, 1u);
        // Four meshes of two triangles each go in, but only written shapes are counted: two meshes
        // with two triangles each.
        EXPECT_EQ(projection.triangles, 4u);
        EXPECT_TRUE(projection.fits);

        // Retention that holds every shape writes the same bytes without a second run.
        Script once = s;
        // The copy brings along the count from the projection and the export above, so it is reset
        // before the runs are counted.
        once.calls = 0;
        options.retain_budget = std::uint64_t{1} << 30;
        const auto kept = export_with_stream(once.stream(), options, request());
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(once.calls, 1u);
        EXPECT_EQ(kept->bytes, out->bytes);
        // A budget below one mesh's cost keeps nothing and runs the writing pass.
        Script twice = s;
        twice.calls = 0;
        options.retain_budget = 100;
        EXPECT_FALSE(plan_of(twice, options, options.retain_budget).retained.has_value());
        // The plan just made has used one run. Without this second reset the export below would
        // appear to take three.
        twice.calls = 0;
        const auto small = export_with_stream(twice.stream(), options, request());
        ASSERT_TRUE(small.has_value());
        EXPECT_EQ(twice.calls, 2u);
        EXPECT_EQ(small->bytes, out->bytes);
    }
}

TEST(GlbExport, ChangedStreamsEndTheExport) {
    struct Case {
        const char* what;
        std::vector<MeshData> second;
        std::string message;
    };
    MeshData recoloured = fan(2, 4);
    recoloured.color = {0.1f, 0.9f, 0.1f, 1};
    // A surplus mesh is noticed on arrival, a missing one only when the run ends. The text names a
    // mesh by zero-based position, id and counts: a fan of 4 is 4v/6i, one of 6 is 6v/12i. Colour
    // is compared as well but not printed, so in the last row the expected and actual parts read
    // the same.
    const Case cases[] = {
        {"one more", {fan(1, 3), fan(2, 4), fan(3, 3)},
         "GLB streaming pass 2 saw more meshes than pass 1 (2); the mesh stream is not "
         "deterministic"},
        {"one fewer", {fan(1, 3)},
         "GLB streaming pass 2 saw 1 meshes, pass 1 saw 2; the mesh stream is not deterministic"},
        {"another id", {fan(1, 3), fan(5, 6)},
         "GLB streaming pass 2 diverged from pass 1 at mesh 1 (expected #2 4v/6i, got #5 6v/12i); "
         "the mesh stream is not deterministic"},
        {"another colour", {fan(1, 3), recoloured},
         "GLB streaming pass 2 diverged from pass 1 at mesh 1 (expected #2 4v/6i, got #2 4v/6i); "
         "the mesh stream is not deterministic"},
    };
    for (const Case& c : cases) {
        Script s;
        s.runs = {{{fan(1, 3), fan(2, 4)}}, {c.second}};
        const auto out = export_with_stream(s.stream(), {}, request());
        ASSERT_FALSE(out.has_value()) << c.what;
        const auto* failure = std::get_if<tessik::exporter::error::SerializationFailed>(
            &out.error().kind);
        // get_if gives null for any other kind of error, so this stops the test before the message
        // is read.
        ASSERT_NE(failure, nullptr) << c.what;
        EXPECT_EQ(failure->message, c.message) << c.what;
    }

    // Kept shapes that disagree with the plan.
    GltfOptions options;
    options.retain_budget = std::uint64_t{1} << 20;
    const Script s = same_twice({fan(7, 4)});
    BoundedGlbPlan plan = plan_of(s, options, options.retain_budget);
    ASSERT_TRUE(plan.retained.has_value());
    // Dropping one index leaves 5 where the plan still counts 6. The writer must notice this
    // before it fills a range laid out for the planned size.
    plan.retained->begin()->second.indices.pop_back();
    auto container = glb_container(plan.json, plan.binary_length);
    ASSERT_TRUE(container.has_value());
    const auto written = write_from_retained(*container, plan);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(std::get<tessik::exporter::error::SerializationFailed>(written.error().kind).message,
              "GLB single pass: kept shape for #7 does not match its plan");
}

TEST(GlbExport, RefusalsAndTheirTexts) {
    const Script s = same_twice({fan(1, 3), fan(2, 3, 1.0f, {0.5f, 0.5f, 0.5f, 1}, {3, 0, 0})});
    struct Case {
        const char* what;
        GltfOptions options;
        std::string text;
    };
    GltfOptions textures;
    textures.textures = true;
    const std::string none = "NO_RENDER_GEOMETRY: export produced no render geometry (empty "
                             "model or all meshes filtered out)";
    // An isolated list that is present but empty lets nothing through, whereas no list at all
    // means no such filter. In the third row mesh 1 is both isolated and hidden, and hiding wins,
    // which leaves nothing.
    const Case cases[] = {
        {"textures", textures, "UNSUPPORTED_OPTION: `textures` is not supported with bounded GLB"},
        {"empty isolated list", GltfOptions{}.with_isolated(std::vector<std::uint32_t>{}), none},
        {"hidden beats isolated",
         GltfOptions{}.with_isolated(std::vector<std::uint32_t>{1}).with_hidden({1}), none},
        {"all hidden", GltfOptions{}.with_hidden({1, 2}), none},
    };
    for (const Case& c : cases) {
        const auto out = export_with_stream(s.stream(), c.options, request());
        ASSERT_FALSE(out.has_value()) << c.what;
        EXPECT_EQ(out.error().display(), c.text) << c.what;
    }
    // Textures are refused before any run, even without geometry.
    Script empty;
    empty.runs = {{}};
    const auto refused = export_with_stream(empty.stream(), textures, request());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), "UNSUPPORTED_OPTION");
    // No call at all proves that the option is checked before the stream is started.
    EXPECT_EQ(empty.calls, 0u);
    // A projection does not fail on an empty selection as the export does; it reports zero meshes
    // that fit.
    const GlbSizeProjection nothing = project_with_stream(
        s.stream(), GltfOptions{}.with_isolated(std::vector<std::uint32_t>{}), request());
    EXPECT_EQ(nothing.meshes, 0u);
    EXPECT_TRUE(nothing.fits);

    const std::uint64_t limit = std::uint64_t{1} << 32;
    const auto too_large = glb_size_refusal(limit, 1000);
    ASSERT_TRUE(too_large.has_value());
    EXPECT_EQ(too_large->display(), "TOO_LARGE: projected GLB is 4294967296 bytes, over the glTF "
                                    "32-bit (4 GiB) limit; export as a multi-buffer glTF instead");
    // The total and the second size are each held against the limit. The refusal above came from
    // the total alone, the one below from the second size alone, and just under the limit both
    // pass.
    EXPECT_FALSE(glb_size_refusal(limit - 4, limit - 40).has_value());
    EXPECT_TRUE(glb_size_refusal(limit - 4, limit).has_value());
}

} // namespace

#include "test_support.hpp"
#include "tessik/processing/entity_index.hpp"

namespace {

TEST(GlbExport, SampleHouseThroughThePipeline) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto path = tessik::test::shared_ifc_dir() / "real-models/IfcOpenHouse_IFC4.ifc";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
    const std::string source = tessik::test::read_file(path);
    // The span only views the string's bytes, so `source` must stay alive and unchanged through
    // each export below.
    const std::span<const std::uint8_t> content(
        reinterpret_cast<const std::uint8_t*>(source.data()), source.size());
    for (const bool quantize : {false, true}) {
        SCOPED_TRACE(quantize ? "quantised" : "float");
        GltfOptions options;
        options.quantize = quantize;
        const GlbSizeProjection projection = project_glb_size(content, options);
        const auto out = try_export_glb_streaming_bounded(content, options);
        ASSERT_TRUE(out.has_value()) << out.error().display();
        EXPECT_EQ(out->bytes.size(), projection.glb_bytes);
        EXPECT_EQ(u32_at(out->bytes, 8), projection.glb_bytes);
        EXPECT_EQ(out->meshes, projection.meshes);
        EXPECT_GT(projection.meshes, 10u);
        // Guards the test's own worth: if the model produced no shared sources, the comparisons
        // below would not cover instancing.
        EXPECT_GT(projection.instanced_sources, 0u);
        // A rerun, a shared index and a retention budget of 1 GiB give the same bytes.
        const auto again = try_export_glb_streaming_bounded_impl(
            content, options, tessik::processing::shared_entity_index(source));
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->bytes, out->bytes);
        // Set only now, so the runs above used the default budget and this one can be compared
        // with them.
        options.retain_budget = std::uint64_t{1} << 30;
        const auto kept = try_export_glb_streaming_bounded(content, options);
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->bytes, out->bytes);
    }
}

} // namespace

#include <fstream>

namespace {

// Files for the independent validator (run by CTest with TESSIK_GLB_SAMPLE_DIR set): quantised
// meshes on both sides of the 16-bit index limit, and a float file with every node kind.
TEST(GlbFiles, WriteScriptedSamples) {
    const char* dir = std::getenv("TESSIK_GLB_SAMPLE_DIR");
    if (!dir) GTEST_SKIP() << "TESSIK_GLB_SAMPLE_DIR is not set";
    struct Sample {
        std::string name;
        std::vector<MeshData> meshes;
        bool quantize;
    };
    // In the first sample the big fan has 196599 indices of 2 bytes, 393198 in all. That is not a
    // multiple of 4, so the small fan after it also tests the padding between meshes. The other
    // two large samples use 4-byte indices.
    const Sample samples[] = {
        {"vertices_65535", {fan(1, 65535), fan(2, 3)}, true},
        {"vertices_65536", {fan(1, 65536), fan(2, 3)}, true},
        {"vertices_65537", {fan(1, 65537), fan(2, 3)}, true},
        {"node_kinds_quantized",
         {fan(1, 3), fan(2, 4), fan(3, 4, 1.0f, {0.5f, 0.5f, 0.5f, 1}, {4, 0, 0}),
          instance(4, 9, moved(0, 6, 0)), instance(5, 9, moved(3, 6, 0, 2.0))},
         true},
        {"node_kinds_float",
         {fan(1, 3), fan(2, 4), fan(3, 4, 1.0f, {0.5f, 0.5f, 0.5f, 0.5f}, {4, 0, 0}),
          instance(4, 9, moved(0, 6, 0)), instance(5, 9, moved(3, 6, 0, 2.0))},
         false},
    };
    for (const Sample& s : samples) {
        GltfOptions options;
        options.quantize = s.quantize;
        // The temporary Script lives until the end of this full expression, which covers the whole
        // export. Storing the stream in a variable first would leave it pointing at a destroyed
        // Script.
        const auto out = export_with_stream(same_twice(s.meshes).stream(), options, request());
        ASSERT_TRUE(out.has_value()) << s.name;
        std::ofstream file(std::string(dir) + "/" + s.name + ".glb", std::ios::binary);
        file.write(reinterpret_cast<const char*>(out->bytes.data()),
                   static_cast<std::streamsize>(out->bytes.size()));
        // An ofstream does not create directories, so a missing target folder shows up here as a
        // failed stream.
        ASSERT_TRUE(file.good()) << s.name;
    }
}

} // namespace
