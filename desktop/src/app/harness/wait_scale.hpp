// The renderer checks' waits under test: QUOVIX_SELFCHECK_WAIT_SCALE, a positive finite decimal,
// multiplies every limit (CTest shortens the minutes a check may wait for a model to seconds, so
// a failing run ends soon). Unset, unparsable, zero or negative: the limits as they are.
#pragma once

#include "app/harness/switches.hpp"

#include <chrono>

namespace quovix::harness {

inline constexpr std::string_view WAIT_SCALE_ENV = "QUOVIX_SELFCHECK_WAIT_SCALE";

std::chrono::milliseconds scaled_wait(std::chrono::milliseconds limit, const EnvLookup& env);
// The same over the process environment.
std::chrono::milliseconds scaled_wait(std::chrono::milliseconds limit);

} // namespace quovix::harness
