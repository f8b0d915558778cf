#include "tessik/core/hash.hpp"

#include <bit>
#include <cstring>
#include <new>

// Header-only, so that the native and the WebAssembly builds run the same code.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tessik::core::hash {

namespace {

static_assert(sizeof(XXH3_state_t) <= 640, "ContentHash::STATE_SIZE is too small");
static_assert(alignof(XXH3_state_t) <= 64, "ContentHash state alignment is too small");

XXH3_state_t* state_of(std::byte* storage) {
    return std::launder(reinterpret_cast<XXH3_state_t*>(storage));
}
const XXH3_state_t* state_of(const std::byte* storage) {
    return std::launder(reinterpret_cast<const XXH3_state_t*>(storage));
}

template <class T>
void put_le(std::uint8_t* out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

ContentHash::ContentHash() {
    // Reset with the default secret, the state points only at that static secret, so copying
    // its bytes copies the digest.
    auto* state = new (state_.data()) XXH3_state_t;
    XXH3_INITSTATE(state);
    XXH3_128bits_reset(state);
}

ContentHash& ContentHash::write(std::span<const std::uint8_t> bytes) {
    XXH3_128bits_update(state_of(state_.data()), bytes.data(), bytes.size());
    return *this;
}

ContentHash& ContentHash::write(std::string_view bytes) {
    XXH3_128bits_update(state_of(state_.data()), bytes.data(), bytes.size());
    return *this;
}

ContentHash& ContentHash::write_f32s(std::span<const float> values) {
    std::uint8_t prefix[8];
    put_le(prefix, static_cast<std::uint64_t>(values.size()));
    XXH3_128bits_update(state_of(state_.data()), prefix, sizeof prefix);
    // Chunks keep the update calls few without allocating.
    std::uint8_t chunk[256];
    std::size_t used = 0;
    for (float v : values) {
        put_le(chunk + used, std::bit_cast<std::uint32_t>(v));
        used += 4;
        if (used == sizeof chunk) {
            XXH3_128bits_update(state_of(state_.data()), chunk, used);
            used = 0;
        }
    }
    if (used) XXH3_128bits_update(state_of(state_.data()), chunk, used);
    return *this;
}

u128 ContentHash::finish() const {
    const XXH128_hash_t h = XXH3_128bits_digest(state_of(state_.data()));
    return (static_cast<u128>(h.high64) << 64) | static_cast<u128>(h.low64);
}

} // namespace tessik::core::hash
