// The incidence-work account of the exact kernel: combinatorial work of the plane-weld guards and
// the re-triangulation audits, counted per operation and, while element accounting is active,
// per element. Every value is per thread.
#pragma once

#include <cstdint>

namespace tessik::geometry::kernel::budget::incidence_work {

// The per-element limit, applied while `ACTIVE` is set.
inline constexpr std::uint64_t ELEMENT_LIMIT = std::uint64_t{1} << 23;

inline constinit thread_local std::uint64_t OP = 0;
inline constinit thread_local std::uint64_t ELEMENT = 0;
// The per-operation limit. Only ever saved and restored by the scopes, never set to another value.
inline constinit thread_local std::uint64_t LIMIT = std::uint64_t{1} << 20;
inline constinit thread_local bool ACTIVE = false;

// Over the limits: strictly above them, so a count equal to a limit is not yet tripped.
inline bool tripped() {
    return OP > LIMIT || (ACTIVE && ELEMENT > ELEMENT_LIMIT);
}

// Charges `n` units unless the account is already over its limits; true when it is (or now
// becomes) over them. Additions saturate.
inline bool spend(std::uint64_t n) {
    if (tripped()) return true;
    OP = OP > UINT64_MAX - n ? UINT64_MAX : OP + n;
    if (ACTIVE) ELEMENT = ELEMENT > UINT64_MAX - n ? UINT64_MAX : ELEMENT + n;
    return tripped();
}

} // namespace tessik::geometry::kernel::budget::incidence_work
