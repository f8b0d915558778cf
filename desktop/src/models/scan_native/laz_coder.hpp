// The adaptive arithmetic decoder of LAZ files and its models: bit models, symbol models with a
// lookup table for large alphabets, raw bit reads, and the integer corrector that codes a
// value as the difference from a prediction, classed by the difference's bit length.
//
// The decoder reads from a byte span; reads past its end give zero bytes and set `overrun`, so
// a damaged chunk yields wrong records and a flag, never a read outside the span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quovix::scan_native::laz {

// renorm() brings the interval width back to at least this value. With it, the 15-bit shift in
// symbol() leaves a step of at least 512, and the largest single raw read, 19 bits, leaves 32, so
// the divisions there never meet a zero step on a started decoder.
inline constexpr std::uint32_t MIN_LENGTH = 0x01000000u;
inline constexpr std::uint32_t BIT_SHIFT = 13;
inline constexpr std::uint32_t BIT_MAX_COUNT = 1u << BIT_SHIFT;
inline constexpr std::uint32_t SYMBOL_SHIFT = 15;
inline constexpr std::uint32_t SYMBOL_MAX_COUNT = 1u << SYMBOL_SHIFT;

// bit_count grows by whole update cycles, not bit by bit, and ones are not counted, only implied
// by the gap between the two counts. The probability of a zero is in units of 1/8192, starting at
// 4096, one half.
struct BitModel {
    std::uint32_t bit_0_count = 1;
    std::uint32_t bit_count = 2;
    std::uint32_t bit_0_prob = 1u << (BIT_SHIFT - 1);
    std::uint32_t update_cycle = 4;
    std::uint32_t bits_until_update = 4;

    void reset() { *this = BitModel{}; }
    void update() {
        bit_count += update_cycle;
        if (bit_count > BIT_MAX_COUNT) {
            bit_count = (bit_count + 1) >> 1;
            bit_0_count = (bit_0_count + 1) >> 1;
            // Halving can make the counts meet, as 8193 of 8194 becomes 4097 of 4097. A zero
            // probability of the full 8192 would leave a one almost no interval, so the total is
            // pushed one above.
            if (bit_0_count == bit_count) ++bit_count;
        }
        // Example: four zeros in the first cycle give counts 5 of 6, so the scale is 357913941 and
        // the probability 6826 of 8192.
        const std::uint32_t scale = 0x80000000u / bit_count;
        bit_0_prob = (bit_0_count * scale) >> (31 - BIT_SHIFT);
        // Cycles lengthen by a quarter, 4, 5, 6, 7, 8, 10 and on up to 64, so a young model adapts
        // fast and an old one rarely recomputes.
        update_cycle = (5 * update_cycle) >> 2;
        if (update_cycle > 64) update_cycle = 64;
        bits_until_update = update_cycle;
    }
};

// distribution[k] is the sum of the counts before symbol k, scaled to 15 bits; four equal counts
// give 0, 8192, 16384, 24576. It lags behind counts until the next update(). symbols is 0 in a
// default-made model, which Point10::lazy() takes as not yet built.
struct SymbolModel {
    std::uint32_t symbols = 0;
    std::uint32_t last_symbol = 0;
    std::uint32_t table_size = 0;
    std::uint32_t table_shift = 0;
    std::uint32_t total_count = 0;
    std::uint32_t update_cycle = 0;
    std::uint32_t symbols_until_update = 0;
    std::vector<std::uint32_t> distribution;
    std::vector<std::uint32_t> counts;
    std::vector<std::uint32_t> table; // empty for 16 symbols or fewer

    SymbolModel() = default;
    explicit SymbolModel(std::uint32_t n) { init(n); }

    void init(std::uint32_t n) {
        // A repeated init() with the same n keeps the buffers and table shape and only restarts
        // the statistics. n must not be zero, since update() divides by the total.
        if (symbols != n) {
            symbols = n;
            last_symbol = n - 1;
            if (n > 16) {
                // About four symbols fall to a table slot: 256 symbols give 6 bits, 64 slots and a
                // shift of 9. The two entries beyond the slots serve the lookup of t + 1 and a
                // quotient that lands just above the top slot.
                std::uint32_t bits = 3;
                while (n > (1u << (bits + 2))) ++bits;
                table_size = 1u << bits;
                table_shift = SYMBOL_SHIFT - bits;
                table.assign(table_size + 2, 0);
            } else {
                table_size = table_shift = 0;
                table.clear();
            }
            distribution.assign(n, 0);
            counts.assign(n, 0);
        }
        total_count = 0;
        // update() adds the cycle to the total, so a cycle of n makes the total match n counts of
        // one. The cycle it computes is then replaced by the shorter first one.
        update_cycle = n;
        for (auto& c : counts) c = 1;
        update();
        symbols_until_update = update_cycle = (n + 6) >> 1;
    }

