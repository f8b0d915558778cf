// The viewport's tool modes and one-shot tool commands (RenderCommand::Tool {tool, argument}),
// and the view cube's pointer handling, which shares the preset views.
//
// The dispatcher keeps the navigation mode, the two-point pending point and the cube's hover and
// press; everything else it reaches through `ToolHost`, so it runs and is tested without a GPU.
// It runs on the renderer thread only.
//
// Tool codes: 0 set the navigation mode (argument 0-4), 1 set the measurement kind (0-9) and
// enter measure mode, 2 finish the measurement in progress, 3 dimension the selection, 4 clear
// every measurement, 5 fit (argument passed on), 6 fit unless the camera was placed, 7 frame the
// selection, 8 preset view (0-5).
#pragma once

#include "viewer/native_gizmo/gizmo.hpp"
#include "viewer/native_measure/measure.hpp"
#include "viewer/native_renderer/camera/input.hpp"
#include "viewer/native_renderer/records.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quovix::native_renderer::camera {
struct Camera;
}

namespace quovix::native_renderer::tools {

inline constexpr std::uint8_t MODE_SELECT = 0;
inline constexpr std::uint8_t MODE_MARQUEE = 1;
inline constexpr std::uint8_t MODE_SECTION_PICK = 2;
inline constexpr std::uint8_t MODE_SECTION_TWO_POINTS = 3;
inline constexpr std::uint8_t MODE_MEASURE = 4;

// The tool command that clears every measurement (its argument is 0).
inline constexpr std::uint8_t TOOL_CLEAR_MEASURE = 4;

inline constexpr std::uint8_t KIND_DISTANCE = 0;
inline constexpr std::uint8_t KIND_BOLT = 4;

// "select", "marquee", "section_pick", "section_two_points", "measure"; empty past 4.
std::string_view nav_mode_name(std::uint8_t mode);
// "distance", "xyz", "angle", "plane", "bolt", "face", "axis", "project", "radius", "angle2";
// empty past 9.
std::string_view measure_kind_name(std::uint8_t kind);

struct View {
    float yaw = 0.0f;
    float pitch = 0.0f;
    bool operator==(const View&) const = default;
};
// The camera angles of preset view (and cube face) `view` 0-5, from the current angles: top and
// bottom turn a quarter turn about the vertical when already looking straight down or up.
// None past 5.
std::optional<View> preset_view(std::uint8_t view, float yaw, float pitch);

// The measurement tool's state as the commands drive it.
class Measurement {
public:
    virtual ~Measurement() = default;
    virtual std::uint8_t kind() const = 0;
    virtual void set_kind(std::uint8_t kind) = 0;
    // With the distance kind and at least two points placed, keeps the preview as a drawing.
    virtual void commit_distance() = 0;
    // Forgets the points, plane normal, first edge and bolt centres and the measured points copy;
    // kept drawings stay.
    virtual void reset_in_progress() = 0;
    // Forgets every drawing and the measured points, and sets the measured-point counter to 0.
    virtual void clear() = 0;
    // The fastener centres of the selection become the bolt centres (none when nothing fits).
    virtual void capture_bolt_centres() = 0;
    // Dimensions the element of `slot` along its own axes; false when it declines.
    virtual bool dimension_element(std::uint32_t slot) = 0;
    // Dimensions `box` in the world axes.
    virtual void dimension_box(const Bounds& box) = 0;
    // Sends the measurement event to the web views.
    virtual void emit() = 0;
    // A left click in measure mode on the scene point `point` (the surface normal there, or
    // the zero vector), with the edge under the cursor and, for the kinds that use them, the
    // clicked element's triangles; true when the measurement took it. Declined unless a
    // measuring state takes clicks.
    virtual bool click(const Vec3& /*point*/, const Vec3& /*normal*/,
                       const std::optional<native_measure::MeasureEdge>& /*edge*/,
                       std::span<const native_measure::Triangle> /*triangles*/) {
        return false;
    }
};

// What the dispatcher reaches of the renderer.
class ToolHost {
public:
    virtual ~ToolHost() = default;
    // A copy of a hub value; none when the key is absent.
    virtual std::optional<nlohmann::json> hub_value(std::string_view key) const = 0;
    virtual void set_hub_value(std::string_view key, nlohmann::json value) = 0;
    // "native.tools" when the hub holds none.
    virtual nlohmann::json tool_defaults() const = 0;
    // Ends the marquee drag and the camera drag.
    virtual void end_drags() = 0;
    // Forgets the measure hover so that the next frame computes it again.
    virtual void clear_measure_hover() = 0;
    virtual void fit_camera(std::uint8_t argument) = 0;
    virtual std::optional<Bounds> selection_bounds() const = 0;
    virtual std::vector<std::uint32_t> selected_slots() const = 0;
    virtual std::uint32_t primary_slot() const = 0; // 0: none
    // Viewport width over its usable height (at least 1 pixel high).
    virtual float aspect_ratio() const = 0;
    virtual camera::Camera& camera() = 0;
    // The camera still shows its start pose (then commands do not count as placing it).
    virtual bool start_pose() const = 0;
    virtual bool camera_positioned() const = 0;
    virtual void set_camera_positioned() = 0;
    virtual Measurement& measurement() = 0;
};

class Tools {
public:
    // Carries out one tool command; codes past 8 and arguments out of range do nothing.
    void handle(ToolHost& host, std::uint8_t tool, std::uint8_t argument);
    // Offers a pointer event to the view cube at `cube`: true when the cube consumed it.
    bool cube_input(ToolHost& host, const NativeInput& input, const native_gizmo::Rect& cube);

    std::uint8_t mode() const { return mode_; }
    // A new renderer takes over a lost one's mode as it was: the hub already holds it, so
    // nothing is told. A mode past 4 leaves the mode as it is.
    void restore_mode(std::uint8_t mode) {
        if (mode <= MODE_MEASURE) mode_ = mode;
    }
    std::optional<std::uint8_t> hover_face() const { return hover_face_; }
    std::optional<Vec3> pending_point() const { return pending_point_; }
    void set_pending_point(std::optional<Vec3> point) { pending_point_ = point; }

private:
    void set_mode(ToolHost& host, std::uint8_t mode);
    void set_view(ToolHost& host, std::uint8_t view);
    void mark_positioned(ToolHost& host);

    std::uint8_t mode_ = MODE_SELECT;
    std::optional<Vec3> pending_point_;
    std::optional<std::uint8_t> hover_face_;
    std::optional<std::uint8_t> pressed_face_;
};

} // namespace quovix::native_renderer::tools
