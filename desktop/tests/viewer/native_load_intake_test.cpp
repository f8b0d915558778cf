// The load's world frame (frame checks, placement matrix, placed frames, instance matrices) and
// the engine batch intake (frame errors, labels, chunk cells kept open across engine batches,
// fit samples, origins, the cache offset, the type table).
#include "models/ifc_engine/run.hpp"
#include "viewer/native_renderer/scene/entities.hpp"
#include "viewer/native_renderer/load/intake.hpp"
#include "viewer/native_renderer/load/world_frame.hpp"
#include "state/panel_state/model_placement.hpp"
#include "state/renderer_settings/store.hpp"

#include <tessik/processing/processor.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

namespace nr = quovix::native_renderer;
namespace load = quovix::native_renderer::load;
using nr::WorldFrame;
using tessik::processing::MeshData;
using Vec3f = std::array<float, 3>;

// ---------------------------------------------------------------------------------------------
// The world frame

TEST(LoadWorldFrame, FromBasisTakesOnlyRigidRightHandedFrames) {
    // A matrix is given row by row with the translation in elements 3, 7 and 11, and takes world
    // to mesh coordinates.
    struct Case {
        const char* name;
        load::Matrix4 rows;
        bool accepted;
    };
    // The cases fence in the tolerances. A last row off by 1e-7 is refused already, while two
    // columns may have a dot product of 5e-7 but not 2e-6. The mirror has orthogonal unit columns
    // and fails on its determinant of -1 alone.
    const Case cases[] = {
        {"identity", load::IDENTITY_MATRIX, true},
        {"last row 1.0000001", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.0000001}, false},
        {"columns of length 2", {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}, false},
        {"dot product 2e-6", {1, 2e-6, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false},
        {"dot product 5e-7", {1, 5e-7, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, true},
        {"mirror", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}, false},
        {"turned and moved", {0, -1, 0, 10, 1, 0, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1}, true},
    };
    for (const Case& c : cases) {
        const auto frame = WorldFrame::from_basis(c.rows);
        EXPECT_EQ(frame.has_value(), c.accepted) << c.name;
        if (!frame) {
            EXPECT_EQ(frame.error(), "invalid IFC mesh world frame") << c.name;
        }
    }
}

void expect_near(const std::array<double, 3>& got, const std::array<double, 3>& want) {
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(got[a], want[a], 1e-12) << a;
}

TEST(LoadWorldFrame, WorldUndoesTheEngineMatrixAndPlacementMovesIt) {
    const auto identity = WorldFrame::from_basis(load::IDENTITY_MATRIX);
    ASSERT_TRUE(identity);
    const std::array<double, 3> p{1.5, -2, 7};
    // Compared exactly: the identity must not disturb a single bit of a coordinate, and neither
    // must a placement by the identity below.
    EXPECT_EQ(identity->world(p), p);
    const WorldFrame same = identity->transformed(load::IDENTITY_MATRIX);
    EXPECT_EQ(same.world(p), p);
    EXPECT_EQ(same.forward, identity->forward);

    // The engine's matrix takes world to mesh coordinates: world (10, 20, 30) is mesh (0, 0, 0).
    const auto engine =
        WorldFrame::from_basis({1, 0, 0, -10, 0, 1, 0, -20, 0, 0, 1, -30, 0, 0, 0, 1});
    ASSERT_TRUE(engine);
    expect_near(engine->world({0, 0, 0}), {10, 20, 30});

    // A quarter turn about z, then moved by (100, 0, 0).
    quovix::panel_state::Placement turn;
    turn.rz = 90;
    turn.tx = 100;
    // The placement acts on the world side, after the engine's frame is undone. Mesh (0, 0, 0) is
    // world (10, 20, 30); the quarter turn makes it (-20, 10, 30), the shift (80, 10, 30).
    // Shifting before turning would give (-20, 110, 30).
    const WorldFrame placed = engine->transformed(load::placement_matrix(turn));
    expect_near(placed.world({0, 0, 0}), {80, 10, 30});
    // Forward stays the inverse.
    expect_near(placed.apply(placed.world({1, 2, 3})), {1, 2, 3});
}

