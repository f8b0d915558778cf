// The writer of the data service's binary payloads: little-endian, unaligned integers, and
// strings as a u32 byte count followed by the bytes without a terminator.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace quovix::native_model {

class PayloadWriter {
public:
    explicit PayloadWriter(std::size_t reserve = 0) { out_.reserve(reserve); }

    void u8(std::uint8_t v) { out_.push_back(v); }
    void u32(std::uint32_t v) { put(v); }
    void u64(std::uint64_t v) { put(v); }
    void f64(double v) { put(std::bit_cast<std::uint64_t>(v)); }
    void raw(std::string_view bytes) {
        out_.insert(out_.end(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                    reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size());
    }
    void string(std::string_view text) {
        u32(static_cast<std::uint32_t>(text.size()));
        raw(text);
    }
    void u32s(const std::vector<std::uint32_t>& values) {
        u32(static_cast<std::uint32_t>(values.size()));
        for (const std::uint32_t v : values) u32(v);
    }
    // Overwrites the u32 at `at`, written before as a placeholder.
    void patch_u32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }

    std::size_t size() const { return out_.size(); }
    std::vector<std::uint8_t> take() && { return std::move(out_); }

private:
    template <class T>
    void put(T v) {
        if constexpr (std::endian::native != std::endian::little) v = std::byteswap(v);
        const std::size_t at = out_.size();
        out_.resize(at + sizeof(T));
        std::memcpy(out_.data() + at, &v, sizeof(T));
    }
    std::vector<std::uint8_t> out_;
};

} // namespace quovix::native_model
