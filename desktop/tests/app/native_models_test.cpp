// The renderer's model registry on the renderer thread: the model commands as the renderer on
// the recording GPU fake applies them, with a test shell standing in for the windows and a hub
// behind it. Stale Begins, completion waiting for query geometry, done records and their
// waiters, the video-memory guard, the published model list, clears, removal, visibility,
// failures and the fit samples of point chunks.
#include "system/gpu/fake.hpp"
#include "app/eula/eula.hpp"
#include "base/logging/logging.hpp"
#include "app/seams/record.hpp"
#include "viewer/native_geometry_cache/directory.hpp"
#include "viewer/native_renderer/scene/batch_intake.hpp"
#include "viewer/native_renderer/dispatch.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/load/load_progress.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/thread.hpp"
#include "viewer/native_renderer/device/vram_guard.hpp"
#include "state/panel_state/shared_state.hpp"
#include "../support/saves_support.hpp"
#include "system/shell/test_shell.hpp"
#include "../support/fake_renderer.hpp"

#include "models/native_scan_cache/store.hpp"

#include "models/native_ifcx/native_ifcx.hpp"
#include "../support/ifcx_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace quovix::native_renderer {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
namespace mc = model_command;

// Typed as 64 bits because the tests multiply it by thousands of megabytes: 8192 * MiB is 2^33 and
// would overflow 32 bits.
constexpr std::uint64_t MiB = 1024 * 1024;
// The label of the child web view that SetUp puts into the viewer window. model_events and
// last_models_text read what was sent to it.
constexpr std::string_view SIDE_PANEL = "native-renderer-left";

// The viewport takes the full width of the 300 by 200 window, so a pick at (150, 100) lands in its
// centre.
layout::Layout window_layout() {
    layout::Layout l;
    l.width = 300;
    l.height = 200;
    l.viewport_width = 300;
    return l;
}

// A chunk of `n` points at (i, 2i, 3i) with the given box.
native_points::Chunk chunk(std::size_t n, Vec3 min = {0, 0, 0}, Vec3 max = {1, 1, 1}) {
    // The box is stored as given and not computed from the points, so the default unit box does
    // not enclose them once i passes 0. Tests that look at fit samples rely on the points, not on
    // the box.
    native_points::Chunk c;
    c.points.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        c.points[i] = {float(i), float(2 * i), float(3 * i), 0, 0};
    }
    c.min = min;
    c.max = max;
    return c;
}

// One triangle of query geometry: 36 + 12 + 4 bytes.
BatchGeometry triangle() {
    // The triangle belongs to slot 1, the slot a ray hit on it reports. It lies in the plane z = 0
    // with its right angle at the origin.
    return BatchGeometry::build({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {1});
}

// Counts the waiting records without taking them, unlike model::wait_done. It locks the mutex
// itself, so a caller must not already hold it.
std::size_t done_records(std::uint32_t model) {
    std::lock_guard lock(MODEL_DONE.mutex);
    return std::ranges::count(MODEL_DONE.records, model, &ModelDone::model_id);
}

// Each test gets a renderer on the fake GPU and calls it directly on the test's own thread, with
// no command queue between. Much of what the renderer touches is shared by the process (epochs,
// done records, the entity index, the memory probe), so SetUp and TearDown both reset it.
class NativeModels : public ::testing::Test {
protected:
    // The shared state is reset first, then the windows and the hub are made, and the renderer
    // comes last because opening it already needs the app.
    void SetUp() override {
        ASSERT_FALSE(scratch_.path().empty());
        // The flag store is opened on this directory two lines below, so it is created beforehand.
        fs::create_directories(scratch_.path() / "config");
        eula::testing::reset_flag_store();
        eula::init_flag_store(scratch_.path() / "config");
        testing::reset_load_state();
        testing::reset_model_state();
        // The guard's policy is computed once per process: from this test's video memory.
        load::testing::reset_guard();
        seams::reset();
        DEVICE_LOST = false;
        {
            // With no probe the guard has no reading and refuses nothing. A test that wants
            // refusals installs one, by set_vram or by hand.
            std::lock_guard lock(VRAM_PROBE.mutex);
            VRAM_PROBE.probe.reset();
        }
        // The variable may come from the environment the tests were started in, and "off" there
        // would disable the guard.
        unsetenv(std::string(load::GUARD_ENV).c_str());

        shell_.install_main_poster();
        shell::WindowConfig viewer;
        viewer.label = "native-renderer";
        viewer.size = {300, 200};
        // The viewer window has no web view of its own. Its panel is the child web view added
        // next, which is where the model events are looked for.
        viewer.webview = false;
        ASSERT_TRUE(shell_.app().create_window(viewer));
        ASSERT_TRUE(
            shell_.app().create_child_webview("native-renderer", std::string(SIDE_PANEL), {}, ""));
        ASSERT_TRUE(shell_.app().create_window({"main", "Quovix", {800, 600}, "", true}));
        hub_ = panel_state::manage(shell_.app());
        {
            std::lock_guard lock(APP_HANDLE.mutex);
            APP_HANDLE.app = &shell_.app();
        }

        // The options carry the app so that the renderer can reach the windows and the hub made
        // above.
        CreateOptions options;
        options.app = &shell_.app();
        auto made = test_support::open_fake_renderer(window_layout(), std::move(options));
        ASSERT_TRUE(made) << made.error();
        r_ = std::move(*made);
        // Delivers what opening the renderer posted to the main thread, so it does not mix with
        // the test's own messages.
        shell_.drain();
    }

    void TearDown() override {
        // The renderer goes first, while the shell, the hub and the shared state it was built on
        // are still there.
        r_.reset();
        auto index = entities::shared_entity_index();
        // Slots are given out by an index shared by the whole process, so those a test took are
        // handed back here. begin and slot both note the id, so a model may be released more than
        // once.
        for (std::uint32_t m : used_) index->write()->release_model(m);
        shell_.drain();
        panel_state::unmanage(shell_.app());
        testing::reset_load_state();
        testing::reset_model_state();
        seams::reset();
        {
            std::lock_guard lock(VRAM_PROBE.mutex);
            VRAM_PROBE.probe.reset();
        }
        unsetenv(std::string(load::GUARD_ENV).c_str());
        eula::testing::reset_flag_store();
    }

    // The command is applied before this returns, so a test can check its effects on the next
    // line.
    void send(ModelCommand c) { r_->handle_model_command(std::move(c)); }
    // Sends a Begin of the current queue epoch, which is therefore not stale, and notes the id for
    // TearDown. Tests that send mc::Begin themselves choose the epoch.
    void begin(std::uint32_t model, std::string path = "/models/house.ifc") {
        used_.push_back(model);
        send(mc::Begin{.path = std::move(path), .epoch = QUEUE_EPOCH.load(), .model_id = model});
    }
    // Makes an entity known on both sides: the shared index gives the slot for the pair of model
    // and express id, and the renderer's entity state registers that slot.
    Slot slot(std::uint32_t model, std::uint32_t express) {
        used_.push_back(model);
        // The write guard is a temporary that ends with this statement. That matters because the
        // lookup passed to register_in takes a read guard on the same index.
        const Slot s = entities::shared_entity_index()->write()->assign_in(model, express);
        const auto index = entities::shared_entity_index();
        (void)r_->entity_state().register_in(std::span<const Slot>(&s, 1),
                                             [index](Slot x) { return index->read()->entity(x); });
        return s;
    }
    // The payloads of "native-renderer-models" the side panel heard since the last call.
    std::vector<Json> model_events() {
        // Events are delivered through the main thread's queue, so it is drained before they are
        // read.
        shell_.drain();
        std::vector<Json> out;
        const auto events = shell_.events(std::string(SIDE_PANEL));
        for (std::size_t i = seen_; i < events.size(); ++i)
            if (events[i].event == "native-renderer-models")
                out.push_back(Json::parse(events[i].json_text));
        // The mark counts every event the panel got, not just the model lists, because it is an
        // index into the whole event list. Calling model_events and ignoring the result thus skips
        // what came before.
        seen_ = events.size();
        return out;
    }
    // Returns the text as sent, for checks of the exact form: parsing would hide the key order and
    // the difference between 0 and 0.0. The `seen_` mark is left alone.
    std::string last_models_text() {
        shell_.drain();
        const auto events = shell_.events(std::string(SIDE_PANEL));
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->event == "native-renderer-models") return it->json_text;
        return {};
    }
    // Copies the value out, so that nothing points into the hub afterwards. An empty result means
    // the key has no value.
    std::optional<Json> hub_value(std::string_view key) {
        const auto value =
            hub_->with_hub([&](panel_state::StateHub& h) { return h.value_ptr(key); });
        if (!value) return std::nullopt;
        return *value;
    }
    // Takes the total and the used amount, while the probe wants the total and the free one:
    // (8192, 7000) leaves 1192 MB free. `used_mb` must not exceed `total_mb`, as the unsigned
    // difference would wrap around.
    void set_vram(std::uint64_t total_mb, std::uint64_t used_mb) {
        std::lock_guard lock(VRAM_PROBE.mutex);
        VRAM_PROBE.probe = VramProbe{total_mb * MiB, (total_mb - used_mb) * MiB};
    }
    // The live slots are the table's entries less the free ones and less slot 0, which stands for
    // no entity. A table of 5 with 1 free slot gives 3; the comparison keeps a table holding just
    // slot 0 at 0 instead of wrapping.
    std::uint64_t live_slots() {
        const auto index = entities::shared_entity_index()->read();
        const std::size_t table = index->entities().size(), free = index->free_slots().size();
        return table > free + 1 ? table - free - 1 : 0;
    }

    saves_test::ScratchDir scratch_;
    shell::TestShell shell_;
    std::shared_ptr<panel_state::SharedState> hub_;
    // Declared after the shell and the hub, so it is destroyed before them even without the reset
    // in TearDown.
    std::unique_ptr<NativeRenderer> r_;
    // Model ids whose slots TearDown releases. Duplicates are allowed, and a test that bypasses
    // begin and slot adds its ids by hand.
    std::vector<std::uint32_t> used_;
    // How many of the side panel's events model_events has already looked at.
    std::size_t seen_ = 0;
};