TEST(LoadWorldFrame, PlacementMatrixRotatesXThenYThenZAndScalesTheTranslation) {
    EXPECT_TRUE(load::is_identity(load::placement_matrix(quovix::panel_state::Placement{})));

    quovix::panel_state::Placement rz;
    rz.rz = 90;
    const load::Matrix4 m = load::placement_matrix(rz);
    EXPECT_FALSE(load::is_identity(m));
    // (1, 0, 0) goes to column 0: (0, 1, 0).
    EXPECT_NEAR(m[0], 0, 1e-15);
    // Near and not equal, because the cosine of 90 degrees in radians is about 6e-17 in a double,
    // not 0.
    EXPECT_NEAR(m[4], 1, 1e-15);
    EXPECT_NEAR(m[8], 0, 1e-15);

    quovix::panel_state::Placement mm;
    mm.tx = 1000;
    // The translation is given in the model's own unit, here millimetres: 1000 * 0.001 = 1 metre.
    mm.length_unit_scale = 0.001;
    const load::Matrix4 shifted = load::placement_matrix(mm);
    EXPECT_EQ(shifted[3], 1.0);
    EXPECT_EQ(shifted[7], 0.0);
    EXPECT_EQ(shifted[11], 0.0);

    // x first, then y: rx = 90 then ry = 90 takes y to x ((0, 1, 0) -> (0, 0, 1) -> (1, 0, 0)).
    quovix::panel_state::Placement xy;
    xy.rx = 90;
    xy.ry = 90;
    const load::Matrix4 r = load::placement_matrix(xy);
    // Elements 1, 5 and 9 are the image of the y axis. With the turns the other way round it would
    // be (0, 0, 1), so the test does tell the orders apart.
    EXPECT_NEAR(r[1], 1, 1e-15);
    EXPECT_NEAR(r[5], 0, 1e-15);
    EXPECT_NEAR(r[9], 0, 1e-15);
}

TEST(LoadWorldFrame, InstanceMatrixOfTheIdentityIsTheIdentityWhateverTheOrigin) {
    const auto turned =
        WorldFrame::from_basis({0, -1, 0, 10, 1, 0, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1});
    ASSERT_TRUE(turned);
    const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (const std::array<double, 3> c :
         {std::array<double, 3>{0, 0, 0}, {5e5, -3e6, 12}, {-1, 2, -3}}) {
        // The argument is laid out by rows, the result by columns: a translation goes in at 3, 7
        // and 11 and comes out at 12, 13 and 14. The identity looks the same in both, so it is the
        // shift below that shows it.
        const auto m = turned->instance_matrix(identity, c);
        for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(m[i], identity[i], 1e-6) << i;
    }
    // A mesh-space shift by +1 in mesh x is a world shift along the frame's mesh x axis, which
    // points along world -y here; relative to any origin the translation is the same.
    const std::array<float, 16> shift{1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Mesh x is 10 minus world y in this frame, so one step along mesh x is one step down world y.
    const auto moved = turned->instance_matrix(shift, {1000, 2000, 3000});
    EXPECT_NEAR(moved[12], 0, 1e-4);
    EXPECT_NEAR(moved[13], -1, 1e-4);
    EXPECT_NEAR(moved[14], 0, 1e-4);
}

TEST(LoadWorldFrame, FrameFailuresNameTheFrameError) {
    const auto missing = load::model_world_frame(std::nullopt);
    ASSERT_FALSE(missing);
    // The text is the frame error with a lead in front. The intake test below has an error that
    // reads like the lead itself, and there the phrase appears twice.
    EXPECT_EQ(load::world_frame_failure(missing.error()),
              "invalid IFC mesh world frame: missing IFC mesh world frame");
}

// ---------------------------------------------------------------------------------------------
// The batch intake

MeshData mesh(std::uint32_t express, std::array<double, 3> origin, float size = 1.0f,
              std::string type = "IfcWall") {
    // A right triangle in the plane of `origin`'s z, with its corner there. Positions are floats
    // relative to that double-precision origin, so the first vertex in world coordinates is
    // `origin` itself.
    MeshData m;
    m.express_id = express;
    m.ifc_type_name = std::move(type);
    m.origin = origin;
    m.positions = {0, 0, 0, size, 0, 0, 0, size, 0};
    m.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    m.indices = {0, 1, 2};
    m.color = {0.5f, 0.5f, 0.5f, 1.0f};
    return m;
}

// `vertices` distinct vertices inside one 32 m cell, only the first few of them in triangles.
MeshData strip(std::uint32_t express, std::size_t vertices) {
    // The mesh must stay small in indices, so that tests built on it meet the vertex limits and
    // not the index limit.
    MeshData m;
    m.express_id = express;
    m.ifc_type_name = "IfcSlab";
    m.origin = {1, 1, 1};
    for (std::size_t k = 0; k < vertices; ++k) {
        // Steps of 0.1 mm keep the vertices distinct and the strip short: 140,000 of them still
        // span just 14 m, and with the origin at 1 they stay below 32.
        const float x = static_cast<float>(k) * 1e-4f;
        m.positions.insert(m.positions.end(), {x, static_cast<float>(k % 2), 0.0f});
    }
    // At most ten triangles whatever the vertex count. Adding 2 to `k` rather than subtracting it
    // from the count keeps the bound right for fewer than three vertices, where the unsigned
    // difference would wrap.
    for (std::size_t k = 0; k + 2 < std::min<std::size_t>(vertices, 12); ++k)
        m.indices.insert(m.indices.end(),
                         {static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(k + 1),
                          static_cast<std::uint32_t>(k + 2)});
    m.color = {1, 1, 1, 1};
    return m;
}

struct Pushed {
    nr::packing::NativeModelBatch batch;
    std::string label;
};

// Feeds a BatchIntake by hand and records what it pushes. The config points at `frame` and the
// callbacks hold `this`, so a Harness must not be moved after construction; `intake` is declared
// last and so destroyed first, while what it points at still exists.
struct Harness {
    std::vector<Pushed> pushed;
    std::optional<load::Matrix4> frame = load::IDENTITY_MATRIX;
    bool failed = false;
    std::unique_ptr<load::BatchIntake> intake;

    explicit Harness(std::uint32_t model, float cell,
                     load::Matrix4 placement = load::IDENTITY_MATRIX,
                     std::function<void(load::IntakeConfig&)> tune = {}) {
        load::IntakeConfig config;
        config.model_id = model;
        config.cancel = std::make_shared<std::atomic<bool>>(false);
        config.index = nr::entities::shared_entity_index();
        config.on_frame = &frame;
        config.placement = placement;
        config.cell_size = cell;
        if (tune) tune(config);
        // The intake hands over batches through the first function and asks through the second
        // whether packing has failed; that one reads `failed` at the moment of the call, so a test
        // can flip it between batches.
        load::PacketTarget target{[this](nr::packing::NativeModelBatch b, std::string_view label) {
                                      pushed.push_back({std::move(b), std::string(label)});
                                  },
                                  [this] { return failed; }};
        intake = std::make_unique<load::BatchIntake>(std::move(config), std::move(target));
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const Pushed& p : pushed) out.push_back(p.label);
        return out;
    }
};

