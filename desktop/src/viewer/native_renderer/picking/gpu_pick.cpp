/*
 * Supports picking by rectangle in two ways that both end in a sorted set of slots. For a
 * readback, the asked rectangle is clamped, the projection is narrowed to it and the padded rows
 * are decoded; the CPU route casts one ray per pixel instead. The functions share no state, but
 * the pitch given to the decoder must be the one the rows were written with.
 */
#include "viewer/native_renderer/picking/gpu_pick.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

namespace quovix::native_renderer::picking {

std::uint32_t pick_row_pitch(std::uint32_t width) {
    // Four bytes per texel make 64 texels fill 256 bytes: width 64 gives 256 and width 65 gives
    // 512. The sum is taken in 64 bits so that adding 63 cannot wrap.
    return static_cast<std::uint32_t>((std::uint64_t{width} + 63) / 64 * 256);
}

std::optional<PickRect> clamp_pick_rect(const PickRect& asked, const layout::Bounds& viewport) {
    const std::uint64_t right = std::uint64_t{viewport.x} + viewport.width;
    const std::uint64_t bottom = std::uint64_t{viewport.y} + viewport.height;
    if (asked.x < viewport.x || asked.x >= right) return std::nullopt;
    if (asked.y < viewport.y || asked.y >= bottom) return std::nullopt;
    if (asked.width == 0 || asked.height == 0) return std::nullopt;
    PickRect r = asked;
    // The checks above put r.x below right, so the difference is at least 1 and never wraps. With
    // a viewport from 100 to 900, x 850 and width 100 become width 50.
    r.width = static_cast<std::uint32_t>(std::min<std::uint64_t>(r.width, right - r.x));
    r.height = static_cast<std::uint32_t>(std::min<std::uint64_t>(r.height, bottom - r.y));
    return r;
}

std::array<float, 16> rect_projection(const std::array<float, 16>& view_proj,
                                      const layout::Bounds& viewport, const PickRect& rect,
                                      float margin) {
    const float w = float(std::max(viewport.width, 1u));
    const float h = float(std::max(viewport.height, 1u));
    const float left = float(rect.x) - float(viewport.x) - margin;
    const float right = float(rect.x) + float(rect.width) - float(viewport.x) + margin;
    const float top = float(rect.y) - float(viewport.y) - margin;
    const float bottom = float(rect.y) + float(rect.height) - float(viewport.y) + margin;
    // Device coordinates: x right, y up, the viewport spanning -1..1 both ways.
    const float x0 = 2.0f * left / w - 1.0f;
    const float x1 = 2.0f * right / w - 1.0f;
    // Pixel rows grow downwards and device y upwards, so the bottom edge gives the lower bound y0.
    const float y0 = 1.0f - 2.0f * bottom / h;
    const float y1 = 1.0f - 2.0f * top / h;
    std::array<float, 16> out{};
    // Column-major: row i of column c is element 4c + i.
    for (int c = 0; c < 4; ++c) {
        const float r0 = view_proj[4 * c];
        const float r1 = view_proj[4 * c + 1];
        const float r3 = view_proj[4 * c + 3];
        // Maps device x from x0..x1 onto -1..1 while leaving w alone. With x0 = 0 and x1 = 0.5, a
        // device x of 0.5 becomes (1 - 0.5) / 0.5 = 1 and 0 becomes -1. The two bounds must
        // differ, so a rectangle without width needs a positive margin.
        out[4 * c] = (2.0f * r0 - (x0 + x1) * r3) / (x1 - x0);
        out[4 * c + 1] = (2.0f * r1 - (y0 + y1) * r3) / (y1 - y0);
        out[4 * c + 2] = 0.0f;
        out[4 * c + 3] = r3;
    }
    return out;
}

std::vector<std::uint32_t> unpack_pick_slots(std::span<const std::byte> bytes, std::uint32_t width,
                                             std::uint32_t height, std::uint32_t pitch) {
    std::set<std::uint32_t> slots;
    for (std::uint64_t r = 0; r < height; ++r) {
        const std::uint64_t row = r * pitch;
        // Only the texels have to fit, not the padding after them: two rows of width 3 at pitch
        // 256 need 256 + 12 = 268 bytes.
        if (row + std::uint64_t{width} * 4 > bytes.size()) break;
        for (std::uint64_t c = 0; c < width; ++c) {
            const std::byte* p = bytes.data() + row + c * 4;
            // Building the word byte by byte makes the result independent of the host's byte order
            // and of the buffer's alignment.
            const std::uint32_t v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                    std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
            if (v != 0) slots.insert(v);
        }
    }
    return {slots.begin(), slots.end()};
}

std::vector<std::uint32_t> cpu_pick_rect(const PickRect& rect, std::uint32_t surface_width,
                                         std::uint32_t surface_height, PixelSlot cast) {
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t x_end =
        std::min<std::uint64_t>(std::min(std::uint64_t{rect.x} + rect.width, MAX), surface_width);
    const std::uint64_t y_end =
        std::min<std::uint64_t>(std::min(std::uint64_t{rect.y} + rect.height, MAX), surface_height);
    std::set<std::uint32_t> slots;
    // A rectangle that starts at or past the surface's end runs no iteration and gives an empty
    // list.
    for (std::uint64_t row = rect.y; row < y_end; ++row)
        for (std::uint64_t col = rect.x; col < x_end; ++col)
            if (const auto slot = cast(float(col) + 0.5f, float(row) + 0.5f)) slots.insert(*slot);
    return {slots.begin(), slots.end()};
}

std::string_view map_status_text(gpu::MapStatus status) {
    switch (status) {
    case gpu::MapStatus::success:
        return "success";
    case gpu::MapStatus::validation_error:
        return "validation error";
    case gpu::MapStatus::device_lost:
        return "device lost";
    case gpu::MapStatus::aborted:
        return "aborted";
    }
    // Reached only by a value outside the four cases, so the caller gets text for that too.
    return "unknown";
}

std::string selection_event_text(std::uint32_t model, std::uint32_t express) {
    // The library's default object sorts its keys, so model 2 and express 57 give
    // {"id":57,"model":2}.
    return nlohmann::json{{"id", express}, {"model", model}}.dump();
}

} // namespace quovix::native_renderer::picking
