// The renderer's side of the tool commands and the view cube: the dispatcher reaches the
// renderer's camera, hub, selection and measure hover through this host.
#include "viewer/native_gizmo/gizmo.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "state/panel_state/publishers.hpp"
#include "state/panel_state/shared_state.hpp"

namespace quovix::native_renderer {
namespace {

// Adapter that lives for one command or pointer event. It holds references to the renderer and to
// the measurement handed to the callback, so it must not outlive that callback.
class RendererToolHost final : public tools::ToolHost {
public:
    RendererToolHost(NativeRenderer& r, shell::App* app, tools::Measurement& measurement)
        : r_(r), app_(app), measurement_(measurement) {}

    std::optional<nlohmann::json> hub_value(std::string_view key) const override {
        const auto state = app_ ? panel_state::shared_state(*app_) : nullptr;
        // Without an app or a shared state there is no hub to ask. The dispatcher then treats
        // "precise" as allowing the command and builds "native.tools" from tool_defaults.
        if (!state) return std::nullopt;
        return state->with_hub([&](const panel_state::StateHub& hub) { return hub.value(key); });
    }
    void set_hub_value(std::string_view key, nlohmann::json value) override {
        // Without an app the write is dropped; the mode and camera changes of a command still take
        // effect in the renderer.
        if (app_) panel_state::set_shared(*app_, key, std::move(value), panel_state::HUB_ORIGIN);
    }
    nlohmann::json tool_defaults() const override { return panel_state::native_tool_defaults(); }
    void end_drags() override {
        r_.end_marquee();
        // The camera input has its drag ended by being told that focus was lost, the same event it
        // gets from the window, so no separate cancel path is needed.
        r_.camera_input().handle(r_.camera_state(), NativeInput{NativeInput::FocusLost{}},
                                 r_.layout().viewport_height());
    }
    void clear_measure_hover() override { r_.forget_measure_hover(); }
    // The dispatcher's byte becomes a flag here: 0 is false and every other value is true.
    void fit_camera(std::uint8_t argument) override { r_.fit_camera(argument != 0); }
    std::optional<Bounds> selection_bounds() const override { return r_.selection_bounds(); }
    std::vector<std::uint32_t> selected_slots() const override { return r_.fields().selection; }
    std::uint32_t primary_slot() const override { return r_.primary_selection(); }
    float aspect_ratio() const override { return r_.aspect_ratio(); }
    camera::Camera& camera() override { return r_.camera_state(); }
    bool start_pose() const override { return r_.empty_scene_view(); }
    bool camera_positioned() const override { return r_.camera_placed(); }
    void set_camera_positioned() override { r_.set_camera_placed(true); }
    tools::Measurement& measurement() override { return measurement_; }

private:
    NativeRenderer& r_;
    shell::App* app_;
    tools::Measurement& measurement_;
};

} // namespace

void NativeRenderer::handle_tool(std::uint8_t tool, std::uint8_t argument) {
    with_measurement([&](tools::Measurement& measurement) {
        // Built inside the callback because the measurement is only lent for its duration.
        RendererToolHost host(*this, app_, measurement);
        tools_.handle(host, tool, argument);
    });
    // "clear_measure" leaves no measured point, for the self-checks as for the view.
    if (tool == tools::TOOL_CLEAR_MEASURE) MEASURE_POINTS.store(0);
}

bool NativeRenderer::gizmo_input(const NativeInput& input) {
    // Stays false unless the cube takes the event, so the caller can offer it elsewhere.
    bool consumed = false;
    with_measurement([&](tools::Measurement& measurement) {
        RendererToolHost host(*this, app_, measurement);
        // The cube's rectangle is asked for on each event, so hit tests use the current placement.
        consumed = tools_.cube_input(host, input, gizmo_placement().cube);
    });
    return consumed;
}

void NativeRenderer::forget_measure_hover() {
    // The position and the snap found for it are dropped together, so no snap remains from an
    // earlier mode.
    hover_at_.reset();
    hover_snap_ = overlay_lines::HoverSnap{};
}

} // namespace quovix::native_renderer