// The federation origin is shared by the whole process, so a test that did not start from none
// would place its vertices relative to a stranger's first mesh.
class LoadIntake : public ::testing::Test {
protected:
    void SetUp() override { nr::clear_federation_origin(); }
    void TearDown() override { nr::clear_federation_origin(); }
};

TEST_F(LoadIntake, AFramelessEngineFailsTheLoadAndAMirroredFrameToo) {
    struct Case {
        std::optional<load::Matrix4> sent;
        const char* failure;
    };
    const Case cases[] = {
        {std::nullopt, "invalid IFC mesh world frame: missing IFC mesh world frame"},
        {load::Matrix4{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         "invalid IFC mesh world frame: invalid IFC mesh world frame"},
    };
    for (const Case& c : cases) {
        Harness h(7101, 0.0f);
        // The harness starts with the identity in place. Without this reset the frameless case
        // would find a valid frame and pass its batches on.
        h.frame.reset();
        // The engine's sink adapter: the frame (if any) first, then the batches.
        quovix::ifc_engine::run::Sink sink(
            [&](std::span<const MeshData> meshes, std::size_t done, std::size_t total) {
                h.intake->on_engine_batch(meshes, done, total);
            },
            &h.frame);
        if (c.sent) sink.on_frame({tessik::processing::MeshFrame{}, *c.sent});
        const std::vector<MeshData> meshes{mesh(1, {0, 0, 0})};
        sink.on_batch(meshes, 1, 2);
        sink.on_batch(meshes, 2, 2);
        h.intake->finish();
        EXPECT_TRUE(h.pushed.empty());
        ASSERT_TRUE(h.intake->frame_error());
        EXPECT_EQ(load::world_frame_failure(*h.intake->frame_error()), c.failure);
        EXPECT_FALSE(nr::federation_origin());
    }
}

TEST_F(LoadIntake, WithoutCellsEveryBatchGoesAtOnceWithItsJobLabel) {
    // A cell size of 0 switches the cells off: meshes 500 m apart stay in one batch, and the label
    // is the done and total of the call that brought them.
    Harness h(7102, 0.0f);
    const std::vector<MeshData> first{mesh(1, {0, 0, 0}), mesh(2, {500, 0, 0})};
    const std::vector<MeshData> second{mesh(3, {0, 900, 0})};
    h.intake->on_engine_batch(first, 1, 3);
    h.intake->on_engine_batch(second, 3, 3);
    EXPECT_EQ(h.labels(), (std::vector<std::string>{"1/3", "3/3"}));
    EXPECT_EQ(h.intake->open_cells(), 0u);
    h.intake->finish();
    EXPECT_EQ(h.pushed.size(), 2u);
    // Uncelled batches keep the samples they were built with.
    EXPECT_FALSE(h.pushed[0].batch.fit_samples.empty());
    EXPECT_EQ(h.intake->meshes(), 3u);
    EXPECT_EQ(h.intake->query_geometry_batches(), 2u);
}

TEST_F(LoadIntake, CellsStayOpenAcrossEngineBatchesAndFlushAtTheEnd) {
    // Cells are 32 m wide. Mesh 2 at x = 100 falls into cell 3 (100 / 32 = 3.125), meshes 1 and 3
    // into cell 0.
    Harness h(7103, 32.0f);
    const std::vector<MeshData> first{mesh(1, {1, 1, 1}), mesh(2, {100, 1, 1})};
    const std::vector<MeshData> second{mesh(3, {2, 2, 1})}; // the first batch's first cell
    h.intake->on_engine_batch(first, 1, 2);
    h.intake->on_engine_batch(second, 2, 2);
    EXPECT_TRUE(h.pushed.empty());
    EXPECT_EQ(h.intake->open_cells(), 2u);
    h.intake->finish();
    EXPECT_EQ(h.labels(), (std::vector<std::string>{"final", "final"}));
    EXPECT_EQ(h.intake->open_cells(), 0u);
    // In cell order: the merged cell of meshes 1 and 3, then mesh 2's.
    EXPECT_EQ(h.pushed[0].batch.vertices.size(), 6u);
    EXPECT_EQ(h.pushed[0].batch.opaque_indices.size(), 6u);
    EXPECT_EQ(h.pushed[1].batch.vertices.size(), 3u);
    // Positions are relative to the federation origin, the first vertex.
    EXPECT_EQ(h.pushed[1].batch.vertices[0].position, (Vec3f{99, 0, 0}));
    h.intake->finish();
    EXPECT_EQ(h.pushed.size(), 2u);
}

TEST_F(LoadIntake, AMergeBeyond150000VerticesPushesTheOpenBatchAndKeepsTheNewOne) {
    Harness h(7104, 32.0f);
    const std::vector<MeshData> first{strip(1, 80'000)};
    const std::vector<MeshData> second{strip(2, 80'000)};
    const std::vector<MeshData> third{strip(3, 60'000)};
    h.intake->on_engine_batch(first, 1, 3);
    h.intake->on_engine_batch(second, 2, 3);
    // 80,000 + 80,000 would pass 150,000, so the open batch goes out under the label of the call
    // that displaced it, 2/3, and the new one takes its place in the cell.
    ASSERT_EQ(h.labels(), (std::vector<std::string>{"2/3"}));
    EXPECT_EQ(h.pushed[0].batch.vertices.size(), 80'000u);
    // 80,000 + 60,000 fits: merged.
    h.intake->on_engine_batch(third, 3, 3);
    EXPECT_EQ(h.pushed.size(), 1u);
    h.intake->finish();
    ASSERT_EQ(h.labels(), (std::vector<std::string>{"2/3", "final"}));
    EXPECT_EQ(h.pushed[1].batch.vertices.size(), 140'000u);
}

// Under a small GPU byte budget a cell's batch stays within a quarter of it: the merge that fits
// the default budget is not made, and each engine batch goes on as its own entry.
TEST_F(LoadIntake, UnderASmallBudgetACellsBatchStaysWithinAQuarterOfIt) {
    // The budget is a process-wide setting: its value is kept here and put back at the end, or
    // later tests would run under 1 MiB.
    const std::uint64_t automatic = quovix::renderer_settings::AUTO_RESIDENCY_BYTES.load();
    for (const auto& [budget, merged] :
         {std::pair<std::uint64_t, bool>{automatic, true}, {std::uint64_t{1} << 20, false}}) {
        quovix::renderer_settings::AUTO_RESIDENCY_BYTES.store(budget);
        Harness h(7105, 32.0f);
        // 8,000 vertices each: 192,000 bytes alone, twice that merged (a quarter MiB is 262,144).
        h.intake->on_engine_batch(std::vector<MeshData>{strip(1, 8'000)}, 1, 2);
        // The vector is a temporary that is gone when the call returns, so the intake cannot hold
        // on to the span; what stays in the cell has to be its own copy.
        h.intake->on_engine_batch(std::vector<MeshData>{strip(2, 8'000)}, 2, 2);
        h.intake->finish();
        if (merged) {
            EXPECT_EQ(h.labels(), (std::vector<std::string>{"final"}));
        } else {
            EXPECT_EQ(h.labels(), (std::vector<std::string>{"2/2", "final"}));
        }
    }
    quovix::renderer_settings::AUTO_RESIDENCY_BYTES.store(automatic);
}

// One triangle drawn `count` times: few vertices, many indices.
MeshData repeated(std::uint32_t express, std::size_t count) {
    // The repeats add index values but neither vertices nor edges, which is what lets the index
    // limit be reached with six vertices in total.
    MeshData m = mesh(express, {1, 1, 1});
    m.indices.clear();
    for (std::size_t t = 0; t < count; ++t) m.indices.insert(m.indices.end(), {0, 1, 2});
    return m;
}

TEST_F(LoadIntake, AMergeTakesFewerThan300003IndexValues) {
    struct Case {
        std::size_t first;
        std::size_t second;
        bool merged;
    };
    // Each batch also carries its triangle's three crease edges, six index values: 150,006 for
    // 50,000 triangles, so 49,996 more (149,994) reach 300,000 and 49,998 pass 300,002.
    for (const Case c :
         {Case{50'000, 49'996, true}, Case{50'000, 49'998, false}, Case{49'998, 50'000, false}}) {
        // The third case is the second with the batches swapped: the sum of 300,006 is what
        // counts, not which batch was there first.
        Harness h(7113, 32.0f);
        h.intake->on_engine_batch(std::vector<MeshData>{repeated(1, c.first)}, 1, 2);
        h.intake->on_engine_batch(std::vector<MeshData>{repeated(2, c.second)}, 2, 2);
        h.intake->finish();
        if (c.merged) {
            EXPECT_EQ(h.labels(), (std::vector<std::string>{"final"})) << c.second;
            ASSERT_EQ(h.pushed.size(), 1u);
            EXPECT_EQ(h.pushed[0].batch.opaque_indices.size(), 3 * (c.first + c.second));
        } else {
            EXPECT_EQ(h.labels(), (std::vector<std::string>{"2/2", "final"})) << c.second;
        }
    }
}

// The index limit covers the crease edges too: a cell full of edges splits at the same 300,002
// index values as one full of triangles.
TEST(LoadMergeFits, CreaseEdgesCountWithTheTrianglesTowardsTheIndexLimit) {
    struct Case {
        std::size_t open_triangles, open_edges, new_triangles, new_edges;
        bool fits;
    };
    const Case cases[] = {
        {150'000, 0, 150'000, 2, true},   // 300,002 in all
        {150'000, 0, 150'000, 4, false},  // 300,004
        {0, 150'000, 0, 150'003, false},  // edges alone
        {0, 150'000, 0, 150'002, true},
        {100'000, 100'002, 50'000, 50'000, true},
        {100'000, 100'002, 50'000, 50'001, false},
    };
    for (const Case& c : cases) {
        load::NativeModelBatch open, batch;
        // Three vertices each keep the vertex limit out of play. The open batch's triangles are
        // opaque and the new one's transparent, so the table also shows that both lists count.
        open.vertices.resize(3);
        batch.vertices.resize(3);
        open.opaque_indices.assign(c.open_triangles, 0);
        open.edge_indices.assign(c.open_edges, 0);
        batch.transparent_indices.assign(c.new_triangles, 0);
        batch.edge_indices.assign(c.new_edges, 0);
        EXPECT_EQ(load::merge_fits(open, batch), c.fits)
            << c.open_triangles << "+" << c.open_edges << " / " << c.new_triangles << "+"
            << c.new_edges;
    }
}

// A model over many cells never keeps more than 2,000,000 vertices waiting: past it the
// largest cells are sent (equal ones in cell order) until at most 1,000,000 wait.
TEST_F(LoadIntake, OpenCellsPastTwoMillionVerticesAreSentLargestFirstDownToOneMillion) {
    Harness h(7120, 32.0f);
    // One cell per call, 100 m apart, so that no two strips share a cell and the waiting total
    // grows by 75,000 a time.
    constexpr std::size_t CELLS = 40;
    constexpr std::size_t EACH = 75'000; // 3,000,000 in all
    std::uint64_t most = 0;
    std::size_t first_flush = 0;
    for (std::size_t k = 0; k < CELLS; ++k) {
        MeshData m = strip(std::uint32_t(k + 1), EACH);
        m.origin = {1.0 + 100.0 * double(k), 1, 1};
        h.intake->on_engine_batch(std::vector<MeshData>{std::move(m)}, k + 1, CELLS);
        most = std::max(most, h.intake->pending_vertices());
        if (first_flush == 0 && !h.pushed.empty()) first_flush = k + 1;
        EXPECT_LE(h.intake->pending_vertices(), load::PENDING_HIGH_VERTICES) << k;
    }
    // The 27th cell passes 2,000,000: fourteen go, leaving 975,000.
    EXPECT_EQ(first_flush, 27u);
    EXPECT_EQ(most, 26u * EACH);
    // 27 * 75,000 = 2,025,000. Thirteen pushes would leave 1,050,000, so a fourteenth is needed
    // for 975,000. The thirteen cells after that bring the total back to 1,950,000, under the
    // mark, and the count stays at fourteen until finish.
    ASSERT_EQ(h.pushed.size(), 14u);
    // Equal sizes go in cell order: the first fourteen cells, x from 0 m to 1,300 m.
    for (std::size_t k = 0; k < 14; ++k) {
        EXPECT_EQ(h.pushed[k].label, "27/40");
        EXPECT_EQ(h.pushed[k].batch.vertices.size(), EACH);
    }
    EXPECT_LT(h.pushed[0].batch.bounds_min[0], h.pushed[13].batch.bounds_min[0]);
    h.intake->finish();
    std::uint64_t sent = 0;
    for (const Pushed& p : h.pushed) sent += p.batch.vertices.size();
    EXPECT_EQ(sent, CELLS * EACH);
}

TEST_F(LoadIntake, PastTheHighMarkTheLargestOpenCellGoesFirst) {
    Harness h(7121, 32.0f);
    const std::size_t sizes[] = {100'000, 140'000, 120'000};
    std::vector<MeshData> meshes;
    for (std::size_t k = 0; k < 3; ++k) {
        MeshData m = strip(std::uint32_t(k + 1), sizes[k]);
        m.origin = {1.0 + 100.0 * double(k), 1, 1};
        meshes.push_back(std::move(m));
    }
    h.intake->on_engine_batch(meshes, 1, 2);
    EXPECT_TRUE(h.pushed.empty()) << "360,000 vertices wait";
    // Fourteen cells of 125,000 more pass 2,000,000 (2,110,000): the 140,000 cell goes first,
    // then the 125,000 ones in cell order, then the 120,000 one.
    std::vector<MeshData> more;
    for (std::size_t k = 0; k < 14; ++k) {
        MeshData m = strip(std::uint32_t(10 + k), 125'000);
        m.origin = {1.0 + 100.0 * double(3 + k), 1, 1};
        more.push_back(std::move(m));
    }
    h.intake->on_engine_batch(more, 2, 2);
    ASSERT_FALSE(h.pushed.empty());
    EXPECT_EQ(h.pushed[0].batch.vertices.size(), 140'000u);
    // Eight of the 125,000 cells follow: 2,110,000 - 140,000 - 8 * 125,000 = 970,000. That is low
    // enough, so the 120,000 and 100,000 cells stay open with the six others.
    for (std::size_t k = 1; k < h.pushed.size(); ++k)
        EXPECT_EQ(h.pushed[k].batch.vertices.size(), 125'000u) << k;
    EXPECT_LE(h.intake->pending_vertices(), load::PENDING_LOW_VERTICES);
    EXPECT_GT(h.intake->pending_vertices() + 125'000, load::PENDING_LOW_VERTICES)
        << "no more is sent than needed";
}

TEST_F(LoadIntake, TheFirstCellBatchOfAnEngineBatchTakesItsFitSamplesAndTheOthersNone) {
    Harness h(7105, 32.0f);
    const std::vector<MeshData> meshes{mesh(1, {1, 1, 1}), mesh(2, {100, 1, 1}),
                                       mesh(3, {200, 1, 1}), mesh(4, {-100, 1, 1})};
    h.intake->on_engine_batch(meshes, 1, 1);
    h.intake->finish();
    ASSERT_EQ(h.pushed.size(), 4u);
    const auto origin = h.intake->federation_origin();
    ASSERT_TRUE(origin);
    // The reference is taken over the engine batch as a whole. Origin and frame have to be the
    // ones the intake used, including the harness's identity placement, or the samples would
    // differ.
    const auto expected = nr::packing::run_fit_samples_in_frame(
        meshes, *origin, h.intake->frame()->transformed(load::IDENTITY_MATRIX));
    // Cell order puts mesh 4's cell (x = -4) first.
    EXPECT_EQ(h.pushed[0].batch.vertices[0].position, (Vec3f{-101, 0, 0}));
    EXPECT_EQ(h.pushed[1].batch.vertices[0].position, (Vec3f{0, 0, 0}));
    EXPECT_EQ(h.pushed[0].batch.fit_samples, expected);
    // Four triangles of three vertices. The samples cover the engine batch once; repeated on each
    // cell's batch they would count four times over.
    EXPECT_EQ(expected.size(), 12u);
    for (std::size_t i = 1; i < h.pushed.size(); ++i)
        EXPECT_TRUE(h.pushed[i].batch.fit_samples.empty()) << i;
}

TEST_F(LoadIntake, TheFirstLoadSetsTheFederationOriginAndLaterOnesAdoptIt) {
    quovix::panel_state::Placement moved;
    moved.tx = 50;
    {
        // The inner scope ends the first load before the second begins: the origin has to survive
        // the intake that set it.
        Harness first(7106, 0.0f, load::placement_matrix(moved));
        // Kinds 1 and 2 and empty meshes never set an origin.
        MeshData skipped = mesh(9, {-7, -7, -7});
        skipped.kind = 1;
        MeshData empty = mesh(8, {-5, -5, -5});
        empty.indices.clear();
        const std::vector<MeshData> meshes{skipped, empty, mesh(1, {10, 20, 30})};
        first.intake->on_engine_batch(meshes, 1, 1);
        // Model origin and federation origin differ by the placement: x is 10 + 50 = 60.
        EXPECT_EQ(first.intake->model_origin(), (nr::Origin{10, 20, 30}));
        EXPECT_EQ(first.intake->federation_origin(), (nr::Origin{60, 20, 30}));
        EXPECT_EQ(nr::federation_origin(), (nr::Origin{60, 20, 30}));
        // The first express id only needs positions: the mesh without indices gives it.
        EXPECT_EQ(first.intake->first_express(), 8u);
    }
    Harness second(7107, 0.0f);
    const std::vector<MeshData> far{mesh(2, {5000, 0, 0})};
    second.intake->on_engine_batch(far, 1, 1);
    EXPECT_EQ(second.intake->federation_origin(), (nr::Origin{60, 20, 30}));
    EXPECT_EQ(nr::federation_origin(), (nr::Origin{60, 20, 30}));
    ASSERT_EQ(second.pushed.size(), 1u);
    // (5000, 0, 0) less (60, 20, 30): the second model's own placement is the identity, and its
    // first vertex no longer lands at 0.
    EXPECT_EQ(second.pushed[0].batch.vertices[0].position, (Vec3f{4940, -20, -30}));

    // Cleared during a load: the load's copy is stored again.
    nr::clear_federation_origin();
    // Were the copy not stored again, the next load would fix an origin of its own and stand apart
    // from the vertices already sent.
    second.intake->on_engine_batch(far, 1, 1);
    EXPECT_EQ(nr::federation_origin(), (nr::Origin{60, 20, 30}));
}

TEST_F(LoadIntake, ACancelledLoadStoresNoFederationOriginAndIgnoresBatches) {
    Harness h(7108, 0.0f);
    const std::vector<MeshData> meshes{mesh(1, {3, 3, 3})};
    // Cancelled between the frame and the origin: a cancelled adopt stores nothing.
    EXPECT_EQ(load::adopt_federation_origin({3, 3, 3}, true), (nr::Origin{3, 3, 3}));
    EXPECT_FALSE(nr::federation_origin());
    h.intake->on_engine_batch(meshes, 1, 1);
    EXPECT_TRUE(nr::federation_origin());
    // The uncancelled load has just stored an origin. It must go, or the last check would find it
    // and say nothing about the cancelled one.
    nr::clear_federation_origin();
    Harness cancelled(7109, 0.0f, load::IDENTITY_MATRIX,
                      [](load::IntakeConfig& c) { c.cancel->store(true); });
    cancelled.intake->on_engine_batch(meshes, 1, 1);
    EXPECT_TRUE(cancelled.pushed.empty());
    EXPECT_FALSE(nr::federation_origin());
}

TEST_F(LoadIntake, TheCacheOffsetIsDecidedOnceAndAFarModelAbandonsTheEntry) {
    struct Case {
        double x;
        bool header;
    };
    // The limit is exclusive: with the first model at 0, a model 9,999 m out still gets its entry
    // and one at 10,000 m does not.
    for (const Case c : {Case{9'999, true}, Case{10'000, false}}) {
        nr::clear_federation_origin();
        Harness first(7110, 0.0f);
        first.intake->on_engine_batch(std::vector<MeshData>{mesh(1, {0, 0, 0})}, 1, 1);
        std::vector<load::CacheHeader> headers;
        auto offset = std::make_shared<load::CaptureOffset>();
        Harness second(7111, 0.0f, load::IDENTITY_MATRIX, [&](load::IntakeConfig& config) {
            config.send_cache_header = [&](const load::CacheHeader& h) { headers.push_back(h); };
            config.capture_offset = offset;
        });
        const std::vector<MeshData> meshes{mesh(2, {c.x, 0, 0}, 1.0f, "IfcDoor")};
        second.intake->on_engine_batch(meshes, 1, 2);
        // The second batch must not decide again: in the near case exactly one header goes out for
        // the two calls.
        second.intake->on_engine_batch(meshes, 2, 2);
        // Decided is true in both cases. The entry that was given up is recognised by the empty
        // offset, not by a decision still pending.
        EXPECT_TRUE(offset->decided()) << c.x;
        ASSERT_EQ(headers.size(), c.header ? 1u : 0u) << c.x;
        // The model still loads.
        EXPECT_EQ(second.pushed.size(), 2u);
        if (c.header) {
            EXPECT_EQ(headers[0].model_origin, (nr::Origin{c.x, 0, 0}));
            EXPECT_EQ(headers[0].basis, load::IDENTITY_MATRIX);
            EXPECT_EQ(offset->offset(), (Vec3f{static_cast<float>(-c.x), 0, 0}));
        } else {
            EXPECT_FALSE(offset->offset());
        }
        EXPECT_EQ(second.intake->types().names, (std::vector<std::string>{"", "IfcDoor"}));
    }
}

TEST_F(LoadIntake, AFailedPackingDropsLaterBatchesAndQueryGeometryFollowsTheSwitch) {
    Harness h(7112, 0.0f, load::IDENTITY_MATRIX,
              [](load::IntakeConfig& c) { c.keep_query_geometry = false; });
    h.intake->on_engine_batch(std::vector<MeshData>{mesh(1, {0, 0, 0})}, 1, 2);
    ASSERT_EQ(h.pushed.size(), 1u);
    EXPECT_FALSE(h.pushed[0].batch.query_geometry);
    EXPECT_EQ(h.intake->query_geometry_batches(), 0u);
    // The failure comes between two batches, after one has gone through. The intake asks again for
    // the next batch and drops it.
    h.failed = true;
    h.intake->on_engine_batch(std::vector<MeshData>{mesh(2, {0, 0, 0})}, 2, 2);
    EXPECT_EQ(h.pushed.size(), 1u);
}

TEST(LoadTypeTable, NamesAreInternedAndExpressIdsUpgradedOnlyFromNoType) {
    load::TypeTable table;
    // Index 0 is the empty name and means no type yet, so a later real name for the same id may
    // replace it; a real one stays, as the fourth call shows.
    EXPECT_EQ(table.intern(10, ""), 0u);
    EXPECT_EQ(table.intern(10, "IfcWall"), 1u); // upgraded from 0
    EXPECT_EQ(table.intern(11, "IfcDoor"), 2u);
    EXPECT_EQ(table.intern(10, "IfcDoor"), 2u); // the name's index, the entity keeps 1
    EXPECT_EQ(table.intern(0, "IfcSlab"), 3u);  // express id 0 is never recorded
    EXPECT_EQ(table.names, (std::vector<std::string>{"", "IfcWall", "IfcDoor", "IfcSlab"}));
    EXPECT_EQ(table.entities,
              (std::vector<std::pair<std::uint32_t, std::uint16_t>>{{10, 1}, {11, 2}}));
    EXPECT_EQ(table.entity_index.at(10), 1u);

    load::TypeTable full;
    // The empty name already sits at 0, so starting at names.size() gives the name "T" + i the
    // index i.
    for (std::size_t i = full.names.size(); i < load::MAX_TYPE_NAMES; ++i)
        full.intern(0, "T" + std::to_string(i));
    ASSERT_EQ(full.names.size(), load::MAX_TYPE_NAMES);
    // A full table answers a new name with 0, no type, instead of growing: indices are stored in
    // 16 bits and 65535 is the last that fits. Names already known are still found.
    EXPECT_EQ(full.intern(5, "IfcNew"), 0u);
    EXPECT_EQ(full.intern(6, "T65535"), 65535u);
}

} // namespace
