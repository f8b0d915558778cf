// The section caps in the renderer's frame, on the recording GPU fake: the frame's refresh
// starts a cap job for the resolved plane, its result comes back through the render inbox and
// is adopted only while its section generation is current, the main pass draws the caps with the
// first opaque pipeline, and picks hit them. A box 0..1 high, cut by horizontal planes; a ray
// straight down through its middle hits the cap (just below the plane) or, without one, the
// inside of the box's floor at z = 0.
#include "viewer/native_renderer/dispatch.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "../support/native_upload_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace quovix::native_renderer::section_caps_test {
namespace {

namespace g = gpu;

constexpr float CAP_INSET = native_section::CAP_INSET;

class SectionCapsFrame : public upload_test::UploadFixture {
protected:
    void SetUp() override {
        UploadFixture::SetUp();
        auto [tx, rx] = runtime::channel<RenderCommand>();
        api::set_render_tx(std::move(tx));
        inbox_.emplace(std::move(rx));
        r_ = open();
        ASSERT_NE(r_, nullptr);
        r_->handle_model_command(model_command::Begin{
            .path = MODEL_PATH, .epoch = QUEUE_EPOCH.load(), .model_id = model_});
        box_ = slot(1);
        add_box({0, 0, 0}, {1, 1, 1}, box_);
        r_->handle_model_command(model_command::Finished{.model_id = model_});
    }
    void TearDown() override {
        api::set_render_tx(std::nullopt);
        UploadFixture::TearDown();
    }

    // A box of one element, on the GPU and in the CPU scene.
    void add_box(const Vec3f& lo, const Vec3f& hi, Slot element) { add_boxes({{lo, hi, element}}); }
    // Boxes in one batch, on the GPU and in the CPU scene.
    void add_boxes(const std::vector<upload_test::BoxSpec>& boxes) {
        upload_test::NativeModelBatch batch = upload_test::batch_of(boxes);
        std::vector<Vec3f> positions;
        for (const auto& v : batch.vertices) positions.push_back(v.position);
        std::vector<std::uint32_t> indices = batch.opaque_indices;
        std::vector<std::uint32_t> slots;
        for (std::size_t t = 0; t < indices.size(); t += 3)
            slots.push_back(batch.vertices[indices[t]].slot);
        upload(std::move(batch));
        r_->handle_model_command(model_command::QueryGeometry{
            BatchGeometry::build(std::move(positions), std::move(indices), std::move(slots)),
            model_});
    }

    void command(RenderCommand c) { dispatch::handle_command(*r_, std::move(c)); }
    // A horizontal plane at `height` of the box (the model's extent is 0..1).
    void plane_at(float height, bool caps = true) {
        command(command::Section{OrientedPlane{{0, 0, 1}, height, false, caps}});
    }
    void frame() { ASSERT_TRUE(r_->render()); }

    // Every caps result sent until the one of the current generation arrives (a cancelled job
    // sends nothing), in the order they came.
    std::vector<command::SectionCaps> results_until_current() {
        std::vector<command::SectionCaps> out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            auto c = inbox_->recv_for(std::chrono::milliseconds(20));
            if (!c) continue;
            auto* caps = std::get_if<command::SectionCaps>(&*c);
            if (!caps) continue;
            out.push_back(std::move(*caps));
            if (out.back().generation == r_->caps_generation()) return out;
        }
        ADD_FAILURE() << "no caps of generation " << r_->caps_generation() << " arrived";
        return out;
    }
    void adopt(std::vector<command::SectionCaps> results) {
        for (auto& c : results) command(std::move(c));
    }

    // Where a ray straight down through the box's middle stops, and on which element.
    std::optional<SceneHit> hit_from_above() const {
        return r_->pick_ray({0.5f, 0.5f, 10.0f}, {0.0f, 0.0f, -1.0f});
    }

