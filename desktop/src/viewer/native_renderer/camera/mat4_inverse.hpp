// The inverse of a 4 x 4 matrix (column-major, acting on column vectors) by cofactors over the
// 2 x 2 minors of its upper and lower row pairs, worked in the precision `T`: the camera inverts
// its view-projection in double, the CPU scene its instance placements in float.
#pragma once

#include <array>

namespace quovix::native_renderer {

template <class T>
struct Inverse4 {
    std::array<T, 16> m{}; // column-major; not finite when the determinant is 0
    T determinant{};
};

template <class T, class M>
Inverse4<T> inverse4(const M& m) {
    auto at = [&](int row, int col) { return static_cast<T>(m[col * 4 + row]); };
    const T s0 = at(0, 0) * at(1, 1) - at(1, 0) * at(0, 1);
    const T s1 = at(0, 0) * at(1, 2) - at(1, 0) * at(0, 2);
    const T s2 = at(0, 0) * at(1, 3) - at(1, 0) * at(0, 3);
    const T s3 = at(0, 1) * at(1, 2) - at(1, 1) * at(0, 2);
    const T s4 = at(0, 1) * at(1, 3) - at(1, 1) * at(0, 3);
    const T s5 = at(0, 2) * at(1, 3) - at(1, 2) * at(0, 3);
    const T c5 = at(2, 2) * at(3, 3) - at(3, 2) * at(2, 3);
    const T c4 = at(2, 1) * at(3, 3) - at(3, 1) * at(2, 3);
    const T c3 = at(2, 1) * at(3, 2) - at(3, 1) * at(2, 2);
    const T c2 = at(2, 0) * at(3, 3) - at(3, 0) * at(2, 3);
    const T c1 = at(2, 0) * at(3, 2) - at(3, 0) * at(2, 2);
    const T c0 = at(2, 0) * at(3, 1) - at(3, 0) * at(2, 1);
    Inverse4<T> out;
    out.determinant = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    const T k = T(1) / out.determinant;
    T r[4][4]; // [row][col]
    r[0][0] = (at(1, 1) * c5 - at(1, 2) * c4 + at(1, 3) * c3) * k;
    r[0][1] = (-at(0, 1) * c5 + at(0, 2) * c4 - at(0, 3) * c3) * k;
    r[0][2] = (at(3, 1) * s5 - at(3, 2) * s4 + at(3, 3) * s3) * k;
    r[0][3] = (-at(2, 1) * s5 + at(2, 2) * s4 - at(2, 3) * s3) * k;
    r[1][0] = (-at(1, 0) * c5 + at(1, 2) * c2 - at(1, 3) * c1) * k;
    r[1][1] = (at(0, 0) * c5 - at(0, 2) * c2 + at(0, 3) * c1) * k;
    r[1][2] = (-at(3, 0) * s5 + at(3, 2) * s2 - at(3, 3) * s1) * k;
    r[1][3] = (at(2, 0) * s5 - at(2, 2) * s2 + at(2, 3) * s1) * k;
    r[2][0] = (at(1, 0) * c4 - at(1, 1) * c2 + at(1, 3) * c0) * k;
    r[2][1] = (-at(0, 0) * c4 + at(0, 1) * c2 - at(0, 3) * c0) * k;
    r[2][2] = (at(3, 0) * s4 - at(3, 1) * s2 + at(3, 3) * s0) * k;
    r[2][3] = (-at(2, 0) * s4 + at(2, 1) * s2 - at(2, 3) * s0) * k;
    r[3][0] = (-at(1, 0) * c3 + at(1, 1) * c1 - at(1, 2) * c0) * k;
    r[3][1] = (at(0, 0) * c3 - at(0, 1) * c1 + at(0, 2) * c0) * k;
    r[3][2] = (-at(3, 0) * s3 + at(3, 1) * s1 - at(3, 2) * s0) * k;
    r[3][3] = (at(2, 0) * s3 - at(2, 1) * s1 + at(2, 2) * s0) * k;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) out.m[col * 4 + row] = r[row][col];
    return out;
}

} // namespace quovix::native_renderer
