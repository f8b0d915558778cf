// The renderer thread and its loop on a test clock: when a turn waits and for how long, when it
// draws, the model budget, minimised windows, pacing, device losses and their restarts, the
// recovery rehearsal, render errors and the give-up decision, and what happens to senders when
// the thread ends.
#include "viewer/native_renderer/api_commands.hpp"
#include "viewer/native_renderer/device/device.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/session.hpp"
#include "app/native_startup/startup.hpp"
#include "viewer/native_renderer/thread.hpp"
#include "../support/recording_renderer.hpp"
#include "base/runtime/channel.hpp"
#include "base/runtime/runtime.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quovix::native_renderer::thread_test {
namespace {

using namespace std::chrono_literals;
using Nanos = std::chrono::nanoseconds;
using test::RecordingRenderer;

// Time that moves only when the loop waits or sleeps, or a test says so (advance). Events run
// when the time reaches them; a wait ends early when one of them queued a render command.
class ManualClock final : public thread::Clock {
public:
    time_point now() override { return t_; }
    Nanos elapsed() const { return t_ - time_point{}; }

    std::expected<RenderCommand, runtime::RecvError>
    wait_command(runtime::Receiver<RenderCommand>& inbox, Nanos timeout) override {
        waits.push_back(timeout);
        wait_starts.push_back(elapsed());
        const time_point deadline = t_ + timeout;
        for (;;) {
            auto command = inbox.recv_timeout(Nanos::zero());
            if (command || command.error() == runtime::RecvError::disconnected) return command;
            if (!run_next_event(deadline)) break;
        }
        t_ = deadline;
        return inbox.recv_timeout(Nanos::zero());
    }
    void sleep_for(Nanos duration) override { advance(duration); }

    void advance(Nanos duration) {
        const time_point target = t_ + duration;
        while (run_next_event(target)) {
        }
        t_ = target;
    }
    void at(Nanos when, std::function<void()> event) { events_.emplace(when, std::move(event)); }

    std::vector<Nanos> waits;       // each wait's time-out, in order
    std::vector<Nanos> wait_starts; // when each began

private:
    bool run_next_event(time_point limit) {
        if (events_.empty()) return false;
        auto first = events_.begin();
        const time_point when = time_point{} + first->first;
        if (when > limit) return false;
        if (when > t_) t_ = when;
        auto event = std::move(first->second);
        events_.erase(first);
        event();
        return true;
    }

    time_point t_{};
    std::multimap<Nanos, std::function<void()>> events_;
};

RenderCommand stop_command() {
    return command::Shutdown{};
}
RenderCommand plain_command() {
    return command::RefreshWelcome{};
}
bool is_stop(const RenderCommand& c) {
    return std::holds_alternative<command::Shutdown>(c);
}

// A thread body on the calling thread with a recording renderer per run, a manual clock and
// recording give-up hooks.
struct Harness {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    runtime::Sender<RenderCommand> render_tx;
    runtime::Receiver<RenderCommand> render_rx;
    runtime::Sender<ModelCommand> model_tx;
    runtime::Receiver<ModelCommand> model_rx;
    std::vector<std::shared_ptr<RecordingRenderer>> renderers; // one per renderer run
    std::function<void(RecordingRenderer&, std::size_t run)> configure;
    std::vector<std::string> errors;    // show_start_error
    std::vector<std::string> fallbacks; // fall_back_to_webview
    std::vector<bool> recoveries;       // recover_scene(rehearsal)
    std::vector<std::size_t> intakes;   // model commands applied per turn
    std::size_t handled = 0;            // render commands other than stop
    std::size_t model_channels = 0;     // replacements
    bool minimised = false;
    std::uint64_t pending = 0;
    bool app_layout = false;
    std::optional<std::string> create_error;

    Harness(std::size_t model_capacity = 0)
        : Harness(runtime::channel<RenderCommand>(),
                  runtime::channel<ModelCommand>(model_capacity)) {}

    RecordingRenderer& renderer(std::size_t run = 0) { return *renderers.at(run); }

    thread::Start start() {
        thread::Start s{.render_inbox = std::move(render_rx),
                        .model_inbox = std::move(model_rx),
                        .layout = {.width = 1400, .height = 900},
                        .app_layout = app_layout,
                        .hooks = {},
                        .clock = clock};
        thread::Hooks& h = s.hooks;
        h.create_renderer = [this](const layout::Layout& layout)
            -> std::expected<std::unique_ptr<RendererOps>, std::string> {
            if (create_error) return std::unexpected(*create_error);
            auto r = std::make_shared<RecordingRenderer>();
            r->layout_ = layout;
            renderers.push_back(r);
            if (configure) configure(*r, renderers.size() - 1);
            // The loop owns what it is given; the harness keeps the renderer readable after.
            return std::unique_ptr<RendererOps>(new Forward(r));
        };
        h.is_minimized = [this]() -> std::expected<bool, std::string> { return minimised; };
        h.handle_command = [this](RendererOps&, RenderCommand c) {
            if (is_stop(c)) return true;
            ++handled;
            return false;
        };
        h.show_start_error = [this](const std::string& m) { errors.push_back(m); };
        h.fall_back_to_webview = [this](const std::string& m) { fallbacks.push_back(m); };
        h.recover_scene = [this](bool rehearsal) { recoveries.push_back(rehearsal); };
        h.replace_model_channel = [this] {
            ++model_channels;
            auto [tx, rx] = runtime::channel<ModelCommand>(2);
            model_tx = std::move(tx);
            return std::move(rx);
        };
        h.note_intake = [this](Nanos, std::size_t n) { intakes.push_back(n); };
        h.pending_jobs = [this] { return pending; };
        return s;
    }