// ---- Begin -----------------------------------------------------------------------------------

TEST_F(NativeModels, AStaleBeginEmitsNothingAndLeavesTheRegistry) {
    QUEUE_EPOCH = 3;
    // Skips the lists sent so far, so that the check below concerns this Begin alone.
    model_events();
    // Epoch 2 is behind the queue's epoch 3, as for a load that was queued before the last clear.
    // Its id must not enter the registry.
    send(mc::Begin{.path = "/models/old.ifc", .epoch = 2, .model_id = 41});
    EXPECT_TRUE(r_->models().empty());
    EXPECT_TRUE(model_events().empty());
    EXPECT_FALSE(hub_value("renderer.models"));
    EXPECT_EQ(load::GEOMETRY_REVISION.load(), 0u);

    // Its later commands find no record.
    send(mc::Finished{.model_id = 41});
    // A model that did not register cannot complete either, so no waiter finds a record for it.
    EXPECT_EQ(done_records(41), 0u);

    // The same Begin of the current epoch registers the model and tells the panels.
    send(mc::Begin{.path = "/models/old.ifc", .epoch = 3, .model_id = 41});
    // The Begin was sent without the helper, so the id is noted here for TearDown.
    used_.push_back(41);
    ASSERT_TRUE(r_->models().contains(41));
    EXPECT_EQ(r_->models().at(41).revision, 1u);
    EXPECT_EQ(model_events().size(), 1u);
    // The whole value is compared, so an additional field in the published entry would fail here
    // too.
    EXPECT_EQ(
        hub_value("renderer.models"),
        Json::parse(R"([{"id":41,"path":"/models/old.ifc","revision":1,"state":"loading"}])"));
}

TEST_F(NativeModels, ABeginDropsDoneRecordsLeftByAnEarlierLoadOfItsId) {
    // Without the drop, a waiter for the new load of model 42 would at once receive the old
    // failure. The record of model 43 shows that the drop goes by id.
    model::publish_done({.error = "an earlier load failed", .model_id = 42});
    model::publish_done({.error = "another model", .model_id = 43});
    begin(42);
    EXPECT_EQ(done_records(42), 0u);
    EXPECT_EQ(done_records(43), 1u);
}

TEST_F(NativeModels, ABeginKeepsAPlacedCameraOnlyWhileModelsAreHeldOrTheyAreRemeshed) {
    device::CameraRecord placed = r_->camera();
    placed.placed = true;
    r_->set_camera(placed);
    // The registry is empty, so the camera belongs to nothing shown and the new model may be
    // framed afresh.
    begin(44);
    EXPECT_FALSE(r_->camera_placed()) << "into an empty registry";

    r_->set_camera(placed);
    begin(45);
    EXPECT_TRUE(r_->camera_placed()) << "into a non-empty one";

    send(mc::Remove{44});
    send(mc::Remove{45});
    // Removing the last model cleared the flag, so it is set again. The registry is now as empty
    // as in the first case, and just the remeshing flag differs.
    r_->set_camera(placed);
    load::REMESHING = true;
    begin(46);
    EXPECT_TRUE(r_->camera_placed()) << "while remeshing";
}

TEST_F(NativeModels, RemovingAModelReleasesItsCacheEntryToPruning) {
    // The set of protected entries is shared by the process, so it is emptied before and after the
    // test. The two paths are mere keys here and need not exist.
    native_geometry_cache::testing::reset();
    begin(47);
    begin(48);
    const std::filesystem::path a = "/nonexistent/a.ngc", b = "/nonexistent/b.ngc";
    native_geometry_cache::protect(47, a);
    native_geometry_cache::protect(48, b);
    send(mc::Remove{47});
    const auto kept = native_geometry_cache::protected_entries();
    EXPECT_FALSE(kept.contains(a));
    EXPECT_TRUE(kept.contains(b));
    native_geometry_cache::testing::reset();
}

TEST_F(NativeModels, AnIfcxDocumentIsForgottenOnlyWithTheLastModelOfItsFile) {
    ifcx_test::Folder folder;
    const std::string path = folder.layer("site.ifcx", Json::array({ifcx_test::element("w", "IfcWall")}));
    // Opening the path again returns the same document while it is kept, so comparing addresses
    // shows whether it was forgotten in between.
    const auto first = native_ifcx::open(path);
    ASSERT_TRUE(first) << first.error();
    begin(47, path);
    begin(48, path);
    send(mc::Remove{47});
    // The other model of the file still reads the same document.
    const auto kept = native_ifcx::open(path);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->get(), first->get());
    ASSERT_TRUE(native_ifcx::metadata(path));
    send(mc::Remove{48});
    const auto again = native_ifcx::open(path);
    ASSERT_TRUE(again) << again.error();
    // `first` is still held, so its address cannot have been reused and a different pointer really
    // means a new document.
    EXPECT_NE(again->get(), first->get()) << "read afresh once no model uses it";
    // This last open was made by the test and not by a model, so no Remove would drop the
    // document.
    native_ifcx::forget(path);
}

TEST_F(NativeModels, ABeginLeavesTheEmptySceneViewForTheStartView) {
    // The projection is set in the shared panel state before the Begin, and the start view has to
    // pick it up from there.
    panel_state::set_shared(shell_.app(), "camera.projection", "orthographic");
    device::CameraRecord empty = r_->camera();
    empty.empty_scene_view = true;
    empty.view->orbit_pivot = Vec3{1, 1, 1};
    empty.view->scene_bounds = Bounds{{0, 0, 0}, {1, 1, 1}};
    // The view carries a pivot and bounds that differ from the start view, so the Begin has
    // something to replace.
    r_->set_camera(empty);
    begin(47);
    EXPECT_FALSE(r_->empty_scene_view());
    camera::Camera start;
    start.yaw = -0.75f;
    start.pitch = 0.55f;
    start.distance = 18.0f;
    start.target = {0.0f, 0.0f, 1.0f};
    start.fov_y = 0.9599311f;
    start.orthographic = true;
    // The camera is compared as a whole. fov_y is in radians: 0.9599311 is 55 degrees.
    EXPECT_EQ(r_->camera_state(), start);
    EXPECT_TRUE(r_->fields().orthographic);
}

