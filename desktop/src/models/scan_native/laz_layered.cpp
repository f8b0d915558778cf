/*
 * Rebuilds the records of a chunk from arithmetic-coded layers, one item slot after another.
 * start() reads the layer sizes, hands each layer to its decoder and seeds one context per slot
 * from the raw first record; after that every decode() call yields the next record. The base point
 * has to precede the other items, because it publishes its scanner channel in Impl::context and
 * the colour, byte and wave slots switch to that channel before they decode. Contexts hold the
 * previous values and the adaptive models, so records can only be decoded in order.
 */
#include "models/scan_native/laz_layered.hpp"

#include <cstring>

namespace quovix::scan_native::laz {
namespace {

// Goes through memcpy because the packed fields are not aligned, such as the 8-byte time at offset
// 22. Reading those through a cast pointer would be undefined.
template <class T>
T load(const std::uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
template <class T>
void store(std::uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

// Wraps modulo 256 with a single step: -3 gives 253 and 260 gives 4. That is enough here, as a
// byte plus a symbol below 256 is at most 510.
std::uint8_t fold(std::int32_t n) {
    return static_cast<std::uint8_t>(n < 0 ? n + 256 : n > 255 ? n - 256 : n);
}
// Saturates where fold wraps. Predictions must stay within a byte before the correction is added:
// 250 moved by 20 predicts 255, not 14.
std::int32_t clamp_byte(std::int32_t n) { return n <= 0 ? 0 : n >= 255 ? 255 : n; }
// Adds as unsigned, where overflow wraps; a decoded difference may carry a coordinate past the
// int32 range, and signed overflow would be undefined.
std::int32_t add32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
// Wraps in the same way, since a time multiplier of up to 500 can push a large stored difference
// past 32 bits.
std::int32_t mul(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// Offset slots by (number of returns, return number): single, first and last of two, then
// first, intermediate and last of three or more.
constexpr std::uint8_t MAP6[16][16] = {
    {0, 1, 2, 3, 4, 5, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5},
    {1, 0, 1, 3, 4, 5, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5},
    {2, 1, 2, 4, 4, 5, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5},
    {3, 3, 4, 5, 4, 5, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5},
    {4, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
    {5, 3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
    {3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
    {4, 3, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5},
    {4, 3, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5},
};

// Height levels: how far the return number lies from the number of returns, at most 7.
constexpr std::uint32_t level8(std::uint32_t n, std::uint32_t r) {
    // Subtracting the smaller from the larger keeps the unsigned result from wrapping. Return 2 of
    // 5 gives level 3; 15 against 0 is capped to 7, the last index of last_z.
    const std::uint32_t d = n > r ? n - r : r - n;
    return d < 7 ? d : 7;
}

constexpr std::int32_t GPS_MULTI = 500;
constexpr std::int32_t GPS_MULTI_MINUS = -10;
// 500 + 10 + 1 = 511, the first symbol past the multipliers: the time follows in full.
constexpr std::int32_t GPS_FULL = GPS_MULTI - GPS_MULTI_MINUS + 1;
// 515 symbols in all, which leaves 512 to 514 for moving to one of the three other time slots.
constexpr std::uint32_t GPS_TOTAL = GPS_MULTI - GPS_MULTI_MINUS + 5;

// The base point's fields as the coder sees them (the raw record has them packed).
struct Point14 {
    std::int32_t x = 0, y = 0, z = 0;
    std::uint16_t intensity = 0;
    std::uint32_t r = 0, n = 0; // return number, number of returns (4 bits each)
    std::uint32_t class_flags = 0, channel = 0, direction = 0, edge = 0;
    std::uint8_t classification = 0, user_data = 0;
    std::int16_t scan_angle = 0;
    std::uint16_t source = 0;
    std::int64_t gps = 0; // the f64's bits
    // Whether the previous record of this context brought a new time. It is not among the 30
    // record bytes and only helps to pick the next `changed` model.
    bool gps_changed = false;

    static Point14 from(const std::uint8_t* b) {
        Point14 p;
        p.x = load<std::int32_t>(b);
        p.y = load<std::int32_t>(b + 4);
        p.z = load<std::int32_t>(b + 8);
        p.intensity = load<std::uint16_t>(b + 12);
        // The low four bits are the return number, the high four the number of returns: 0x52 is
        // return 2 of 5.
        p.r = b[14] & 15;
        p.n = b[14] >> 4;
        p.class_flags = b[15] & 15;
        p.channel = (b[15] >> 4) & 3;
        p.direction = (b[15] >> 6) & 1;
        p.edge = b[15] >> 7;
        p.classification = b[16];
        p.user_data = b[17];
        p.scan_angle = load<std::int16_t>(b + 18);
        p.source = load<std::uint16_t>(b + 20);
        p.gps = load<std::int64_t>(b + 22);
        return p;
    }
    // The parts of bytes 14 and 15 are joined without masking, so each field must already fit its
    // bits or it would spill into its neighbour.
    void to(std::uint8_t* b) const {
        store(b, x);
        store(b + 4, y);
        store(b + 8, z);
        store(b + 12, intensity);
        b[14] = static_cast<std::uint8_t>(r | (n << 4));
        b[15] = static_cast<std::uint8_t>(class_flags | (channel << 4) | (direction << 6) | (edge << 7));
        b[16] = classification;
        b[17] = user_data;
        store(b + 18, scan_angle);
        store(b + 20, source);
        store(b + 22, gps);
    }
};

// What the base point remembers for one scanner channel. The array sizes match the index ranges
// computed in decode_point, so neither can change without the other.
struct PointContext {
    Point14 last;
    std::uint16_t last_intensity[8]{};
    // Indexed by the MAP6 slot doubled plus the time-change bit, at most 5 * 2 + 1 = 11.
    Median5 dx_median[12], dy_median[12];
    std::int32_t last_z[8]{};
    // One model for each three-bit state of the previous point; a symbol is a set of seven change
    // bits, hence 128.
    std::vector<SymbolModel> changed = std::vector<SymbolModel>(8, SymbolModel(128));
    SymbolModel channel{3};
    std::vector<SymbolModel> returns_count = std::vector<SymbolModel>(16);
    std::vector<SymbolModel> return_number = std::vector<SymbolModel>(16);
    // Covers return-number steps of 2 to 14. Steps of 0, +1 and -1 have their own codes in the
    // change bits, which leaves 13 of 16.
    SymbolModel return_same_gps{13};
    IntegerDecoder dx{32, 2}, dy{32, 22}, z{32, 20};
    std::vector<SymbolModel> classification = std::vector<SymbolModel>(64);
    std::vector<SymbolModel> flags = std::vector<SymbolModel>(64);
    std::vector<SymbolModel> user_data = std::vector<SymbolModel>(64);
    IntegerDecoder intensity{16, 4}, scan_angle{16, 2}, source{16};
    SymbolModel gps_multi{GPS_TOTAL}, gps_zero{5};
    IntegerDecoder gps{32, 9};
    std::uint32_t gps_last = 0, gps_next = 0;
    // Four time sequences, each with its latest time, its stored difference and a count of extreme
    // differences. gps_last selects the one in use, gps_next the one last filled with a full time.
    std::int64_t gps_time[4]{};
    std::int32_t gps_diff[4]{};
    std::int32_t gps_extreme[4]{};

    // Fills every height level and intensity entry from one record, so the first prediction from
    // any of them is that record's value. Only time slot 0 receives a time.
    explicit PointContext(const Point14& from) {
        last = from;
        last.gps_changed = false;
        for (auto& z8 : last_z) z8 = from.z;
        for (auto& i8 : last_intensity) i8 = from.intensity;
        gps_time[0] = from.gps;
    }
};

std::uint32_t lazy(std::vector<SymbolModel>& models, std::size_t at, std::uint32_t symbols,
                   Decoder& d) {
    SymbolModel& m = models[at];
    // A size of 0 marks a model not used so far. Setting it up here, just before its first symbol,
    // spares the work for entries that a chunk never reaches.
    if (m.symbols == 0) m.init(symbols);
    return d.symbol(m);
}

// The first symbol is a bit set: bits 0 and 1 mark a changed low and high byte of red, 2 and 3 of
// green, 4 and 5 of blue, and bit 6 says that green and blue are coded apart from red. A
// correction is stored only for a set bit, and the corrections must be drawn in the order below or
// later symbols are misread.
void rgb_decode(Decoder& d, SymbolModel& used, std::vector<SymbolModel>& diff_models,
                const std::uint16_t* last, std::uint16_t* c) {
    const std::uint32_t sym = d.symbol(used);
    auto corr = [&](int model) { return static_cast<std::int32_t>(d.symbol(diff_models[model])); };
    c[0] = (sym & 1) ? fold(corr(0) + (last[0] & 255)) : (last[0] & 0xFF);
    c[0] |= (sym & 2) ? static_cast<std::uint16_t>(fold(corr(1) + (last[0] >> 8)) << 8)
                      : (last[0] & 0xFF00);
    if (sym & 64) {
        // Green is predicted as its old value moved by red's change: red going from 100 to 110
        // moves a green of 50 to 60 before the correction.
        std::int32_t diff = (c[0] & 0xFF) - (last[0] & 0xFF);
        c[1] = (sym & 4) ? fold(corr(2) + clamp_byte(diff + (last[1] & 255))) : (last[1] & 0xFF);
        if (sym & 16) {
            const std::int32_t k = corr(4);
            // Blue follows the mean of the red and green changes: +10 and +14 turn an old blue of
            // 30 into a prediction of 42.
            diff = (diff + ((c[1] & 0xFF) - (last[1] & 0xFF))) / 2;
            c[2] = fold(k + clamp_byte(diff + (last[2] & 255)));
        } else {
            c[2] = last[2] & 0xFF;
        }
        // The high bytes repeat the steps with a fresh difference. They are merged with |= because
        // the low bytes are already in place.
        diff = (c[0] >> 8) - (last[0] >> 8);
        c[1] |= (sym & 8)
                    ? static_cast<std::uint16_t>(fold(corr(3) + clamp_byte(diff + (last[1] >> 8))) << 8)
                    : (last[1] & 0xFF00);
        if (sym & 32) {
            const std::int32_t k = corr(5);
            diff = (diff + ((c[1] >> 8) - (last[1] >> 8))) / 2;
            c[2] |= static_cast<std::uint16_t>(fold(k + clamp_byte(diff + (last[2] >> 8))) << 8);
        } else {
            c[2] |= last[2] & 0xFF00;
        }
    } else {
        // Grey: red's value serves for all three and no further symbol is read.
        c[1] = c[0];
        c[2] = c[0];
    }
}

struct ColourContext {
    // The fourth value is near infrared; rgb_decode leaves it alone.
    std::uint16_t last[4]{};
    SymbolModel used{128};
    std::vector<SymbolModel> diff = std::vector<SymbolModel>(6, SymbolModel(256));
    SymbolModel nir_used{4};
    std::vector<SymbolModel> nir_diff = std::vector<SymbolModel>(2, SymbolModel(256));
};

struct BytesContext {
    std::vector<std::uint8_t> last;
    std::vector<SymbolModel> models;
};

} // namespace

struct LayeredPoint::Impl {
    struct Slot {
        ItemKind kind;
        std::size_t at;
        std::size_t size;
        std::vector<Layer> layers;
        // Per scanner channel; empty until the channel first appears in the chunk.
        std::array<std::unique_ptr<PointContext>, 4> points;
        std::array<std::unique_ptr<ColourContext>, 4> colours;
        std::array<std::unique_ptr<BytesContext>, 4> bytes;
        std::array<std::unique_ptr<WavePacket13>, 4> waves;
        // The channel this slot last decoded with. It can lag behind Impl::context until
        // switch_context runs.
        std::uint32_t current = 0;
    };
    std::vector<Slot> slots;
    std::uint32_t context = 0; // the scanner channel the base point last set

    // The number of sizes start() reads for an item, so it must agree with the layer indexes used
    // by the decode methods. Kinds without a case have no layers, and decode() leaves their bytes
    // in the record as they are.
    static std::size_t layer_count(const Slot& s) {
        switch (s.kind) {
        case ItemKind::point14: return 9;
        case ItemKind::rgb14: return 1;
        case ItemKind::rgbnir14: return 2;
        case ItemKind::byte14: return s.size;
        case ItemKind::wavepacket14: return 1;
        default: return 0;
        }
    }

    // Builds a context with fresh models for channel c, seeded from the raw record at the start of
    // a chunk or from another channel's previous values when from_last is set. What from_last
    // points to depends on the kind: a Point14 for the base point, four 16-bit values for colours,
    // the item's bytes otherwise.
    void init_context(Slot& s, std::uint32_t c, const std::uint8_t* from_record, const void* from_last) {
        switch (s.kind) {
        case ItemKind::point14:
            s.points[c] = std::make_unique<PointContext>(
                from_last ? *static_cast<const Point14*>(from_last) : Point14::from(from_record));
            break;
        case ItemKind::rgb14:
        case ItemKind::rgbnir14: {
            s.colours[c] = std::make_unique<ColourContext>();
            // Stored values are copied whole, but from a raw record only the item's own size may
            // be read, as the next item follows it.
            if (from_last) std::memcpy(s.colours[c]->last, from_last, sizeof s.colours[c]->last);
            else std::memcpy(s.colours[c]->last, from_record, s.size);
            break;
        }
        case ItemKind::byte14: {
            auto ctx = std::make_unique<BytesContext>();
            ctx->models.assign(s.size, SymbolModel(256));
            ctx->last.resize(s.size);
            std::memcpy(ctx->last.data(),
                        from_last ? static_cast<const std::uint8_t*>(from_last) : from_record, s.size);
            s.bytes[c] = std::move(ctx);
            break;
        }
        case ItemKind::wavepacket14: {
            // The layered packet codes as the pointwise one, with a coder per scanner channel.
            s.waves[c] = std::make_unique<WavePacket13>();
            s.waves[c]->reset(from_last ? static_cast<const std::uint8_t*>(from_last) : from_record);
            break;
        }
        default: break;
        }
    }

    // Decodes one new time into the slot that gps_last ends on. A slot without a stored difference
    // uses the five-symbol gps_zero model; otherwise the symbol is mostly a multiplier: with 200
    // stored, symbol 3 predicts 600, which the integer coder then corrects.
    void gps_read(PointContext& c, Decoder& d) {
        // Slot moves go round the loop again, so the cap ends a stream that does nothing but move.
        // After 64 passes the times stay as they were.
        for (int pass = 0; pass < 64; ++pass) {
            // A reference, so a move to another slot also holds for the next record.
            std::uint32_t& last = c.gps_last;
            if (c.gps_diff[last] == 0) {
                const std::int32_t multi = static_cast<std::int32_t>(d.symbol(c.gps_zero));
                if (multi == 0) {
                    c.gps_diff[last] = c.gps.decode(d, 0, 0);
                    // The times are the bits of a double handled as integers, and the unsigned sum
                    // wraps instead of overflowing.
                    c.gps_time[last] = static_cast<std::int64_t>(
                        static_cast<std::uint64_t>(c.gps_time[last]) +
                        static_cast<std::uint64_t>(std::int64_t{c.gps_diff[last]}));
                    c.gps_extreme[last] = 0;
                    return;
                }
                if (multi == 1) {
                    full(c, d);
                    return;
                }
                // Symbols 2 to 4 move one to three slots ahead: from slot 3, symbol 2 leads to
                // slot 0.
                last = (last + static_cast<std::uint32_t>(multi) - 1) & 3;
                continue;
            }
            const std::int32_t multi = static_cast<std::int32_t>(d.symbol(c.gps_multi));
            if (multi == 1) {
                const std::int32_t got = c.gps.decode(d, c.gps_diff[last], 1);
                c.gps_time[last] = static_cast<std::int64_t>(
                    static_cast<std::uint64_t>(c.gps_time[last]) + static_cast<std::uint64_t>(std::int64_t{got}));
                c.gps_extreme[last] = 0;
                return;
            }
            if (multi < GPS_FULL) {
                std::int32_t diff;
                auto extreme = [&] {
                    // The fourth extreme difference replaces the stored one, so a lone gap does
                    // not spoil the prediction. Captures diff by reference and must therefore run
                    // after diff is set.
                    if (++c.gps_extreme[last] > 3) {
                        c.gps_diff[last] = diff;
                        c.gps_extreme[last] = 0;
                    }
                };
                if (multi == 0) {
                    diff = c.gps.decode(d, 0, 7);
                    extreme();
                } else if (multi < GPS_MULTI) {
                    diff = c.gps.decode(d, mul(multi, c.gps_diff[last]), multi < 10 ? 2 : 3);
                } else if (multi == GPS_MULTI) {
                    diff = c.gps.decode(d, mul(GPS_MULTI, c.gps_diff[last]), 4);
                    extreme();
                } else {
                    // Symbols 501 to 510 become -1 to -10: 500 - 503 = -3. At -10 the prediction
                    // is capped and the difference counts as extreme.
                    const std::int32_t back = GPS_MULTI - multi;
                    if (back > GPS_MULTI_MINUS) {
                        diff = c.gps.decode(d, mul(back, c.gps_diff[last]), 5);
                    } else {
                        diff = c.gps.decode(d, mul(GPS_MULTI_MINUS, c.gps_diff[last]), 6);
                        extreme();
                    }
                }
                c.gps_time[last] = static_cast<std::int64_t>(
                    static_cast<std::uint64_t>(c.gps_time[last]) + static_cast<std::uint64_t>(std::int64_t{diff}));
                return;
            }
            if (multi == GPS_FULL) {
                full(c, d);
                return;
            }
            last = (last + static_cast<std::uint32_t>(multi - GPS_FULL)) & 3;
        }
    }
    // Starts a new sequence, overwriting the four slots in turn. The upper 32 bits are predicted
    // from the current time and the lower 32 follow raw, so gps_last may move only after the
    // decode.
    static void full(PointContext& c, Decoder& d) {
        c.gps_next = (c.gps_next + 1) & 3;
        const auto high = static_cast<std::uint32_t>(c.gps.decode(
            d, static_cast<std::int32_t>(static_cast<std::uint64_t>(c.gps_time[c.gps_last]) >> 32), 8));
        c.gps_time[c.gps_next] = static_cast<std::int64_t>((std::uint64_t{high} << 32) | d.raw_int());
        c.gps_last = c.gps_next;
        // A zero difference sends the next read of this slot through gps_zero.
        c.gps_diff[c.gps_last] = 0;
        c.gps_extreme[c.gps_last] = 0;
    }

    // Decodes channel, returns, x and y from the first layer, then each other field from its own
    // layer. The reads of the first layer share one decoder, so their order is fixed.
    void decode_point(Slot& s, std::uint8_t* out) {
        Layer* L = s.layers.data();
        Decoder& xy = L[0].decoder;
        PointContext* c = s.points[s.current].get();
        // State of the previous point: a single return whose time did not change gives 1 + 2 + 0 =
        // 3.
        std::uint32_t lpr = (c->last.r == 1 ? 1 : 0) + (c->last.r >= c->last.n ? 2 : 0) +
                            (c->last.gps_changed ? 4 : 0);
        const std::uint32_t changed = xy.symbol(c->changed[lpr]);
        if (changed & (1u << 6)) {
            const std::uint32_t diff = xy.symbol(c->channel);
            // The symbol is 0 to 2, so the added 1 leads to a different channel each time: from 3,
            // symbol 0 gives 0.
            const std::uint32_t channel = (s.current + diff + 1) % 4;
            // A new channel inherits the last point of the channel being left; a known one resumes
            // from its own.
            if (!s.points[channel]) init_context(s, channel, nullptr, &c->last);
            s.current = channel;
            context = channel;
            c = s.points[channel].get();
            // An inherited point still carries the old channel number, which would otherwise be
            // written to the record.
            c->last.channel = channel;
        }
        Point14& p = c->last;
        const bool source_change = changed & (1u << 5);
        const bool gps_change = changed & (1u << 4);
        const bool angle_change = changed & (1u << 3);
        // The previous counts index the models and steps below, so they are saved before p is
        // updated.
        const std::uint32_t last_n = p.n, last_r = p.r;
        std::uint32_t n = last_n, r = last_r;
        if (changed & (1u << 2)) {
            n = lazy(c->returns_count, last_n, 16, xy);
            p.n = n;
        }
        switch (changed & 3) {
        case 0: break;
        case 1: r = (last_r + 1) % 16; break;
        // Adding 15 modulo 16 steps back by one, and 0 wraps to 15.
        case 2: r = (last_r + 15) % 16; break;
        default:
            if (gps_change) r = lazy(c->return_number, last_r, 16, xy);
            else r = (last_r + xy.symbol(c->return_same_gps) + 2) % 16;
            break;
        }
        p.r = r;
        const std::uint32_t m = MAP6[n][r];
        const std::uint32_t l = level8(n, r);
        // 3 for a return that is both first and last, 2 for a first with more to come, 1 for a
        // last, 0 for one in between.
        const std::uint32_t cpr = (r == 1 ? 2 : 0) + (r >= n ? 1 : 0);
        const std::uint32_t single = n == 1 ? 1 : 0;
        const std::uint32_t slot = (m << 1) | (gps_change ? 1 : 0);

        // The median of this slot is the prediction, and the decoded difference goes back into the
        // same slot for the next record.
        std::int32_t diff = c->dx.decode(xy, c->dx_median[slot].get(), single);
        p.x = add32(p.x, diff);
        c->dx_median[slot].add(diff);
        std::uint32_t k = c->dx.k();
        // The context comes from k of the x decode just made, rounded down to even and capped at
        // 20, plus 1 for a single return: k = 7 gives 6 + 1 = 7.
        diff = c->dy.decode(xy, c->dy_median[slot].get(), single + (k < 20 ? (k & ~1u) : 20));
        p.y = add32(p.y, diff);
        c->dy_median[slot].add(diff);
        if (L[1].present) {
            // Height uses the mean of both k values, so it has to follow x and y. The context is
            // at most 18 + 1 = 19.
            k = (c->dx.k() + c->dy.k()) / 2;
            p.z = c->z.decode(L[1].decoder, c->last_z[l], single + (k < 18 ? (k & ~1u) : 18));
            c->last_z[l] = p.z;
        }
        if (L[2].present) {
            // Low five bits of the old class and one bit for an only return: class 2 gives 2 * 2 +
            // 1 = 5.
            const std::size_t ccc = ((p.classification & 0x1Fu) << 1) + (cpr == 3 ? 1 : 0);
            p.classification = static_cast<std::uint8_t>(lazy(c->classification, ccc, 256, L[2].decoder));
        }
        if (L[3].present) {
            // The old flags packed into six bits pick the model, and the decoded symbol has the
            // same layout.
            const std::size_t last_flags = (p.edge << 5) | (p.direction << 4) | p.class_flags;
            const std::uint32_t flags = lazy(c->flags, last_flags, 64, L[3].decoder);
            p.edge = (flags >> 5) & 1;
            p.direction = (flags >> 4) & 1;
            p.class_flags = flags & 0x0F;
        }
        if (L[4].present) {
            const std::size_t at = (cpr << 1) | (gps_change ? 1 : 0);
            const auto value = static_cast<std::uint16_t>(
                c->intensity.decode(L[4].decoder, c->last_intensity[at], cpr));
            c->last_intensity[at] = value;
            p.intensity = value;
        }
        // Angle, source and time are stored only for records whose change bit is set; reading them
        // for others would put the layer out of step.
        if (L[5].present && angle_change)
            p.scan_angle = static_cast<std::int16_t>(
                c->scan_angle.decode(L[5].decoder, p.scan_angle, gps_change ? 1 : 0));
        if (L[6].present)
            p.user_data = static_cast<std::uint8_t>(lazy(c->user_data, p.user_data / 4, 256, L[6].decoder));
        if (L[7].present && source_change)
            p.source = static_cast<std::uint16_t>(c->source.decode(L[7].decoder, p.source));
        if (L[8].present && gps_change) {
            gps_read(*c, L[8].decoder);
            p.gps = c->gps_time[c->gps_last];
        }
        p.to(out);
        p.gps_changed = gps_change;
    }

    // Must run before a slot's context is used for a record. A channel new to the slot is seeded
    // from the values of the one it leaves, while a known channel carries on from its own.
    void switch_context(Slot& s) {
        if (s.current == context) return;
        const std::uint32_t from = s.current;
        s.current = context;
        if (s.kind == ItemKind::byte14) {
            if (!s.bytes[context]) init_context(s, context, nullptr, s.bytes[from]->last.data());
        } else if (s.kind == ItemKind::wavepacket14) {
            if (!s.waves[context]) {
                std::uint8_t last[29];
                s.waves[from]->last(last);
                init_context(s, context, nullptr, last);
            }
        } else if (!s.colours[context]) {
            init_context(s, context, nullptr, s.colours[from]->last);
        }
    }

    void decode_colour(Slot& s, std::uint8_t* out) {
        switch_context(s);
        ColourContext& c = *s.colours[s.current];
        std::uint16_t v[4];
        // Starting from the previous values keeps whatever an absent layer does not decode.
        std::memcpy(v, c.last, sizeof v);
        if (s.layers[0].present) rgb_decode(s.layers[0].decoder, c.used, c.diff, c.last, v);
        if (s.kind == ItemKind::rgbnir14 && s.layers[1].present) {
            Decoder& d = s.layers[1].decoder;
            const std::uint32_t sym = d.symbol(c.nir_used);
            v[3] = (sym & 1) ? fold(static_cast<std::int32_t>(d.symbol(c.nir_diff[0])) + (c.last[3] & 255))
                             : (c.last[3] & 0xFF);
            v[3] |= (sym & 2) ? static_cast<std::uint16_t>(
                                    fold(static_cast<std::int32_t>(d.symbol(c.nir_diff[1])) + (c.last[3] >> 8))
                                    << 8)
                              : (c.last[3] & 0xFF00);
        }
        std::memcpy(c.last, v, sizeof v);
        std::memcpy(out, v, s.size);
    }

    // Every byte has its own layer and model, and its correction is added modulo 256 to the same
    // byte of the previous record.
    void decode_bytes(Slot& s, std::uint8_t* out) {
        switch_context(s);
        BytesContext& c = *s.bytes[s.current];
        for (std::size_t i = 0; i < s.size; ++i) {
            if (s.layers[i].present)
                c.last[i] = fold(static_cast<std::int32_t>(c.last[i]) +
                                 static_cast<std::int32_t>(s.layers[i].decoder.symbol(c.models[i])));
        }
        std::memcpy(out, c.last.data(), s.size);
    }

    void decode_wave(Slot& s, std::uint8_t* out) {
        switch_context(s);
        WavePacket13& c = *s.waves[s.current];
        if (s.layers[0].present) c.decode(s.layers[0].decoder, out);
        else c.last(out);
    }
};

LayeredPoint::LayeredPoint(const std::vector<Item>& items) : impl_(std::make_unique<Impl>()) {
    std::size_t at = 0;
    for (const Item& item : items) {
        Impl::Slot s;
        s.kind = item.kind;
        s.at = at;
        s.size = item.size;
        s.layers.resize(Impl::layer_count(s));
        impl_->slots.push_back(std::move(s));
        // Advances for every kind, including those without layers, so later items keep their true
        // offset in the record.
        at += item.size;
    }
}
LayeredPoint::~LayeredPoint() = default;
LayeredPoint::LayeredPoint(LayeredPoint&&) noexcept = default;

// Prepares a chunk and must succeed before decode() is called: the contexts are built last, after
// all the error returns. All sizes stand ahead of the first layer, so for a point14 and an rgb14
// item the layers begin at 4 + 10 * 4 = 44.
std::expected<void, std::string> LayeredPoint::start(const std::uint8_t* record,
                                                     const std::uint8_t* rest, std::size_t size) {
    Impl& im = *impl_;
    std::size_t at = 4; // the chunk's own record count, which the chunk table also gives
    std::vector<std::vector<std::uint32_t>> sizes;
    for (auto& s : im.slots) {
        auto& list = sizes.emplace_back();
        for (std::size_t i = 0; i < s.layers.size(); ++i) {
            if (at + 4 > size) return std::unexpected(std::string("LAZ layer sizes are cut short"));
            list.push_back(load<std::uint32_t>(rest + at));
            at += 4;
        }
    }
    im.context = 0;
    for (std::size_t i = 0; i < im.slots.size(); ++i) {
        auto& s = im.slots[i];
        for (std::size_t j = 0; j < s.layers.size(); ++j) {
            const std::uint32_t n = sizes[i][j];
            // Both loops check before they advance, so `at` never passes size and the subtraction
            // cannot wrap.
            if (n > size - at) return std::unexpected(std::string("LAZ layers overrun their chunk"));
            s.layers[j].present = n != 0;
            s.layers[j].decoder.start(rest + at, n);
            at += n;
        }
        // Contexts do not outlive their chunk; a channel left over from the last one would
        // otherwise count as already seen.
        for (auto& p : s.points) p.reset();
        for (auto& p : s.colours) p.reset();
        for (auto& p : s.bytes) p.reset();
        for (auto& p : s.waves) p.reset();
        if (s.kind == ItemKind::point14) im.context = (record[s.at + 15] >> 4) & 3;
    }
    // A loop of its own, because the starting channel is known only after the base point's slot
    // has been visited.
    for (auto& s : im.slots) {
        s.current = im.context;
        im.init_context(s, im.context, record + s.at, nullptr);
    }
    return {};
}

// decode() reports nothing itself, so damage shows up only when the caller asks here.
bool LayeredPoint::overrun() const {
    // The base point's first layer is read for every record after the first, present or not.
    for (const auto& s : impl_->slots)
        for (std::size_t j = 0; j < s.layers.size(); ++j)
            if ((s.layers[j].present || (j == 0 && s.kind == ItemKind::point14)) &&
                s.layers[j].decoder.overrun)
                return true;
    return false;
}

// Overwrites the record in place from the contexts; the buffer's old contents are not used for
// prediction. The slots run in item order, so the others see the channel of this same record.
void LayeredPoint::decode(std::uint8_t* record) {
    Impl& im = *impl_;
    for (auto& s : im.slots) {
        switch (s.kind) {
        case ItemKind::point14: im.decode_point(s, record + s.at); break;
        case ItemKind::rgb14:
        case ItemKind::rgbnir14: im.decode_colour(s, record + s.at); break;
        case ItemKind::byte14: im.decode_bytes(s, record + s.at); break;
        case ItemKind::wavepacket14: im.decode_wave(s, record + s.at); break;
        default: break;
        }
    }
}

} // namespace quovix::scan_native::laz
