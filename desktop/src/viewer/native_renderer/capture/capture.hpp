// What the native viewport's pixels become once read back, without any GPU or window: the
// readback's row pitch and its repacking to tight RGB, the PNG encoding (libpng, RGB 8 bit), the
// binary PPM of the capture switch, the capture switches themselves
// (QUOVIX_NATIVE_RENDERER_CAPTURE, _CAPTURE_VIEWPORT, _CAMERA_POSE, each read once per process),
// the capture report, the BCF capture reply, the gate that decides on which frame the scripted
// capture is taken (and when it gives up), and the writing of a file by a temporary file beside it
// renamed over the target.
//
// Everything here may run on any thread; the renderer calls it from its own (capture_hooks.cpp).
#pragma once

#include "viewer/native_renderer/records.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quovix::native_renderer {

// Set once the scripted capture (or a benchmark run) has finished; at most one capture is
// written per process. Read by the self-checks and by the frame's wish for continuous frames.
extern std::atomic<bool> BENCH_DONE;

} // namespace quovix::native_renderer

namespace quovix::native_renderer::capture {

using JsonPtr = std::shared_ptr<const nlohmann::json>;

inline constexpr std::string_view CAPTURE_ENV = "QUOVIX_NATIVE_RENDERER_CAPTURE";
inline constexpr std::string_view CAPTURE_VIEWPORT_ENV = "QUOVIX_NATIVE_RENDERER_CAPTURE_VIEWPORT";
inline constexpr std::string_view CAMERA_POSE_ENV = "QUOVIX_NATIVE_RENDERER_CAMERA_POSE";

inline constexpr std::string_view NO_DRAWABLE_AREA = "native viewport has no drawable area";
inline constexpr std::string_view READBACK_FAILED = "native viewport readback failed";
inline constexpr std::string_view PNG_OVERFLOW = "native screenshot dimensions overflow";
inline constexpr std::string_view PNG_INVALID_DIMENSIONS =
    "native screenshot has invalid RGB dimensions";
inline constexpr std::string_view SCREENSHOT_SAVE_FAILED = "could not save native screenshot: ";
inline constexpr std::string_view READBACK_LABEL = "native capture readback";
inline constexpr std::string_view ENCODER_LABEL = "native capture";
inline constexpr std::string_view LOG_TARGET = "native_renderer::capture";

// Tightly packed 8-bit RGB, top row first, each row left to right; no alpha.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bytes;
};

// 4 x width rounded up to a multiple of 256 bytes: the readback buffer's bytes per row.
std::uint32_t row_pitch(std::uint32_t width);

// The mapped readback (`height` rows of `pitch` bytes, four bytes a texel) as tight RGB. With
// `bgra` the texels are blue first (bytes 2, 1, 0 taken), else red first (0, 1, 2). Rows the
// mapping does not hold come out black.
RgbImage repack_rgb(std::span<const std::byte> rows, std::uint32_t width, std::uint32_t height,
                    std::uint32_t pitch, bool bgra);

// A PNG file of colour type RGB, 8 bits a channel. Fails with PNG_OVERFLOW, with
// PNG_INVALID_DIMENSIONS (a zero side, or not width x height x 3 bytes), or with libpng's own
// message.
std::expected<std::vector<std::uint8_t>, std::string>
encode_png_rgb(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgb);

// "P6\n{width} {height}\n255\n" followed by the RGB bytes.
std::vector<std::uint8_t> ppm_bytes(const RgbImage& image);

// Writes `bytes` to an exclusively created temporary file beside `target` and renames it over
// the target, so that the target is either the old file or the whole new one; a symbolic link at
// the target is replaced, never written through. The error is the system's text of the first
// failing step; the temporary file is gone afterwards.
std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                              std::span<const std::uint8_t> bytes);

// ---- the capture switches ---------------------------------------------------------------------

// "W x H" with white space around and either letter case: both unsigned 32-bit decimals (an
// optional "+", digits only), width at least 320 and height at least 240.
std::optional<std::pair<std::uint32_t, std::uint32_t>>
parse_capture_viewport(std::string_view text);

// QUOVIX_NATIVE_RENDERER_CAPTURE when set, valid UTF-8 and not empty (not trimmed); read once.
std::optional<std::string> capture_path();
// QUOVIX_NATIVE_RENDERER_CAPTURE_VIEWPORT when it parses, else the camera pose file's viewport,
// else none (the pose's error is dropped); read once.
std::optional<std::pair<std::uint32_t, std::uint32_t>> capture_viewport_size();
// The pose file QUOVIX_NATIVE_RENDERER_CAMERA_POSE names, read and validated afresh at each call:
// none when the variable is unset, not UTF-8 or only white space; an error when the file cannot
// be read ("could not read native camera pose {}: {}"), does not parse ("could not parse native
// camera pose {}: {}") or fails validation (its own text).
std::expected<std::optional<CameraPoseV1>, std::string> camera_pose_from_env();

namespace testing {
// Replaces the once-read capture path and viewport size (the outer none goes back to the
// environment's reading).
void override_capture_path(std::optional<std::optional<std::string>> path);
void override_capture_viewport_size(
    std::optional<std::optional<std::pair<std::uint32_t, std::uint32_t>>> size);
// The value given (none included) replaces the environment's until reset.
void set_capture_path(std::optional<std::string> path);
void set_capture_viewport_size(std::optional<std::pair<std::uint32_t, std::uint32_t>> size);
// Back to the environment's readings.
void reset();
} // namespace testing

