// What the renderer-thread self-checks decide without the renderer: their failure texts, the
// comparison of a published section plane with the face it was picked on, the slots the dense
// label check labels, and the cell scan that finds a visible face.
#pragma once

#include "viewer/native_renderer/protocol.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_renderer::self_check {

inline constexpr std::string_view MARKUP_NOT_COMMITTED =
    "Native markup drawing did not commit visible geometry";
inline constexpr std::string_view NO_VISIBLE_FACE = "No visible face for section pick smoke";
inline constexpr std::string_view SECTION_CLICK_MISSED = "Section pick click missed";
inline constexpr std::string_view PLANE_NOT_PUBLISHED = "Plane not published";
inline constexpr std::string_view PLANE_MISMATCH =
    "Picked plane does not match face point/normal or mode";
inline constexpr std::string_view MARQUEE_MOVED_CAMERA = "marquee moved camera";
inline constexpr std::string_view MARQUEE_NOT_ENCLOSED = "window marquee did not enclose fixture";
inline constexpr std::string_view MARQUEE_HELPER = "marquee returned helper geometry";
inline constexpr std::string_view DENSE_TOO_FEW = "Dense regression requires at least 900 elements";
inline constexpr std::string_view DENSE_NONE_LAID_OUT = "No labels survived layout";
inline constexpr std::string_view DENSE_OVERLAP =
    "Displayed labels overlap or exceed coverage/viewport limits";
inline constexpr std::string_view RESIDENCY_NEEDS_TEST_MODE =
    "Residency smoke requires explicit test mode";
inline constexpr std::string_view RESIDENCY_PROBE_MISSED = "D29 source rectangle probe missed";
inline constexpr std::string_view RESIDENCY_LOST_HIT = "D29 rectangle selection lost source hit";
inline constexpr std::string_view RESIDENCY_OUTSIDE = "D29 rectangle selected outside viewport";
inline constexpr std::string_view RESIDENCY_COUNTER =
    "Residency counter differs from actual buffer inventory";
inline constexpr std::string_view RESIDENCY_OVER_BUDGET = "Resident geometry exceeds budget";
std::string marquee_too_few(std::size_t found);

inline constexpr float SCAN_CELL = 16.0f;
inline constexpr float PLANE_TOLERANCE = 1e-5f;
inline constexpr std::int64_t PICKED_POSITION = 50;
inline constexpr std::size_t DENSE_MOST = 1000;
inline constexpr std::size_t DENSE_FEWEST = 900;
inline constexpr float DENSE_MAX_COVERAGE = 0.05f;
// The dense labels' colours as the label commands carry them (0xRRGGBB; the background's 0.9
// opacity has no place there).
inline constexpr std::uint32_t DENSE_TEXT = 0xFFFFFF;
inline constexpr std::uint32_t DENSE_BACKGROUND = 0x0D0F14;

// The published "native.tools" value against the face the click was made on: "point" and
// "normal" three numbers each within the tolerance, "arbitrary" true, "position" the integer 50
// (a float never), and the tool back at 0. A "point" or "normal" that does not read gives the
// reading error.
std::expected<void, std::string> plane_matches(const nlohmann::json& tools,
                                               const std::array<float, 3>& point,
                                               const std::array<float, 3>& normal,
                                               std::uint8_t tool_after);

// The first `DENSE_MOST` of the slots, ascending and each once.
std::vector<std::uint32_t> dense_label_slots(std::span<const std::uint32_t> slots);

// Top-left pixels of the cells covering the rectangle, row by row from the top: the first for
// which `hit` answers ends the scan.
template <class Hit>
auto scan_cells(std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height,
                Hit hit)
    -> std::optional<
        std::pair<std::array<std::uint32_t, 2>, typename decltype(hit(0.0f, 0.0f))::value_type>> {
    const std::uint32_t cell = std::uint32_t(SCAN_CELL);
    const std::uint32_t rows = (height + cell - 1) / cell;
    const std::uint32_t columns = (width + cell - 1) / cell;
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t c = 0; c < columns; ++c) {
            const std::uint32_t x = left + c * cell;
            const std::uint32_t y = top + r * cell;
            if (auto h = hit(float(x) + 0.5f, float(y) + 0.5f))
                return std::pair{std::array<std::uint32_t, 2>{x, y}, std::move(*h)};
        }
    return std::nullopt;
}

} // namespace quovix::native_renderer::self_check