// ---- completion --------------------------------------------------------------------------------

TEST_F(NativeModels, FinishedWithThreeQueryGeometriesCompletesOnTheThird) {
    begin(51);
    // Two registered slots are what the done record later reports as `entities`. The `occurrences`
    // figure is taken from Finished and is independent of them.
    slot(51, 100);
    slot(51, 101);
    // Finished announces three query geometries while none has arrived, so the model counts as
    // finished but its published state is "building".
    send(mc::Finished{.occurrences = 4,
                      .unmaterialized_triangles = 5,
                      .query_geometries = 3,
                      .meshes = 6,
                      .triangles = 7,
                      .model_id = 51});
    EXPECT_TRUE(r_->models().at(51).finished);
    EXPECT_EQ(model_events().back()["models"][0]["state"], "building");
    // Each geometry brings the count one nearer to the announced three. Completing after the first
    // or second would let a waiter query an incomplete model.
    for (int i = 0; i < 2; ++i) {
        send(mc::QueryGeometry{triangle(), 51});
        EXPECT_EQ(done_records(51), 0u) << "after query geometry " << i + 1;
    }
    send(mc::QueryGeometry{triangle(), 51});
    ASSERT_EQ(done_records(51), 1u);
    EXPECT_EQ(model_events().back()["models"][0]["state"], "ready");

    // A second Finished publishes nothing more.
    send(mc::Finished{.query_geometries = 3, .model_id = 51});
    EXPECT_EQ(done_records(51), 1u);

    // The record is already there, so a zero timeout is enough. The call also takes it out of the
    // list.
    const auto done = model::wait_done(51, nullptr, std::chrono::seconds(0));
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->error);
    EXPECT_EQ(done->meshes, 6u);
    EXPECT_EQ(done->triangles, 7u);
    EXPECT_EQ(done->unmaterialized_triangles, 5u);
    EXPECT_EQ(done->occurrences, 4u);
    EXPECT_EQ(done->entities, 2u);
    // Each triangle is 36 + 12 + 4 = 52 bytes, so the three come to 156.
    EXPECT_EQ(done->cpu_bytes, 3u * (36 + 12 + 4));
    EXPECT_EQ(r_->batch_geometry().size(), 3u);
    EXPECT_EQ(r_->batch_geometry()[0].model, 51u);
}

TEST_F(NativeModels, QueryGeometryThatCameFirstCompletesAtTheEndOfFinished) {
    begin(52);
    send(mc::QueryGeometry{triangle(), 52});
    EXPECT_EQ(done_records(52), 0u) << "not finished yet";
    // One geometry is already in when one is announced, so no further command will come to trigger
    // the completion. Finished has to check for it itself.
    send(mc::Finished{.query_geometries = 1, .model_id = 52});
    EXPECT_EQ(done_records(52), 1u);
    EXPECT_TRUE(MODEL_READY.load());
}

TEST_F(NativeModels, QueryGeometryBreakingItsListsIsLeftOutOfTheQueriesAndTheModelCompletes) {
    begin(56);
    // An index past the vertices, a non-finite position, fewer slots than triangles.
    send(mc::QueryGeometry{BatchGeometry::build({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 3}, {1}),
                           56});
    // A position that is not a number could not be given bounds or tested against a ray.
    send(mc::QueryGeometry{
        BatchGeometry::build(
            {{0, 0, 0}, {1, 0, 0}, {0, std::numeric_limits<float>::quiet_NaN(), 0}}, {0, 1, 2},
            {1}),
        56});
    // Six indices make two triangles, but there is one slot, so the second triangle would have no
    // element.
    send(mc::QueryGeometry{
        BatchGeometry::build({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 2, 1, 0}, {1}), 56});
    send(mc::QueryGeometry{triangle(), 56});
    // Four are announced and four have come, three of them malformed. Those three must count as
    // arrived, or the model would wait for them for good.
    send(mc::Finished{.query_geometries = 4, .model_id = 56});
    ASSERT_EQ(done_records(56), 1u);
    ASSERT_EQ(r_->batch_geometry().size(), 1u);
    // The ray starts at height 5 and points straight down at (0.2, 0.2), which is inside the
    // triangle since 0.2 + 0.2 is less than 1. It meets the plane z = 0 after 5 units and reports
    // the triangle's slot, 1.
    const auto hit = r_->pick_ray({0.2f, 0.2f, 5}, {0, 0, -1});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->slot, 1u);
    EXPECT_FLOAT_EQ(hit->t, 5.0f);

    // Removing the model drops its geometry whole.
    send(mc::Remove{56});
    EXPECT_TRUE(r_->batch_geometry().empty());
    EXPECT_FALSE(r_->pick_ray({0.2f, 0.2f, 5}, {0, 0, -1}));
}

TEST_F(NativeModels, TwoWaitersEachTakeTheirOwnRecordWhateverThePublishingOrder) {
    for (const bool first_53 : {true, false}) {
        // The waiters may start before or after the publishing, depending on the scheduler. Both
        // work, because a record stays in the list until its own waiter takes it.
        auto a = std::async(std::launch::async,
                            [] { return model::wait_done(53, nullptr, std::chrono::seconds(5)); });
        auto b = std::async(std::launch::async,
                            [] { return model::wait_done(54, nullptr, std::chrono::seconds(5)); });
        const std::vector<std::uint32_t> order =
            first_53 ? std::vector<std::uint32_t>{53, 54} : std::vector<std::uint32_t>{54, 53};
        for (std::uint32_t m : order)
            model::publish_done({.error = "model " + std::to_string(m), .model_id = m});
        const auto got_a = a.get();
        const auto got_b = b.get();
        ASSERT_TRUE(got_a && got_b);
        // Each text names its model, so a waiter that took whichever record came first would be
        // caught in one of the two orders.
        EXPECT_EQ(got_a->error, "model 53");
        EXPECT_EQ(got_b->error, "model 54");
        // Zero is left because each wait removed the record it returned.
        EXPECT_EQ(done_records(53) + done_records(54), 0u);
    }
    // A cancelled waiter stops without a record, and the record published later stays.
    std::atomic<bool> cancel{true};
    // The flag is set before the wait begins, so the call returns empty without using up its five
    // seconds.
    EXPECT_FALSE(model::wait_done(55, &cancel, std::chrono::seconds(5)));
    ModelDone late;
    late.model_id = 55;
    model::publish_done(late);
    EXPECT_EQ(done_records(55), 1u);
}

TEST_F(NativeModels, FailedForAModelThatNeverBeganStillPublishesItsRecord) {
    // No Begin was sent, so there is no registry entry to read figures from: the record has the
    // message, and its counts stay 0. A loader that fails early still releases its waiter this
    // way.
    send(mc::Failed{.message = "the file is not IFC", .model_id = 56});
    const auto done = model::wait_done(56, nullptr, std::chrono::seconds(0));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->error, "the file is not IFC");
    EXPECT_EQ(done->gpu_bytes, 0u);
    EXPECT_EQ(done->entities, 0u);
}

TEST_F(NativeModels, FailedRemovesTheModelItBegan) {
    begin(57);
    const Slot s = slot(57, 1);
    send(mc::Failed{.message = "engine error", .model_id = 57});
    EXPECT_FALSE(r_->models().contains(57));
    // A released slot reads as the pair {0, 0}, so the failure gave back the model's slots as well
    // as its entry.
    EXPECT_EQ(entities::shared_entity_index()->read()->entity(s), (ElementPair{0, 0}));
    EXPECT_EQ(done_records(57), 1u);
}

// ---- the video-memory guard ------------------------------------------------------------------