    void run() { thread::body(start()); }
    void stop_at(Nanos when) {
        clock->at(when, [this] { render_tx.send(stop_command()); });
    }

private:
    Harness(std::pair<runtime::Sender<RenderCommand>, runtime::Receiver<RenderCommand>> r,
            std::pair<runtime::Sender<ModelCommand>, runtime::Receiver<ModelCommand>> m)
        : render_tx(std::move(r.first)), render_rx(std::move(r.second)),
          model_tx(std::move(m.first)), model_rx(std::move(m.second)) {}

    // Hands every call to the shared recording renderer.
    struct Forward final : RendererOps {
        explicit Forward(std::shared_ptr<RecordingRenderer> r) : r(std::move(r)) {}
        std::shared_ptr<RecordingRenderer> r;
        RendererFields& fields() override { return r->fields(); }
        OpResult render() override { return r->render(); }
        OpResult submit_frame() override { return r->submit_frame(); }
        bool frame_in_flight() const override { return r->frame_in_flight(); }
        bool frame_finished() override { return r->frame_finished(); }
        OpResult present_frame() override { return r->present_frame(); }
        void resize(const layout::Layout& l) override { r->resize(l); }
        const layout::Layout& layout() const override { return r->layout(); }
        bool wants_continuous_frames() override { return r->wants_continuous_frames(); }
        void publish_telemetry_if_due() override { r->publish_telemetry_if_due(); }
        void reset_frame_rate_meter() override { r->reset_frame_rate_meter(); }
        std::uint32_t frame_rate_cap() const override { return r->frame_rate_cap(); }
        void clear_walk_step() override { r->clear_walk_step(); }
        void update_effect_memory() override { r->update_effect_memory(); }
        void refresh_upload_policy() override { r->refresh_upload_policy(); }
        void poll_device() override { r->poll_device(); }
        void handle_model_command(ModelCommand c) override {
            r->handle_model_command(std::move(c));
        }
        device::Session export_session() const override { return r->export_session(); }
        device::Session take_session() override { return r->take_session(); }
        std::uint8_t import_session(device::Session s) override { return r->import_session(s); }
        device::CameraRecord camera() const override { return r->camera(); }
        void set_camera(device::CameraRecord c) override { r->set_camera(c); }
        void apply_selection(std::optional<Slot> f) override { r->apply_selection(f); }
        void clear_models_inner(std::uint32_t up_to, bool publish) override {
            r->clear_models_inner(up_to, publish);
        }
        void remove_model_data(std::uint32_t m) override { r->remove_model_data(m); }
        bool model_loading(std::uint32_t m) const override { return r->model_loading(m); }
        std::optional<ModelSource> model_source(std::uint32_t m) const override {
            return r->model_source(m);
        }
        void emit_models() override { r->emit_models(); }
        std::optional<Slot> resolve_slot(ElementPair e) const override {
            return r->resolve_slot(e);
        }
        bool refresh_highlight() override { return r->refresh_highlight(); }
        void fit_selection() override { r->fit_selection(); }
        std::optional<Bounds> selection_bounds() const override { return r->selection_bounds(); }
        std::optional<Bounds> model_bounds() const override { return r->model_bounds(); }
        void reconcile_demesh() override { r->reconcile_demesh(); }
        void reconcile_context() override { r->reconcile_context(); }
        void refresh_welcome() override { r->refresh_welcome(); }
        void refresh_scene_effects() override { r->refresh_scene_effects(); }
        nlohmann::json update_grid_overlay() override { return r->update_grid_overlay(); }
        OpResult refresh_graphics() override { return r->refresh_graphics(); }
        std::vector<std::uint8_t> element_geometry_table(std::uint32_t m) override {
            return r->element_geometry_table(m);
        }
        CameraPoseV1 camera_to_pose() const override { return r->camera_to_pose(); }
        OpResult camera_from_pose(const CameraPoseV1& p) override { return r->camera_from_pose(p); }
        void fit_bounds_tight(const Bounds& b) override { r->fit_bounds_tight(b); }
        void mark_camera_changed() override { r->mark_camera_changed(); }
        void handle_tool(std::uint8_t a, std::uint8_t b) override { r->handle_tool(a, b); }
        std::uint8_t tool_state() const override { return r->tool_state(); }
        void set_walk(bool a, float s) override { r->set_walk(a, s); }
        void spawn_walker() override { r->spawn_walker(); }
        void publish_clip(bool w) override { r->publish_clip(w); }
        void invalidate_point_check() override { r->invalidate_point_check(); }
        void publish_point_check(const nlohmann::json& j) override { r->publish_point_check(j); }
        void focus_surface() override { r->focus_surface(); }
    };
};

class RendererLoop : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override {
        reset();
        unsetenv(std::string(thread::REHEARSAL_ENV).c_str());
    }
    static void reset() {
        DEVICE_LOST = false;
        RENDER_FAILED = false;
        PRESENTED_FRAMES = 0;
        RECOVERY_ATTEMPTS = 0;
        std::lock_guard lock(SESSION.mutex);
        SESSION.session.reset();
    }
};