    // The draws of the last frame's main pass that read the cap buffer: the pipeline set before
    // each and its vertex count.
    struct CapDraw {
        g::RenderPipeline pipeline;
        std::uint32_t vertices = 0;
    };
    std::vector<CapDraw> last_frame_cap_draws() const {
        const g::fake::Journal& j = journal();
        std::vector<CapDraw> out;
        const g::fake::Made<g::BufferDesc>* caps = nullptr;
        for (const auto& b : j.buffers)
            if (b.desc.label == "native section caps" && !b.destroyed) caps = &b;
        for (auto it = j.submissions.rbegin(); it != j.submissions.rend(); ++it) {
            for (const auto& list : *it) {
                if (list.label != "native renderer frame") continue;
                g::RenderPipeline pipeline;
                bool reads_caps = false;
                for (const g::cmd::Command& c : list.commands) {
                    if (const auto* p = std::get_if<g::cmd::SetRenderPipeline>(&c))
                        pipeline = p->pipeline;
                    else if (const auto* v = std::get_if<g::cmd::SetVertexBuffer>(&c))
                        reads_caps = caps && v->slot == 0 && v->buffer.id == caps->id;
                    else if (const auto* d = std::get_if<g::cmd::Draw>(&c); d && reads_caps)
                        out.push_back({pipeline, d->vertex_count});
                }
                return out;
            }
        }
        return out;
    }

    std::optional<runtime::Receiver<RenderCommand>> inbox_;
    NativeRenderer* r_ = nullptr;
    Slot box_ = 0;
};

TEST_F(SectionCapsFrame, CapsAreDrawnWithTheOpaquePipelineAsSceneVerticesAndPicked) {
    plane_at(0.5f);
    frame();
    EXPECT_FALSE(r_->caps_current()); // the job runs; the frame did not wait for it
    adopt(results_until_current());
    EXPECT_TRUE(r_->caps_current());
    frame();

    // The square cut of the box (its side faces split on their diagonals, so the outline has
    // eight points and two slabs), drawn once with the cube pipeline, whose vertex layout is the
    // 24-byte scene vertex the caps are written in.
    const auto draws = last_frame_cap_draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].vertices, r_->cap_vertex_count());
    const auto* cube = journal().render_pipeline("native renderer cube pipeline");
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(draws[0].pipeline.id, cube->id);
    ASSERT_FALSE(cube->desc.vertex.buffers.empty());
    EXPECT_EQ(cube->desc.vertex.buffers[0].array_stride, sizeof(native_section::CapVertex));

    const auto* buffer = journal().buffer("native section caps");
    ASSERT_NE(buffer, nullptr);
    const auto bytes = g::fake::buffer_contents(r_->device(), g::Buffer{buffer->id});
    ASSERT_EQ(bytes.size(), draws[0].vertices * sizeof(native_section::CapVertex));
    ASSERT_TRUE(bytes.size() % (3 * sizeof(native_section::CapVertex)) == 0 && !bytes.empty());
    std::vector<native_section::CapVertex> vertices(draws[0].vertices);
    std::memcpy(vertices.data(), bytes.data(), bytes.size());
    double area = 0.0;
    for (std::size_t i = 0; i < vertices.size(); i += 3) {
        const Vec3f& a = vertices[i].position;
        const Vec3f& b = vertices[i + 1].position;
        const Vec3f& c = vertices[i + 2].position;
        // Seen from above (the normal's side), counter-clockwise: a positive signed area.
        area += 0.5 * ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
    }
    EXPECT_NEAR(area, 1.0, 1e-5);
    for (const auto& v : vertices) {
        EXPECT_NEAR(v.position[2], 0.5f - CAP_INSET, 1e-6f);
        EXPECT_EQ(v.color, native_section::CAP_COLOUR);
        EXPECT_EQ(v.normal, (std::array<std::int8_t, 4>{0, 0, 0, 0}));
        EXPECT_EQ(v.slot, box_);
    }

    const auto hit = hit_from_above();
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->slot, box_);
    EXPECT_NEAR(hit->point[2], 0.5f - CAP_INSET, 1e-5f);
}

