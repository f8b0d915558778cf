#include "app/harness/wait_scale.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace quovix::harness {

std::chrono::milliseconds scaled_wait(std::chrono::milliseconds limit, const EnvLookup& env) {
    const auto text = env(WAIT_SCALE_ENV);
    if (!text || text->empty()) return limit;
    char* end = nullptr;
    const double scale = std::strtod(text->c_str(), &end);
    if (end != text->c_str() + text->size() || !std::isfinite(scale) || scale <= 0.0) return limit;
    // A scaled limit still waits at least one poll, and never more than a day.
    const double ms = std::clamp(double(limit.count()) * scale, 25.0, 86'400'000.0);
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(ms)));
}

std::chrono::milliseconds scaled_wait(std::chrono::milliseconds limit) {
    return scaled_wait(limit, process_env());
}

} // namespace quovix::harness