std::vector<Nanos> repeated(Nanos value, std::size_t n) {
    return std::vector<Nanos>(n, value);
}

TEST_F(RendererLoop, IdleWakesEvery250msAndDrawsNothing) {
    Harness h;
    h.stop_at(1100ms);
    h.run();
    // The first turn draws at once (a redraw is due at start); then four idle waits of 250 ms
    // and the stop arriving in the fifth.
    EXPECT_EQ(h.renderer().count("render"), 1u);
    ASSERT_EQ(h.clock->waits.size(), 5u);
    EXPECT_EQ(h.clock->waits, repeated(250ms, 5));
    EXPECT_EQ(h.renderer().count("reset_frame_rate_meter"), 4u) << "the last frame is old";
    EXPECT_EQ(h.renderer().count("publish_telemetry_if_due"), 4u);
    EXPECT_TRUE(h.errors.empty());
    EXPECT_TRUE(h.fallbacks.empty());
}

TEST_F(RendererLoop, PendingLoadsCutTheWaitTo8ms) {
    Harness h;
    h.pending = 1;
    h.stop_at(40ms);
    h.run();
    EXPECT_EQ(h.clock->waits, repeated(8ms, 5));
    EXPECT_EQ(h.renderer().count("render"), 1u);
}

TEST_F(RendererLoop, ACommandRedrawsOnceAndTheLoopWaitsAgain) {
    Harness h;
    h.clock->at(300ms, [&] { h.render_tx.send(plain_command()); });
    h.stop_at(1000ms);
    h.run();
    EXPECT_EQ(h.handled, 1u);
    EXPECT_EQ(h.renderer().count("render"), 2u);
    // Idle, the command at 300 ms, then idle again until the stop.
    ASSERT_GE(h.clock->waits.size(), 3u);
    EXPECT_EQ(h.clock->wait_starts[0], 0ms);
    EXPECT_EQ(h.clock->wait_starts[1], 250ms);
    EXPECT_EQ(h.clock->wait_starts[2], 300ms);
}

TEST_F(RendererLoop, MinimisedDrawsNothingAndRestoringDrawsAtOnce) {
    Harness h;
    h.minimised = true;
    h.clock->at(100ms, [&] { h.render_tx.send(plain_command()); });
    h.clock->at(400ms, [&] { h.render_tx.send(plain_command()); });
    std::size_t renders_while_minimised = 0;
    h.clock->at(600ms, [&] {
        renders_while_minimised = h.renderer().count("render");
        h.minimised = false;
    });
    h.stop_at(2000ms);
    h.run();
    EXPECT_EQ(renders_while_minimised, 0u);
    EXPECT_EQ(h.handled, 2u);
    EXPECT_EQ(h.renderer().count("render"), 1u) << "one frame after restoring";
    EXPECT_GE(h.renderer().count("clear_walk_step"), 3u);
    // Every wait while minimised is the idle one, commands or not.
    for (std::size_t i = 0; i < h.clock->wait_starts.size() && h.clock->wait_starts[i] < 600ms; ++i)
        EXPECT_EQ(h.clock->waits[i], 250ms);
}

TEST_F(RendererLoop, ContinuousFramesNeverWait) {
    Harness h;
    h.configure = [&](RecordingRenderer& r, std::size_t) {
        r.continuous = true;
        r.on_render = [&] {
            h.clock->advance(10ms);
            if (h.renderer().count("render") == 20) h.render_tx.send(stop_command());
        };
    };
    h.run();
    EXPECT_TRUE(h.clock->waits.empty());
    EXPECT_EQ(h.renderer().count("render"), 20u);
}

// Frames that present nothing (an occluded window, one not yet at the layout's size) are tried
// again after a short wait while frames are wanted continuously, a command cutting it short;
// once a frame presents, continuous frames run back to back again.
TEST_F(RendererLoop, ContinuousFramesThatPresentNothingWaitBetweenTries) {
    Harness h;
    std::vector<Nanos> render_starts;
    h.configure = [&](RecordingRenderer& r, std::size_t) {
        r.continuous = true;
        r.presents = false;
        r.on_render = [&] {
            render_starts.push_back(h.clock->elapsed());
            h.clock->advance(1ms);
            const std::size_t n = h.renderer().count("render");
            if (n == 5) h.renderer().presents = true;
            if (n == 8) h.render_tx.send(stop_command());
        };
    };
    h.clock->at(11500us, [&] { h.render_tx.send(plain_command()); });
    h.run();
    ASSERT_EQ(render_starts.size(), 8u);
    // Four unpresented frames, each 1 ms, then a wait of 4 ms before the next; the command at
    // 11.5 ms ends the third wait at once. The fifth frame presents, so the ones after it follow
    // without a wait.
    const std::vector<Nanos> want = {0ms, 5ms, 10ms, 11500us, 16500us, 17500us, 18500us, 19500us};
    EXPECT_EQ(render_starts, want);
    EXPECT_EQ(h.clock->waits, repeated(thread::UNPRESENTED_WAIT, 4));
    EXPECT_EQ(h.handled, 1u);
}

