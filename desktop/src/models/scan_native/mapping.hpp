// A whole file mapped read-only, for the text and PLY/PCD readers, unmapped with its owner. An
// empty file maps to no bytes. Errors are the system's text with its error number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quovix::scan_native {

// "No such file or directory (os error 2)": the display text of a system error.
std::string system_error_text(int error);

class Mapping {
public:
    static std::expected<Mapping, std::string> open(const std::string& path);

    Mapping() = default;
    Mapping(Mapping&& other) noexcept;
    Mapping& operator=(Mapping&& other) noexcept;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping();

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    std::string_view text() const { return {reinterpret_cast<const char*>(data_), size_}; }
    std::size_t size() const { return size_; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace quovix::scan_native
