#include "viewer/native_renderer/frame/culling.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/env.hpp"
#include "viewer/native_renderer/protocol.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace quovix::native_renderer::culling {
namespace {

constexpr std::string_view LOG_TARGET = "app_lib::native_renderer::culling";

// The shortest text that reads back as the same 32-bit value ("2.5", "64").
std::string shortest(float value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc{} ? std::string(buffer, end) : std::string("?");
}

// The pixel threshold a text names: the text whole as a decimal f32 (one optional sign, no
// white space); anything else, and a value that is negative, infinite or NaN, is 0. No upper
// bound here.
float min_px_from_text(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return 0.0f; // one sign only
    }
    if (text.empty()) return 0.0f;
    const char* const first = text.data();
    const char* const last = first + text.size();
    float value = 0.0f;
    auto [end, ec] = std::from_chars(first, last, value);
    if (end != last) return 0.0f;
    if (ec == std::errc::result_out_of_range) {
        // Beyond f32 either way: too large reads as infinity, too small as a subnormal or zero.
        double wide = 0.0;
        auto [wide_end, wide_ec] = std::from_chars(first, last, wide);
        if (wide_end != last || wide_ec != std::errc{} ||
            std::fabs(wide) > double(std::numeric_limits<float>::max()))
            return 0.0f; // infinite, or a double's underflow: 0 both
        value = static_cast<float>(wide);
    } else if (ec != std::errc{}) {
        return 0.0f;
    }
    return std::isfinite(value) && value > 0.0f ? value : 0.0f;
}

} // namespace

CullSettings CullSettings::from_env() {
    CullSettings settings;
    if (const char* text = std::getenv(std::string(CULL_PX_ENV).c_str()))
        settings.min_px = min_px_from_text(text);
    settings.frustum = !env_equals(CULL_FRUSTUM_ENV, "0");
    return settings;
}

std::string debug_text(const CullSettings& settings) {
    return "CullSettings { min_px: " + shortest(settings.min_px) +
           ", frustum: " + (settings.frustum ? "true" : "false") + " }";
}

bool sphere_culled(const Vec3& centre, float radius, const Mat4& m, bool frustum, bool orthographic,
                   float projection_scale, float pixel_scale, float min_px) {
    if (!frustum && !(min_px > 0.0f)) return false;
    // Row i of the column-major matrix: the i-th component of each column.
    auto row = [&m](int i) -> Vec4 { return {m[i], m[4 + i], m[8 + i], m[12 + i]}; };
    auto clip = [&](int i) {
        return m[i] * centre[0] + m[4 + i] * centre[1] + m[8 + i] * centre[2] + m[12 + i];
    };
    const float cy = clip(1);
    const float cw = clip(3);

    if (frustum) {
        const Vec4 r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
        auto outside = [&](float x, float y, float z, float w) {
            const float d = x * centre[0] + y * centre[1] + z * centre[2] + w;
            const float length = std::sqrt(x * x + y * y + z * z);
            return -radius * length > d;
        };
        // Left, right, bottom, top, near (depth 0), far.
        if (outside(r3[0] + r0[0], r3[1] + r0[1], r3[2] + r0[2], r3[3] + r0[3])) return true;
        if (outside(r3[0] - r0[0], r3[1] - r0[1], r3[2] - r0[2], r3[3] - r0[3])) return true;
        if (outside(r3[0] + r1[0], r3[1] + r1[1], r3[2] + r1[2], r3[3] + r1[3])) return true;
        if (outside(r3[0] - r1[0], r3[1] - r1[1], r3[2] - r1[2], r3[3] - r1[3])) return true;
        if (outside(r2[0], r2[1], r2[2], r2[3])) return true;
        if (outside(r3[0] - r2[0], r3[1] - r2[1], r3[2] - r2[2], r3[3] - r2[3])) return true;
    }

    float size = 0.0f; // in normalised device units
    if (orthographic) {
        size = radius * projection_scale;
    } else {
        // A sphere reaching the eye's plane has no meaningful projected size: it goes only
        // when it lies wholly behind the eye.
        if (radius >= cw) return frustum && cw < -radius;
        size = (projection_scale + std::fabs(cy / cw)) * radius / (cw - radius);
    }
    return min_px > 0.0f && pixel_scale * size < min_px;
}

float clamp_min_px(float min_px) {
    if (!(min_px > 0.0f)) return 0.0f; // negative, zero and NaN
    return min_px > MAX_MIN_PX ? MAX_MIN_PX : min_px;
}

Status cull(bool frustum, float min_px) {
    return api::send_render(command::Cull{CullSettings{clamp_min_px(min_px), frustum}});
}

void replace_settings(CullSettings& stored, const CullSettings& next) {
    stored = next;
    logging::info(LOG_TARGET, "native cull " + debug_text(next));
}

void register_commands(ipc::Dispatcher& dispatcher) {
    dispatcher.register_body(
        "native_spike_cull", [](const ipc::Args& a, const ipc::CallContext&) -> ipc::BodyResult {
            if (auto sent = cull(a.get<bool>("frustum"), a.get<float>("minPx")); !sent)
                return std::unexpected(std::move(sent.error()));
            return ipc::reply_null();
        });
}

} // namespace quovix::native_renderer::culling

namespace quovix::native_renderer::packing {

bool far_lod_from_env() {
    using namespace culling;
    if (env_equals(FAR_LOD_ENV, "0")) return false;
    if (env_equals(D29_TEST_ENV, "1")) return false;
    return !env_set(D22_RELOAD_TEST_ENV) && !env_set(D22_STABLE_BATCHES_ENV) &&
           !env_set(D27_LEGACY_CHUNKS_ENV);
}

bool far_lod_enabled() {
    static const bool enabled = far_lod_from_env();
    return enabled;
}

} // namespace quovix::native_renderer::packing