TEST_F(SectionCapsFrame, OfTwoQuickPlaneMovesOnlyTheLastOnesCapsAppear) {
    struct Case {
        const char* name;
        bool first_result_waited_for; // the first job ends before the plane moves again
        bool stale_arrives_last;      // its result is taken after the second one's
    };
    for (const Case c : {Case{"moved before the first job ended", false, false},
                         Case{"the first result taken first", true, false},
                         Case{"the first result taken last", true, true}}) {
        SCOPED_TRACE(c.name);
        command(command::Section{ClearPlane{}});
        frame();
        plane_at(0.3f);
        frame();
        std::vector<command::SectionCaps> results;
        if (c.first_result_waited_for) results = results_until_current();
        plane_at(0.7f);
        frame();
        for (auto& later : results_until_current()) results.push_back(std::move(later));
        if (c.stale_arrives_last) std::ranges::reverse(results);
        adopt(std::move(results));
        frame();

        EXPECT_TRUE(r_->caps_current());
        EXPECT_EQ(last_frame_cap_draws().size(), 1u);
        const auto hit = hit_from_above();
        ASSERT_TRUE(hit);
        EXPECT_NEAR(hit->point[2], 0.7f - CAP_INSET, 1e-5f);
        const auto& batches = r_->cap_geometry().batches;
        ASSERT_EQ(batches.size(), 1u);
        for (const Vec3f& p : batches[0].positions) EXPECT_NEAR(p[2], 0.7f - CAP_INSET, 1e-5f);
    }
}

TEST_F(SectionCapsFrame, CapsGoAtTheNextFrameWhenSwitchedOffOrThePlaneIsCleared) {
    struct Case {
        const char* name;
        SectionCommand change;
        float hit_height; // where the ray then stops: the box's floor, or its roof
    };
    for (const Case& c :
         {Case{"caps switched off", OrientedPlane{{0, 0, 1}, 0.5f, false, false}, 0},
          Case{"plane cleared", ClearPlane{}, 1}}) {
        SCOPED_TRACE(c.name);
        plane_at(0.5f);
        frame();
        adopt(results_until_current());
        frame();
        ASSERT_EQ(last_frame_cap_draws().size(), 1u);

        command(command::Section{c.change});
        frame();
        EXPECT_TRUE(last_frame_cap_draws().empty());
        EXPECT_TRUE(r_->cap_geometry().batches.empty());
        EXPECT_TRUE(r_->caps_current()); // nothing to wait for
        const auto hit = hit_from_above();
        ASSERT_TRUE(hit);
        EXPECT_NEAR(hit->point[2], c.hit_height, 1e-5f);
    }
}

TEST_F(SectionCapsFrame, ARemovedModelsCapsGoAtTheNextFrameAndALateResultStaysOut) {
    plane_at(0.5f);
    frame();
    std::vector<command::SectionCaps> late = results_until_current();
    // The model goes while its caps are still on their way.
    r_->handle_model_command(model_command::Remove{model_});
    frame();
    adopt(std::move(late));
    frame();
    EXPECT_TRUE(last_frame_cap_draws().empty());
    EXPECT_TRUE(r_->cap_geometry().batches.empty());
    EXPECT_FALSE(hit_from_above());
}

TEST_F(SectionCapsFrame, APlaneThatCutsNothingLeavesNoCapsAndNothingToWaitFor) {
    // Above the model: the whole box is kept, no element is cut.
    command(command::Section{AnchoredPlane{{0, 0, 1}, {0, 0, 5}, 0.0f, false, true}});
    frame();
    adopt(results_until_current());
    EXPECT_TRUE(r_->caps_current());
    frame();
    EXPECT_TRUE(last_frame_cap_draws().empty());
    EXPECT_TRUE(r_->cap_geometry().batches.empty());
}

