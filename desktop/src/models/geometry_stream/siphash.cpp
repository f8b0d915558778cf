/*
 * Bytes fed through write() are gathered into 8-byte little-endian words, and each full word is
 * mixed into a four-word state; bytes that do not fill a word wait in tail_ for the next call.
 * digest() pads the waiting bytes, adds the length and runs the final rounds on a copy of the
 * state. The result therefore depends on the key and the byte sequence, not on how the bytes were
 * split between calls.
 */
#include "models/geometry_stream/siphash.hpp"

#include <bit>
#include <cstring>

namespace quovix::geometry_stream {
namespace {

// Builds from the top byte down, so p[0] ends lowest whatever the machine's byte order: 01 02 00
// 00 00 00 00 00 gives 0x0201.
std::uint64_t load_le(const std::uint8_t* p) {
    std::uint64_t word = 0;
    for (int i = 7; i >= 0; --i) word = (word << 8) | p[i];
    return word;
}

// One SipRound over the state (v0, v1, v2, v3).
void round(std::array<std::uint64_t, 4>& v) {
    v[0] += v[1];
    v[1] = std::rotl(v[1], 13);
    v[1] ^= v[0];
    v[0] = std::rotl(v[0], 32);
    v[2] += v[3];
    v[3] = std::rotl(v[3], 16);
    v[3] ^= v[2];
    v[0] += v[3];
    v[3] = std::rotl(v[3], 21);
    v[3] ^= v[0];
    v[2] += v[1];
    v[1] = std::rotl(v[1], 17);
    v[1] ^= v[2];
    v[2] = std::rotl(v[2], 32);
}

template <int Rounds>
void compress(std::array<std::uint64_t, 4>& v, std::uint64_t word) {
    v[3] ^= word;
    for (int i = 0; i < Rounds; ++i) round(v);
    v[0] ^= word;
}

} // namespace

SipKey SipKey::from_bytes(std::span<const std::uint8_t, 16> bytes) {
    return {load_le(bytes.data()), load_le(bytes.data() + 8)};
}

template <int C, int D>
SipHasher<C, D>::SipHasher(SipKey key)
    : v_{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
         key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL} {}

template <int C, int D>
void SipHasher<C, D>::write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return; // an empty span may carry a null pointer, which memcpy refuses
    length_ += bytes.size();
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    // Between calls tail_size_ stays below 8. With 5 bytes waiting and 10 arriving, 3 complete the
    // word and the other 7 become the new tail.
    if (tail_size_ > 0) {
        const std::size_t take = std::min(left, tail_.size() - tail_size_);
        std::memcpy(tail_.data() + tail_size_, p, take);
        tail_size_ += take;
        p += take;
        left -= take;
        if (tail_size_ < tail_.size()) return;
        compress<C>(v_, load_le(tail_.data()));
        tail_size_ = 0;
    }
    for (; left >= 8; p += 8, left -= 8) compress<C>(v_, load_le(p));
    std::memcpy(tail_.data(), p, left);
    tail_size_ = left;
}

template <int C, int D>
void SipHasher<C, D>::write(std::string_view text) {
    write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

template <int C, int D>
void SipHasher<C, D>::write_u64(std::uint64_t value) {
    std::array<std::uint8_t, 8> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    write(bytes);
}

template <int C, int D>
std::uint64_t SipHasher<C, D>::digest() const {
    // The last word: the pending bytes, zero-filled, with the length's low byte on top.
    std::uint64_t last = (length_ & 0xff) << 56;
    // At most seven bytes are pending, so they fill bits 0 to 55 and never touch the length byte.
    for (std::size_t i = 0; i < tail_size_; ++i) last |= std::uint64_t{tail_[i]} << (8 * i);
    auto v = v_;
    compress<C>(v, last);
    v[2] ^= 0xff;
    for (int i = 0; i < D; ++i) round(v);
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

// The header declares these two instantiations extern, so their code is emitted here.
template class SipHasher<1, 3>;
template class SipHasher<2, 4>;

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, SipKey key) {
    SipHasher13 hasher(key);
    hasher.write(bytes);
    return hasher.digest();
}

std::uint64_t siphash24(std::span<const std::uint8_t> bytes, SipKey key) {
    SipHasher24 hasher(key);
    hasher.write(bytes);
    return hasher.digest();
}

} // namespace quovix::geometry_stream