// ---- the capture report -----------------------------------------------------------------------

// The renderer's values the report is made of, copied out on the renderer thread.
struct ReportInputs {
    JsonPtr gpu; // the active-renderer record as JSON; none: null
    float scale_factor = 1.0f;
    std::uint32_t width = 0; // the captured image
    std::uint32_t height = 0;
    std::uint32_t window_width = 0; // the configured surface
    std::uint32_t window_height = 0;
    CameraPoseV1 pose;
    Vec3 eye{};
    Vec3 target{};
    float yaw = 0.0f;
    float pitch = 0.0f;
    float distance = 0.0f;
    bool orthographic = false;
    float fov_y = 0.0f;
    std::uint32_t sample_count = 1;
    bool crease_edges = false;
    bool shadows = false;
    std::uint32_t shadow_map_size = 0;
    float shadow_radius_scale = 0.0f;
    bool ambient_occlusion = false;
    Vec3 light_direction{};
    float ambient = 0.0f;
    float diffuse = 0.0f;
    float exposure = 0.0f;
    float softness = 0.0f;
    bool surface_zoom = false;
    JsonPtr index_uploads;           // none: null
    JsonPtr vertex_uploads;          // none: null
    JsonPtr chunk_uploads;           // none: null
    JsonPtr residency;               // none: null
    std::uint32_t section_flags = 0; // bit 0 plane, bit 1 box
    std::array<float, 4> plane{};
    std::array<float, 4> box_min{};
    std::array<float, 4> box_max{};
    std::uint64_t triangles = 0;
    std::uint64_t gpu_bytes = 0;
    std::uint64_t flat_batches = 0;
    std::uint64_t instanced_groups = 0;
    std::vector<std::string> models; // paths, by ascending model id
};

nlohmann::json capture_report(const ReportInputs& in);
// Keys ascending at every level, two-space indent, no trailing newline; invalid UTF-8 replaced.
std::string report_text(const nlohmann::json& report);

// ---- the BCF capture reply --------------------------------------------------------------------

struct BcfReplyInputs {
    CameraPoseV1 camera;
    std::optional<std::array<double, 3>> origin;
    std::optional<std::array<float, 4>> plane;
    std::optional<std::array<Vec3, 2>> clip_box;
    std::vector<Vec3> lines;
    std::vector<std::string> bitmaps; // each bitmap object as compact JSON
    std::span<const std::uint8_t> png;
    // One entry per element of the colour map: key, 0xRRGGBB, opacity.
    struct Colour {
        std::int64_t key = 0;
        std::uint32_t rgb = 0;
        std::uint8_t opacity = 255;
    };
    std::vector<Colour> colors;
};

// {"scene": {"camera", "origin"?, "plane"?, "clipBox"?, "lines", "bitmaps"}, "png": [bytes],
// "colors": [[key, rgb, opacity], ...]}.
nlohmann::json bcf_reply(const BcfReplyInputs& in);

// ---- when the scripted capture is taken -------------------------------------------------------

inline constexpr std::chrono::seconds GIVE_UP_AFTER{60};
inline constexpr std::string_view GAVE_UP_PREFIX = "native capture: gave up: ";
inline constexpr std::string_view WAIT_MODEL = "no model finished loading";
inline constexpr std::string_view WAIT_LOADS = "loads are still pending";
inline constexpr std::string_view WAIT_RESIDENCY = "geometry never became resident";
inline constexpr std::string_view WAIT_VIEWPORT_PREFIX = "the viewport stayed ";

// What the frame tells the gate.
struct GateInputs {
    std::chrono::steady_clock::time_point now;
    bool model_ready = false;
    std::uint64_t pending_jobs = 0;
    bool residency_pending = false;
    std::uint32_t viewport_width = 0;
    std::uint32_t viewport_height = 0;
    // The pose file's pose, asked only while the pose is still applied (see pose_wanted).
    std::optional<CameraPoseV1> pose;
};

enum class GateStep : std::uint8_t {
    wait,    // nothing more this frame
    capture, // read back and write
    give_up, // log GAVE_UP_PREFIX and give_up_reason, set BENCH_DONE
};

struct GateDecision {
    bool apply_pose = false; // set the camera from the pose first
    GateStep step = GateStep::wait;
};

// The frame counter of one renderer. The capture is taken on the eighth counted frame; a frame
// that waits for a model, for residency or for a viewport of the pose's size is not counted.
// Waiting for one and the same thing longer than `limit` gives up, except while loads are
// pending (they are still making progress).
class CaptureGate {
public:
    explicit CaptureGate(std::chrono::steady_clock::duration limit = GIVE_UP_AFTER)
        : limit_(limit) {}
    // Whether the frame should read the pose file before calling step.
    bool pose_wanted() const { return counter_ <= 7; }
    GateDecision step(const GateInputs& in);
    const std::string& give_up_reason() const { return reason_; }
    std::uint32_t counter() const { return counter_; }

private:
    enum class Wait : std::uint8_t { none, model, loads, residency, viewport };
    GateDecision waiting(const GateInputs& in, Wait wait, std::string reason);

    std::chrono::steady_clock::duration limit_;
    Wait wait_ = Wait::none;
    std::chrono::steady_clock::time_point wait_started_{};
    std::uint32_t counter_ = 0;
    std::string reason_;
};

} // namespace quovix::native_renderer::capture
