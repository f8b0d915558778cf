// The seven width modules of the fixed-width family, in the order the cascade asks them: three on
// the 2^-16 grid (w256, w512, w1024), four on the 2^-36 grid (f256, f512, f1024, f2048). Each
// namespace offers the operations of kernel::fixed::WidthModule under their own names.
#pragma once

#include "kernel/fixed/width_module.hpp"

// Spells out one module's operations as free functions forwarding to its instance.
#define TESSIK_FIXED_WIDTH_MODULE(NAME, LIMBS, SCALE_EXP)                                          \
    namespace NAME {                                                                               \
    inline constexpr std::size_t LIMB_COUNT = LIMBS;                                               \
    using Module = WidthModule<LIMBS, SCALE_EXP>;                                                  \
    inline std::optional<FixedVec<LIMBS>> vec(const Point3& p) {                                   \
        return Module::vec(p);                                                                     \
    }                                                                                              \
    inline std::optional<FixedLambda<LIMBS>> lambda_of(const ImplicitPoint& p) {                   \
        return Module::lambda_of(p);                                                               \
    }                                                                                              \
    inline std::optional<FixedLambda<LIMBS>> tpi_lambda(const Tpi& p) {                            \
        return Module::tpi_lambda(p);                                                              \
    }                                                                                              \
    inline std::uint8_t orient2d_2i(const ImplicitPoint& a, const ImplicitPoint& b,                \
                                    const Point3& c, std::uint8_t axis) {                          \
        return Module::orient2d_2i(a, b, c, axis);                                                 \
    }                                                                                              \
    inline std::uint8_t orient2d_3i(const ImplicitPoint& a, const ImplicitPoint& b,                \
                                    const ImplicitPoint& c, std::uint8_t axis) {                   \
        return Module::orient2d_3i(a, b, c, axis);                                                 \
    }                                                                                              \
    inline std::uint8_t indirect_orient2d(const ImplicitPoint& p, const Point3& b,                 \
                                          const Point3& c, std::uint8_t axis) {                    \
        return Module::indirect_orient2d(p, b, c, axis);                                           \
    }                                                                                              \
    inline std::uint8_t indirect_orient3d(const ImplicitPoint& p, const Point3& a,                 \
                                          const Point3& b, const Point3& c) {                      \
        return Module::indirect_orient3d(p, a, b, c);                                              \
    }                                                                                              \
    inline std::uint8_t cmp_lex(const ImplicitPoint& a, const ImplicitPoint& b) {                  \
        return Module::cmp_lex(a, b);                                                              \
    }                                                                                              \
    inline std::uint8_t cmp_along(const ImplicitPoint& a, const ImplicitPoint& b,                  \
                                  const Point3& direction) {                                       \
        return Module::cmp_along(a, b, direction);                                                 \
    }                                                                                              \
    }

namespace tessik::geometry::kernel::fixed {

TESSIK_FIXED_WIDTH_MODULE(w256, 4, 16)
TESSIK_FIXED_WIDTH_MODULE(w512, 8, 16)
TESSIK_FIXED_WIDTH_MODULE(w1024, 16, 16)
TESSIK_FIXED_WIDTH_MODULE(f256, 4, 36)
TESSIK_FIXED_WIDTH_MODULE(f512, 8, 36)
TESSIK_FIXED_WIDTH_MODULE(f1024, 16, 36)
TESSIK_FIXED_WIDTH_MODULE(f2048, 32, 36)

} // namespace tessik::geometry::kernel::fixed

#undef TESSIK_FIXED_WIDTH_MODULE
