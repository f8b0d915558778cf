// The waveform packet item, checked on streams this file codes itself: an arithmetic encoder
// that mirrors the decoder's interval arithmetic and shares its models, so a record list stated
// here goes in and must come back out byte for byte. laz-perf cannot write such files.
#include "models/scan_native/laz_items.hpp"
#include "models/scan_native/laz_layered.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

namespace laz = quovix::scan_native::laz;

class Encoder {
public:
    std::vector<std::uint8_t> out;

    void bit(laz::BitModel& m, std::uint32_t b) {
        const std::uint32_t x = m.bit_0_prob * (length_ >> laz::BIT_SHIFT);
        const std::uint32_t before = base_;
        if (b == 0) {
            length_ = x;
            ++m.bit_0_count;
        } else {
            base_ += x;
            length_ -= x;
        }
        settle(before);
        if (--m.bits_until_update == 0) m.update();
    }

    void symbol(laz::SymbolModel& m, std::uint32_t sym) {
        const std::uint32_t before = base_;
        if (sym == m.last_symbol) {
            const std::uint32_t x = m.distribution[sym] * (length_ >> laz::SYMBOL_SHIFT);
            base_ += x;
            length_ -= x;
        } else {
            length_ >>= laz::SYMBOL_SHIFT;
            const std::uint32_t x = m.distribution[sym] * length_;
            base_ += x;
            length_ = m.distribution[sym + 1] * length_ - x;
        }
        settle(before);
        ++m.counts[sym];
        if (--m.symbols_until_update == 0) m.update();
    }

    void raw_bits(std::uint32_t bits, std::uint32_t value) {
        if (bits > 19) {
            raw_bits(16, value & 0xFFFF);
            raw_bits(bits - 16, value >> 16);
            return;
        }
        const std::uint32_t before = base_;
        length_ >>= bits;
        base_ += value * length_;
        settle(before);
    }

    // Flushes the interval, then pads so the decoder's look-ahead stays inside the bytes.
    std::vector<std::uint8_t> finish() {
        const std::uint32_t before = base_;
        if (length_ > 2 * laz::MIN_LENGTH) {
            base_ += laz::MIN_LENGTH;
            length_ = laz::MIN_LENGTH >> 1;
        } else {
            base_ += laz::MIN_LENGTH >> 1;
            length_ = laz::MIN_LENGTH >> 9;
        }
        if (before > base_) carry();
        renorm();
        out.insert(out.end(), 8, 0);
        return out;
    }

private:
    std::uint32_t base_ = 0;
    std::uint32_t length_ = 0xFFFFFFFFu;

    void settle(std::uint32_t before) {
        if (before > base_) carry();
        if (length_ < laz::MIN_LENGTH) renorm();
    }
    void carry() {
        for (std::size_t i = out.size(); i-- > 0;) {
            if (out[i] == 0xFF) {
                out[i] = 0;
            } else {
                ++out[i];
                break;
            }
        }
    }
    void renorm() {
        do {
            out.push_back(static_cast<std::uint8_t>(base_ >> 24));
            base_ <<= 8;
        } while ((length_ <<= 8) < laz::MIN_LENGTH);
    }
};

// The encoding side of a 32-bit integer corrector with `contexts` contexts.
class IntegerEncoder {
public:
    explicit IntegerEncoder(std::uint32_t contexts = 1) : k_models_(contexts) {
        for (auto& m : k_models_) m.init(33);
        for (std::uint32_t i = 1; i <= 32; ++i) corrector_[i].init(i <= 8 ? 1u << i : 1u << 8);
    }
    void encode(Encoder& e, std::int32_t prediction, std::int32_t real, std::uint32_t context = 0) {
        const auto c = static_cast<std::int32_t>(static_cast<std::uint32_t>(real) -
                                                 static_cast<std::uint32_t>(prediction));
        std::uint32_t k = 0;
        for (std::uint32_t m = c <= 0 ? 0u - static_cast<std::uint32_t>(c)
                                      : static_cast<std::uint32_t>(c) - 1;
             m != 0; m >>= 1)
            ++k;
        e.symbol(k_models_[context], k);
        if (k == 32) return; // the one value of that class, the most negative
        if (k == 0) {
            e.bit(corrector_0_, static_cast<std::uint32_t>(c));
            return;
        }
        const std::uint32_t v = c < 0 ? static_cast<std::uint32_t>(c) + ((1u << k) - 1)
                                      : static_cast<std::uint32_t>(c) - 1;
        if (k <= 8) {
            e.symbol(corrector_[k], v);
        } else {
            const std::uint32_t extra = k - 8;
            e.symbol(corrector_[k], v >> extra);
            e.raw_bits(extra, v & ((1u << extra) - 1));
        }
    }

private:
    std::vector<laz::SymbolModel> k_models_;
    laz::BitModel corrector_0_;
    laz::SymbolModel corrector_[33];
};

struct Wave {
    std::uint8_t index;
    std::uint64_t offset;
    std::uint32_t size;
    float return_point, dx, dy, dz;
};