TEST_F(NativeModels, TheGuardRefusesWhatWouldLeaveLessThanTheReserveFree) {
    struct Case {
        const char* env; // null: unset
        std::uint64_t mb;
        bool refused;
    };
    // With 1192 MB free, 800 more would leave 392, below the reserve of 512, and 600 would leave
    // 592, above it. The variable turns the guard off only when it is exactly "off": "OFF" and "1"
    // leave it on.
    const Case cases[] = {
        {nullptr, 800, true}, {nullptr, 600, false}, {"OFF", 800, true},
        {"off", 800, false},  {"1", 800, true},
    };
    set_vram(8192, 7000);
    for (const Case& c : cases) {
        if (c.env)
            setenv(std::string(load::GUARD_ENV).c_str(), c.env, 1);
        else
            unsetenv(std::string(load::GUARD_ENV).c_str());
        // A refusal removes the model, so each case begins it anew. The Remove at the end of the
        // round also runs for a model that is already gone.
        begin(61);
        EXPECT_EQ(r_->vram_refuses(61, c.mb * MiB), c.refused)
            << (c.env ? c.env : "unset") << " " << c.mb;
        EXPECT_EQ(r_->models().contains(61), !c.refused);
        send(mc::Remove{61});
    }
    // Without a reading the guard never refuses.
    unsetenv(std::string(load::GUARD_ENV).c_str());
    {
        std::lock_guard lock(VRAM_PROBE.mutex);
        VRAM_PROBE.probe.reset();
    }
    begin(61);
    // An amount far beyond the 8192 MB used before, to show that the result does not depend on the
    // size when there is no reading.
    EXPECT_FALSE(r_->vram_refuses(61, 100000 * MiB));
}

TEST_F(NativeModels, WithoutTheDriversUsageTheResidentGeometryCountsAsUsed) {
    {
        std::lock_guard lock(VRAM_PROBE.mutex);
        // The query gives the sums over the heaps with a usage of 0, so it says nothing about what
        // is in use. The guard then has to count what the renderer itself holds.
        VRAM_PROBE.probe = VramProbe{.query = [] {
            return std::optional<VramHeapSums>(VramHeapSums{8192 * MiB, 6144 * MiB, 0});
        }};
    }
    // The figures below rest on this reserve, so the test stops here if the policy has another
    // one.
    ASSERT_EQ(load::guard_policy().vram_reserve_mb, 512.0);
    begin(62);
    begin(63);
    // Nothing resident: 6144 MB free, an 800 MB upload leaves plenty.
    EXPECT_FALSE(r_->vram_refuses(63, 800 * MiB));
    batch_intake::SceneBatch batch;
    batch.model = 62;
    batch_intake::append_box(batch, {0, 0, 0}, {1, 1, 1}, {255, 0, 0, 255}, 0);
    NativeGpuBatch held = batch_intake::upload(r_->device(), batch);
    // The uploaded box is tiny and only its recorded size is raised. The guard adds up recorded
    // sizes, so no 5000 MB buffer is needed.
    held.payload_bytes = 5000 * MiB;
    r_->add_batch(std::move(held), batch.slots);
    // 5000 MB resident of a 6144 MB budget: 800 MB more would leave 344 MB, under the reserve.
    EXPECT_TRUE(r_->vram_refuses(63, 800 * MiB));
    // The model that asked is removed, not the one that fills the memory.
    EXPECT_FALSE(r_->models().contains(63));
    EXPECT_TRUE(r_->models().contains(62));
}

TEST_F(NativeModels, ARefusalCancelsReportsAdvisesRemovesAndFailsTheModel) {
    const std::string reason =
        "vram: 800 MB more would leave 392 MB free of 8192 MB (reserve 512 MB)";
    const std::string path = (scratch_.path() / "house.ifc").string();
    // The advice is worked out from the size of the file on disk, so a real file of exactly 2 MB
    // is written. Its content is of no interest here.
    saves_test::write_file(path, std::string(2 * MiB, 'x'));
    auto mine = std::make_shared<std::atomic<bool>>(false);
    auto also_mine = std::make_shared<std::atomic<bool>>(false);
    auto other = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(CANCEL_FLAGS.mutex);
        // Model 62 has two loads in the list and both must be cancelled. The flag of model 63
        // shows that other loads go on.
        CANCEL_FLAGS.loads = {{62, mine}, {63, other}, {62, also_mine}};
    }
    set_vram(8192, 7000);
    begin(62, path);
    const Slot s = slot(62, 7);

    // The log goes to a directory of its own, installed just before the refusal so that the file
    // holds its lines.
    saves_test::ScratchDir logs;
    ASSERT_TRUE(logging::install(logs.path()));
    EXPECT_TRUE(r_->vram_refuses(62, 800 * MiB));
    // Lines may still be waiting to be written, so the log is flushed before the file is read, and
    // uninstalled before `logs` is destroyed.
    logging::flush();
    const std::string log = saves_test::read_file(logging::file());
    logging::uninstall();
    EXPECT_NE(log.find("native VRAM guard: cancelling model 62: " + reason), std::string::npos)
        << log;
    // The one slot is the one assigned above, released with the model.
    EXPECT_NE(log.find("native model 62 removed: 1 entity slots released"), std::string::npos)
        << log;
    EXPECT_TRUE(mine->load());
    EXPECT_TRUE(also_mine->load());
    EXPECT_FALSE(other->load());
    EXPECT_FALSE(r_->models().contains(62));
    // Since the slot reads as no entity again, a later model can be given it.
    EXPECT_EQ(entities::shared_entity_index()->read()->entity(s), (ElementPair{0, 0}));

    const auto advice = hub_value("renderer.memoryAdvice");
    ASSERT_TRUE(advice);
    EXPECT_EQ((*advice)["reason"], reason);
    EXPECT_EQ((*advice)["path"], path);
    // 2 MB of file: 3.5 x 2 + 600 at the peak, 2 x 2 of geometry.
    EXPECT_DOUBLE_EQ((*advice)["peakCommitMb"].get<double>(), 607.0);
    EXPECT_DOUBLE_EQ((*advice)["geometryMb"].get<double>(), 4.0);

    const auto notice = hub_value("notice");
    ASSERT_TRUE(notice);
    // The notice names the file without its folder, while the advice keeps the full path.
    EXPECT_EQ((*notice)["text"], "house.ifc was cancelled: " + reason);
    EXPECT_EQ((*notice)["level"], "error");

    // The refusal ends as a failure, so whoever waits for model 62 gets the same reason instead of
    // a timeout.
    const auto done = model::wait_done(62, nullptr, std::chrono::seconds(0));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->error, reason);
}

TEST_F(NativeModels, APointChunkTheGuardRefusesIsDroppedWithItsModel) {
    // Just 24 MB are free, less than the reserve alone, so even a chunk of ten points is refused.
    set_vram(1024, 1000);
    begin(64);
    // The advice goes by the ten million points declared here, not by the ten sent: at 20 bytes a
    // point they take 200,000,000 bytes, or 190.73 MB.
    send(mc::ScanInfo{.declared_count = 10'000'000, .stride = 1, .model_id = 64});
    send(mc::Points{chunk(10), 64, 1});
    EXPECT_FALSE(r_->models().contains(64));
    // The refusal comes before the upload, so no batch was counted.
    EXPECT_EQ(BATCHES_ADDED.load(), 0u);
    // A point cloud's advice comes from its declared points.
    const auto advice = hub_value("renderer.memoryAdvice");
    ASSERT_TRUE(advice);
    EXPECT_NEAR((*advice)["peakCommitMb"].get<double>(), 642.35, 0.01);
    EXPECT_NEAR((*advice)["geometryMb"].get<double>(), 190.73, 0.01);
}

// ---- the published model list ----------------------------------------------------------------

TEST_F(NativeModels, AnEmptyRegistryPublishesEmptyListsAndTheLiveSlotCount) {
    model_events();
    r_->emit_models();
    const std::string text = last_models_text();
    // The text is compared literally: the keys come in alphabetical order and the total is written
    // as 0.0 and not 0. The slot count is computed, because the shared index may hold slots from
    // elsewhere.
    EXPECT_EQ(text, R"({"entities":)" + std::to_string(live_slots()) +
                        R"(,"models":[],"totalGpuMb":0.0})");
    EXPECT_EQ(hub_value("renderer.models"), Json::array());
    EXPECT_EQ(hub_value("native.scans"), Json::array());
    EXPECT_EQ(FED_MODELS.load(), 0u);
    EXPECT_EQ(FED_ENTITIES.load(), live_slots());
    // Only the viewer window's web views hear it.
    for (const auto& e : shell_.events("main")) EXPECT_NE(e.event, "native-renderer-models");
}