TEST_F(RendererLoop, AFrameRateCapPacesContinuousFrames) {
    Harness h;
    h.configure = [&](RecordingRenderer& r, std::size_t) {
        r.continuous = true;
        r.fps_cap = 20; // one frame per 50 ms
        r.on_render = [&] { h.clock->advance(10ms); };
    };
    h.stop_at(260ms);
    h.run();
    // Frames at 0, 50, 100, ... each 10 ms long, then a pacing wait of the 40 ms left.
    EXPECT_EQ(h.renderer().count("render"), 6u); // 0 .. 250
    ASSERT_GE(h.clock->waits.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(h.clock->waits[i], 40ms) << i;
    EXPECT_EQ(h.renderer().count("reset_frame_rate_meter"), 0u)
        << "a pacing wait's time-out keeps the meter";
}

// The model budget is the last render call's duration, clamped to 12..100 ms.
struct BudgetCase {
    Nanos render_cost;
    std::size_t per_turn; // 7 ms commands applied in a turn after the first frame
};
class RendererLoopBudget : public RendererLoop, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(RendererLoopBudget, ModelCommandsTakeTheLastFramesTime) {
    const BudgetCase c = GetParam();
    Harness h;
    for (int i = 0; i < 60; ++i) h.model_tx.send(ModelCommand{});
    h.configure = [&](RecordingRenderer& r, std::size_t) {
        r.on_render = [&] { h.clock->advance(c.render_cost); };
        r.on_model_command = [&](ModelCommand&) { h.clock->advance(7ms); };
    };
    h.stop_at(5s);
    h.run();
    ASSERT_GE(h.intakes.size(), 2u);
    EXPECT_EQ(h.intakes[0], 2u) << "12 ms before the first frame";
    EXPECT_EQ(h.intakes[1], c.per_turn);
    // A turn that used up its budget starts the next one without waiting.
    ASSERT_FALSE(h.clock->waits.empty());
    EXPECT_EQ(h.clock->waits.front(), 0ms);
}

INSTANTIATE_TEST_SUITE_P(Clamp, RendererLoopBudget,
                         ::testing::Values(BudgetCase{5ms, 2}, BudgetCase{30ms, 5},
                                           BudgetCase{150ms, 15}));

TEST_F(RendererLoop, TheBudgetIsKeptAcrossTurnsWithoutARender) {
    Harness h;
    h.configure = [&](RecordingRenderer& r, std::size_t) {
        r.on_render = [&] { h.clock->advance(30ms); };
        r.on_model_command = [&](ModelCommand&) { h.clock->advance(7ms); };
    };
    // Minimised from the first frame on: commands arrive but no frame follows them.
    h.clock->at(1ms, [&] { h.minimised = true; });
    h.clock->at(100ms, [&] {
        for (int i = 0; i < 12; ++i) h.model_tx.send(ModelCommand{});
    });
    h.stop_at(3s);
    h.run();
    EXPECT_EQ(h.renderer().count("render"), 1u);
    ASSERT_GE(h.intakes.size(), 3u);
    EXPECT_EQ(h.intakes[0], 5u);
    EXPECT_EQ(h.intakes[1], 5u);
    EXPECT_EQ(h.intakes[2], 2u);
}

// Frames in flight: the GPU takes `gpu` for a frame submitted at `submitted`, and the loop keeps
// serving commands meanwhile.
struct Flight {
    Harness& h;
    Nanos gpu;
    std::vector<Nanos> submits;  // when each frame was submitted
    std::vector<Nanos> presents; // when each was presented
    void install(RecordingRenderer& r) {
        r.frames_in_flight = true;
        r.on_render = [this] { submits.push_back(h.clock->elapsed()); };
        r.gpu_done = [this] { return h.clock->elapsed() >= submits.back() + gpu; };
        r.on_present = [this] { presents.push_back(h.clock->elapsed()); };
    }
};

TEST_F(RendererLoop, ACommandArrivingWhileAFrameIsInFlightIsAnsweredBeforeItsPresent) {
    Harness h;
    Flight flight{h, 300ms};
    h.configure = [&](RecordingRenderer& r, std::size_t) { flight.install(r); };
    std::vector<Nanos> handled_at;
    thread::Start start = h.start();
    start.hooks.handle_command = [&](RendererOps&, RenderCommand c) {
        if (is_stop(c)) return true;
        handled_at.push_back(h.clock->elapsed());
        return false;
    };
    h.clock->at(100ms, [&] { h.render_tx.send(plain_command()); });
    h.stop_at(800ms);
    thread::body(std::move(start));
    ASSERT_EQ(handled_at, std::vector<Nanos>{100ms}) << "answered as it came, not after the frame";
    ASSERT_GE(flight.presents.size(), 1u);
    EXPECT_EQ(flight.presents[0], 300ms) << "the frame goes to the screen as its fence signals";
    // The command's redraw is the next frame, recorded right after the first one's present.
    ASSERT_EQ(flight.submits.size(), 2u);
    EXPECT_EQ(flight.submits[1], 300ms);
    // Waiting on the GPU looks at the fence every step and is no idle time for the meter.
    EXPECT_EQ(h.clock->waits.front(), thread::FLIGHT_POLL_STEP);
    EXPECT_EQ(h.renderer().count("reset_frame_rate_meter"), 0u);
}

TEST_F(RendererLoop, ModelCommandsAreAppliedWhileAFrameIsInFlight) {
    Harness h;
    Flight flight{h, 300ms};
    std::vector<Nanos> applied_at;
    h.configure = [&](RecordingRenderer& r, std::size_t) {
        flight.install(r);
        r.on_model_command = [&](ModelCommand&) { applied_at.push_back(h.clock->elapsed()); };
    };
    h.pending = 1;
    h.clock->at(50ms, [&] { h.model_tx.send(ModelCommand{}); });
    h.clock->at(120ms, [&] {
        h.model_tx.send(ModelCommand{});
        h.model_tx.send(ModelCommand{});
    });
    h.stop_at(1s);
    h.run();
    EXPECT_EQ(applied_at, (std::vector<Nanos>{50ms, 120ms, 120ms}))
        << "each taken within a poll step of its arrival";
    ASSERT_EQ(flight.presents.size(), 2u);
    EXPECT_EQ(flight.presents[0], 300ms);
    // The frame that shows them is the next one.
    EXPECT_EQ(flight.submits, (std::vector<Nanos>{0ms, 300ms}));
}

TEST_F(RendererLoop, NoFrameIsRecordedBeforeTheOneInFlightIsPresented) {
    Harness h;
    Flight flight{h, 40ms};
    h.configure = [&](RecordingRenderer& r, std::size_t) {
        flight.install(r);
        r.continuous = true;
    };
    // Commands all the while, each asking for a frame.
    for (int i = 1; i < 30; ++i)
        h.clock->at(Nanos(i * 7ms), [&] { h.render_tx.send(plain_command()); });
    h.stop_at(205ms);
    h.run();
    std::vector<std::string> frames;
    for (const std::string& line : h.renderer().lines())
        if (line == "render" || line == "present") frames.push_back(line);
    ASSERT_GE(frames.size(), 8u);
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], i % 2 == 0 ? "render" : "present") << i;
    // Each present follows its fence, the next frame at once after it.
    ASSERT_GE(flight.presents.size(), 4u);
    for (std::size_t i = 0; i < flight.presents.size(); ++i) {
        EXPECT_EQ(flight.presents[i], flight.submits[i] + 40ms) << i;
        if (i + 1 < flight.submits.size()) EXPECT_EQ(flight.submits[i + 1], flight.presents[i]);
    }
}