    void update() {
        total_count += update_cycle;
        if (total_count > SYMBOL_MAX_COUNT) {
            total_count = 0;
            // Rounding up keeps each count at one or more, so no symbol's interval can shrink to
            // nothing.
            for (auto& c : counts) total_count += (c = (c + 1) >> 1);
        }
        std::uint32_t sum = 0, s = 0;
        const std::uint32_t scale = 0x80000000u / total_count;
        if (table_size == 0) {
            for (std::uint32_t k = 0; k < symbols; ++k) {
                distribution[k] = (scale * sum) >> (31 - SYMBOL_SHIFT);
                sum += counts[k];
            }
        } else {
            for (std::uint32_t k = 0; k < symbols; ++k) {
                distribution[k] = (scale * sum) >> (31 - SYMBOL_SHIFT);
                sum += counts[k];
                // Slots reached before symbol k starts get k - 1, so table[t] is the last symbol
                // starting before slot t and table[t + 1] the last one starting within it or
                // earlier. Symbol 0 starts in slot 0, so k - 1 is never formed for k = 0.
                const std::uint32_t w = distribution[k] >> table_shift;
                while (s < w) table[++s] = k - 1;
            }
            table[0] = 0;
            while (s <= table_size) table[++s] = symbols - 1;
        }
        update_cycle = (5 * update_cycle) >> 2;
        const std::uint32_t most = (symbols + 6) << 3;
        if (update_cycle > most) update_cycle = most;
        symbols_until_update = update_cycle;
    }
};

// start() must run before any read. Models belong to the caller and change with each symbol
// decoded, so calls have to follow the order in which the stream was coded.
class Decoder {
public:
    bool overrun = false;

    void start(const std::uint8_t* data, std::size_t size) {
        at_ = data;
        end_ = data + size;
        overrun = false;
        length_ = 0xFFFFFFFFu;
        value_ = (std::uint32_t{byte()} << 24) | (std::uint32_t{byte()} << 16) |
                 (std::uint32_t{byte()} << 8) | std::uint32_t{byte()};
    }
    // Up to four bytes are held ahead in value_, so a byte no longer counted here may still belong
    // to symbols not yet decoded.
    std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }

    std::uint32_t bit(BitModel& m) {
        // The lower part of the interval, x wide, stands for zero and the rest for one. The rest
        // also takes what the shift cut off.
        const std::uint32_t x = m.bit_0_prob * (length_ >> BIT_SHIFT);
        std::uint32_t sym;
        if (value_ < x) {
            sym = 0;
            length_ = x;
            ++m.bit_0_count;
        } else {
            sym = 1;
            value_ -= x;
            length_ -= x;
        }
        if (length_ < MIN_LENGTH) renorm();
        if (--m.bits_until_update == 0) m.update();
        return sym;
    }

    std::uint32_t symbol(SymbolModel& m) {
        std::uint32_t n, sym, x, y = length_;
        if (!m.table.empty()) {
            length_ >>= SYMBOL_SHIFT;
            if (length_ == 0) return fail();
            const std::uint32_t dv = value_ / length_;
            const std::uint32_t t = dv >> m.table_shift;
            // The quotient can pass 32767 because the shift rounds the step down: width 0x01007FFF
            // gives step 512, and value 0x01007FFE then gives 32831. The spare table entries
            // absorb that; anything further out is a damaged stream.
            if (t + 1 >= m.table.size()) return fail();
            sym = m.table[t];
            n = m.table[t + 1] + 1;
            // Bisects the few candidates the slot left, with sym as the inclusive and n as the
            // exclusive bound.
            while (n > sym + 1) {
                const std::uint32_t k = (sym + n) >> 1;
                if (m.distribution[k] > dv) n = k;
                else sym = k;
            }
            x = m.distribution[sym] * length_;
            // The last symbol keeps the old width as its upper end, which hands it the rounding
            // remainder and avoids reading past the end of the distribution.
            if (sym != m.last_symbol) y = m.distribution[sym + 1] * length_;
        } else {
            x = sym = 0;
            length_ >>= SYMBOL_SHIFT;
            n = m.symbols;
            std::uint32_t k = n >> 1;
            // Small alphabets are bisected by multiplying, with no division. y is still the whole
            // old width if no upper bound is ever lowered, so here too the last symbol gets the
            // remainder.
            do {
                const std::uint32_t z = length_ * m.distribution[k];
                if (z > value_) {
                    n = k;
                    y = z;
                } else {
                    sym = k;
                    x = z;
                }
            } while ((k = (sym + n) >> 1) != sym);
        }
        value_ -= x;
        length_ = y - x;
        if (length_ < MIN_LENGTH) renorm();
        ++m.counts[sym];
        if (--m.symbols_until_update == 0) m.update();
        return sym;
    }

    std::uint32_t raw_bits(std::uint32_t bits) {
        // Wider reads are split so that the interval keeps enough precision; the low 16 bits come
        // first. A 24-bit read is 16 bits, then 8.
        if (bits > 19) {
            const std::uint32_t low = raw_bits(16);
            return (raw_bits(bits - 16) << 16) | low;
        }
        length_ >>= bits;
        if (length_ == 0) return fail();
        const std::uint32_t sym = value_ / length_;
        value_ -= length_ * sym;
        if (length_ < MIN_LENGTH) renorm();
        return sym;
    }
    std::uint32_t raw_int() {
        const std::uint32_t low = raw_bits(16);
        return (raw_bits(16) << 16) | low;
    }