TEST_F(SectionCapsFrame, OpeningsAndSpacesGetNoCapsSoHolesAndRoomsStayOpen) {
    struct Case {
        const char* type;
        bool capped;
    };
    float x = 2.0f;
    for (const Case c : {Case{"IfcOpeningElement", false}, Case{"IfcOpeningStandardCase", false},
                         Case{"IfcSpace", false}, Case{"IfcSpaceHeater", true},
                         Case{"IfcWindow", true}, Case{"IfcSlab", true}}) {
        SCOPED_TRACE(c.type);
        const auto express = static_cast<std::uint32_t>(x);
        const Slot element = slot(express);
        entities::shared_entity_index()->write()->set_type(model_, express, c.type);
        add_box({x, 0, 0}, {x + 1, 1, 1}, element);
        x += 2.0f;
        plane_at(0.5f);
        frame();
        adopt(results_until_current());
        std::set<std::uint32_t> capped;
        for (const auto& b : r_->cap_geometry().batches)
            capped.insert(b.slots.begin(), b.slots.end());
        EXPECT_TRUE(capped.contains(box_));
        EXPECT_EQ(capped.contains(element), c.capped);
    }
}

TEST_F(SectionCapsFrame, AnOpeningsTypeArrivingAfterItsGeometryTakesItsCapAway) {
    // A cache replay records the types after the geometry: the caps made before them fill the
    // hole, and the type alone must bring caps without it.
    const std::uint32_t express = 2;
    const Slot opening = slot(express);
    add_box({2, 0, 0}, {3, 1, 1}, opening);
    plane_at(0.5f);
    frame();
    adopt(results_until_current());
    const auto capped = [&] {
        std::set<std::uint32_t> slots;
        for (const auto& b : r_->cap_geometry().batches)
            slots.insert(b.slots.begin(), b.slots.end());
        return slots;
    };
    ASSERT_TRUE(capped().contains(opening));

    entities::shared_entity_index()->write()->set_type(model_, express, "IfcOpeningElement");
    frame();
    adopt(results_until_current());
    EXPECT_TRUE(capped().contains(box_));
    EXPECT_FALSE(capped().contains(opening));
}

TEST_F(SectionCapsFrame, ManyCutElementsAreAllCappedInOneBatchOfTheirOwnSlots) {
    // Enough elements that the job triangulates them in parts on the worker pool.
    std::vector<upload_test::BoxSpec> boxes;
    for (std::uint32_t i = 0; i < 600; ++i) {
        const float x = 2.0f + float(i % 30) * 2.0f;
        const float y = float(i / 30) * 2.0f;
        boxes.push_back({{x, y, 0}, {x + 1, y + 0.5f, 1}, slot(100 + i)});
    }
    add_boxes(boxes);
    plane_at(0.5f);
    frame();
    adopt(results_until_current());
    frame();

    const auto& batches = r_->cap_geometry().batches;
    ASSERT_EQ(batches.size(), 1u);
    const BatchGeometry& caps = batches[0];
    ASSERT_EQ(caps.positions.size(), r_->cap_vertex_count());
    std::map<std::uint32_t, double> area;
    for (std::size_t t = 0; t < caps.slots.size(); ++t) {
        const Vec3f& a = caps.positions[3 * t];
        const Vec3f& b = caps.positions[3 * t + 1];
        const Vec3f& c = caps.positions[3 * t + 2];
        area[caps.slots[t]] +=
            0.5 * ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
    }
    ASSERT_EQ(area.size(), boxes.size() + 1);
    EXPECT_NEAR(area.at(box_), 1.0, 1e-5);
    for (const auto& box : boxes) EXPECT_NEAR(area.at(box.slot), 0.5, 1e-5) << box.slot;
    // The drawn vertices are the same triangles, slot for slot.
    EXPECT_EQ(last_frame_cap_draws().size(), 1u);
}

} // namespace
} // namespace quovix::native_renderer::section_caps_test
