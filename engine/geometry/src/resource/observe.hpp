// Stop-aware results: a fallible step gives way to a stop recorded while it ran.
#pragma once

#include <utility>

#include "tessik/geometry/error.hpp"
#include "tessik/geometry/resource/resource.hpp"

namespace tessik::geometry::resource {

// The result as it came, unless a stop is in force afterwards: then its value or error is
// discarded and the stop in force comes back as `Error::Stopped`. A result that is itself a stop
// is first recorded, so that it reaches the account, the source chain and the terminal slot. A
// value computed while the work was being stopped is therefore never used.
template <class T>
Result<T> observe(Result<T> result) {
    if (!result)
        if (const auto* stopped = result.error().template get_if<Error::Stopped>())
            (void)stop(stopped->stop);
    if (auto in_force = check_current()) return std::unexpected(Error(std::move(*in_force)));
    return result;
}

} // namespace tessik::geometry::resource
