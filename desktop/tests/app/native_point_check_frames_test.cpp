// The scan-against-model check in the renderer on the fake GPU: a refused start and an idle
// cancel publish their records, a check codes the points by their distance to the visible
// surfaces and uploads them, completes with the deviation colouring and the point style's other
// keys kept, keeps frames coming while it runs, and every change of the compared data ends it.
#include "../support/native_upload_support.hpp"
#include "viewer/native_renderer/dispatch.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/picking/filters.hpp"
#include "viewer/native_renderer/tools/point_check.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <functional>
#include <map>

namespace quovix::native_renderer {
namespace {

using Json = nlohmann::json;
constexpr float RANGE = 0.1f;

class NativePointCheckFrames : public upload_test::UploadFixture {
protected:
    Json hub(std::string_view key) {
        const auto value = hub_->with_hub([&](panel_state::StateHub& h) { return h.value_ptr(key); });
        return value ? *value : Json();
    }
    void send(RenderCommand command) { dispatch::handle_command(*renderer_, std::move(command)); }

    // A floor at z 0 facing up (slot of express 1) and a hidden ceiling at z 10 (express 2) in the
    // CPU scene; a scan (express 50) at known heights over them.
    void add_scene() {
        floor_ = slot(1);
        ceiling_ = slot(2);
        scan_ = slot(50);
        renderer_->handle_model_command(model_command::Begin{
            .path = MODEL_PATH, .epoch = QUEUE_EPOCH.load(), .model_id = model_});
        std::vector<Vec3f> positions = {{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0},
                                        {-5, -5, 10}, {5, -5, 10}, {5, 5, 10}, {-5, 5, 10}};
        renderer_->handle_model_command(model_command::QueryGeometry{
            BatchGeometry::build(std::move(positions), {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7},
                                 {floor_, floor_, ceiling_, ceiling_}),
            model_});
        std::vector<native_points::Point> points;
        for (const auto& [z, code] : EXPECTED) points.push_back({0.5f, 0.5f, z, 0, 2});
        renderer_->handle_model_command(
            model_command::Points{*native_points::Chunk::build(std::move(points)), model_, scan_});
        renderer_->handle_model_command(model_command::Finished{.model_id = model_});
        // The surfaces' slots in the entity state, as their drawn batch would register them.
        NativeGpuBatch none;
        none.model_id = model_;
        const Slot surfaces[] = {floor_, ceiling_};
        renderer_->add_batch(std::move(none), surfaces);
        renderer_->entity_state().apply(entities::Hide{{ceiling_}});
        ASSERT_TRUE(picking::state_rejects(renderer_->entity_state().words(), ceiling_, HIDDEN_BIT));
    }

    // The check code of each scan point by its height.
    std::map<float, int> codes() const {
        std::map<float, int> out;
        for (const auto& p : renderer_->point_set().chunks().at(0).chunk.points)
            out[p.z] = int(p.attributes >> 24);
        return out;
    }

