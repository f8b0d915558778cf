// Joins pieces of text into one string (the library's g++ has no <format>).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quovix::ipc {

inline std::string join(std::initializer_list<std::string_view> pieces) {
    std::size_t n = 0;
    for (auto p : pieces) n += p.size();
    std::string out;
    out.reserve(n);
    for (auto p : pieces) out += p;
    return out;
}

} // namespace quovix::ipc