TEST_F(NativeModels, ScansAreListedWithTheirInformationOrADefaultOne) {
    // Three cases in one list: 65 has points but no information, 66 has neither and is no scan, 67
    // has information but no points yet.
    begin(65, "/scans/site.e57");
    send(mc::Points{chunk(300), 65, slot(65, 1)});
    begin(66, "/models/house.ifc");
    begin(67, "/scans/hall.e57");
    send(mc::ScanInfo{.declared_count = 9,
                      .stride = 2,
                      .origin_offset = {1, 2, 3},
                      .model_id = 67,
                      .has_color = true});
    // Model 65 gets default information whose declared count is the number of points received,
    // with no hasColor key. Model 67 is listed with a point count of 0 and the values it was
    // given.
    EXPECT_EQ(hub_value("native.scans"), Json::parse(R"([
        {"info":{"declaredCount":300,"hasClassification":false,"hasIntensity":false,
                 "originOffset":[0.0,0.0,0.0],"stride":1},
         "model":65,"path":"/scans/site.e57","pointCount":300},
        {"info":{"declaredCount":9,"hasClassification":false,"hasColor":true,
                 "hasIntensity":false,"originOffset":[1.0,2.0,3.0],"stride":2},
         "model":67,"path":"/scans/hall.e57","pointCount":0}])"));
    const Json last = model_events().back();
    ASSERT_EQ(last["models"].size(), 3u);
    EXPECT_EQ(last["models"][0]["name"], "site.e57");
    EXPECT_EQ(last["models"][0]["points"], 300);
    // 300 points of 20 bytes and 64 bytes for the chunk make 6064 bytes. The list gives them in
    // MB, the counter below in bytes.
    EXPECT_DOUBLE_EQ(last["models"][0]["gpuMb"].get<double>(), (20.0 * 300 + 64) / MiB);
    EXPECT_EQ(FED_MODELS.load(), 3u);
    EXPECT_EQ(FED_GPU_BYTES.load(), 20u * 300 + 64);
}

// ---- points ------------------------------------------------------------------------------------

TEST_F(NativeModels, PointChunksAreKeptForThinningAndGoWithTheirModel) {
    native_scan_cache::testing::reset();
    begin(68, "/scans/a.las");
    send(mc::ScanInfo{.declared_count = 400, .stride = 1, .model_id = 68});
    // Both chunks name the same element. Asking for its slot a second time is how a further chunk
    // of one scan is sent.
    send(mc::Points{chunk(100), 68, slot(68, 1)});
    send(mc::Points{chunk(300), 68, slot(68, 1)});
    auto scans = r_->scan_models();
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].model, 68u);
    EXPECT_EQ(scans[0].resident_points, 400u);
    EXPECT_EQ(scans[0].chunks, 2u);
    // 400 points of 20 bytes are 8000, and two chunks of 64 bytes more make 8128.
    EXPECT_EQ(scans[0].resident_bytes, 400u * 20 + 2 * 64);
    ASSERT_TRUE(scans[0].scan_info);
    EXPECT_EQ((*scans[0].scan_info)["declaredCount"], 400);

    // The result is the number of points before and after. Thinning works on the chunks that were
    // kept, so the scan is not read again.
    EXPECT_EQ(r_->decimate_model(68, 200), (std::pair<std::uint64_t, std::uint64_t>{400, 200}));
    EXPECT_EQ(r_->scan_models().at(0).resident_points, 200u);
    // A target above what is left changes nothing: thinned points do not come back.
    EXPECT_EQ(r_->decimate_model(68, 1000), (std::pair<std::uint64_t, std::uint64_t>{200, 200}));

    // Removing the model drops its chunks and its replay file's protection.
    native_scan_cache::protect(68, "/tmp/quovix-none.spc");
    send(mc::Remove{68});
    EXPECT_TRUE(r_->scan_models().empty());
    EXPECT_TRUE(native_scan_cache::protected_entries().empty());
    // The point set is what gets drawn, so it has to be emptied together with the list of scans.
    EXPECT_EQ(r_->point_set().loaded_points(), 0u);
}

TEST_F(NativeModels, PointChunksGiveAboutOneHundredAndTwentyEightFitSamples) {
    struct Case {
        std::size_t points;
        std::size_t samples;
        float second_x; // the second sample's x: the step
    };
    // The step is the point count divided by 128, rounded down and at least 1. 255 gives step 1
    // and 255 samples; 256 gives step 2 and 128; 1000 gives step 7 and 143, the last at index 994.
    for (const Case c : {Case{255, 255, 1.0f}, Case{256, 128, 2.0f}, Case{1000, 143, 7.0f}}) {
        // The same id begins again without a Remove. The counts below are those of one chunk, so a
        // Begin has to start the model's record afresh.
        begin(68);
        send(mc::Points{chunk(c.points), 68, 1});
        const ModelInfo& info = r_->models().at(68);
        ASSERT_EQ(info.fit_samples.size(), c.samples) << c.points;
        // Point i lies at (i, 2i, 3i), so the second sample's x is the step itself.
        EXPECT_EQ(info.fit_samples[1], (Vec3{c.second_x, 2 * c.second_x, 3 * c.second_x}));
        EXPECT_EQ(info.point_count, c.points);
        EXPECT_EQ(info.gpu_bytes, 20 * c.points + 64);
    }
}

// ---- clears ------------------------------------------------------------------------------------

TEST_F(NativeModels, ClearKeepsAPlacedCameraTheFocusPivotAndTheMarkersAndAnswers) {
    begin(71);
    // The user places the camera while the model is shown.
    device::CameraRecord placed = r_->camera();
    placed.placed = true;
    placed.view->target = {4, 5, 6};
    placed.view->distance = 42;
    placed.view->yaw = 1.25f;
    r_->set_camera(placed);
    // The pivot and the markers are set so that the clear has something to keep, the selection so
    // that it has something to drop: its slot is released with the model.
    r_->fields().focus_pivot = Vec3{1, 2, 3};
    r_->fields().clash_markers = {{0, 0, 0}, {1, 1, 1}};
    const Slot s = slot(71, 9);
    r_->fields().selection = {s};

    // The requester waits on `answer` until the renderer has cleared, so the command carries the
    // sending end.
    auto [reply, answer] = runtime::oneshot<std::monostate>();
    send(mc::Clear{std::move(reply), 5});
    // The zero wait proves that the answer was given before the command returned.
    EXPECT_TRUE(answer.wait_for(std::chrono::seconds(0)));
    EXPECT_TRUE(r_->models().empty());
    EXPECT_TRUE(r_->fields().selection.empty());
    EXPECT_EQ(r_->camera(), placed);
    EXPECT_EQ(r_->fields().focus_pivot, (Vec3{1, 2, 3}));
    EXPECT_EQ(r_->fields().clash_markers.size(), 2u);
    // The epoch of the last clear is published for those who queue loads.
    EXPECT_EQ(CLEARED_EPOCH.load(), 5u);

    // The reload at the new detail does not move the placed camera.
    load::REMESHING = true;
    begin(71);
    // Finishing a model would otherwise be a moment to frame it, so the camera is compared after
    // the Finished and not just after the Begin.
    send(mc::Finished{.model_id = 71});
    EXPECT_EQ(r_->camera(), placed);

    // A later, older clear never lowers the epoch; a requester gone is not an error.
    auto [late, gone] = runtime::oneshot<std::monostate>();
    { auto dropped = std::move(gone); }
    // The receiver was destroyed by the block above, so the answer has nowhere to go. The epoch
    // keeps the higher value, 5.
    send(mc::Clear{std::move(late), 4});
    EXPECT_EQ(CLEARED_EPOCH.load(), 5u);
}

