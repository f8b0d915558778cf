// ContentHash: the 128-bit digest used as a de-duplication key for geometry and colours.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tessik::core::hash {

using u128 = unsigned __int128;

// A streaming XXH3-128 digest (seed 0, standard secret). A plain value: copying it forks the
// digest. Arrays of f32 are written with a length prefix, so that consecutive arrays stay apart.
class ContentHash {
public:
    // A fresh state.
    ContentHash();

    ContentHash& write(std::span<const std::uint8_t> bytes);
    ContentHash& write(std::string_view bytes);
    // The count as a little-endian u64, then each value's bit pattern, little-endian. No value is
    // normalised: -0.0 and 0.0, or NaNs with different payloads, digest differently.
    ContentHash& write_f32s(std::span<const float> values);

    // The digest of everything written so far; the state may go on being written.
    u128 finish() const;

private:
    // Room for the XXH3 streaming state, whose layout stays private to the source file.
    static constexpr std::size_t STATE_SIZE = 640;
    alignas(64) std::array<std::byte, STATE_SIZE> state_;
};

} // namespace tessik::core::hash