private:
    const std::uint8_t* at_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    // The position of the code within the current interval, below length_ in a valid stream.
    std::uint32_t value_ = 0;
    // The width of the current interval. It must not be zero when renorm() runs, as shifting zero
    // never ends that loop; the models keep each symbol's share at one or more for this reason.
    std::uint32_t length_ = 0;

    std::uint8_t byte() {
        if (at_ < end_) return *at_++;
        overrun = true;
        return 0;
    }
    void renorm() {
        do {
            value_ = (value_ << 8) | byte();
        } while ((length_ <<= 8) < MIN_LENGTH);
    }
    // A state no valid stream reaches; the decode carries on with zeros and the flag set.
    std::uint32_t fail() {
        overrun = true;
        length_ = 0xFFFFFFFFu;
        value_ = 0;
        return 0;
    }
};

// Integers coded as corrections of a prediction: first the bit length k of the correction (one
// symbol model per context), then the correction within that length class.
class IntegerDecoder {
public:
    // A width outside 1 to 31 means the full 32 bits, marked by a range of zero: decode() then
    // lets sums wrap by themselves. Sixteen bits give a range of 65536 and a minimum of -32768.
    IntegerDecoder(std::uint32_t bits = 16, std::uint32_t contexts = 1, std::uint32_t bits_high = 8)
        : bits_high_(bits_high) {
        if (bits > 0 && bits < 32) {
            corr_bits_ = bits;
            corr_range_ = 1u << bits;
            corr_min_ = -static_cast<std::int32_t>(corr_range_ / 2);
        } else {
            corr_bits_ = 32;
            corr_range_ = 0;
            corr_min_ = INT32_MIN;
        }
        k_models_.resize(contexts);
        corrector_.resize(corr_bits_ + 1);
        reset();
    }

    void reset() {
        for (auto& m : k_models_) m.init(corr_bits_ + 1);
        corrector_0_.reset();
        // Classes up to bits_high_ have a symbol for each correction. Longer ones model only the
        // top bits, so their alphabet stops at 256 with the default of 8.
        for (std::uint32_t i = 1; i <= corr_bits_; ++i)
            corrector_[i].init(i <= bits_high_ ? 1u << i : 1u << bits_high_);
    }

    std::int32_t decode(Decoder& d, std::int32_t prediction, std::uint32_t context = 0) {
        std::uint32_t real = static_cast<std::uint32_t>(prediction) +
                             static_cast<std::uint32_t>(corrector(d, k_models_[context]));
        // Brings the sum back into the range by one wrap. With 16 bits, 65530 plus 10 gives 4, and
        // 3 minus 5 gives 65534.
        if (corr_range_ != 0) {
            const auto signed_real = static_cast<std::int32_t>(real);
            if (signed_real < 0) real += corr_range_;
            else if (real >= corr_range_) real -= corr_range_;
        }
        return static_cast<std::int32_t>(real);
    }
    // The length class of the latest decode(). Point10 picks contexts for later coordinates from
    // it.
    std::uint32_t k() const { return k_; }

private:
    std::uint32_t corr_bits_ = 0;
    std::uint32_t corr_range_ = 0;
    std::int32_t corr_min_ = 0;
    std::uint32_t bits_high_ = 8;
    std::uint32_t k_ = 0;
    std::vector<SymbolModel> k_models_;
    BitModel corrector_0_;
    std::vector<SymbolModel> corrector_; // index 0 unused: the bit model serves k = 0

    std::int32_t corrector(Decoder& d, SymbolModel& k_model) {
        k_ = d.symbol(k_model);
        if (k_ == 0) return static_cast<std::int32_t>(d.bit(corrector_0_));
        if (k_ >= 32) return corr_min_;
        if (k_ > corr_bits_) return 0; // only a damaged stream names a longer class
        std::uint32_t c;
        if (k_ <= bits_high_) {
            c = d.symbol(corrector_[k_]);
        } else {
            // For k = 12 the symbol gives the upper 8 bits and 4 raw bits follow, as the low bits
            // are close to random.
            const std::uint32_t extra = k_ - bits_high_;
            c = d.symbol(corrector_[k_]);
            c = (c << extra) | d.raw_bits(extra);
        }
        // Class k holds two runs, -(2^k - 1) to -2^(k-1) and 2^(k-1) + 1 to 2^k; the values 0 and
        // 1 belong to class 0. For k = 3, c = 5 gives 6 and c = 2 gives -5.
        if (c >= (1u << (k_ - 1))) return static_cast<std::int32_t>(c + 1);
        return static_cast<std::int32_t>(c - ((1u << k_) - 1));
    }
};

} // namespace quovix::scan_native::laz
