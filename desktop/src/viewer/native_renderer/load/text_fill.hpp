// The small text helpers the load pipeline's log lines and messages are written with: the
// "{}" placeholders of a message filled in order, and fixed-point figures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quovix::native_renderer::load {

// `pattern` with each "{}" replaced by the next argument; placeholders beyond the arguments stay.
inline std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' &&
            next != args.end()) {
            out += *next++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// `value` with `decimals` digits after the point.
inline std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// A finished load's "Ready: ..." line: meshes drawn (flat meshes and instanced occurrences),
// triangles and the load's seconds to one decimal.
inline std::string ready_text(std::uint64_t meshes, std::uint64_t triangles, double seconds) {
    return "Ready: " + std::to_string(meshes) + " meshes, " + std::to_string(triangles) +
           " triangles in " + fixed(seconds, 1) + " s";
}

} // namespace quovix::native_renderer::load