    // Height -> code: on the floor, at the range behind and in front of it, beyond it, and near
    // the hidden ceiling only.
    const std::map<float, int> EXPECTED = {
        {0.0f, 128}, {-0.1f, 1}, {0.1f, 255}, {0.04f, 179}, {0.5f, 0}, {9.95f, 0}};
    Slot floor_ = 0, ceiling_ = 0, scan_ = 0;
};

TEST_F(NativePointCheckFrames, AStartWithoutAScanIsRefusedAndAnIdleCancelSaysCancelled) {
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    send(command::PointCheck{RANGE, false});
    EXPECT_EQ(hub(tools::POINT_CHECK_KEY),
              Json::parse(R"({"busy":false,"cancelled":false,)"
                          R"("error":"Load a scan and BIM geometry before checking"})"));
    EXPECT_FALSE(r->point_check_running());
    send(command::PointCheck{RANGE, true});
    EXPECT_EQ(hub(tools::POINT_CHECK_KEY),
              Json::parse(R"({"busy":false,"cancelled":true,"error":null})"));

    // With the scan and the model but a load still pending: refused too.
    add_scene();
    PENDING_JOBS = 1;
    send(command::PointCheck{RANGE, false});
    PENDING_JOBS = 0;
    EXPECT_FALSE(r->point_check_running());
    EXPECT_EQ(hub(tools::POINT_CHECK_KEY)["error"], "Load a scan and BIM geometry before checking");
}

TEST_F(NativePointCheckFrames, ACheckCodesThePointsUploadsThemAndShowsTheDeviation) {
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    add_scene();
    panel_state::set_shared(shell_.app(), tools::POINT_STYLE_KEY,
                            Json{{"size", 4}, {"mode", 2}, {"edl", false}});
    send(command::PointCheck{RANGE, false});
    ASSERT_TRUE(r->point_check_running());
    EXPECT_EQ(r->point_set().style().mode, 0u);
    const Json started = hub(tools::POINT_CHECK_KEY);
    EXPECT_EQ(started["busy"], true) << started;
    EXPECT_EQ(started["total"], EXPECTED.size());
    EXPECT_EQ(started["processed"], 0);
    EXPECT_TRUE(r->wants_continuous_frames()) << "frames keep coming while it runs";

    ASSERT_TRUE(r->render());
    ASSERT_FALSE(r->point_check_running()) << "six points take one slice";
    EXPECT_EQ(codes(), EXPECTED);
    const Json done = hub(tools::POINT_CHECK_KEY);
    EXPECT_EQ(done["busy"], false) << done;
    EXPECT_EQ(done["processed"], EXPECTED.size());
    EXPECT_EQ(done["matched"], 4);
    EXPECT_EQ(done["inside"], 1);
    EXPECT_EQ(done["cancelled"], false);
    EXPECT_EQ(done["range"], double(RANGE));
    EXPECT_TRUE(r->point_check_shown());
    EXPECT_EQ(r->point_set().style().mode, tools::CHECK_COLOUR_MODE);
    EXPECT_EQ(hub(tools::POINT_STYLE_KEY), (Json{{"size", 4}, {"mode", 5}, {"edl", false}}));

    // The GPU copy holds the same records as the CPU one.
    const auto& points = r->point_set().chunks().at(0).chunk.points;
    std::vector<std::byte> uploaded;
    for (const auto& b : journal().buffers)
        if (b.desc.label == native_points::POINTS_LABEL && !b.destroyed)
            uploaded = gpu::fake::buffer_contents(r->device(), gpu::Buffer{b.id});
    ASSERT_GE(uploaded.size(), points.size() * sizeof(native_points::Point));
    EXPECT_EQ(std::memcmp(uploaded.data(), points.data(), points.size() * sizeof(points[0])), 0);
}

TEST_F(NativePointCheckFrames, EveryChangeOfTheComparedDataEndsTheCheckInModeZero) {
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    add_scene();
    struct Trigger {
        const char* what;
        std::function<void()> apply;
    };
    const std::vector<Trigger> triggers = {
        {"a model command", [&] { r->handle_model_command(model_command::Finished{.model_id = model_}); }},
        {"a section", [&] { send(command::Section{ClearPlane{}}); }},
        {"the visible classes", [&] { send(command::PointClasses{std::vector<std::uint8_t>{2, 4}}); }},
        {"a cancel", [&] { send(command::PointCheck{RANGE, true}); }},
    };
    for (const bool completed : {false, true}) {
        for (const Trigger& t : triggers) {
            const std::string what = std::string(t.what) + (completed ? " (shown)" : " (running)");
            send(command::PointClasses{std::nullopt});
            send(command::PointCheck{RANGE, false});
            if (completed) ASSERT_TRUE(r->render());
            ASSERT_EQ(r->point_check_running(), !completed) << what;
            t.apply();
            EXPECT_FALSE(r->point_check_running()) << what;
            EXPECT_FALSE(r->point_check_shown()) << what;
            EXPECT_EQ(r->point_set().style().mode, 0u) << what;
            EXPECT_EQ(hub(tools::POINT_CHECK_KEY),
                      Json::parse(R"({"busy":false,"cancelled":true,"error":null})"))
                << what;
            EXPECT_EQ(hub(tools::POINT_STYLE_KEY)["mode"], 0) << what;
        }
    }
}

} // namespace
} // namespace quovix::native_renderer
