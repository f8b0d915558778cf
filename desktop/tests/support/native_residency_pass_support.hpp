// What the residency pass tests share: the renderer on the recording fake with a settable clock
// and reader, a budget the tests set, the camera looking at the origin or away from it, and
// hand-made flat batches with or without GPU buffers and spill records.
#pragma once

#include "env_support.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/residency/residency_pass.hpp"
#include "viewer/native_residency/stats.hpp"
#include "native_upload_support.hpp"
#include "state/renderer_settings/store.hpp"
#include "base/runtime/oneshot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <numbers>
#include <thread>

namespace quovix::native_renderer::upload_test {

namespace nres = native_residency;
using namespace std::chrono_literals;

inline constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// The camera of the tests: at `distance` from `target` along +x (yaw 0) or -x (yaw pi).
inline camera::Camera camera_at(Vec3 target, float distance, float yaw = 0.0f) {
    camera::Camera c;
    c.orthographic = false;
    c.target = target;
    c.distance = distance;
    c.yaw = yaw;
    c.pitch = 0.0f;
    c.fov_y = camera::DEFAULT_FOV_Y;
    return c;
}

// A hand-made flat batch: `vertex_bytes` of vertices and one triangle of 32-bit indices (or
// none), with its record in the spill file unless `spilled` is false.
struct Entry {
    Vec3 centre{};
    float radius = 1.0f;
    // add_entry counts 24 bytes to a vertex, so this is 10 vertices; a size that is no multiple of
    // 24 is rounded down in the count.
    std::uint64_t vertex_bytes = 240;
    bool resident = true;
    bool spilled = true;
    bool indices = true;
    std::uint64_t lod_group = 0;
    float threshold = 0.0f;
};

// Where the tests look: the origin from +x; and away from it.
inline constexpr Vec3 IN_VIEW{0, 0, 0};
// Under look_at_origin this lies 90 behind the eye at x 10. Under look_away the eye stays at x 10
// but faces the other way, so this lies 90 ahead and the origin is behind: the two places swap
// roles.
inline constexpr Vec3 OUT_OF_VIEW{100, 0, 0};

// Runs residency passes one at a time under the test's control. A test calls open_pass first and
// checks the result for null, as the helpers below use renderer_ without a check; then it adds
// entries, sets the budget and the camera, and calls pass or passes_until.
class ResidencyPass : public UploadFixture {
protected:
    void SetUp() override {
        UploadFixture::SetUp();
        // The budget below is the automatic one, which tests may set at will.
        ASSERT_EQ(std::getenv("QUOVIX_NATIVE_RENDERER_RESIDENCY"), nullptr);
        ASSERT_EQ(std::getenv("QUOVIX_NATIVE_D29_TEST"), nullptr);
        // The budget is shared by the whole process, so the value found here is put back in
        // TearDown for the tests that follow.
        saved_budget_ = renderer_settings::AUTO_RESIDENCY_BYTES.load();
    }
    void TearDown() override {
        // The renderer's clock reads at_ and step_ of this object, and its options point at the
        // shell's app, so it goes first, while these still exist.
        renderer_.reset();
        renderer_settings::AUTO_RESIDENCY_BYTES = saved_budget_;
        // The entity index is shared beyond this fixture too, so the slots send_points assigned
        // are given back; this runs for tests without points as well.
        entities::shared_entity_index()->write()->release_model(POINTS_MODEL);
        UploadFixture::TearDown();
    }

    static constexpr std::uint32_t POINTS_MODEL = 4093;