// The budget after a frame in flight is its render call's whole length, submit to present.
struct FlightBudgetCase {
    Nanos gpu;
    std::size_t applied; // 7 ms model commands applied in the turn after it
};
class RendererLoopFlightBudget : public RendererLoop,
                                 public ::testing::WithParamInterface<FlightBudgetCase> {};

TEST_P(RendererLoopFlightBudget, TheBudgetRunsFromSubmitToPresent) {
    const FlightBudgetCase c = GetParam();
    Harness h;
    Flight flight{h, c.gpu};
    h.configure = [&](RecordingRenderer& r, std::size_t) {
        flight.install(r);
        r.on_model_command = [&](ModelCommand&) { h.clock->advance(7ms); };
    };
    // Queued once the first frame is long presented, and taken as an idle wait ends.
    h.clock->at(300ms, [&] {
        for (int i = 0; i < 20; ++i) h.model_tx.send(ModelCommand{});
    });
    h.stop_at(3s);
    h.run();
    ASSERT_GE(h.intakes.size(), 1u);
    EXPECT_EQ(h.intakes[0], c.applied);
}

INSTANTIATE_TEST_SUITE_P(Clamp, RendererLoopFlightBudget,
                         ::testing::Values(FlightBudgetCase{5ms, 2}, FlightBudgetCase{40ms, 6},
                                           FlightBudgetCase{200ms, 15}));

// A present that fails ends the run as a failed render does: a loss when the device reports one
// in time, else the give-up with the present's error.
TEST_F(RendererLoop, AFailedPresentIsARenderError) {
    for (const bool lost : {false, true}) {
        reset();
        Harness h;
        Flight flight{h, 20ms};
        h.configure = [&](RecordingRenderer& r, std::size_t run) {
            if (run != 0) return;
            flight.install(r);
            r.present_results.push_back(std::unexpected(std::string("present broke")));
            if (lost) r.on_poll = [] { DEVICE_LOST = true; };
        };
        h.stop_at(3s);
        h.run();
        if (lost) {
            EXPECT_EQ(h.renderers.size(), 2u);
            EXPECT_EQ(h.recoveries, std::vector<bool>{false});
            EXPECT_TRUE(h.errors.empty());
        } else {
            EXPECT_EQ(h.errors, std::vector<std::string>{"present broke"});
            EXPECT_EQ(h.renderer().count("poll_device"), 51u);
        }
    }
}

