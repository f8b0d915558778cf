// Value types shared by every exact layer of the geometry kernel: the sign of a predicate, plain
// f64 points, and implicit points defined as intersections of lines and planes.
#pragma once

#include <array>
#include <cstdint>
#include <variant>

namespace tessik::geometry::kernel {

using Point2 = std::array<double, 2>;
using Point3 = std::array<double, 3>;

// One byte: 0 negative, 1 zero, 2 positive. Filter stages may answer UNDECIDED, never a final
// answer.
enum class Sign : std::uint8_t { Negative = 0, Zero = 1, Positive = 2 };

inline constexpr std::uint8_t UNDECIDED = 255;

// Negative and Positive swap, Zero stays (v -> 2 - v).
constexpr Sign flip(Sign s) {
    return static_cast<Sign>(2 - static_cast<std::uint8_t>(s));
}

// The sign of e times the sign of a denominator d: Zero when either is Zero, e flipped when d is
// Negative. Stage answers: UNDECIDED in either gives UNDECIDED.
constexpr Sign sign_product(Sign e, Sign d) {
    if (e == Sign::Zero || d == Sign::Zero) return Sign::Zero;
    return d == Sign::Negative ? flip(e) : e;
}
constexpr std::uint8_t sign_product(std::uint8_t e, std::uint8_t d) {
    if (e == UNDECIDED || d == UNDECIDED) return UNDECIDED;
    return static_cast<std::uint8_t>(sign_product(static_cast<Sign>(e), static_cast<Sign>(d)));
}

// The two coordinates kept when `axis` is dropped, in increasing order (a projection onto the
// plane of the other two axes).
constexpr std::uint8_t axis_u(std::uint8_t axis) {
    return axis == 0 ? 1 : 0;
}
constexpr std::uint8_t axis_v(std::uint8_t axis) {
    return axis == 2 ? 1 : 2;
}

// > 0 positive, < 0 negative, zero and NaN zero.
constexpr Sign sign_of(double v) {
    if (v > 0.0) return Sign::Positive;
    if (v < 0.0) return Sign::Negative;
    return Sign::Zero;
}

struct Explicit {
    Point3 p{};
};

// The point where the line through p and q meets the plane through r, s and t.
struct Lpi {
    Point3 p{}, q{}, r{}, s{}, t{};
};

// The common point of three planes, each spanned by three points.
struct Tpi {
    std::array<Point3, 9> planes{};
};

// Tag = variant index: 0 explicit, 1 line-plane, 2 three planes.
using ImplicitPoint = std::variant<Explicit, Lpi, Tpi>;

constexpr bool is_explicit(const ImplicitPoint& p) {
    return p.index() == 0;
}

// The coordinates of an explicit point; stops the program on an implicit one.
const Point3& explicit_coord(const ImplicitPoint& p);

} // namespace tessik::geometry::kernel
