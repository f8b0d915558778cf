// Readers of the renderer's JSON records (camera poses, BCF scenes, the surface appearance):
// one value each, with the message the record's decoder reports, and the member lookups that
// name the member in that message. For the records' own .cpp files only: it includes the whole
// JSON library.
#pragma once

#include "bridge/ipc/args.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

namespace quovix::native_renderer::json_read {

using Json = nlohmann::json;
template <class T>
using Read = std::expected<T, std::string>;

inline std::string in_field(std::string_view key, std::string_view detail) {
    std::string out = "field `";
    out += key;
    out += "`: ";
    out += detail;
    return out;
}

// The member `key` of an object; the decoder's message when it is missing.
inline Read<const Json*> required(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) return std::unexpected("missing field `" + std::string(key) + "`");
    return &*it;
}

inline const Json* optional_member(const Json& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

inline Read<std::uint32_t> read_u32(const Json& v) {
    // Parsed text holds non-negative integers as unsigned; a value built in the program may
    // hold them as signed.
    constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= max)
        return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0 &&
        static_cast<std::uint64_t>(v.get<std::int64_t>()) <= max)
        return static_cast<std::uint32_t>(v.get<std::int64_t>());
    return std::unexpected(std::string("expected a u32 (a non-negative integer)"));
}

// Beyond the f32 range a number becomes infinite, which the records' checks then refuse.
inline Read<float> read_f32(const Json& v) {
    if (v.is_number()) return ipc::to_f32(v.get<double>());
    return std::unexpected(std::string("expected a number"));
}

inline Read<double> read_f64(const Json& v) {
    if (v.is_number()) return v.get<double>();
    return std::unexpected(std::string("expected a number"));
}

inline Read<std::string> read_string(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected(std::string("expected a string"));
}

// Member `key`, which must be there, read with `read`; the message names the member.
template <class Reader>
auto field(const Json& object, std::string_view key, Reader read)
    -> Read<typename std::invoke_result_t<Reader, const Json&>::value_type> {
    auto member = required(object, key);
    if (!member) return std::unexpected(std::move(member.error()));
    auto value = read(**member);
    if (!value) return std::unexpected(in_field(key, value.error()));
    return std::move(*value);
}

// Member `key` into `out` when the object has it; the message names the member.
template <class T, class Reader>
std::expected<void, std::string> optional_field(const Json& object, std::string_view key,
                                                Reader read, T& out) {
    const Json* member = optional_member(object, key);
    if (!member) return {};
    auto value = read(*member);
    if (!value) return std::unexpected(in_field(key, value.error()));
    out = std::move(*value);
    return {};
}

} // namespace quovix::native_renderer::json_read