TEST_F(NativeModels, ClearFederationKeepsTheModelsRegisteredAfterIt) {
    begin(7);
    begin(8);
    const Slot s7 = slot(7, 70);
    const Slot s8 = slot(8, 80);
    // Each model gets a drawn batch, so that the clear can be seen to sort batches by model.
    for (std::uint32_t m : {7u, 8u}) {
        batch_intake::SceneBatch batch;
        batch.model = m;
        batch_intake::append_box(batch, {0, 0, 0}, {1, 1, 1}, {255, 0, 0, 255}, 0);
        r_->add_batch(batch_intake::upload(r_->device(), batch), batch.slots);
    }
    r_->fields().focus_pivot = Vec3{1, 2, 3};
    BcfScene viewpoint;
    viewpoint.lines = {Vec3{0, 0, 0}, Vec3{1, 1, 1}};
    ASSERT_TRUE(r_->apply_bcf_scene(viewpoint));
    // The overlay's vertices are counted after a frame, so each count below follows a render.
    ASSERT_TRUE(r_->render());
    const std::uint32_t with_lines = r_->overlay_vertex_count();
    EXPECT_GE(with_lines, 2u);
    // The clear takes ids up to and including 7. Model 8 registered later and must survive with
    // its batch and its slot.
    send(mc::ClearFederation{.epoch = 6, .last_model_id = 7});
    EXPECT_TRUE(r_->export_session().bcf_lines.empty()) << "the viewpoint's lines go too";
    ASSERT_TRUE(r_->render());
    // The viewpoint's one line had two vertices. Comparing the difference keeps the test
    // independent of what else the overlay draws.
    EXPECT_EQ(r_->overlay_vertex_count(), with_lines - 2);

    EXPECT_FALSE(r_->models().contains(7));
    ASSERT_TRUE(r_->models().contains(8));
    EXPECT_FALSE(r_->models().at(8).finished) << "still loading";
    ASSERT_EQ(r_->batches().size(), 1u);
    EXPECT_EQ(r_->batches()[0].model_id, 8u);
    const auto index = entities::shared_entity_index();
    EXPECT_EQ(index->read()->entity(s7), (ElementPair{0, 0}));
    // Slots are released by model, so the pair of model 8 is untouched while that of model 7 is
    // gone.
    EXPECT_EQ(index->read()->entity(s8), (ElementPair{8, 80}));
    // The focus pivot goes with a federation clear even though a model remains, whereas mc::Clear
    // keeps it.
    EXPECT_FALSE(r_->fields().focus_pivot);
    EXPECT_EQ(CLEARED_EPOCH.load(), 6u);

    // Model 8 keeps loading, and the clear that takes it shows the empty-scene view.
    send(mc::QueryGeometry{triangle(), 8});
    send(mc::Finished{.query_geometries = 1, .model_id = 8});
    // The partial clear must not have disturbed the load of model 8: its geometry is still counted
    // and completes it.
    EXPECT_EQ(done_records(8), 1u);
    send(mc::ClearFederation{.epoch = 7, .last_model_id = 8});
    EXPECT_TRUE(r_->models().empty());
    // With the last model gone nothing is left to look at, so the camera is no longer a placed
    // one.
    EXPECT_FALSE(r_->camera_placed());
    EXPECT_TRUE(r_->empty_scene_view());
}

TEST_F(NativeModels, AClearLeavesNoDrawnBatchOfAModelWhoseSlotsWereFreed) {
    // An overlay id lies above every loaded model: a federation clear of the loaded models
    // keeps it, a full clear frees its slots and so drops its batch.
    constexpr std::uint32_t OVERLAY = 0x40000003;
    begin(72);
    // The overlay is given no Begin, so it has a batch but no registry entry. Its id is noted by
    // hand for TearDown.
    used_.push_back(OVERLAY);
    for (std::uint32_t m : {72u, OVERLAY}) {
        batch_intake::SceneBatch batch;
        batch.model = m;
        batch_intake::append_box(batch, {0, 0, 0}, {1, 1, 1}, {255, 0, 0, 255}, 0);
        r_->add_batch(batch_intake::upload(r_->device(), batch), batch.slots);
    }
    // The limit is 72 and the overlay's id is far above it, so its batch must remain.
    send(mc::ClearFederation{.epoch = 1, .last_model_id = 72});
    ASSERT_EQ(r_->batches().size(), 1u);
    EXPECT_EQ(r_->batches()[0].model_id, OVERLAY);
    auto [reply, answer] = runtime::oneshot<std::monostate>();
    send(mc::Clear{std::move(reply), 2});
    // Clearing by registered models alone would miss the overlay's batch, which would then be
    // drawn with slots that may already belong to something else.
    EXPECT_TRUE(r_->batches().empty());
}

// ---- removal and visibility --------------------------------------------------------------------

TEST_F(NativeModels, RemovingTheLastModelShowsTheEmptySceneView) {
    begin(81);
    begin(82);
    const Slot mine = slot(81, 1);
    const Slot theirs = slot(82, 1);
    // The selection mixes both models, so the removal has to filter it by slot and not simply
    // empty it.
    r_->fields().selection = {mine, theirs};
    r_->fields().hover = mine;
    device::CameraRecord placed = r_->camera();
    placed.placed = true;
    r_->set_camera(placed);

    send(mc::Remove{81});
    EXPECT_EQ(r_->fields().selection, std::vector<Slot>{theirs});
    // The hovered slot was released with model 81, and keeping it could light up whichever entity
    // gets the slot next.
    EXPECT_FALSE(r_->fields().hover);
    EXPECT_TRUE(r_->camera_placed()) << "a model remains";

    send(mc::Remove{82});
    EXPECT_TRUE(r_->models().empty());
    EXPECT_FALSE(r_->scene_box());
    // The same placed camera survived the first removal. What changes here is that no model is
    // left.
    EXPECT_FALSE(r_->camera_placed());
    EXPECT_TRUE(r_->empty_scene_view());
    EXPECT_FALSE(MODEL_READY.load());

    // Removing an id that is not held still publishes the list.
    model_events();
    send(mc::Remove{83});
    EXPECT_EQ(model_events().size(), 1u);
}

TEST_F(NativeModels, VisibleFalseHidesEverySlotOfTheModelAndTheHiddenCountFollows) {
    begin(91);
    const std::vector<Slot> mine{slot(91, 1), slot(91, 2), slot(91, 3)};
    // Model 92 has a slot but no Begin, which is enough to show that the command reaches just the
    // slots of its own model.
    const Slot theirs = slot(92, 1);
    // The words are indexed by slot, and one bit of each word says whether the entity is hidden.
    const auto hidden = [&](Slot s) { return (r_->entity_state().words()[s] & HIDDEN_BIT) != 0; };

    send(mc::Visible{91, false});
    for (Slot s : mine) EXPECT_TRUE(hidden(s));
    EXPECT_FALSE(hidden(theirs));
    // The published count follows the three slots of model 91, and returns to 0 when they are
    // shown again.
    EXPECT_EQ(ENTITY_HIDDEN.load(), 3u);
    EXPECT_FALSE(r_->models().at(91).visible);
    EXPECT_EQ(model_events().back()["models"][0]["visible"], false);

    send(mc::Visible{91, true});
    for (Slot s : mine) EXPECT_FALSE(hidden(s));
    EXPECT_EQ(ENTITY_HIDDEN.load(), 0u);
    EXPECT_TRUE(r_->models().at(91).visible);
}

// The entities known are the slots registered, not the word table, which keeps slot 0 and grows
// ahead of them: an isolate of one of three must show as two of three hidden.
TEST_F(NativeModels, TheEntityTotalCountsRegisteredSlotsOnly) {
    begin(94);
    const std::vector<Slot> mine{slot(94, 1), slot(94, 2), slot(94, 3)};
    EXPECT_EQ(r_->entity_total(), r_->entity_state().highest_slot());
    EXPECT_GE(r_->entity_total(), mine.back());
    // The table is far longer than the three slots registered here, so its length would badly
    // overstate the entities.
    EXPECT_GE(r_->entity_state().words().size(), 64u);
    EXPECT_LT(r_->entity_total(), r_->entity_state().words().size());
    // Finishing is one of the moments at which the total is published, so the counter can be
    // compared afterwards.
    send(mc::Finished{.model_id = 94});
    EXPECT_EQ(ENTITY_TOTAL.load(), r_->entity_total());
}

