// 4x4 f64 matrices in two layouts. Placements and instance matrices are row-major (translation at
// 3, 7, 11); the router's own transforms are column-major (translation at 12, 13, 14). Separate
// types turn a mix-up into a compile error; `e` holds the 16 raw elements.
#pragma once

#include <array>
#include <cstddef>

namespace tessik::geometry::math {

using Matrix4Elements = std::array<double, 16>;

inline constexpr Matrix4Elements IDENTITY4 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Element (row r, column c) at index 4r + c.
struct RowMajorMatrix4 {
    Matrix4Elements e = IDENTITY4;

    static constexpr RowMajorMatrix4 identity() { return {}; }
    constexpr double at(std::size_t r, std::size_t c) const { return e[4 * r + c]; }
    constexpr double& at(std::size_t r, std::size_t c) { return e[4 * r + c]; }
    bool operator==(const RowMajorMatrix4&) const = default;
};

// Element (row r, column c) at index 4c + r.
struct ColumnMajorMatrix4 {
    Matrix4Elements e = IDENTITY4;

    static constexpr ColumnMajorMatrix4 identity() { return {}; }
    constexpr double at(std::size_t r, std::size_t c) const { return e[4 * c + r]; }
    constexpr double& at(std::size_t r, std::size_t c) { return e[4 * c + r]; }
    bool operator==(const ColumnMajorMatrix4&) const = default;
};

// The determinant of the upper-left 3x3 (linear) part: negative for a mirroring transform.
constexpr double linear_determinant(const ColumnMajorMatrix4& m) {
    return m.at(0, 0) * (m.at(1, 1) * m.at(2, 2) - m.at(1, 2) * m.at(2, 1)) -
           m.at(0, 1) * (m.at(1, 0) * m.at(2, 2) - m.at(1, 2) * m.at(2, 0)) +
           m.at(0, 2) * (m.at(1, 0) * m.at(2, 1) - m.at(1, 1) * m.at(2, 0));
}

// The same matrix in the other storage order (a transpose of the elements).
constexpr ColumnMajorMatrix4 to_column_major(const RowMajorMatrix4& m) {
    ColumnMajorMatrix4 out;
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t c = 0; c < 4; ++c) out.at(r, c) = m.at(r, c);
    return out;
}

constexpr RowMajorMatrix4 to_row_major(const ColumnMajorMatrix4& m) {
    RowMajorMatrix4 out;
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t c = 0; c < 4; ++c) out.at(r, c) = m.at(r, c);
    return out;
}

} // namespace tessik::geometry::math
