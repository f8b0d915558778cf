// Instanced groups built from the engine's template meshes and instance records: templates and
// occurrences by geometry id, the occurrence records (matrix, colour, slot, sphere), the
// transparency rule, the fit samples and the scale the upload encodes templates for. On the
// sample models, that the templates placed by their records land where the flat load puts the
// same geometry. And the far levels of uploaded templates on the recording fake: which levels
// are kept, the cells they cluster on, their buffers, their draws in the frame and the pick
// pass, and their release with the group.
#include "models/ifc_engine/run.hpp"
#include "viewer/native_cluster/native_cluster.hpp"
#include "viewer/native_index/native_index.hpp"
#include "viewer/native_renderer/frame/culling.hpp"
#include "viewer/native_renderer/frame/frame_plan.hpp"
#include "viewer/native_renderer/scene/instanced_groups.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/frame/native_visibility.hpp"
#include "viewer/native_renderer/picking/gpu_pick.hpp"
#include "viewer/native_renderer/scene/world_frame.hpp"
#include "../support/native_upload_support.hpp"
#include "state/renderer_settings/store.hpp"
#include "../support/saves_support.hpp"
#include "../support/shared_paths.hpp"

#include <tessik/processing/processor.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

namespace quovix::native_renderer::model {
namespace {

namespace fs = std::filesystem;
namespace tp = tessik::processing;
using tessik::geometry::u128;

// Laid out by rows, the way the engine's records are: the translation sits at indices 3, 7 and 11.
// The upload's `InstanceRaw::model` is laid out by columns, with the translation at 12, 13 and 14,
// so a matrix can't be copied from one to the other as it stands.
constexpr std::array<float, 16> IDENTITY_ROWS{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A unit right triangle in the xy plane (or a mesh without indices), instanced under `source`.
tp::MeshData template_mesh(std::uint32_t source, std::uint32_t express,
                           std::array<double, 3> origin = {0, 0, 0}, bool indexed = true) {
    tp::MeshData m;
    m.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    m.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    if (indexed) m.indices = {0, 1, 2};
    m.origin = origin;
    m.color = {0.5f, 0.25f, 1.0f, 1.0f};
    m.express_id = express;
    // `source_id` is the key that joins a mesh to its occurrences: `occurrence` stores the same
    // number in `template_key`. A mesh and a record given different numbers end up without a
    // group.
    tessik::geometry::InstanceBinding binding;
    binding.source_id = source;
    binding.template_ = 1;
    m.instance_block = binding;
    return m;
}

// An occurrence of `source` moved by (dx, 0, 0), with the given alpha.
tp::InstanceRecord occurrence(std::uint32_t source, std::uint32_t express, float dx = 0,
                              float alpha = 1.0f) {
    tp::InstanceRecord r;
    r.transform = IDENTITY_ROWS;
    // The last entry of the first row, which is the x translation in this row layout.
    r.transform[3] = dx;
    r.color = {0.2f, 0.4f, 0.6f, alpha};
    r.template_key = u128(source);
    r.express_id = express;
    r.ifc_type_name = "IFCCOLUMN";
    return r;
}

// Slots 1, 2, ... in the order asked, remembering who asked.
struct Slots {
    // The express ids in the order slots were requested. Its length is also the counter, so the
    // two can't drift apart.
    std::vector<std::uint32_t> asked;
    SlotOf function() {
        // The returned function holds a pointer to this object, so the `Slots` must outlive it and
        // stay where it is. The id is pushed before the size is read, so the first slot is 1 and 0
        // is not handed out.
        return [this](std::uint32_t express) {
            asked.push_back(express);
            return static_cast<std::uint32_t>(asked.size());
        };
    }
};

// Builds with the identity world frame, so expected positions are simply mesh coordinates plus the
// origin, less the anchor.
std::vector<InstancedGroup> build(const std::vector<tp::MeshData>& meshes,
                                  const std::vector<tp::InstanceRecord>& records, Slots& slots,
                                  std::array<double, 3> anchor = {0, 0, 0}) {
    return build_instanced_groups_in_frame(meshes, records, anchor, WorldFrame::identity(),
                                           slots.function());
}

// Three meshes over two ids, given with the larger id first, so that neither input order nor the
// number of meshes can pass for the group order.
TEST(InstancedGroups, TheFirstMeshOfAnIdIsItsTemplateAndGroupsComeInIdOrder) {
    std::vector<tp::MeshData> meshes{template_mesh(9, 100, {5, 0, 0}),
                                     template_mesh(9, 101, {50, 0, 0}), template_mesh(3, 102)};
    // This mesh differs from the first of id 9 in both size and origin (50 against 5), so picking
    // it by mistake would show in the template's positions.
    meshes[1].positions = {0, 0, 0, 2, 0, 0, 0, 2, 0}; // a later mesh of id 9: ignored
    Slots slots;
    // The records interleave the ids as 9, 3, 9. Grouped by id, the elements are visited as 201,
    // then 200 and 202, which gives them slots 1, 2 and 3.
    const auto groups = build(
        meshes, {occurrence(9, 200), occurrence(3, 201), occurrence(9, 202, 4)}, slots, {1, 0, 0});
    ASSERT_EQ(groups.size(), 2u);
    // Id 3 first; id 9's occurrences in input order.
    // Slots are taken group by group.
    EXPECT_EQ(groups[0].slots, std::vector<std::uint32_t>{1});
    EXPECT_EQ(groups[1].slots, (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(slots.asked, (std::vector<std::uint32_t>{201, 200, 202}));
    // The first mesh of id 9, relative to the anchor: origin 5, minus 1.
    const InstancedGroup& g = groups[1];
    // The origin is already part of the positions: vertex 1 is at local x 1, so 1 + 5 - 1 = 5.
    ASSERT_EQ(g.template_vertices.size(), 3u);
    EXPECT_EQ(g.template_vertices[1].position, (std::array<float, 3>{5, 0, 0}));
    // Colours are rounded to the nearest byte: 0.5 x 255 = 127.5 becomes 128 and 0.25 x 255 =
    // 63.75 becomes 64.
    EXPECT_EQ(g.template_vertices[0].color, (std::array<std::uint8_t, 4>{128, 64, 255, 255}));
    // Template vertices are shared by all occurrences, so the slot that tells elements apart is in
    // the occurrence records and the vertex's own stays 0.
    EXPECT_EQ(g.template_vertices[0].slot, 0u);
    EXPECT_EQ(g.template_indices, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_FALSE(g.edge_indices.empty()) << "a lone triangle's sides are open edges";
    // The second occurrence: 4 m along x in mesh coordinates, the same relative to the anchor.
    ASSERT_EQ(g.opaque.size(), 2u);
    // A pure translation is the same relative to any anchor: (p + t) - a = (p - a) + t. That is
    // why 4 is expected here although the anchor is at x = 1.
    EXPECT_FLOAT_EQ(g.opaque[1].model[12], 4.0f);
    EXPECT_EQ(g.opaque[1].slot, 3u);
    EXPECT_EQ(g.opaque[1].color, (std::array<float, 4>{0.2f, 0.4f, 0.6f, 1.0f}));
    // The template spans x 4..5 and y 0..1; its centre moves with the occurrence.
    EXPECT_FLOAT_EQ(g.opaque[1].sphere[0], 4.5f + 4.0f);
    // The radius is half the diagonal of the 1 x 1 box, about 0.707; moving the occurrence leaves
    // it alone.
    EXPECT_FLOAT_EQ(g.opaque[1].sphere[3], 0.5f * std::sqrt(2.0f));
    // The query geometry places the template at each occurrence.
    ASSERT_EQ(g.geometry.instances.size(), 2u);
    // The template starts at x 4 relative to the anchor and the second occurrence adds 4, so its
    // box starts at 8.
    EXPECT_FLOAT_EQ(g.geometry.instances[1].min[0], 8.0f);
}

// Both records refer to id 2 while the one mesh is id 1. The slot function must not even be
// called, or elements that are not shown would use up slots.
TEST(InstancedGroups, OccurrencesWithoutATemplateMakeNoGroupAndTakeNoSlot) {
    Slots slots;
    const auto groups =
        build({template_mesh(1, 100)}, {occurrence(2, 200), occurrence(2, 201)}, slots);
    EXPECT_TRUE(groups.empty());
    EXPECT_TRUE(slots.asked.empty());
}

// Unlike an id with no template at all, an id whose template has nothing to draw still asks for
// its slots, in input order, before the group is dropped. Moving that check ahead of the slots
// would shift the slots of later groups.
TEST(InstancedGroups, ATemplateWithoutIndicesIsSkippedButItsOccurrencesGetSlots) {
    Slots slots;
    const auto groups = build({template_mesh(1, 100, {0, 0, 0}, false)},
                              {occurrence(1, 200), occurrence(1, 201)}, slots);
    EXPECT_TRUE(groups.empty());
    EXPECT_EQ(slots.asked, (std::vector<std::uint32_t>{200, 201}));
}

TEST(InstancedGroups, AlphaBelowPointNineNineIsTransparentAndAlphaIsClamped) {
    struct Case {
        float alpha;
        bool transparent;
        float stored;
    };
    // 0.99 itself counts as opaque. Values outside 0..1 are stored clamped, and they land in the
    // list their clamped value belongs to: 1.5 is opaque and stored as 1, -0.5 is transparent and
    // stored as 0.
    for (const Case c :
         {Case{0.98f, true, 0.98f}, Case{0.99f, false, 0.99f}, Case{1.0f, false, 1.0f},
          Case{1.5f, false, 1.0f}, Case{-0.5f, true, 0.0f}}) {
        Slots slots;
        const auto groups = build({template_mesh(1, 100)}, {occurrence(1, 200, 0, c.alpha)}, slots);
        ASSERT_EQ(groups.size(), 1u) << c.alpha;
        const auto& list = c.transparent ? groups[0].transparent : groups[0].opaque;
        ASSERT_EQ(list.size(), 1u) << c.alpha;
        // The other list must be empty, so that an occurrence is not drawn both as opaque and as
        // transparent.
        EXPECT_EQ((c.transparent ? groups[0].opaque : groups[0].transparent).size(), 0u);
        EXPECT_EQ(list[0].color[3], c.stored) << c.alpha;
    }
}

TEST(InstancedGroups, FitSamplesAreTheFirstAndEveryKthCentreOpaqueFirst) {
    struct Case {
        std::size_t occurrences;
        std::size_t samples;
        std::size_t stride;
    };
    // The stride is the count over 64, rounded up, which keeps the samples to 64 or fewer. 1000 /
    // 64 = 15.6 gives stride 16 and samples 0, 16, ... 992, which are 63; 65 already needs stride
    // 2 and leaves 33.
    for (const Case c : {Case{1000, 63, 16}, Case{64, 64, 1}, Case{65, 33, 2}, Case{1, 1, 1}}) {
        EXPECT_EQ(fit_sample_stride(c.occurrences), c.stride);
        // Occurrence i is moved to x = i, so the x of a sphere's centre tells which occurrence a
        // sample came from.
        std::vector<tp::InstanceRecord> records;
        // Every third occurrence transparent: the samples still walk opaque, then transparent.
        for (std::size_t i = 0; i < c.occurrences; ++i)
            records.push_back(
                occurrence(1, 1000 + std::uint32_t(i), float(i), i % 3 == 2 ? 0.5f : 1.0f));
        Slots slots;
        const auto groups = build({template_mesh(1, 100)}, records, slots);
        ASSERT_EQ(groups.size(), 1u);
        const InstancedGroup& g = groups[0];
        ASSERT_EQ(g.fit_samples.size(), c.samples) << c.occurrences;
        // The expected order, rebuilt from the two lists. With 65 occurrences 44 are opaque, so
        // sample 22 reads entry 44, which is the first transparent one, and the walk crosses from
        // one list to the other without restarting the stride.
        std::vector<const InstanceRaw*> walk;
        for (const auto& r : g.opaque) walk.push_back(&r);
        for (const auto& r : g.transparent) walk.push_back(&r);
        for (std::size_t s = 0; s < g.fit_samples.size(); ++s)
            EXPECT_EQ(g.fit_samples[s][0], walk[s * c.stride]->sphere[0]) << s;
    }
}

TEST(InstancedGroups, AMirroredOccurrenceKeepsAPositiveRadius) {
    // A negative x entry flips the orientation of the matrix. A radius taken from the signed value
    // would be negative, and tests against the sphere would then go astray.
    tp::InstanceRecord mirrored = occurrence(1, 200);
    mirrored.transform[0] = -2.0f; // x mirrored and doubled
    Slots slots;
    const auto groups = build({template_mesh(1, 100)}, {mirrored}, slots);
    ASSERT_EQ(groups.size(), 1u);
    // The template's radius of about 0.707 times 2, the length of the longest axis. The other two
    // axes keep length 1.
    EXPECT_FLOAT_EQ(groups[0].opaque[0].sphere[3], 2.0f * 0.5f * std::sqrt(2.0f));
}

TEST(InstancedGroups, TheScaleIsTheLargestFrobeniusNormAndNeverBelowOne) {
    const auto raw = [](float s) {
        InstanceRaw r;
        // The translation 7, 8, 9 is there to show that it is not counted: the norm of the 3 x 3
        // part alone is s x sqrt(3).
        r.model = {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 7, 8, 9, 1};
        return r;
    };
    // One list each for the plain, enlarged, shrunken and not-a-number cases; `none` stands in for
    // a group whose occurrences are all opaque or all transparent.
    const std::vector<InstanceRaw> identity{raw(1.0f)}, doubled{raw(2.0f)}, small{raw(0.1f)},
        nan{raw(std::nanf(""))}, none;
    EXPECT_FLOAT_EQ(occurrence_scale(identity, none), std::sqrt(3.0f));
    EXPECT_FLOAT_EQ(occurrence_scale(none, doubled), 2.0f * std::sqrt(3.0f));
    EXPECT_FLOAT_EQ(occurrence_scale(identity, doubled), 2.0f * std::sqrt(3.0f));
    // 0.1 gives a norm of about 0.17, which is raised to 1, and the not-a-number matrix must not
    // replace that result. Cell sizes are divided by this scale, so a NaN would spoil them all.
    EXPECT_EQ(occurrence_scale(small, nan), 1.0f);
    EXPECT_EQ(occurrence_scale(none, none), 1.0f);
}

// ---- the sample models ---------------------------------------------------------------------

struct Run {
    // What one engine run leaves behind. With instancing, `meshes` holds the delivered meshes and
    // `instances` the further placements, so both are needed to cover the model.
    std::vector<tp::MeshData> meshes;
    std::vector<tp::InstanceRecord> instances;
    WorldFrame frame;
};

std::optional<Run> run_engine(const fs::path& path, bool instancing) {
    const std::string bytes = saves_test::read_file(path);
    // The sink is given the address of this optional, so it has to outlive the processing and its
    // value is read only after `process` has returned. It stays empty if no frame is reported.
    std::optional<std::array<double, 16>> frame_matrix;
    ifc_engine::run::Sink sink([](std::span<const tp::MeshData>, std::size_t, std::size_t) {},
                               &frame_matrix);
    tp::ProcessingRequest request;
    request.instancing = instancing;
    // The sink above drops the batches it is handed, so the meshes have to be kept in the result
    // for the comparison.
    request.keep_meshes = true;
    tp::ProcessingResult result = tp::process(bytes, request, sink);
    Run run;
    auto frame = frame_matrix ? WorldFrame::from_basis(*frame_matrix)
                              : std::expected<WorldFrame, std::string>(WorldFrame::identity());
    // A basis that can't be turned into a frame gives no run at all, which fails the caller's
    // assertion instead of comparing points in two different frames.
    if (!frame) return std::nullopt;
    run.frame = *frame;
    run.meshes = std::move(result.meshes);
    run.instances = std::move(result.instances);
    return run;
}

// Every mesh vertex's world position (the flat load's).
void add_flat(std::vector<std::array<double, 3>>& out, const std::vector<tp::MeshData>& meshes,
              const WorldFrame& frame) {
    // The origin is added in double before the frame is applied, because a large origin added in
    // float would use up the 0.1 mm tolerance by rounding. Three floats make one vertex.
    for (const tp::MeshData& m : meshes)
        for (std::size_t k = 0; k + 2 < m.positions.size(); k += 3)
            out.push_back(frame.world({double(m.positions[k]) + m.origin[0],
                                       double(m.positions[k + 1]) + m.origin[1],
                                       double(m.positions[k + 2]) + m.origin[2]}));
}

double nearest(const std::vector<std::array<double, 3>>& points, const std::array<double, 3>& p) {
    // Starting at infinity makes an empty point list fail any tolerance. The search visits every
    // point, so a whole comparison costs the product of the two sizes, which suits small sample
    // models only.
    double best = INFINITY;
    for (const auto& q : points)
        best = std::min(best, std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]));
    return best;
}

// One model file and what the engine is expected to do with it.
struct Sample {
    const char* file;
    bool repeated; // a source placed more than once, which the engine instances
};
class InstancedSamples : public ::testing::TestWithParam<Sample> {};

TEST_P(InstancedSamples, PlacedTemplatesLandWithinATenthOfAMillimetreOfTheFlatLoad) {
    const fs::path path = test_support::shared_ifc_dir() / "samples-ifc4x3" / GetParam().file;
    // The sample models lie outside the test's own sources, so a checkout without them skips
    // instead of failing.
    if (!fs::exists(path)) GTEST_SKIP() << "no sample model at " << path;
    const auto flat_run = run_engine(path, false);
    const auto instanced_run = run_engine(path, true);
    ASSERT_TRUE(flat_run && instanced_run);
    // Checked first, because without records the comparison below would pass on the delivered
    // meshes alone and prove nothing about placement.
    EXPECT_EQ(!instanced_run->instances.empty(), GetParam().repeated);

    std::vector<std::array<double, 3>> flat;
    add_flat(flat, flat_run->meshes, flat_run->frame);
    std::uint64_t flat_triangles = 0;
    for (const tp::MeshData& m : flat_run->meshes) flat_triangles += m.indices.size() / 3;

    // The instanced load: the meshes delivered (templates among them), then each template at
    // each of its occurrences through its record, decoded as the shader does.
    const std::array<double, 3> anchor{1.5, -2.25, 0.75};
    // Slots don't matter to the positions, so a plain counter from 1 is enough. The anchor above
    // differs from zero on all three axes, so that leaving it out, or adding it twice, moves the
    // decoded points off the flat ones.
    std::uint32_t next = 0;
    const auto groups = build_instanced_groups_in_frame(
        instanced_run->meshes, instanced_run->instances, anchor, instanced_run->frame,
        [&](std::uint32_t) { return ++next; });
    EXPECT_EQ(!groups.empty(), GetParam().repeated);
    std::vector<std::array<double, 3>> decoded;
    // The delivered templates are already in place as ordinary meshes; the occurrences below come
    // on top of them and do not repeat them.
    add_flat(decoded, instanced_run->meshes, instanced_run->frame);
    std::uint64_t triangles = 0;
    for (const tp::MeshData& m : instanced_run->meshes) triangles += m.indices.size() / 3;
    for (const InstancedGroup& g : groups) {
        triangles += g.occurrence_count() * (g.template_indices.size() / 3);
        for (const auto* list : {&g.opaque, &g.transparent})
            for (const InstanceRaw& r : *list)
                for (const vertex::SceneVertex& v : g.template_vertices) {
                    // The matrix is read by columns, with the translation in the last one. The
                    // anchor is added at the end, in double, because the records hold positions
                    // relative to it in float.
                    std::array<double, 3> p{};
                    for (int row = 0; row < 3; ++row)
                        p[row] = double(r.model[row]) * v.position[0] +
                                 double(r.model[4 + row]) * v.position[1] +
                                 double(r.model[8 + row]) * v.position[2] +
                                 double(r.model[12 + row]) + anchor[row];
                    decoded.push_back(p);
                }
    }
    // The distances below can't see a doubled occurrence, since its points have near neighbours
    // all the same. The triangle count does.
    EXPECT_EQ(triangles, flat_triangles) << "the same triangles, flat or instanced";
    // Both directions are needed: this one finds points that landed where the flat load has
    // nothing, the next one finds parts of the flat load that no occurrence covers.
    for (const auto& p : decoded) ASSERT_LE(nearest(flat, p), 1e-4) << p[0] << " " << p[1];
    for (const auto& p : flat) ASSERT_LE(nearest(decoded, p), 1e-4) << p[0] << " " << p[1];
}

// The first model covers the case where no record and no group may appear, so the switch must
// leave the result unchanged; the second exercises the records.
INSTANTIATE_TEST_SUITE_P(MappedShapes, InstancedSamples,
                         ::testing::Values(Sample{"mapped-shape-with-transformation.ifc", false},
                                           Sample{"mapped-shape-with-multiple-items.ifc", true}));

} // namespace
} // namespace quovix::native_renderer::model

// ---- far levels of uploaded templates ------------------------------------------------------

namespace quovix::native_renderer::far_level_test {
namespace {

using upload_test::UploadFixture;
using vertex::SceneVertex;
using Vec3f = std::array<float, 3>;

// The labels the upload gives the far levels' buffers. The tests find and tell apart buffers in
// the recording by them, so a change of label in the upload has to be made here too.
constexpr std::string_view LOD_VERTICES = "native instanced lod vertices";
constexpr std::string_view LOD_INDICES = "native instanced lod indices";
constexpr std::string_view LOD_EDGES = "native instanced lod edges";

struct Template {
    std::vector<SceneVertex> vertices;
    std::vector<std::uint32_t> indices;
};

// The normal is stored as signed bytes, with -1..1 mapped to -127..127, so its components must
// stay within that range. The slot keeps its default, which puts all of a template's vertices in
// one element.
SceneVertex vertex_at(Vec3f p, std::array<std::uint8_t, 4> colour, Vec3f normal) {
    SceneVertex v;
    v.position = p;
    v.color = colour;
    for (int a = 0; a < 3; ++a)
        v.normal[a] = static_cast<std::int8_t>(std::lround(127 * normal[a]));
    return v;
}

// A sphere of radius 1 m, `slices` around and `stacks` from pole to pole: 2 x slices x
// (stacks - 1) triangles.
Template sphere(std::uint32_t slices, std::uint32_t stacks) {
    // Vertex 0 is the north pole, then come the rings from north to south, and the south pole is
    // last. 40 x 40 makes 2 + 39 x 40 = 1562 vertices and 3120 triangles.
    Template t;
    const auto at = [](double theta, double phi) {
        return Vec3f{float(std::sin(theta) * std::cos(phi)), float(std::sin(theta) * std::sin(phi)),
                     float(std::cos(theta))};
    };
    const std::array<std::uint8_t, 4> grey{180, 180, 180, 255};
    t.vertices.push_back(vertex_at({0, 0, 1}, grey, {0, 0, 1}));
    for (std::uint32_t r = 1; r < stacks; ++r)
        for (std::uint32_t s = 0; s < slices; ++s) {
            const Vec3f p = at(M_PI * r / stacks, 2 * M_PI * s / slices);
            t.vertices.push_back(vertex_at(p, grey, p));
        }
    t.vertices.push_back(vertex_at({0, 0, -1}, grey, {0, 0, -1}));
    // Index of vertex `s` on ring `r`, counted from 1. The modulo closes the seam: with 40 slices,
    // ring(2, 40) is ring(2, 0) = 41. Without it the last slice would reach into the next ring.
    const auto ring = [&](std::uint32_t r, std::uint32_t s) {
        return 1 + (r - 1) * slices + s % slices;
    };
    // Valid only once all the vertices are in place, since it is the index of the last one.
    const auto south = static_cast<std::uint32_t>(t.vertices.size() - 1);
    // Each slice is a cap triangle at either pole and two triangles for each band between rings.
    // All wind anticlockwise seen from outside, in agreement with the normals; creases are worked
    // out from neighbouring faces, so one flipped triangle could add false ones.
    for (std::uint32_t s = 0; s < slices; ++s) {
        t.indices.insert(t.indices.end(), {0, ring(1, s), ring(1, s + 1)});
        for (std::uint32_t r = 1; r + 1 < stacks; ++r)
            t.indices.insert(t.indices.end(), {ring(r, s), ring(r + 1, s), ring(r + 1, s + 1),
                                               ring(r, s), ring(r + 1, s + 1), ring(r, s + 1)});
        t.indices.insert(t.indices.end(), {ring(stacks - 1, s), south, ring(stacks - 1, s + 1)});
    }
    return t;
}

// A flat template on a 10 m square whose triangles cluster in known ways for occurrences of scale
// sqrt(3), whose cells of 0.1 / sqrt(3) and 0.3 / sqrt(3) m divide each side into 174 and 58
// (three fine cells to a coarse one). Mirrored about x = 5, so that its principal axes are x, y
// and z:
// - `lasting` triangles (in mirrored pairs), every vertex of its own colour, which no cell merges;
// - `fine` triangles (in pairs) of one colour, their corners in three neighbouring fine cells of
//   one coarse cell: kept on the fine grid, gone on the coarse one;
// - `vanishing` triangles with three corners at one point on the mirror line: gone at any size.
Template patchwork(std::uint32_t lasting, std::uint32_t fine, std::uint32_t vanishing) {
    // `lasting` and `fine` must be even, because they are added in pairs and an odd one would be
    // lost to the division by two. `vanishing` may be odd, as its triangles lie on the mirror line
    // and need no partner.
    Template t;
    using Corners = std::array<std::array<float, 2>, 3>;
    std::uint32_t own = 0;
    // Corners are not shared between triangles, and the colour is asked for once per corner. That
    // is what lets `own_colour` give a triangle three different colours.
    const auto triangle = [&](const Corners& corners, const auto& colour_of) {
        for (const auto& c : corners) {
            t.indices.push_back(static_cast<std::uint32_t>(t.vertices.size()));
            t.vertices.push_back(vertex_at({c[0], c[1], 0}, colour_of(), {0, 0, 1}));
        }
    };
    const auto pair = [&](const Corners& corners, const auto& colour_of) {
        triangle(corners, colour_of);
        // The mirrored copy keeps the template symmetric, so its principal axes stay on x, y and z
        // and the cell arithmetic below holds.
        Corners mirrored = corners;
        for (auto& c : mirrored) c[0] = 10.0f - c[0];
        triangle(mirrored, colour_of);
    };
    const auto own_colour = [&] {
        // The counter is spread over two bytes, so 65535 corners can differ; the tests use at most
        // 150. The fixed 7 in the third channel keeps these colours apart from the other two
        // kinds. All `lasting` pairs after the first lie on top of each other, and colour alone
        // separates them.
        ++own;
        return std::array<std::uint8_t, 4>{std::uint8_t(own), std::uint8_t(own >> 8), 7, 255};
    };
    const auto fine_colour = [] { return std::array<std::uint8_t, 4>{90, 90, 200, 255}; };
    const auto vanishing_colour = [] { return std::array<std::uint8_t, 4>{30, 160, 60, 255}; };
    // The first pair spans the square.
    for (std::uint32_t i = 0; i < lasting / 2; ++i)
        pair(i == 0 ? Corners{{{0, 0}, {1, 0}, {0, 10}}} : Corners{{{1, 1}, {2, 1}, {1, 2}}},
             own_colour);
    // The width of a fine cell. 0.1 / sqrt(3) is 0.0577 m, and 10 / 0.0577 = 173.2 is rounded up
    // to 174 cells; the coarse size gives 57.7 and so 58, exactly a third of that.
    const float w = 10.0f / 174.0f;
    for (std::uint32_t s = 0; s < fine / 2; ++s) {
        // In fine cells: a multiple of 3 is the start of a coarse cell, and the half puts the
        // corner in the middle of its fine cell, away from rounding at the borders. For s = 0 the
        // corners fall in cells (6, 6), (7, 6) and (6, 7), all inside coarse cell (2, 2). Every s
        // has a coarse cell to itself, so no two triangles become the same one.
        const float x = 3.0f * float(2 + s % 20) + 0.5f, y = 3.0f * float(2 + 2 * (s / 20)) + 0.5f;
        pair(Corners{{{x * w, y * w}, {(x + 1) * w, y * w}, {x * w, (y + 1) * w}}}, fine_colour);
    }
    for (std::uint32_t i = 0; i < vanishing; ++i)
        triangle(Corners{{{5, 0.5f}, {5, 0.5f}, {5, 0.5f}}}, vanishing_colour);
    return t;
}

// What clustering `t` on cells of `cell` keeps, straight from the clustering.
native_cluster::Clustered clustered(const Template& t, float cell) {
    // Filled by `frames_by_slot` and then read by `cluster`, so the two calls must keep this
    // order.
    std::vector<std::uint32_t> element_of;
    const std::vector<native_cluster::Frame> frames =
        native_cluster::frames_by_slot(t.vertices, element_of);
    return native_cluster::cluster(t.vertices, element_of, frames, cell, t.indices, {});
}
std::size_t kept_at(const Template& t, float cell) {
    return clustered(t, cell).opaque_indices.size() / 3;
}

// Uploads hand-made groups to a renderer on the recording device, so that triangle counts and
// matrices are known exactly and the buffers and draws can be read back from its journal.
class InstancedFarLevels : public UploadFixture {
protected:
    void SetUp() override {
        // The base is set up first, since `open` works on what it prepares. A skip here passes
        // over the test's body, but `TearDown` still runs.
        UploadFixture::SetUp();
        if (!packing::far_lod_enabled()) GTEST_SKIP() << "far levels are switched off";
        ASSERT_TRUE(open());
    }
    void TearDown() override {
        // The index width and the residency budget are shared by the whole process. Single tests
        // change them, and without this reset the change would carry over into whichever test runs
        // next.
        native_index::testing::force_u32(std::nullopt);
        renderer_settings::AUTO_RESIDENCY_BYTES = renderer_settings::INITIAL_AUTO_RESIDENCY_BYTES;
        UploadFixture::TearDown();
    }