// A command for a model that is not held changes nothing but the scene's revision.
TEST_F(NativeModels, CommandsForAModelNotHeldAreDropped) {
    send(mc::Points{chunk(10), 93, 1});
    send(mc::QueryGeometry{triangle(), 93});
    send(mc::Finished{.model_id = 93});
    EXPECT_TRUE(r_->models().empty());
    EXPECT_TRUE(r_->batch_geometry().empty());
    EXPECT_EQ(BATCHES_ADDED.load(), 0u);
    // Finished for an unknown model leaves no record, in contrast to Failed, which publishes one
    // even then.
    EXPECT_EQ(done_records(93), 0u);
}

// ---- instanced groups ------------------------------------------------------------------------

class NativeInstanced : public NativeModels {
protected:
    // The upload policy is shared by the process and one test lowers its limits, so it is
    // withdrawn before the base teardown runs.
    void TearDown() override {
        packing::publish_upload_policy(std::nullopt);
        NativeModels::TearDown();
    }
    // A one-triangle template at `opaque` plus `transparent` occurrences 2 m apart along x, each
    // with its own element of `model` (express ids from 1; slot 0 where `slotless`).
    model::InstancedGroup group(std::uint32_t model, std::size_t opaque, std::size_t transparent,
                                bool slotless = false) {
        // Builds the group in two forms that must agree: the records and template for the GPU, and
        // the CPU geometry used for queries. Opaque occurrences come first in `slots` and
        // `placed`, and the transparent ones follow.
        model::InstancedGroup g;
        // The first vertex keeps its default position, the origin.
        g.template_vertices.resize(3);
        g.template_vertices[1].position = {1, 0, 0};
        g.template_vertices[2].position = {0, 1, 0};
        g.template_indices = {0, 1, 2};
        g.edge_indices = {0, 1, 1, 2, 2, 0};
        std::vector<std::pair<Mat4f, std::uint32_t>> placed;
        for (std::size_t i = 0; i < opaque + transparent; ++i) {
            model::InstanceRaw r;
            // The matrix is stored by columns, so the shift of 2i along x stands in the thirteenth
            // element.
            r.model = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2.0f * float(i), 0, 0, 1};
            r.color = {1, 1, 1, i < opaque ? 1.0f : 0.5f};
            r.slot = slotless ? 0 : slot(model, std::uint32_t(i + 1));
            // The sphere is centred on the middle of the triangle's box. Its radius of 0.71 is
            // half the diagonal of a unit square, 0.7071, rounded up so that the corners lie
            // inside.
            r.sphere = {2.0f * float(i) + 0.5f, 0.5f, 0, 0.71f};
            (i < opaque ? g.opaque : g.transparent).push_back(r);
            placed.emplace_back(r.model, r.slot);
            g.slots.push_back(r.slot);
            g.fit_samples.push_back({r.sphere[0], r.sphere[1], r.sphere[2]});
        }
        // The template's own triangle carries slot 0, because the element comes from the
        // occurrence's pair in `placed`.
        g.geometry = InstancedGeometry::build(
            BatchGeometry::build({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {0}), placed);
        return g;
    }
    // Counts the buffers ever created with this label. The fake's journal keeps destroyed ones
    // too, so the number does not fall when a model is removed.
    std::size_t made(std::string_view label) {
        const gpu::fake::Journal* j = gpu::fake::journal(r_->device());
        return std::ranges::count(j->buffers, label, [](const auto& b) { return b.label(); });
    }
};

TEST_F(NativeInstanced, AGroupIsUploadedDrawnAndCountedForItsModel) {
    begin(101);
    send(mc::Instanced{.group = group(101, 3, 2), .model_id = 101});
    ASSERT_EQ(r_->instanced_groups().size(), 1u);
    const InstancedGpuGroup& g = r_->instanced_groups()[0];
    EXPECT_TRUE(g.resident());
    EXPECT_EQ(g.opaque_count, 3u);
    EXPECT_EQ(g.blended_count, 2u);
    EXPECT_EQ(g.template_index_count, 3u);
    EXPECT_EQ(g.index_format, gpu::IndexFormat::uint16);
    for (const char* label :
         {"native instanced template vertices", "native instanced template indices",
          "native instanced opaque instances", "native instanced blended instances"})
        EXPECT_EQ(made(label), 1u) << label;
    EXPECT_EQ(made("native instanced crease-edge indices"), 0u) << "crease edges are off";
    // 3 vertices of 24 bytes, 3 indices of 2 bytes padded to 8, and 100 per occurrence.
    EXPECT_EQ(g.payload_bytes, 72u + 8u + 500u);
    const ModelInfo& info = r_->models().at(101);
    EXPECT_EQ(info.gpu_bytes, g.payload_bytes);
    // One sample for each of the five occurrences, taken over as the group gave them.
    EXPECT_EQ(info.fit_samples.size(), 5u);
    // The occurrences' boxes: x 0..9, y 0..1.
    ASSERT_TRUE(info.bounds);
    // The last of the five occurrences starts at x = 8 and is one unit wide, so the box ends at 9
    // and its centre lies at 4.5.
    EXPECT_EQ(info.bounds->min, (Vec3{0, 0, 0}));
    EXPECT_EQ(info.bounds->max, (Vec3{9, 1, 0}));
    EXPECT_FLOAT_EQ(g.centre[0], 4.5f);
    EXPECT_EQ(r_->scene_geometry().instanced.size(), 1u);
    EXPECT_EQ(r_->scene_geometry().instanced[0].model, 101u);

    // The frame draws the opaque and then the transparent occurrences from their records.
    ASSERT_TRUE(r_->render());
    const gpu::fake::Journal* j = gpu::fake::journal(r_->device());
    ASSERT_FALSE(j->submissions.empty());
    // Slot 1 is where the occurrence records are bound, so the two bindings are one for the opaque
    // and one for the transparent buffer.
    std::size_t instance_buffers_bound = 0;
    for (const auto& submit : j->submissions.back())
        for (const gpu::cmd::Command& c : submit.commands)
            if (const auto* v = std::get_if<gpu::cmd::SetVertexBuffer>(&c); v && v->slot == 1)
                ++instance_buffers_bound;
    EXPECT_EQ(instance_buffers_bound, 2u);

    // The pick pass draws every resident group's occurrences into the entity ids too.
    ASSERT_TRUE(r_->pick_at(150, 100));
    // The latest submission is now the one made by the pick, so the count starts again from zero.
    std::size_t picked_instances = 0;
    for (const auto& submit : j->submissions.back())
        for (const gpu::cmd::Command& c : submit.commands)
            if (const auto* v = std::get_if<gpu::cmd::SetVertexBuffer>(&c); v && v->slot == 1)
                ++picked_instances;
    EXPECT_EQ(picked_instances, 2u);
}

TEST_F(NativeInstanced, AnAllTransparentGroupHasNoOpaqueInstanceBuffer) {
    begin(102);
    send(mc::Instanced{.group = group(102, 0, 4), .model_id = 102});
    ASSERT_EQ(r_->instanced_groups().size(), 1u);
    // A buffer of length zero is not created at all, so drawing has to check for its presence.
    EXPECT_FALSE(r_->instanced_groups()[0].opaque_instances);
    EXPECT_EQ(r_->instanced_groups()[0].blended_count, 4u);
    EXPECT_EQ(made("native instanced opaque instances"), 0u);
}