    NativeRenderer* open_pass(nres::ReadFn read = {}) {
        CreateOptions options;
        options.config.unlit = true;
        options.app = &shell_.app();
        // Each reading first moves the time on by step_: with a step_ of 2 ms the first two
        // readings are 1 h + 2 ms and 1 h + 4 ms. With step_ at zero, time moves when a test
        // changes at_.
        options.clock = [this] {
            at_ += step_;
            return at_;
        };
        options.residency_read = std::move(read);
        auto made = test_support::open_fake_renderer(plain_layout(800, 600), std::move(options));
        EXPECT_TRUE(made) << (made ? "" : made.error());
        if (!made) return nullptr;
        renderer_ = std::move(*made);
        renderer_->handle_model_command(model_command::Begin{
            .path = MODEL_PATH, .epoch = QUEUE_EPOCH.load(), .model_id = model_});
        renderer_->set_camera_placed(true);
        look_at_origin();
        return renderer_.get();
    }
    void set_budget(std::uint64_t bytes) { renderer_settings::AUTO_RESIDENCY_BYTES = bytes; }
    void look_at_origin() { renderer_->camera_state() = camera_at({0, 0, 0}, 10); }
    // The origin behind the eye.
    void look_away() {
        renderer_->camera_state() = camera_at({20, 0, 0}, 10, std::numbers::pi_v<float>);
    }
    // The ratio of the 800 by 600 layout that open_pass asks for; the two must change together.
    static float aspect() { return 800.0f / 600.0f; }
    void pass() { renderer_->update_residency(nullptr, aspect()); }
    // Passes until `done`, for at most 10 s of real time: the reader answers in its own time.
    bool passes_until(const std::function<bool()>& done) {
        // Real time, not at_: the test clock may stand still, and the loop would then not end.
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < give_up) {
            // A pass comes before each check, so `done` sees at least one pass even if it held at
            // the start.
            pass();
            if (done()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    std::size_t add_entry(const Entry& e) {
        // The same bytes go to the spill record and to the GPU buffers, so contents read back
        // later can be compared with this fill.
        const std::vector<std::uint8_t> vertices(e.vertex_bytes, 0x5a);
        const std::vector<std::uint8_t> indices =
            e.indices ? u32_bytes({0, 1, 2}) : std::vector<std::uint8_t>{};
        NativeGpuBatch b;
        if (e.spilled) {
            // Vertices first, then the opaque indices, then three empty sections. The checksum is
            // taken over the same array that was written, so both see one order.
            const std::array<std::span<const std::uint8_t>, 5> sections{
                vertices, indices, {}, {}, {}};
            const auto offset = nres::spill_write(sections);
            EXPECT_TRUE(offset) << "this process has a spill file";
            if (offset)
                b.spill = nres::SpillRef{
                    .offset = *offset,
                    .vertex_bytes = vertices.size(),
                    .checksum = nres::checksum(sections),
                    .opaque_index_count = e.indices ? 3u : 0u,
                    .index_format = nres::IndexFormat::uint32,
                };
        }
        gpu::Device& d = renderer_->device();
        // A batch that is not resident keeps null handles, which is what resident() tests; its
        // vertex count, payload bytes and bounds are filled in all the same.
        if (e.resident) {
            b.vertex_buffer = d.create_buffer_init("test vertices", gpu::BufferUsage::vertex,
                                                   std::as_bytes(std::span(vertices)));
            if (e.indices) {
                b.indices[0] = d.create_buffer_init("test indices", gpu::BufferUsage::index,
                                                    std::as_bytes(std::span(indices)));
                b.index_counts[0] = 3;
            }
        }
        b.index_format = gpu::IndexFormat::uint32;
        b.vertex_count = static_cast<std::uint32_t>(e.vertex_bytes / 24);
        b.payload_bytes = vertices.size() + indices.size();
        b.centre = e.centre;
        b.radius = e.radius;
        for (int a = 0; a < 3; ++a) {
            b.box.min[a] = e.centre[a] - e.radius;
            b.box.max[a] = e.centre[a] + e.radius;
        }
        b.model_id = model_;
        b.lod_group = e.lod_group;
        b.lod_threshold = e.threshold;
        // Exactly one of the two flags is set: threshold 0 gives wanted, 0.5 gives hidden.
        b.lod_wanted = e.threshold == 0.0f;
        b.lod_hidden = e.threshold != 0.0f;
        renderer_->add_batch(std::move(b), {});
        return renderer_->batches().size() - 1;
    }
    bool resident(std::size_t i) const { return bool(renderer_->batches()[i].vertex_buffer); }
    std::size_t resident_count() const {
        return static_cast<std::size_t>(std::ranges::count_if(
            renderer_->batches(), [](const NativeGpuBatch& b) { return bool(b.vertex_buffer); }));
    }
    std::size_t made(std::string_view label) const {
        return static_cast<std::size_t>(std::ranges::count_if(
            journal().buffers, [&](const auto& b) { return b.desc.label == label; }));
    }
    std::string label_of(gpu::Buffer b) const {
        for (const auto& made : journal().buffers)
            if (made.id == b.id) return made.desc.label;
        return {};
    }
    std::vector<std::byte> contents(gpu::Buffer b) const {
        std::vector<std::byte> bytes = gpu::fake::buffer_contents(renderer_->device(), b);
        return bytes;
    }
    std::expected<std::uint64_t, std::string> forced_step() {
        auto [sender, receiver] = runtime::oneshot<std::expected<std::uint64_t, std::string>>();
        renderer_->self_check(command::ResidencyStep{std::move(sender)});
        // With a wait of zero the answer has to be sent inside self_check; a late or missing one
        // fails the test and comes back as an error.
        auto answer = receiver.wait_for(0s);
        EXPECT_TRUE(answer) << "answered at once";
        if (!answer) return std::unexpected(std::string("no answer"));
        return *answer;
    }
    // A point cloud of its own, with its scan information, and its first chunk of `points`.
    void begin_points(std::size_t points) {
        // Begin comes first, since the scan information and the chunks name its model. The
        // declared count covers this first chunk; later send_points calls do not raise it.
        renderer_->handle_model_command(model_command::Begin{
            .path = "/scans/site.e57", .epoch = QUEUE_EPOCH.load(), .model_id = POINTS_MODEL});
        renderer_->handle_model_command(model_command::ScanInfo{
            .declared_count = points, .stride = 1, .model_id = POINTS_MODEL});
        send_points(points);
    }
    void send_points(std::size_t points) {
        native_points::Chunk chunk;
        chunk.points.resize(points);
        chunk.max = {1, 1, 1};
        const Slot s = entities::shared_entity_index()->write()->assign_in(POINTS_MODEL, 1);
        renderer_->handle_model_command(
            model_command::Points{.chunk = std::move(chunk), .model_id = POINTS_MODEL, .slot = s});
    }

    std::uint64_t saved_budget_ = 0;
    std::chrono::steady_clock::time_point at_{std::chrono::hours(1)};
    std::chrono::steady_clock::duration step_{};
};

} // namespace quovix::native_renderer::upload_test
