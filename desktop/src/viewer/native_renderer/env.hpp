// Environment switches of the native renderer. A switch holds only for the exact text it names
// ("1", "0", "off": no trimming, no case folding), and a call site reads it once: its first
// answer stays for the life of the process, so a switch cannot change half way through a run.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::native_renderer {

// The answer of one call site, kept after its first reading. Declare it `static` beside the
// call (it is constant-initialised and never torn down in a way a late reader would notice).
class EnvCell {
public:
    constexpr EnvCell() = default;

private:
    friend bool env_is(EnvCell& cell, std::string_view name, std::string_view expected);
    std::once_flag once_;
    bool value_ = false;
};

// True exactly when `name` is set and its value equals `expected` byte for byte; the first
// answer at `cell` is the answer from then on.
bool env_is(EnvCell& cell, std::string_view name, std::string_view expected);

// The same comparison, read afresh at every call, for switches read once per renderer start.
bool env_equals(std::string_view name, std::string_view expected);
// Whether `name` is set at all (to any value, the empty text included).
bool env_set(std::string_view name);
// The value of `name` as set, read afresh; none when unset. Numeric settings parse it once and
// keep their answer themselves.
std::optional<std::string> env_text(std::string_view name);

} // namespace quovix::native_renderer