TEST_F(NativeInstanced, RecordsUpToTheBufferLimitPassAndOneMoreRemovesTheModel) {
    // L = 50 records' bytes: every other buffer of the group is far smaller.
    constexpr std::uint64_t L = 5000;
    // Just the size limits are lowered, to 5000 bytes. At 100 bytes a record, 50 records fit
    // exactly and 51 need 5100.
    packing::publish_upload_policy(packing::UploadPolicy{
        .max_buffer_size = L, .max_storage_buffer_binding_size = L, .crease_edges = false});
    struct Case {
        std::size_t opaque;
        std::size_t transparent;
        bool passes;
    };
    std::uint32_t model = 110;
    // Each buffer is tested on its own: opaque at the limit, transparent at the limit, then each
    // one record over. In the last case the three opaque records fit, and the transparent buffer
    // alone makes the group fail.
    for (const Case c : {Case{L / 100, 0, true}, Case{0, L / 100, true},
                         Case{L / 100 + 1, 0, false}, Case{3, L / 100 + 1, false}}) {
        ++model;
        begin(model);
        // Groups that passed stay in the renderer through the loop, so the count is compared with
        // the one before the command.
        const std::size_t before = r_->instanced_groups().size();
        send(mc::Instanced{.group = group(model, c.opaque, c.transparent), .model_id = model});
        EXPECT_EQ(r_->instanced_groups().size(), before + (c.passes ? 1 : 0)) << model;
        EXPECT_EQ(r_->models().contains(model), c.passes) << model;
        EXPECT_EQ(done_records(model), c.passes ? 0u : 1u) << model;
        if (c.passes) continue;
        // The lock is held to the end of the round. done_records takes the same mutex, so it is
        // called before this point and not after.
        std::lock_guard lock(MODEL_DONE.mutex);
        const auto done = std::ranges::find(MODEL_DONE.records, model, &ModelDone::model_id);
        ASSERT_NE(done, MODEL_DONE.records.end());
        EXPECT_EQ(done->error, "IFC instance buffer exceeds device limit");
    }
    EXPECT_EQ(r_->scene_geometry().instanced.size(), 2u) << "only the groups that passed";
}

TEST_F(NativeInstanced, AnOccurrenceStandsForItsElementAndOneWithoutASlotForNone) {
    begin(103);
    model::InstancedGroup g = group(103, 2, 0);
    // Read before the group is moved into the command, which leaves `g` without its contents.
    const Slot second = g.slots[1];
    send(mc::Instanced{.group = std::move(g), .model_id = 103});
    // The second group has the same shape but slot 0 throughout, so its occurrences lie where
    // those of the first do without belonging to an element.
    send(mc::Instanced{.group = group(103, 2, 0, true), .model_id = 103});
    ASSERT_EQ(r_->instanced_groups().size(), 2u);
    // The second occurrence is shifted by 2, so the middle of its triangle's box is at x = 2.5.
    EXPECT_EQ(r_->label_centre(second), (Vec3{2.5f, 0.5f, 0}));
    EXPECT_FALSE(r_->label_centre(0)) << "slot 0 is no element";
}

TEST_F(NativeInstanced, RemovingAModelDropsItsGroupsAndKeepsTheOthers) {
    begin(104);
    begin(105);
    // The groups of model 104 stand on both sides of that of 105, so the removal must pick them
    // out by id and not cut a range.
    send(mc::Instanced{.group = group(104, 2, 1), .model_id = 104});
    send(mc::Instanced{.group = group(105, 1, 0), .model_id = 105});
    send(mc::Instanced{.group = group(104, 1, 1), .model_id = 104});
    ASSERT_EQ(r_->instanced_groups().size(), 3u);
    send(mc::Remove{104});
    ASSERT_EQ(r_->instanced_groups().size(), 1u);
    EXPECT_EQ(r_->instanced_groups()[0].model_id, 105u);
    ASSERT_EQ(r_->scene_geometry().instanced.size(), 1u);
    EXPECT_EQ(r_->scene_geometry().instanced[0].model, 105u);
    const gpu::fake::Journal* j = gpu::fake::journal(r_->device());
    // Both groups of 104 had an opaque buffer, so two are destroyed and the one of 105 is not.
    // Dropping the entries without freeing the buffers would give 0 here.
    std::size_t destroyed = 0;
    for (const auto& b : j->buffers)
        if (b.label() == "native instanced opaque instances" && b.destroyed) ++destroyed;
    EXPECT_EQ(destroyed, 2u);
    // A group for a model that is not held is dropped.
    send(mc::Instanced{.group = group(106, 1, 0), .model_id = 106});
    EXPECT_EQ(r_->instanced_groups().size(), 1u);
}

// ---- the ready status ------------------------------------------------------------------------

// A load's "Ready: ..." status rides on its Finished and is said after the next presented frame,
// the first that holds every batch the model sent.
class NativeReadyStatus : public NativeModels {
protected:
    // The "ready" messages the main page heard since the last call.
    std::vector<std::string> said() {
        shell_.drain();
        std::vector<std::string> out;
        const auto events = shell_.events("main");
        for (std::size_t i = heard_; i < events.size(); ++i) {
            // The main page gets other events as well, and the load event also reports states
            // other than "ready". Both are passed over, but the mark still moves past them.
            if (events[i].event != LOAD_EVENT) continue;
            const Json e = Json::parse(events[i].json_text);
            if (e.value("state", "") == "ready") out.push_back(e.value("message", ""));
        }
        heard_ = events.size();
        return out;
    }
    // Without an epoch the status is not tied to a load job. With one, the load's progress record
    // takes it only if the epoch is its own.
    void finish(std::uint32_t model, std::string text,
                std::optional<std::uint64_t> epoch = std::nullopt) {
        send(mc::Finished{.model_id = model, .ready = mc::ReadyStatus{epoch, std::move(text)}});
    }
    std::size_t heard_ = 0;
};

constexpr std::string_view READY_61 = "Ready: 2 meshes, 24 triangles in 0.3 s";

TEST_F(NativeReadyStatus, IsSaidOnlyAfterTheFramePresentedOnceTheModelFinished) {
    begin(61);
    finish(61, std::string(READY_61));
    EXPECT_TRUE(said().empty()) << "the geometry is not on screen yet";
    // A frame that is not presented shows nothing.
    gpu::fake::queue_surface_status(r_->device(), gpu::SurfaceStatus::outdated);
    ASSERT_TRUE(r_->render());
    EXPECT_TRUE(said().empty());
    ASSERT_TRUE(r_->render());
    // The status survived the frame that was not presented and comes with the first one that was.
    EXPECT_EQ(said(), std::vector<std::string>{std::string(READY_61)});
    ASSERT_TRUE(r_->render());
    EXPECT_TRUE(said().empty()) << "said once";
}

TEST_F(NativeReadyStatus, EachModelIsReadyAfterTheFrameThatFollowsItsOwnFinished) {
    begin(62);
    begin(63);
    finish(62, "Ready: 62");
    // This frame lies between the two Finished commands, so it can speak for model 62 alone.
    ASSERT_TRUE(r_->render());
    finish(63, "Ready: 63");
    EXPECT_EQ(said(), std::vector<std::string>{"Ready: 62"});
    ASSERT_TRUE(r_->render());
    EXPECT_EQ(said(), std::vector<std::string>{"Ready: 63"});
}

TEST_F(NativeReadyStatus, AModelRemovedBeforeItsFrameIsNeverReady) {
    begin(64);
    finish(64, "Ready: 64");
    send(mc::Remove{64});
    // The frame is presented, but the model is gone and its pending status must have gone with it.
    ASSERT_TRUE(r_->render());
    EXPECT_TRUE(said().empty());
}

TEST_F(NativeReadyStatus, SpeaksForItsOwnLoadJobOnly) {
    // The record of the running load takes the ready status of its own job, not of an older one.
    load::job_queued("/models/house.ifc");
    const std::uint64_t epoch = QUEUE_EPOCH.load();
    // Reads the message of the load's progress record from the hub. If there is no record, the
    // result is null and matches neither expected text.
    const auto message = [&] { return hub_value("loadProgress").value_or(Json{})["message"]; };
    begin(65);
    begin(66);
    // The epoch differs from that of the queued job, so the record must keep its waiting message.
    finish(65, "Ready: old", epoch + 1);
    ASSERT_TRUE(r_->render());
    EXPECT_EQ(message(), WAITING_MESSAGE);
    finish(66, "Ready: current", epoch);
    ASSERT_TRUE(r_->render());
    // The epoch now matches, and the record moves on to the finalizing message; the ready text
    // itself goes to the main page.
    EXPECT_EQ(message(), FINALIZING_MESSAGE);
    // The page heard both texts in order: the epoch decides about the progress record, not about
    // the event.
    EXPECT_EQ(said(), (std::vector<std::string>{"Ready: old", "Ready: current"}));
}

} // namespace
} // namespace quovix::native_renderer