TEST_F(RendererLoop, AFourthDeviceLossShowsTheRepeatedLossMessage) {
    Harness h;
    h.configure = [&](RecordingRenderer& r, std::size_t run) {
        r.render_results.push_back(std::unexpected(std::string("device lost")));
        // After its import: what this run leaves for the next one.
        r.on_render = [&r, run] {
            r.session.tool = static_cast<std::uint8_t>(run + 1);
            DEVICE_LOST = true;
        };
    };
    h.run();
    ASSERT_EQ(h.renderers.size(), 4u);
    EXPECT_EQ(RECOVERY_ATTEMPTS.load(), 4u);
    EXPECT_EQ(h.errors, std::vector<std::string>{std::string(thread::LOST_REPEATEDLY)});
    EXPECT_TRUE(h.fallbacks.empty());
    EXPECT_TRUE(RENDER_FAILED.load());
    EXPECT_EQ(h.recoveries, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(h.model_channels, 3u) << "a new model channel per restart";
    // Each later renderer imports the session the one before it left.
    EXPECT_EQ(h.renderer(0).count("import_session"), 0u);
    for (std::size_t run = 1; run < 4; ++run) {
        const auto lines = h.renderer(run).lines();
        EXPECT_EQ(
            std::count(lines.begin(), lines.end(), "import_session tool " + std::to_string(run)), 1)
            << "imported from run " << run - 1;
    }
    for (auto& r : h.renderers) EXPECT_EQ(r->count("take_session"), 1u);
}

TEST_F(RendererLoop, ALossNoticedBetweenModelCommandsEndsTheRunBeforeDrawing) {
    Harness h;
    h.model_tx.send(ModelCommand{});
    h.model_tx.send(ModelCommand{});
    h.configure = [&](RecordingRenderer& r, std::size_t run) {
        if (run == 0) r.on_model_command = [](ModelCommand&) { DEVICE_LOST = true; };
    };
    h.clock->at(500ms, [&] { h.render_tx.send(stop_command()); });
    h.run();
    ASSERT_EQ(h.renderers.size(), 2u);
    EXPECT_EQ(h.renderer(0).count("handle_model_command"), 1u) << "the loss stops the intake";
    EXPECT_EQ(h.renderer(0).count("render"), 0u);
    EXPECT_EQ(h.renderer(0).count("take_session"), 1u);
    EXPECT_EQ(RECOVERY_ATTEMPTS.load(), 1u);
    EXPECT_FALSE(DEVICE_LOST.load()) << "cleared before the restart";
    EXPECT_TRUE(h.errors.empty());
}

// A render error that is not a loss: the loop polls the device for a second, then gives up;
// the app layout falls back to the web viewer only while no recovery happened.
struct ErrorCase {
    bool app_layout;
    bool recovered_before;
    bool falls_back;
};
class RendererLoopError : public RendererLoop, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(RendererLoopError, ARenderErrorEndsTheThroughTheRightGiveUp) {
    const ErrorCase c = GetParam();
    Harness h;
    h.app_layout = c.app_layout;
    h.configure = [&](RecordingRenderer& r, std::size_t run) {
        if (c.recovered_before && run == 0) {
            r.render_results.push_back(std::unexpected(std::string("lost")));
            r.on_render = [] { DEVICE_LOST = true; };
        } else {
            r.render_results.push_back(std::unexpected(std::string("surface broke")));
        }
    };
    h.run();
    const auto& last = *h.renderers.back();
    const std::vector<std::string> expected{"surface broke"};
    if (c.falls_back) {
        EXPECT_EQ(h.fallbacks, expected);
        EXPECT_TRUE(h.errors.empty());
    } else {
        EXPECT_EQ(h.errors, expected);
        EXPECT_TRUE(h.fallbacks.empty());
    }
    EXPECT_TRUE(RENDER_FAILED.load());
    // Polled every 20 ms for one second: at 0, 20, ..., 1000 ms.
    EXPECT_EQ(last.count("poll_device"), 51u);
    EXPECT_EQ(last.count("take_session"), 0u);
}

INSTANTIATE_TEST_SUITE_P(GiveUp, RendererLoopError,
                         ::testing::Values(ErrorCase{true, false, true},
                                           ErrorCase{true, true, false},
                                           ErrorCase{false, false, false}));

TEST_F(RendererLoop, AFailedCreationGivesUpTheSameWay) {
    Harness h;
    h.app_layout = true;
    h.create_error = "no usable graphics backend (simulated by QUOVIX_NATIVE_TEST_NO_GPU)";
    h.run();
    EXPECT_EQ(h.fallbacks, std::vector<std::string>{*h.create_error});
    EXPECT_TRUE(h.errors.empty());
    EXPECT_TRUE(RENDER_FAILED.load());
}

TEST_F(RendererLoop, ALossReportedWhilePollingIsRecovered) {
    Harness h;
    h.configure = [&](RecordingRenderer& r, std::size_t run) {
        if (run != 0) return;
        r.render_results.push_back(std::unexpected(std::string("queue submit failed")));
        // The device tells of its loss only on the third poll.
        r.on_poll = [&] {
            if (h.renderer(0).count("poll_device") == 3) DEVICE_LOST = true;
        };
    };
    h.clock->at(2s, [&] { h.render_tx.send(stop_command()); });
    h.run();
    ASSERT_EQ(h.renderers.size(), 2u);
    EXPECT_EQ(h.renderer(0).count("poll_device"), 3u);
    EXPECT_EQ(h.renderer(0).count("take_session"), 1u);
    EXPECT_EQ(h.recoveries, std::vector<bool>{false});
    EXPECT_TRUE(h.errors.empty());
    EXPECT_TRUE(h.fallbacks.empty());
}

TEST_F(RendererLoop, ALossCancelsTheRunningLoads) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(CANCEL_FLAGS.mutex);
        CANCEL_FLAGS.loads.push_back({.model = 1, .cancel = flag});
    }
    Harness h;
    h.configure = [&](RecordingRenderer& r, std::size_t run) {
        if (run == 0) r.on_render = [] { DEVICE_LOST = true; };
        if (run == 0) r.render_results.push_back(std::unexpected(std::string("lost")));
    };
    h.stop_at(1s);
    h.run();
    EXPECT_TRUE(flag->load());
    testing::reset_load_state();
}

