/*
 * Judges the results the renderer-thread checks hand in, from plain values alone, so nothing here
 * touches the renderer or keeps state between calls. The plane comparison first reads its two
 * vectors out of the published JSON and measures them against the clicked face only when both
 * could be read. A passing comparison is an empty expected; a failing one carries the text to
 * report.
 */
#include "viewer/native_renderer/self_check/checks.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace quovix::native_renderer::self_check {

namespace {

// Reads exactly three numbers under `key`; integers pass too and become floats. The error names
// the key, and the index when a single entry is not a number.
std::expected<std::array<float, 3>, std::string> three_floats(const nlohmann::json& tools,
                                                              std::string_view key) {
    const auto it = tools.find(key);
    if (it == tools.end()) return std::unexpected("missing \"" + std::string(key) + "\"");
    if (!it->is_array() || it->size() != 3)
        return std::unexpected("\"" + std::string(key) + "\" is not an array of three numbers");
    std::array<float, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!(*it)[i].is_number())
            return std::unexpected("\"" + std::string(key) + "\"[" + std::to_string(i) +
                                   "] is not a number");
        out[i] = (*it)[i].get<float>();
    }
    return out;
}

float distance(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

} // namespace

std::string marquee_too_few(std::size_t found) {
    return "marquee GPU probe found only " + std::to_string(found) + " elements";
}

std::expected<void, std::string> plane_matches(const nlohmann::json& tools,
                                               const std::array<float, 3>& point,
                                               const std::array<float, 3>& normal,
                                               std::uint8_t tool_after) {
    if (!tools.is_object()) return std::unexpected(std::string(PLANE_MISMATCH));
    auto published_point = three_floats(tools, "point");
    if (!published_point) return std::unexpected(std::move(published_point.error()));
    auto published_normal = three_floats(tools, "normal");
    if (!published_normal) return std::unexpected(std::move(published_normal.error()));
    const auto arbitrary = tools.find("arbitrary");
    const auto position = tools.find("position");
    const bool position_ok = position != tools.end() &&
                             (position->is_number_integer() || position->is_number_unsigned()) &&
                             position->get<std::int64_t>() == PICKED_POSITION;
    // Any miss from here on gives the same mismatch text. A NaN coordinate makes its distance NaN,
    // which fails `<=` and so counts as a mismatch.
    const bool ok = distance(*published_point, point) <= PLANE_TOLERANCE &&
                    distance(*published_normal, normal) <= PLANE_TOLERANCE &&
                    arbitrary != tools.end() && arbitrary->is_boolean() && arbitrary->get<bool>() &&
                    position_ok && tool_after == 0;
    if (!ok) return std::unexpected(std::string(PLANE_MISMATCH));
    return {};
}

std::vector<std::uint32_t> dense_label_slots(std::span<const std::uint32_t> slots) {
    std::vector<std::uint32_t> out(slots.begin(), slots.end());
    std::ranges::sort(out);
    // `unique` only drops equal neighbours, so the sort has to come first: {7, 3, 7} becomes {3,
    // 7}. The cut comes last, so duplicates take none of the `DENSE_MOST` places.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    if (out.size() > DENSE_MOST) out.resize(DENSE_MOST);
    return out;
}

} // namespace quovix::native_renderer::self_check
