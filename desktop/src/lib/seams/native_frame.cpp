/*
 * Supplies a renderer that clears the window to the theme's colour and presents it, with no models
 * or tools behind it. create opens the GPU and hands it to the renderer, whose constructor chooses
 * the surface settings and applies them. After that, render draws one frame per call, and resize
 * or a stale surface leads back through configure. The session calls carry the camera and theme in
 * and out.
 */
#include "lib/seams/native_frame.hpp"

#include "lib/logging.hpp"
#include "lib/seams/record.hpp"
#include "native_renderer/crash_guard.hpp"
#include "native_renderer/targets.hpp"
#include "native_renderer/thread.hpp"
#include "panel_state/forwarding.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace quovix::seams::native_frame {
namespace {

namespace nr = native_renderer;

constexpr std::string_view LOG_TARGET = "native_renderer::frame";

// Implements the whole RendererOps interface but keeps only the state that clearing needs: GPU,
// layout, surface settings, theme and camera. Operations on models, selection, tools and clipping
// do nothing or report an empty result, so callers can treat it like any other renderer.
class ClearRenderer final : public nr::RendererOps {
public:
    ClearRenderer(nr::device::OpenedGpu gpu, const nr::layout::Layout& layout, bool dark)
        : gpu_(std::move(gpu)), layout_(layout) {
        fields_.dark_theme = dark;
        // Neither callback captures the renderer, so a late call from the device cannot reach a
        // destroyed object. Device loss is passed on through the global DEVICE_LOST flag instead.
        gpu_.device.set_device_lost_callback(
            [](gpu::DeviceLostReason reason, std::string_view message) {
                logging::error(
                    LOG_TARGET,
                    std::string("native renderer: graphics device lost (") +
                        (reason == gpu::DeviceLostReason::destroyed ? "destroyed" : "unknown") +
                        "): " + std::string(message));
                nr::DEVICE_LOST = true;
            });
        gpu_.device.set_uncaptured_error_handler([](const gpu::Error& error) {
            logging::error(LOG_TARGET, "native renderer: uncaptured GPU error: " + error.message);
        });
        // Without a surface the settings keep their defaults, and both configure and render return
        // early.
        if (gpu_.surface) {
            const auto caps = gpu_.surface->capabilities(gpu_.adapter);
            config_.format = nr::gpu::choose_surface_format(caps.formats);
            config_.usage = gpu::TextureUsage::render_attachment;
            // Copying from the surface is requested only where the surface reports it, since
            // configuring with an unsupported usage is an error.
            if (caps.usages.has(gpu::TextureUsage::copy_src))
                config_.usage = config_.usage | gpu::TextureUsage::copy_src;
            config_.present_mode = gpu::PresentMode::auto_vsync;
            config_.desired_maximum_frame_latency = 2;
            // Takes the first mode the surface lists; with an empty list the default stays.
            if (!caps.alpha_modes.empty()) config_.alpha_mode = caps.alpha_modes.front();
        }
        // Must come last, as it applies the settings chosen above.
        configure();
    }

    ~ClearRenderer() override {
        // The surface goes before the device it was configured with.
        gpu_.surface.reset();
    }

    nr::RendererFields& fields() override { return fields_; }
    const gpu::Device& device() const { return gpu_.device; }