TEST_F(RendererLoop, TheRehearsalReloadsTheSceneOnceAndCountsAsARecovery) {
    setenv(std::string(thread::REHEARSAL_ENV).c_str(), "0.5", 1);
    Harness h;
    h.configure = [&](RecordingRenderer& r, std::size_t) {
        r.session.tool = 7;
        r.camera_.fitted = true;
    };
    h.stop_at(2s);
    h.run();
    EXPECT_EQ(RECOVERY_ATTEMPTS.load(), 1u);
    EXPECT_EQ(h.recoveries, std::vector<bool>{true});
    ASSERT_EQ(h.renderers.size(), 1u) << "the device stays";
    {
        std::lock_guard lock(SESSION.mutex);
        ASSERT_TRUE(SESSION.session);
        EXPECT_EQ(SESSION.session->tool, 7);
    }
    // The scene empties around the camera, which is put back as it was.
    const std::vector<std::string> lines = h.renderer().lines();
    const std::vector<std::string> wanted{"export_session", "camera", "apply_selection none",
                                          "clear_models_inner 4294967295 false", "set_camera"};
    auto first = std::find(lines.begin(), lines.end(), "export_session");
    ASSERT_NE(first, lines.end());
    EXPECT_EQ(std::vector<std::string>(first, first + 5), wanted);
    EXPECT_TRUE(h.renderer().camera_.fitted);
    EXPECT_EQ(h.renderer().count("render"), 2u) << "the emptied scene is drawn";
}

TEST_F(RendererLoop, AfterARehearsalOnlyThreeRecoveriesInAllRemain) {
    setenv(std::string(thread::REHEARSAL_ENV).c_str(), "0.1", 1);
    Harness h;
    // The first renderer rehearses at 250 ms (the first turn after 100 ms) and loses its device
    // at 400 ms; every later one loses it at its first frame.
    h.clock->at(400ms, [] { DEVICE_LOST = true; });
    h.configure = [&](RecordingRenderer& r, std::size_t run) {
        if (run == 0) return;
        r.render_results.push_back(std::unexpected(std::string("lost")));
        r.on_render = [] { DEVICE_LOST = true; };
    };
    h.run();
    // The rehearsal is recovery 1, the losses 2 and 3 restart, the next one does not.
    EXPECT_EQ(RECOVERY_ATTEMPTS.load(), 4u);
    EXPECT_EQ(h.recoveries, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(h.renderers.size(), 3u);
    EXPECT_EQ(h.errors, std::vector<std::string>{std::string(thread::LOST_REPEATEDLY)});
}

TEST_F(RendererLoop, RehearsalDelaysThatAreNotNumbersArmNothing) {
    for (const char* value : {"soon", "-1", "inf", "nan", "1s", ""}) {
        reset();
        setenv(std::string(thread::REHEARSAL_ENV).c_str(), value, 1);
        Harness h;
        h.stop_at(3s);
        h.run();
        EXPECT_TRUE(h.recoveries.empty()) << value;
        EXPECT_EQ(RECOVERY_ATTEMPTS.load(), 0u) << value;
    }
}

TEST_F(RendererLoop, TheRendererThreadCannotAwaitItsOwnReply) {
    Harness h;
    h.render_rx = protocol::open_render_channel();
    bool inside = false;
    std::optional<std::expected<CameraPoseV1, std::string>> pose;
    h.configure = [&](RecordingRenderer& r, std::size_t) {
        r.on_render = [&] {
            inside = protocol::on_renderer_thread();
            // Waiting here would wait for this very loop: refused at once instead.
            pose = api::camera_pose_get();
        };
    };
    EXPECT_FALSE(protocol::on_renderer_thread());
    h.clock->at(10ms, [] { (void)api::send_render(command::Shutdown{}); });
    h.run();
    EXPECT_TRUE(inside);
    EXPECT_FALSE(protocol::on_renderer_thread());
    ASSERT_TRUE(pose);
    ASSERT_FALSE(*pose);
    EXPECT_EQ(pose->error(), api::REQUEST_ON_RENDERER_THREAD);
}

TEST_F(RendererLoop, AThirdModelCommandWaitsThenFailsWhenTheThreadEnds) {
    Harness h(2); // the model inbox holds two
    h.render_tx.send(stop_command());
    std::vector<std::expected<void, std::string>> sent(3);
    std::atomic<int> done{0};
    std::jthread loader([&, tx = h.model_tx] {
        for (auto& result : sent) {
            result = tx.send_or_error(ModelCommand{});
            ++done;
        }
    });
    while (done < 2) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(done.load(), 2) << "the third waits for room";
    h.run();
    loader.join();
    EXPECT_TRUE(sent[0]);
    EXPECT_TRUE(sent[1]);
    ASSERT_FALSE(sent[2]);
    EXPECT_EQ(sent[2].error(), "sending on a closed channel");
    EXPECT_EQ(h.renderer().count("handle_model_command"), 0u)
        << "the stop comes before the model commands";
}

TEST_F(RendererLoop, SendingBeforeTheRendererStartedFails) {
    protocol::clear_channels();
    auto sent = api::send_render(command::Shutdown{});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "native renderer renderer is not running");
}