std::vector<std::uint8_t> pack(const Wave& w) {
    std::vector<std::uint8_t> b(29);
    b[0] = w.index;
    std::memcpy(&b[1], &w.offset, 8);
    std::memcpy(&b[9], &w.size, 4);
    std::memcpy(&b[13], &w.return_point, 4);
    std::memcpy(&b[17], &w.dx, 4);
    std::memcpy(&b[21], &w.dy, 4);
    std::memcpy(&b[25], &w.dz, 4);
    return b;
}

std::int32_t bits_of(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::int32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}

// Codes records 1.. against their predecessors the way a writer does: the offset as "same",
// "after the last packet", "a 32-bit step" or "raw 64 bits", whichever fits first.
std::vector<std::uint8_t> encode_waves(const std::vector<Wave>& waves) {
    Encoder e;
    laz::SymbolModel index(256);
    std::vector<laz::SymbolModel> kinds(4, laz::SymbolModel(4));
    IntegerEncoder offset_diff, packet_size, return_point, xyz(3);
    std::uint32_t last_kind = 0;
    std::int32_t last_diff = 0;
    for (std::size_t i = 1; i < waves.size(); ++i) {
        const Wave& last = waves[i - 1];
        const Wave& w = waves[i];
        e.symbol(index, w.index);
        const auto step = static_cast<std::int64_t>(w.offset - last.offset);
        std::uint32_t kind = 3;
        if (w.offset == last.offset) kind = 0;
        else if (w.offset == last.offset + last.size) kind = 1;
        else if (step >= INT32_MIN && step <= INT32_MAX) kind = 2;
        e.symbol(kinds[last_kind], kind);
        last_kind = kind;
        if (kind == 2) {
            offset_diff.encode(e, last_diff, static_cast<std::int32_t>(step));
            last_diff = static_cast<std::int32_t>(step);
        } else if (kind == 3) {
            e.raw_bits(16, static_cast<std::uint32_t>(w.offset & 0xFFFF));
            e.raw_bits(16, static_cast<std::uint32_t>((w.offset >> 16) & 0xFFFF));
            e.raw_bits(16, static_cast<std::uint32_t>((w.offset >> 32) & 0xFFFF));
            e.raw_bits(16, static_cast<std::uint32_t>(w.offset >> 48));
        }
        const auto a = pack(last), b = pack(w);
        packet_size.encode(e, bits_of(a, 9), bits_of(b, 9));
        return_point.encode(e, bits_of(a, 13), bits_of(b, 13));
        for (std::uint32_t axis = 0; axis < 3; ++axis)
            xyz.encode(e, bits_of(a, 17 + 4 * axis), bits_of(b, 17 + 4 * axis), axis);
    }
    return e.finish();
}

TEST(LazWavePacket, StatedRecordsComeBackByteForByte) {
    // Every offset kind, a descriptor index change, a negative step, an offset beyond 32 bits,
    // sizes and floats that step up and down (the floats are predicted as their bit patterns).
    const std::vector<Wave> waves = {
        {1, 1000, 256, 1.5f, 0.25f, -0.5f, 0.125f},
        {1, 1256, 256, 1.5f, 0.25f, -0.5f, 0.125f},       // after the last packet
        {1, 1256, 256, 2.75f, 0.25f, -0.5f, 0.125f},      // same offset
        {2, 1000, 300, -3.0f, 1.0f, 2.0f, -4.0f},         // a step back
        {2, 1300, 300, -3.0f, 1.0f, 2.0f, -4.0f},         // after
        {7, 0x1'2345'6789ull, 65536, 1e6f, -1e-3f, 7.0f, 0.0f}, // raw 64 bits
        {7, 0x1'2345'6789ull + 65536, 17, 0.0f, 0.0f, 0.0f, 0.0f},
        {255, 0x1'2345'6789ull + 50, 4000000000u, 5.0f, 5.0f, 5.0f, 5.0f}, // a step back
        {0, 0x1'2345'6789ull + 77, 0, -1.0f, 3.0f, -2.0f, 1.0f},          // a step again
    };
    const std::vector<std::uint8_t> stream = encode_waves(waves);
    laz::WavePacket13 item;
    const auto first = pack(waves[0]);
    item.reset(first.data());
    laz::Decoder d;
    d.start(stream.data(), stream.size());
    for (std::size_t i = 1; i < waves.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<std::uint8_t> got(29, 0xAA);
        item.decode(d, got.data());
        EXPECT_EQ(got, pack(waves[i]));
    }
    EXPECT_FALSE(d.overrun);
}

// A layered chunk of one waveform item: record count, the layer's size, the layer.
std::vector<std::uint8_t> layered_chunk(std::uint32_t count, const std::vector<std::uint8_t>& layer) {
    std::vector<std::uint8_t> rest(8);
    const auto size = static_cast<std::uint32_t>(layer.size());
    std::memcpy(&rest[0], &count, 4);
    std::memcpy(&rest[4], &size, 4);
    rest.insert(rest.end(), layer.begin(), layer.end());
    return rest;
}

