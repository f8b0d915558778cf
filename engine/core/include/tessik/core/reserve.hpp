#pragma once

#include <algorithm>
#include <cstddef>

namespace tessik::core {

// Makes room for `more` elements past the end of `v`, growing at least twofold as appending one
// element at a time would. A bare `reserve(size() + more)` before each of many small appends
// reallocates (and copies the whole container into fresh memory) every time, which made
// gathering a few hundred face sets quadratic; this keeps a run of appends linear while a single
// append still gets exactly the room it needs.
template <class Vector>
void reserve_more(Vector& v, std::size_t more) {
    const std::size_t need = v.size() + more;
    if (need > v.capacity()) v.reserve(std::max(need, 2 * v.capacity()));
}

} // namespace tessik::core