TEST_F(RendererLoop, ARequestQueuedBehindShutdownGetsItsTimeOutAtOnce) {
    // Waits far longer than the test may take: only the dropped inbox can end this one.
    api::testing::set_wait(std::chrono::minutes(10));
    Harness h;
    h.render_rx = protocol::open_render_channel();
    const auto inbox = api::render_tx();
    ASSERT_TRUE(inbox);
    ASSERT_TRUE(api::send_render(command::Shutdown{}));
    std::expected<CameraPoseV1, std::string> pose;
    std::jthread requester([&] { pose = api::camera_pose_get(); });
    while (inbox->queued() < 2) std::this_thread::sleep_for(1ms);
    h.run();
    requester.join();
    api::testing::set_wait(std::nullopt);
    ASSERT_FALSE(pose);
    EXPECT_EQ(pose.error(), "native camera pose read timed out");
    EXPECT_EQ(h.renderer().count("camera_to_pose"), 0u);
    // The ended thread took its inboxes with it.
    auto later = api::send_render(command::RefreshWelcome{});
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), "native renderer renderer is not running");
}

// The loop's give-up decision reaching the real give-up paths over the shell's double.
struct GiveUpCase {
    bool lost_before; // a device loss was recovered before the error
    bool falls_back;
};
class RendererLoopGiveUp : public RendererLoop, public ::testing::WithParamInterface<GiveUpCase> {};

TEST_P(RendererLoopGiveUp, AnEarlyErrorInTheAppLayoutHandsOverToTheWebViewer) {
    const GiveUpCase c = GetParam();
    shell::TestShell shell;
    shell.install_main_poster();
    ASSERT_TRUE(shell.app().create_window({"main", "Quovix Desktop", {1400, 900}, "", false}));
    WEBVIEW_FALLBACK_ACTIVE = false;
    Harness h;
    h.app_layout = true;
    h.configure = [&](RecordingRenderer& r, std::size_t run) {
        if (c.lost_before && run == 0) {
            r.render_results.push_back(std::unexpected(std::string("lost")));
            r.on_render = [] { DEVICE_LOST = true; };
            return;
        }
        r.render_results.push_back(std::unexpected(std::string("surface broke")));
    };
    thread::Start start = h.start();
    shell::App& app = shell.app();
    start.hooks.show_start_error = [&app](const std::string& m) {
        startup::show_start_error(app, m);
    };
    start.hooks.fall_back_to_webview = [&app](const std::string& m) {
        startup::fall_back_to_webview(app, m);
    };
    thread::body(std::move(start));
    shell.drain();

    const auto* main = shell.webview("main");
    ASSERT_NE(main, nullptr);
    const bool dispatched =
        std::find(main->scripts.begin(), main->scripts.end(),
                  std::string(startup::FALLBACK_EVENT_SCRIPT)) != main->scripts.end();
    EXPECT_EQ(dispatched, c.falls_back);
    EXPECT_EQ(WEBVIEW_FALLBACK_ACTIVE.load(), c.falls_back);
    ASSERT_EQ(shell.messages().size(), 1u);
    const shell::MessageDialog& dialog = shell.messages().front();
    EXPECT_EQ(dialog.kind, c.falls_back ? shell::MessageDialog::Kind::warning
                                        : shell::MessageDialog::Kind::error);
    EXPECT_NE(dialog.text.find("surface broke"), std::string::npos) << dialog.text;
    WEBVIEW_FALLBACK_ACTIVE = false;
    runtime::set_main_poster({});
}

INSTANTIATE_TEST_SUITE_P(Paths, RendererLoopGiveUp,
                         ::testing::Values(GiveUpCase{false, true}, GiveUpCase{true, false}));

TEST_F(RendererLoop, CommandsGoToTheDispatcherUnlessATestTakesThem) {
    Harness h;
    thread::Start start = h.start();
    start.hooks.handle_command = nullptr;
    layout::Layout resized;
    resized.width = 800;
    resized.height = 600;
    h.render_tx.send(command::Resize{resized});
    h.render_tx.send(command::Shutdown{});
    thread::body(std::move(start));
    EXPECT_EQ(h.renderer().count("resize 800x600"), 1u);
}

TEST_F(RendererLoop, AClosedRenderInboxStopsTheRun) {
    Harness h;
    h.clock->at(300ms, [&] { auto gone = std::move(h.render_tx); });
    h.run();
    EXPECT_TRUE(h.errors.empty());
    EXPECT_TRUE(h.fallbacks.empty());
    EXPECT_FALSE(RENDER_FAILED.load());
}

TEST_F(RendererLoop, StopAndWaitReturnsOnlyOnceTheThreadHasEnded) {
    EXPECT_TRUE(thread::stop_and_wait(0ms)) << "no thread runs";
    Harness h;
    h.render_rx = protocol::open_render_channel();
    std::mutex gate;
    std::unique_lock held(gate); // the thread's stop waits here, as a slow driver teardown would
    thread::Start s = h.start();
    s.clock = nullptr; // a real clock: the thread runs beside the test
    s.hooks.handle_command = [&gate](RendererOps&, RenderCommand c) {
        if (!is_stop(c)) return false;
        std::lock_guard wait(gate);
        return true;
    };
    ASSERT_TRUE(thread::start(std::move(s)));
    EXPECT_FALSE(thread::stop_and_wait(50ms)) << "the limit bounds the wait";
    held.unlock();
    EXPECT_TRUE(thread::stop_and_wait(10s));
    // The ended thread took its inboxes with it.
    auto later = api::send_render(command::RefreshWelcome{});
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), "native renderer renderer is not running");
}

} // namespace
} // namespace quovix::native_renderer::thread_test
