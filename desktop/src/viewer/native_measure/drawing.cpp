/*
 * Maps measurement kinds to and from names and bytes, and builds the lines and labels of a
 * measurement. `dimension` and `angle` append to the same `Drawing`, so several calls add up to
 * one picture, and input too degenerate to measure adds nothing.
 */
#include "viewer/native_measure/measure.hpp"
#include "viewer/native_measure/vec.hpp"
#include "viewer/native_text/overlay.hpp"

#include <algorithm>
#include <cstdio>
#include <numbers>

namespace quovix::native_measure {
namespace {

using namespace vec;

// The position in this list is the kind's value and byte, so reordering it changes what `parse`,
// `from_byte` and `name` return.
constexpr std::array<std::string_view, 10> KIND_NAMES{
    "distance", "xyz", "angle", "plane", "bolt", "face", "axis", "project", "radius", "angle2"};

constexpr int ARC_SEGMENTS = 32;

} // namespace

std::optional<Kind> Kind::parse(std::string_view name) {
    for (std::size_t i = 0; i < KIND_NAMES.size(); ++i)
        if (KIND_NAMES[i] == name) return Kind{static_cast<Value>(i)};
    return std::nullopt;
}

std::optional<Kind> Kind::from_byte(std::uint8_t byte) {
    if (byte >= KIND_NAMES.size()) return std::nullopt;
    return Kind{static_cast<Value>(byte)};
}

std::string_view Kind::name() const {
    return value < KIND_NAMES.size() ? KIND_NAMES[value] : std::string_view{};
}

void Drawing::dimension(const Vec3& a, const Vec3& b, std::string_view prefix) {
    const float d2 = length2(a - b);
    // Written as a negation so that NaN is refused too. The limit is on the squared length, so it
    // equals 1e-6.
    if (!(d2 >= 1e-12f)) return;
    lines.push_back({a, b});
    std::string text(prefix);
    text += native_text::format_millimetres(std::sqrt(d2));
    labels.push_back({(a + b) * 0.5f, std::move(text)});
}

void Drawing::angle(const Vec3& a, const Vec3& v, const Vec3& b) {
    const Vec3 ua = unit(a - v);
    const Vec3 ub = unit(b - v);
    if (is_zero(ua) || is_zero(ub)) return;
    const float c = dot(ua, ub);
    // Rounding can push the cosine just past 1, where `acos` gives NaN.
    const float theta = std::acos(std::clamp(c, -1.0f, 1.0f));
    lines.push_back({v, a});
    lines.push_back({v, b});
    const Vec3 w = unit(ub - ua * c);
    const float r = std::min(length(a - v), length(b - v)) * 0.25f;
    const auto on_arc = [&](float t) { return v + (ua * std::cos(t) + w * std::sin(t)) * r; };
    Vec3 at = v + ua * r;
    // Zero when the arms are parallel or opposite: no arc is drawn, and the label stays on the
    // first arm.
    if (!is_zero(w)) {
        for (int k = 0; k < ARC_SEGMENTS; ++k)
            lines.push_back({on_arc(float(k) * theta / ARC_SEGMENTS),
                             on_arc(float(k + 1) * theta / ARC_SEGMENTS)});
        at = on_arc(theta / 2.0f);
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.2f\u00B0", double(theta * 57.29578f));
    labels.push_back({at, text});
}

} // namespace quovix::native_measure
