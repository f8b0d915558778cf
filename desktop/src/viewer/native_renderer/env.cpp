/*
 * Reads process environment variables and compares them as exact text; one reader goes through a
 * cell of its caller, which keeps the first answer.
 */
#include "viewer/native_renderer/env.hpp"

#include <cstdlib>
#include <string>

namespace quovix::native_renderer {

bool env_is(EnvCell& cell, std::string_view name, std::string_view expected) {
    // Later calls skip the lambda, so `name` and `expected` count at the first; one cell must
    // serve one question.
    std::call_once(cell.once_, [&] { cell.value_ = env_equals(name, expected); });
    return cell.value_;
}

bool env_equals(std::string_view name, std::string_view expected) {
    const char* value = std::getenv(std::string(name).c_str());
    return value != nullptr && std::string_view(value) == expected;
}

bool env_set(std::string_view name) {
    return std::getenv(std::string(name).c_str()) != nullptr;
}

std::optional<std::string> env_text(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

} // namespace quovix::native_renderer