TEST(LazWavePacket, LayeredItemDecodesItsLayerOrRepeatsTheFirstRecord) {
    const std::vector<Wave> waves = {
        {3, 4096, 128, 0.5f, 1.0f, 1.0f, -1.0f},
        {3, 4224, 128, 0.5f, 1.0f, 1.0f, -1.0f},
        {9, 4224, 96, 0.75f, 1.0f, -1.0f, -1.0f},
        {9, 1ull << 40, 96, 0.75f, 2.0f, -1.0f, -1.0f},
    };
    const std::vector<laz::Item> items = {{laz::ItemKind::wavepacket14, 29, 3}};
    const auto first = pack(waves[0]);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> layer; // empty: the layer is absent
    };
    const Case cases[] = {{"present", encode_waves(waves)}, {"absent", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        laz::LayeredPoint point(items);
        const auto rest = layered_chunk(static_cast<std::uint32_t>(waves.size()), c.layer);
        ASSERT_TRUE(point.start(first.data(), rest.data(), rest.size()).has_value());
        for (std::size_t i = 1; i < waves.size(); ++i) {
            SCOPED_TRACE(i);
            std::vector<std::uint8_t> got(29, 0xAA);
            point.decode(got.data());
            EXPECT_EQ(got, c.layer.empty() ? first : pack(waves[i]));
        }
        EXPECT_FALSE(point.overrun());
    }
}

// Noise in place of a coded layer, short and long: records come out, a short layer is flagged,
// and nothing is read outside the bytes (ASan watches).
TEST(LazWavePacket, NoiseLayersDecodeWithinTheirBytes) {
    std::mt19937 random(173);
    const auto first = pack({1, 1000, 256, 1.5f, 0.25f, -0.5f, 0.125f});
    for (const std::size_t size : {1u, 3u, 17u, 200u, 5000u}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> noise(size);
        for (auto& b : noise) b = static_cast<std::uint8_t>(random());
        laz::LayeredPoint point({{laz::ItemKind::wavepacket14, 29, 3}});
        const auto rest = layered_chunk(400, noise);
        ASSERT_TRUE(point.start(first.data(), rest.data(), rest.size()).has_value());
        std::vector<std::uint8_t> got(29);
        for (int i = 0; i < 400; ++i) point.decode(got.data());
        // 400 packets take well over 17 bytes however they were coded.
        if (size <= 17) {
            EXPECT_TRUE(point.overrun());
        }
    }
}

TEST(LazWavePacket, TheRecordDecoderPlacesTheItemAfterTheOthers) {
    // A record of three extra bytes then a waveform packet: the packet's 29 bytes land at 3, and
    // resetting starts its prediction from the record given.
    const std::vector<Wave> waves = {{4, 50, 10, 1.0f, 2.0f, 3.0f, 4.0f},
                                     {4, 60, 10, 1.0f, 2.0f, 3.0f, 4.0f},
                                     {5, 60, 12, 1.0f, 2.0f, 3.0f, 8.0f}};
    // The bytes item codes its three bytes first in every record: here they stay zero, which the
    // encoder writes as symbol 0 of each byte's model.
    Encoder e;
    std::vector<laz::SymbolModel> byte_models(3, laz::SymbolModel(256));
    laz::SymbolModel index(256);
    std::vector<laz::SymbolModel> kinds(4, laz::SymbolModel(4));
    IntegerEncoder offset_diff, packet_size, return_point, xyz(3);
    std::uint32_t last_kind = 0;
    for (std::size_t i = 1; i < waves.size(); ++i) {
        for (auto& m : byte_models) e.symbol(m, 0);
        const Wave& last = waves[i - 1];
        const Wave& w = waves[i];
        e.symbol(index, w.index);
        const std::uint32_t kind = w.offset == last.offset ? 0 : 1;
        e.symbol(kinds[last_kind], kind);
        last_kind = kind;
        const auto a = pack(last), b = pack(w);
        packet_size.encode(e, bits_of(a, 9), bits_of(b, 9));
        return_point.encode(e, bits_of(a, 13), bits_of(b, 13));
        for (std::uint32_t axis = 0; axis < 3; ++axis)
            xyz.encode(e, bits_of(a, 17 + 4 * axis), bits_of(b, 17 + 4 * axis), axis);
    }
    const std::vector<std::uint8_t> stream = e.finish();
    laz::PointDecoder point({{laz::ItemKind::byte, 3, 2}, {laz::ItemKind::wavepacket13, 29, 2}});
    std::vector<std::uint8_t> record(32, 0);
    const auto first = pack(waves[0]);
    std::memcpy(record.data() + 3, first.data(), 29);
    point.reset(record.data());
    laz::Decoder d;
    d.start(stream.data(), stream.size());
    for (std::size_t i = 1; i < waves.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<std::uint8_t> got(32, 0xAA);
        point.decode(d, got.data());
        std::vector<std::uint8_t> want(32, 0);
        const auto packed = pack(waves[i]);
        std::memcpy(want.data() + 3, packed.data(), 29);
        EXPECT_EQ(got, want);
    }
    EXPECT_FALSE(d.overrun);
}

} // namespace