    // `t` placed `opaque` and then `transparent` times, 3 m apart along x and scaled by `scale`,
    // each occurrence its own element.
    model::InstancedGroup group_of(const Template& t, std::size_t opaque,
                                   std::size_t transparent = 0, float scale = 1.0f) {
        model::InstancedGroup g;
        g.template_vertices = t.vertices;
        g.template_indices = t.indices;
        std::vector<Vec3f> positions;
        for (const SceneVertex& v : t.vertices) positions.push_back(v.position);
        std::vector<std::pair<Mat4f, std::uint32_t>> placed;
        // The opaque occurrences come first, so one running index decides the list, the alpha and
        // the position alike. The lists, `slots` and `placed` all keep that order.
        for (std::size_t i = 0; i < opaque + transparent; ++i) {
            model::InstanceRaw r;
            // Laid out by columns: the scale is on the diagonal and the move in the last column,
            // so the 3 m spacing is not itself scaled.
            r.model = {scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, scale, 0, 3.0f * float(i), 0, 0, 1};
            r.color = {1, 1, 1, i < opaque ? 1.0f : 0.5f};
            r.slot = slot(std::uint32_t(i + 1));
            r.sphere = {3.0f * float(i), 0, 0, 10 * scale};
            (i < opaque ? g.opaque : g.transparent).push_back(r);
            placed.emplace_back(r.model, r.slot);
            g.slots.push_back(r.slot);
        }
        // The query geometry is built from the same positions, indices and matrices as the drawn
        // data. The vector of zeros holds one entry for each triangle.
        g.geometry = InstancedGeometry::build(
            BatchGeometry::build(positions, t.indices,
                                 std::vector<std::uint32_t>(t.indices.size() / 3, 0)),
            placed);
        return g;
    }
    const InstancedGpuGroup& upload(model::InstancedGroup g) {
        // The group is moved in, so the caller's copy is spent. The new group is the last in the
        // renderer's list, which is how the tests can upload several in one run and still get
        // theirs.
        renderer_->add_instanced_group(model_, std::move(g));
        return renderer_->instanced_groups().back();
    }
    // The model's registry entry, without a batch of its own (an empty one would send the picks
    // to the CPU).
    void begin() {
        renderer_->handle_model_command(model_command::Begin{
            .path = MODEL_PATH, .epoch = QUEUE_EPOCH.load(), .model_id = model_});
        // Tests that read the model's `gpu_bytes` look the entry up with `at`, which throws
        // without one, so a failed begin should stop them here.
        ASSERT_TRUE(renderer_->models().contains(model_));
    }
    // Finds the journal's entry for a buffer by id. Entries remain after the buffer is destroyed,
    // with a flag set, so this also works for buffers that have been released.
    const gpu::fake::Made<gpu::BufferDesc>& made(gpu::Buffer b) {
        const auto& buffers = journal().buffers;
        const auto it = std::ranges::find(buffers, b.id, &gpu::fake::Made<gpu::BufferDesc>::id);
        EXPECT_NE(it, buffers.end()) << b.id;
        return *it;
    }
};

TEST_F(InstancedFarLevels, LevelsAreKeptWhileTheyHalveTheTrianglesAndStopOnceSmall) {
    struct Case {
        const char* name;
        std::uint32_t lasting, fine, vanishing;
        std::vector<float> thresholds;
        std::vector<std::uint32_t> triangles;
    };
    // Columns: lasting, fine and vanishing triangles, then the expected sizes and counts. The fine
    // grid keeps lasting + fine, the coarse one lasting alone. For 50, 70, 80 the fine grid leaves
    // 120 of 200, more than half, so it is dropped and 50 is kept at 0.3 m. For 30, 34, 136 it
    // leaves 64, which is kept and ends the search; with 66 one more level of 30 follows.
    const Case cases[] = {
        {"64 triangles are not clustered", 20, 0, 44, {}, {}},
        {"65 triangles are", 20, 0, 45, {0.1f}, {20}},
        {"60 % at 0.1 m is discarded and 0.3 m tried", 50, 70, 80, {0.3f}, {50}},
        {"exactly half at 0.1 m is kept", 40, 60, 100, {0.1f, 0.3f}, {100, 40}},
        {"a level of 64 triangles is the last", 30, 34, 136, {0.1f}, {64}},
        {"one of 66 is not", 30, 36, 134, {0.1f, 0.3f}, {66, 30}},
        {"a size that leaves nothing ends the levels", 0, 0, 100, {}, {}},
    };
    // The norm of an identity matrix. A cell size divided by it is the cell in the template's own
    // coordinates.
    const float k = std::sqrt(3.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Template t = patchwork(c.lasting, c.fine, c.vanishing);
        // These checks test the fixture and not the upload: if the clustering no longer splits the
        // patchwork as planned, the test stops here and the expected levels are not blamed.
        ASSERT_EQ(t.indices.size() / 3, c.lasting + c.fine + c.vanishing);
        // The fixture clusters as it is meant to at the identity occurrences' cells.
        ASSERT_EQ(kept_at(t, 0.1f / k), c.lasting + c.fine);
        ASSERT_EQ(kept_at(t, 0.3f / k), c.lasting);

        const InstancedGpuGroup& g = upload(group_of(t, 2));
        std::vector<float> thresholds;
        std::vector<std::uint32_t> triangles;
        for (const InstancedLodLevel& level : g.far_levels) {
            thresholds.push_back(level.threshold);
            triangles.push_back(level.index_count / 3);
        }
        EXPECT_EQ(thresholds, c.thresholds);
        EXPECT_EQ(triangles, c.triangles);
        // Uploading only prepares the levels, so until one is chosen the group is drawn with its
        // full template.
        EXPECT_FALSE(g.far_level) << "the residency pass chooses the level";
    }
}

TEST_F(InstancedFarLevels, TheCellsAreTheSizesOverTheOccurrencesScaleAndNeverFiner) {
    // A sphere offers far more than 64 triangles and merges differently at nearly any cell size,
    // which makes it sensitive to the divisor.
    const Template t = sphere(40, 40);
    ASSERT_EQ(t.indices.size() / 3, 3120u);
    struct Case {
        float scale; // of the occurrence matrices
        float k;
    };
    for (const Case c :
         {Case{1.0f, std::sqrt(3.0f)}, Case{2.0f, 2.0f * std::sqrt(3.0f)}, Case{0.1f, 1.0f}}) {
        SCOPED_TRACE(c.scale);
        const InstancedGpuGroup& g = upload(group_of(t, 3, 1, c.scale));
        ASSERT_FALSE(g.far_levels.empty());
        // Halving is measured against the last level kept, starting from the full template.
        std::uint32_t previous = g.template_index_count;
        // Set if clustering at the undivided size would keep another number of triangles. Without
        // this check the test could pass on an upload that ignores the scale.
        bool scale_matters = false;
        for (const InstancedLodLevel& level : g.far_levels) {
            SCOPED_TRACE(level.threshold);
            EXPECT_EQ(level.index_count, 3 * kept_at(t, level.threshold / c.k));
            EXPECT_LE(2 * level.index_count, previous);
            previous = level.index_count;
            scale_matters = scale_matters || kept_at(t, level.threshold) != level.index_count / 3;
        }
        EXPECT_EQ(scale_matters, c.k != 1.0f) << "cells of the sizes themselves would differ";
    }
}

TEST_F(InstancedFarLevels, EachLevelHasItsOwnBuffersEdgesAndWidth) {
    const Template t = sphere(40, 40);
    const float k = std::sqrt(3.0f);
    struct Case {
        bool crease_edges;
        bool force_u32;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(std::string("edges ") + (c.crease_edges ? "on" : "off") + ", u32 " +
                     (c.force_u32 ? "forced" : "by the indices"));
        // The policy and the index width are set before each upload because that is where the
        // group's levels are encoded.
        packing::publish_upload_policy(device_policy(c.crease_edges));
        native_index::testing::force_u32(c.force_u32);
        const InstancedGpuGroup& g = upload(group_of(t, 2));
        ASSERT_FALSE(g.far_levels.empty());
        bool creased = false;
        for (const InstancedLodLevel& level : g.far_levels) {
            SCOPED_TRACE(level.threshold);
            EXPECT_EQ(made(level.vertices).label(), LOD_VERTICES);
            EXPECT_EQ(made(level.indices).label(), LOD_INDICES);
            EXPECT_EQ(level.index_format,
                      c.force_u32 ? gpu::IndexFormat::uint32 : gpu::IndexFormat::uint16);
            // The sphere's 1562 vertices fit 16-bit indices, so 4 bytes are expected only when
            // forced.
            const std::uint64_t width = c.force_u32 ? 4 : 2;
            // Index buffers are padded to a multiple of 4 bytes. An odd triangle count needs it at
            // 16 bits: 11 triangles are 33 indices and 66 bytes, which makes a buffer of 68.
            EXPECT_EQ(made(level.indices).desc.size, (level.index_count * width + 3) / 4 * 4);

            // The edges are the level's own creases, over its clustered vertices.
            const native_cluster::Clustered cl = clustered(t, level.threshold / k);
            // A clustered vertex has a new position but keeps the colour, normal and slot of the
            // source vertex it stands for. The creases are worked out from these, so they can't be
            // taken over from the full template.
            std::vector<SceneVertex> vertices;
            for (std::size_t i = 0; i < cl.positions.size(); ++i) {
                SceneVertex v = t.vertices[cl.source_vertices[i]];
                v.position = cl.positions[i];
                vertices.push_back(v);
            }
            const std::size_t creases =
                packing::crease_edge_indices(vertices, cl.opaque_indices).size();
            // Recorded even when edges are off, so that the check after the loop shows there were
            // creases to leave out.
            creased = creased || creases > 0;
            std::uint64_t bytes = made(level.vertices).desc.size + made(level.indices).desc.size;
            if (c.crease_edges && creases > 0) {
                ASSERT_TRUE(level.edges);
                EXPECT_EQ(made(level.edges).label(), LOD_EDGES);
                EXPECT_EQ(level.edge_count, creases);
                bytes += made(level.edges).desc.size;
            } else {
                // Edges switched off and a level without creases must look alike: no buffer and a
                // count of 0.
                EXPECT_FALSE(level.edges);
                EXPECT_EQ(level.edge_count, 0u);
            }
            // A level either has full vertices or comes with a table to decode its positions. The
            // table is a buffer of its own, so it has to be counted in the level's bytes.
            EXPECT_EQ(level.layout == VertexLayout::full, !level.position_decode);
            if (level.position_decode) bytes += made(level.position_decode->buffer).desc.size;
            EXPECT_EQ(level.bytes, bytes) << "table, vertex, index and edge bytes";
        }
        EXPECT_TRUE(creased) << "the coarser levels of the sphere have creases";
    }
}

TEST_F(InstancedFarLevels, TheirBytesCountForTheModel) {
    // The model's entry has to exist before the upload, or there would be nothing to add the bytes
    // to.
    begin();
    const std::uint64_t before = renderer_->models().at(model_).gpu_bytes;
    const InstancedGpuGroup& g = upload(group_of(sphere(40, 40), 2));
    std::uint64_t levels = 0;
    for (const InstancedLodLevel& level : g.far_levels) levels += level.bytes;
    ASSERT_GT(levels, 0u);
    // `payload_bytes` covers the group without its levels, so the two are added here and nothing
    // is counted twice.
    EXPECT_EQ(renderer_->models().at(model_).gpu_bytes, before + g.payload_bytes + levels);
}

TEST_F(InstancedFarLevels, AGroupKeptOffTheGpuGetsNone) {
    // A budget far below the group's bytes: it waits for the residency pass without buffers.
    renderer_settings::AUTO_RESIDENCY_BYTES = 1024;
    const InstancedGpuGroup& g = upload(group_of(sphere(40, 40), 2));
    // The levels are tied to residency in both directions, through the group's own list and
    // through the buffers recorded on the device, so a level buffer made for a group without
    // buffers would be noticed.
    EXPECT_EQ(g.far_levels.empty(), !g.resident());
    EXPECT_EQ(std::ranges::count(journal().buffers, LOD_VERTICES,
                                 [](const auto& b) { return b.label(); }) > 0,
              g.resident());
}

// The bound vertex and index buffers and the draw of each indexed draw of the last submission's
// pass labelled `pass`, in order.
struct Draw {
    gpu::Buffer vertices;
    gpu::Buffer instances;
    gpu::Buffer indices;
    gpu::IndexFormat format = gpu::IndexFormat::uint32;
    std::uint32_t index_count = 0;
    std::uint32_t instance_count = 0;
    // An indirect draw takes its counts from a GPU buffer, so for those `index_count` and
    // `instance_count` stay 0.
    bool indirect = false;
};
// Looks at the latest submission only, so it has to be called right after the pick or the frame in
// question.
std::vector<Draw> draws_of(const gpu::fake::Journal& j, std::string_view pass) {
    std::vector<Draw> out;
    if (j.submissions.empty()) return out;
    // Bindings stay in force from one draw to the next, so they are gathered here and copied into
    // each draw as it comes.
    Draw state;
    bool inside = false;
    for (const auto& submit : j.submissions.back())
        for (const gpu::cmd::Command& c : submit.commands) {
            // A pass counts as lasting until the next one begins. Commands of other passes are
            // skipped whole, bindings included.
            if (const auto* b = std::get_if<gpu::cmd::BeginRenderPass>(&c))
                inside = b->desc.label == pass;
            if (!inside) continue;
            // Slot 0 carries the template's vertices; a binding to another slot is taken as the
            // occurrence records.
            if (const auto* v = std::get_if<gpu::cmd::SetVertexBuffer>(&c))
                (v->slot == 0 ? state.vertices : state.instances) = v->buffer;
            if (const auto* i = std::get_if<gpu::cmd::SetIndexBuffer>(&c)) {
                state.indices = i->buffer;
                state.format = i->format;
            }
            if (const auto* d = std::get_if<gpu::cmd::DrawIndexed>(&c)) {
                Draw draw = state;
                draw.index_count = d->index_count;
                draw.instance_count = d->instance_count;
                out.push_back(draw);
            }
            // Indirect draws without indices are left out, as the groups are drawn with indices.
            if (const auto* d = std::get_if<gpu::cmd::DrawIndirect>(&c); d && d->indexed) {
                Draw draw = state;
                draw.indirect = true;
                out.push_back(draw);
            }
        }
    return out;
}

TEST_F(InstancedFarLevels, TheChosenLevelIsDrawnWithTheGroupsOccurrences) {
    begin(); // the frame draws the scene of held models
    // Two groups, so a wrong group's level or records would show.
    upload(group_of(sphere(40, 40), 3, 2));
    upload(group_of(sphere(24, 24), 1));
    // Taken after both uploads, so it does not depend on whether adding a group moves the others.
    const InstancedGpuGroup& g = renderer_->instanced_groups()[0];
    ASSERT_GE(g.far_levels.size(), 2u);
    // No level, the finest and the coarsest. The assertion above requires two levels so that the
    // last two differ.
    for (const std::optional<std::size_t> chosen :
         {std::optional<std::size_t>{}, std::optional<std::size_t>{0},
          std::optional<std::size_t>{g.far_levels.size() - 1}}) {
        SCOPED_TRACE(chosen ? std::to_string(*chosen) : "template");
        renderer_->set_far_level(0, chosen);
        const InstancedLodLevel* level = chosen ? &g.far_levels[*chosen] : nullptr;
        // The occurrence buffers are the group's own whichever level is drawn; only the mesh
        // behind them changes.
        const gpu::Buffer vertices = level ? level->vertices : g.template_vertices;
        const gpu::Buffer indices = level ? level->indices : g.template_indices;
        const std::uint32_t index_count = level ? level->index_count : g.template_index_count;
        const gpu::IndexFormat format = level ? level->index_format : g.index_format;

        // The pick pass draws it directly: opaque then transparent occurrences.
        ASSERT_TRUE(renderer_->pick_at(400, 300));
        std::vector<Draw> drawn;
        // Filtering by vertex buffer leaves out the second group, whose buffers are its own. What
        // remains must be one draw for the 3 opaque occurrences and one for the 2 transparent
        // ones.
        for (const Draw& d : draws_of(journal(), picking::PICK_PASS_LABEL))
            if (d.vertices == vertices) drawn.push_back(d);
        ASSERT_EQ(drawn.size(), 2u);
        for (const Draw& d : drawn) {
            EXPECT_EQ(d.indices, indices);
            EXPECT_EQ(d.format, format);
            EXPECT_EQ(d.index_count, index_count);
        }
        EXPECT_EQ(drawn[0].instances, g.opaque_instances);
        EXPECT_EQ(drawn[0].instance_count, g.opaque_count);
        EXPECT_EQ(drawn[1].instances, g.blended_instances);
        EXPECT_EQ(drawn[1].instance_count, g.blended_count);

        // The frame draws what the residency pass left chosen, from records of its index count.
        renderer_->fit_camera(true);
        ASSERT_TRUE(renderer_->render());
        // Fetched again after the frame, because rendering may have chosen another level than the
        // one set above. The checks follow what is now chosen.
        const InstancedGpuGroup& now = renderer_->instanced_groups()[0];
        const InstancedLodLevel* shown = now.far_level ? &now.far_levels[*now.far_level] : nullptr;
        const gpu::Buffer shown_vertices = shown ? shown->vertices : now.template_vertices;
        // The opaque occurrences in the main pass, the transparent ones in the transparency
        // pass after it.
        std::vector<Draw> framed = draws_of(journal(), "native renderer pass");
        EXPECT_EQ(std::ranges::count(framed, shown_vertices, &Draw::vertices), 1);
        const std::vector<Draw> accumulated = draws_of(journal(), "native OIT accum pass");
        EXPECT_EQ(std::ranges::count(accumulated, shown_vertices, &Draw::vertices), 1);
        framed.insert(framed.end(), accumulated.begin(), accumulated.end());
        for (const Draw& d : framed) {
            if (d.vertices != shown_vertices) continue;
            EXPECT_EQ(d.indices, shown ? shown->indices : now.template_indices);
            EXPECT_TRUE(d.indirect);
        }
        // The GPU writes each record from the item of the same index, whose counts the frame
        // uploads.
        gpu::Buffer items;
        // Destroyed buffers keep their label in the journal, so they have to be passed over to
        // reach the one in use.
        for (const auto& b : journal().buffers)
            if (b.label() == native_visibility::ITEMS_LABEL && !b.destroyed)
                items = gpu::Buffer{b.id};
        ASSERT_TRUE(items);
        const auto bytes = gpu::fake::buffer_contents(renderer_->device(), items);
        frame::DrawItem item;
        // The records of the batches come first and the groups' after them, which is why the
        // number of batches is passed in. Dividing the byte offset by the record size gives the
        // index that records and items share.
        const std::uint64_t record =
            frame::group_record_offset(renderer_->batches().size(), 0, frame::IndexKind::opaque) /
            frame::INDIRECT_RECORD_BYTES;
        const std::uint64_t at = record * sizeof item;
        ASSERT_GE(bytes.size(), at + sizeof item);
        // Copied out of the raw bytes, since they carry no guarantee of being aligned for a
        // `DrawItem`.
        std::memcpy(&item, bytes.data() + at, sizeof item);
        EXPECT_EQ(item.index_count, shown ? shown->index_count : now.template_index_count);
    }
}

TEST_F(InstancedFarLevels, AnOnlyInstancedSceneIsPicked) {
    upload(group_of(sphere(24, 24), 1));
    // With no batches, a pick that judged the scene by its batches alone would take it for empty
    // and draw nothing.
    ASSERT_TRUE(renderer_->batches().empty());
    ASSERT_TRUE(renderer_->pick_at(400, 300));
    EXPECT_FALSE(draws_of(journal(), picking::PICK_PASS_LABEL).empty());
}

TEST_F(InstancedFarLevels, TheyAreReleasedWithTheirGroup) {
    // Turns crease edges on, so that the levels also own edge buffers and their release is
    // covered.
    packing::publish_upload_policy(device_policy(true));
    upload(group_of(sphere(40, 40), 2));
    const InstancedGpuGroup& g = renderer_->instanced_groups()[0];
    ASSERT_FALSE(g.far_levels.empty());
    // The handles are copied out beforehand, because the group and the reference `g` do not
    // survive the removal.
    std::vector<gpu::Buffer> owned;
    for (const InstancedLodLevel& level : g.far_levels) {
        owned.insert(owned.end(), {level.vertices, level.indices});
        if (level.edges) owned.push_back(level.edges);
        if (level.position_decode) owned.push_back(level.position_decode->buffer);
    }
    // Shows that the buffers are still alive, so that their destruction below can only come from
    // removing the model.
    for (const gpu::Buffer b : owned) EXPECT_FALSE(made(b).destroyed);
    renderer_->remove_model_data(model_);
    EXPECT_TRUE(renderer_->instanced_groups().empty());
    for (const gpu::Buffer b : owned) EXPECT_TRUE(made(b).destroyed) << made(b).label();
}

} // namespace
} // namespace quovix::native_renderer::far_level_test