    nr::OpResult render() override {
        // Having nothing to draw on counts as success. The area test mirrors the one in configure,
        // so no frame is requested from a surface that was never configured.
        if (!gpu_.surface || layout_.width == 0 || layout_.height == 0) return {};
        gpu::SurfaceTexture frame = gpu_.surface->get_current_texture();
        switch (frame.status) {
        case gpu::SurfaceStatus::success:
        case gpu::SurfaceStatus::suboptimal:
            break;
        // No frame is available now, but the surface settings are still good, so this call is
        // skipped without an error.
        case gpu::SurfaceStatus::timeout:
        case gpu::SurfaceStatus::occluded:
            return {};
        // The surface no longer matches its configuration. It is configured again and this frame
        // is given up; the next call draws.
        case gpu::SurfaceStatus::outdated:
            configure();
            return {};
        case gpu::SurfaceStatus::lost:
            logging::warn(LOG_TARGET, "native renderer surface lost; reconfiguring");
            configure();
            return {};
        // The one status that render reports as a failure.
        case gpu::SurfaceStatus::validation:
            return std::unexpected(std::string(SURFACE_INVALID) + frame.message);
        }

        gpu::Device& device = gpu_.device;
        const gpu::TextureView view = device.create_view(frame.texture);
        gpu::CommandEncoder encoder =
            device.create_command_encoder({.label = std::string(FRAME_LABEL)});
        {
            // The pass contains no draw calls: the clear on load paints the whole target, and the
            // store keeps it for presenting. It has to end before the encoder is finished.
            gpu::RenderPassEncoder pass = encoder.begin_render_pass(
                {.label = std::string(PASS_LABEL),
                 .color_attachments = {
                     {.view = view,
                      .load_op = gpu::LoadOp::clear,
                      .store_op = gpu::StoreOp::store,
                      .clear_value = fields_.dark_theme ? DARK_CLEAR : LIGHT_CLEAR}}});
            pass.end();
        }
        // The work is submitted before the frame is presented, and the view is destroyed only
        // after both.
        gpu_.queue.submit(encoder.finish());
        gpu_.surface->present();
        device.destroy(view);
        // Counted after present, so skipped frames do not add to it.
        ++nr::PRESENTED_FRAMES;
        // Runs once per renderer and only after a frame was presented. A start that never gets
        // that far therefore never calls clear_backend_start.
        if (!first_frame_) {
            first_frame_ = true;
            nr::device::clear_backend_start();
            logging::info(LOG_TARGET,
                          "native renderer first frame presented in centre viewport: x=" +
                              std::to_string(layout_.left) +
                              " width=" + std::to_string(layout_.viewport_width) +
                              " height=" + std::to_string(layout_.viewport_height()));
        }
        return {};
    }

    void resize(const nr::layout::Layout& layout) override {
        // Stored first because configure reads it. A layout of 0 by 600 is kept while the surface
        // retains its old size, and render skips frames until a layout with area arrives.
        layout_ = layout;
        configure();
    }
    const nr::layout::Layout& layout() const override { return layout_; }
    bool wants_continuous_frames() override { return false; }
    void publish_telemetry_if_due() override {}
    void reset_frame_rate_meter() override {}
    std::uint32_t frame_rate_cap() const override { return 0; }
    void clear_walk_step() override {}
    void update_effect_memory() override {}
    void refresh_upload_policy() override {}
    void poll_device() override { gpu_.device.poll(false); }
    void handle_model_command(nr::ModelCommand) override {}

    // The tool is written as 0 because this renderer keeps no tool state.
    nr::device::Session export_session() const override {
        return {.camera = camera_, .dark_theme = fields_.dark_theme, .tool = 0};
    }
    // Taking is the same as exporting: the camera and theme stay here as well.
    nr::device::Session take_session() override { return export_session(); }
    // The tool is handed back to the caller instead of being stored. Importing a session with tool
    // 3 returns 3, yet a later export says 0.
    std::uint8_t import_session(nr::device::Session session) override {
        camera_ = session.camera;
        fields_.dark_theme = session.dark_theme;
        return session.tool;
    }
    nr::device::CameraRecord camera() const override { return camera_; }
    void set_camera(nr::device::CameraRecord camera) override { camera_ = camera; }

    void apply_selection(std::optional<nr::Slot>) override {}
    void clear_models_inner() override {}
    void remove_model_data(std::uint32_t) override {}
    bool model_loading(std::uint32_t) const override { return false; }
    std::optional<nr::ModelSource> model_source(std::uint32_t) const override {
        return std::nullopt;
    }
    void emit_models() override {}
    // With no models there is no element to find, so every pair resolves to none.
    std::optional<nr::Slot> resolve_slot(nr::ElementPair) const override { return std::nullopt; }
    bool refresh_highlight() override { return false; }
    void fit_selection() override {}
    std::optional<nr::Bounds> selection_bounds() const override { return std::nullopt; }
    std::optional<nr::Bounds> model_bounds() const override { return std::nullopt; }
    void reconcile_demesh() override {}
    void reconcile_context() override {}
    void refresh_welcome() override {}
    void refresh_scene_effects() override {}
    // Returns the full set of keys with zero counts and an empty list, so a reader of the JSON
    // needs no special case.
    nlohmann::json update_grid_overlay() override {
        return {{"models", 0},
                {"vertices", 0},
                {"labels", 0},
                {"selected", 0},
                {"positions", nlohmann::json::array()}};
    }
    nr::OpResult refresh_graphics() override { return {}; }
    std::vector<std::uint8_t> element_geometry_table(std::uint32_t) override { return {}; }

    // Only the viewport comes from the layout; the other pose members keep their defaults, and the
    // stored camera is not consulted.
    nr::CameraPoseV1 camera_to_pose() const override {
        nr::CameraPoseV1 pose;
        pose.viewport = {layout_.viewport_width, layout_.viewport_height()};
        return pose;
    }
    // Reports success but ignores the pose, so a pose does not survive a round trip, whereas a
    // CameraRecord set through set_camera does.
    nr::OpResult camera_from_pose(const nr::CameraPoseV1&) override { return {}; }
    void fit_bounds_tight(const nr::Bounds&) override {}
    void mark_camera_changed() override {}
    void handle_tool(std::uint8_t, std::uint8_t) override {}
    std::uint8_t tool_state() const override { return 0; }
    void set_walk(bool, float) override {}
    void spawn_walker() override {}
    void publish_clip(bool) override {}
    void invalidate_point_check() override {}
    void publish_point_check(const nlohmann::json&) override {}
    void focus_surface() override {}

private:
    // A layout without area leaves the surface as it was.
    void configure() {
        // Reached from the constructor, from resize and from render when the surface is outdated
        // or lost, so the guard has to be here and not at each caller.
        if (!gpu_.surface || layout_.width == 0 || layout_.height == 0) return;
        config_.width = std::max<std::uint32_t>(layout_.width, 1);
        config_.height = std::max<std::uint32_t>(layout_.height, 1);
        gpu_.surface->configure(gpu_.device, config_);
    }

    nr::device::OpenedGpu gpu_;
    nr::layout::Layout layout_;
    // The constructor fills in format, usage and modes once; configure updates just the width and
    // height.
    gpu::SurfaceConfiguration config_;
    nr::RendererFields fields_;
    nr::device::CameraRecord camera_;
    bool first_frame_ = false;
};

} // namespace

// The call is recorded before the GPU is opened, so a failed attempt is recorded too. The opening
// error is returned unchanged and no renderer is built.
std::expected<std::unique_ptr<native_renderer::RendererOps>, std::string>
create(const platform::linux::NativeWindow& window, const native_renderer::layout::Layout& layout,
       shell::App* app, const native_renderer::device::OpenOptions& options) {
    record("native_frame::create",
           std::to_string(layout.width) + "x" + std::to_string(layout.height));
    auto opened = native_renderer::device::open_gpu(&window, options);
    if (!opened) return std::unexpected(std::move(opened.error()));
    // With no app there is no theme to ask for, and dark is used.
    const bool dark = app ? panel_state::theme_is_dark(*app) : true;
    return std::make_unique<ClearRenderer>(std::move(*opened), layout, dark);
}

namespace testing {

// Gives null for a renderer of another type. The pointer refers into the renderer and is valid
// only while that lives.
const gpu::Device* device_of(const native_renderer::RendererOps& renderer) {
    const auto* clear = dynamic_cast<const ClearRenderer*>(&renderer);
    return clear ? &clear->device() : nullptr;
}

} // namespace testing

} // namespace quovix::seams::native_frame
