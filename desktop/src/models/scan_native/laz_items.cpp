/*
 * Rebuilds point records one after another from a single arithmetic-coded stream. PointDecoder
 * lays the items out at fixed offsets, reset() seeds each item decoder from a whole raw record,
 * and each decode() then reads the changes and writes the next record. The item decoders keep the
 * last values and their adaptive models between calls, so records must be decoded in order and
 * after a reset(). The order of reads inside a decoder matters as much, since values just read
 * choose the models for the next ones. check_item() is the test an item list has to pass
 * beforehand.
 */
#include "models/scan_native/laz_items.hpp"

namespace quovix::scan_native::laz {
namespace {

// Copies bytes instead of casting the pointer, because fields in a packed record need not be
// aligned. Values are taken in the machine's own byte order.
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

// Wraps a sum once into 0 to 255: 300 becomes 44 and -3 becomes 253. Corrections are coded modulo
// 256, so this undoes them.
std::uint8_t fold(std::int32_t n) {
    return static_cast<std::uint8_t>(n < 0 ? n + 256 : n > 255 ? n - 256 : n);
}
// Saturates where fold() wraps. It is used on colour predictions, which should stop at the end of
// the range, not jump to the other side.
std::int32_t clamp_byte(std::int32_t n) { return n <= 0 ? 0 : n >= 255 ? 255 : n; }

// Which of the 16 return slots a point's (number of returns, return number) shares its
// intensity and offsets with, and which of 8 height levels it predicts z from.
constexpr std::uint8_t RETURN_MAP[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8}, {14, 0, 1, 3, 6, 10, 10, 9},
    {13, 1, 2, 4, 7, 11, 11, 10},   {12, 3, 4, 5, 8, 12, 12, 11},
    {11, 6, 7, 8, 9, 13, 13, 12},   {10, 10, 11, 12, 13, 14, 14, 13},
    {9, 10, 11, 12, 13, 14, 15, 14}, {8, 9, 10, 11, 12, 13, 14, 15}};
// The entry is the distance between the two numbers, so return 1 of 3 and return 3 of 5 both use
// level 2.
constexpr std::uint8_t RETURN_LEVEL[8][8] = {
    {0, 1, 2, 3, 4, 5, 6, 7}, {1, 0, 1, 2, 3, 4, 5, 6}, {2, 1, 0, 1, 2, 3, 4, 5},
    {3, 2, 1, 0, 1, 2, 3, 4}, {4, 3, 2, 1, 0, 1, 2, 3}, {5, 4, 3, 2, 1, 0, 1, 2},
    {6, 5, 4, 3, 2, 1, 0, 1}, {7, 6, 5, 4, 3, 2, 1, 0}};

// Symbols 2 to 500 of the main model are multiples of the last time difference, and 501 to 510
// stand for -1 to -10. That puts GPS_UNCHANGED at 511 and GPS_FULL at 512; 513 to 515 switch
// sequence.
constexpr std::int32_t GPS_MULTI = 500;
constexpr std::int32_t GPS_MULTI_MINUS = -10;
constexpr std::int32_t GPS_UNCHANGED = GPS_MULTI - GPS_MULTI_MINUS + 1;
constexpr std::int32_t GPS_FULL = GPS_MULTI - GPS_MULTI_MINUS + 2;

// Multiplies as unsigned so that an overflowing product wraps, where signed overflow would be
// undefined.
std::int32_t mul(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

} // namespace

std::expected<void, std::string> check_item(const Item& item) {
    auto refuse = [&] {
        return std::unexpected("unsupported LAZ item " +
                               std::to_string(static_cast<unsigned>(item.kind)) + " version " +
                               std::to_string(item.version));
    };
    std::uint16_t size = 0;
    bool layered = false;
    // The two byte kinds take their declared size as the expected one, so for them the later size
    // test can only refuse zero.
    switch (item.kind) {
    case ItemKind::point10: size = 20; break;
    case ItemKind::gpstime11: size = 8; break;
    case ItemKind::rgb12: size = 6; break;
    case ItemKind::byte: size = item.size; break;
    case ItemKind::wavepacket13: size = 29; break;
    case ItemKind::point14: size = 30, layered = true; break;
    case ItemKind::rgb14: size = 6, layered = true; break;
    case ItemKind::rgbnir14: size = 8, layered = true; break;
    case ItemKind::byte14: size = item.size, layered = true; break;
    case ItemKind::wavepacket14: size = 29, layered = true; break;
    default: return refuse();
    }
    // Versions 3 and 4 of the layered items read the same.
    if (layered ? item.version != 3 && item.version != 4 : item.version != 2) return refuse();
    if (item.size != size || size == 0)
        return std::unexpected("LAZ item " + std::to_string(static_cast<unsigned>(item.kind)) +
                               " has size " + std::to_string(item.size));
    return {};
}

// Keeps v in ascending order and makes room by dropping an extreme, not the oldest value. While
// high is set the largest goes, otherwise the smallest. From five zeros, adding 5, 7 and 6 gives
// 0, 0, 5, 6, 7 and a median of 5.
void Median5::add(std::int32_t x) {
    if (high) {
        if (x < v[2]) {
            v[4] = v[3];
            v[3] = v[2];
            if (x < v[0]) {
                v[2] = v[1];
                v[1] = v[0];
                v[0] = x;
            } else if (x < v[1]) {
                v[2] = v[1];
                v[1] = x;
            } else {
                v[2] = x;
            }
        } else {
            if (x < v[3]) {
                v[4] = v[3];
                v[3] = x;
            } else {
                v[4] = x;
            }
            // The new value went in at or above the middle, so the next one pushes out the
            // smallest. The other branch flips the flag back in the same way, which keeps the
            // middle from drifting to one side.
            high = false;
        }
    } else {
        if (v[2] < x) {
            v[0] = v[1];
            v[1] = v[2];
            if (v[4] < x) {
                v[2] = v[3];
                v[3] = v[4];
                v[4] = x;
            } else if (v[3] < x) {
                v[2] = v[3];
                v[3] = x;
            } else {
                v[2] = x;
            }
        } else {
            if (v[1] < x) {
                v[0] = v[1];
                v[1] = x;
            } else {
                v[0] = x;
            }
            high = true;
        }
    }
}

// ---- base point (20 bytes) ----

void Point10::reset(const std::uint8_t* item) {
    *this = Point10{};
    // Only the raw bytes are carried over. The per-slot intensities, medians and heights start
    // from zero even though this record holds an intensity and a height.
    std::memcpy(last_, item, 20);
}

// The previous value of the byte selects the model. Building a model only when its value first
// turns up saves setting up 256 models of 256 symbols for each field.
std::uint32_t Point10::lazy(std::vector<SymbolModel>& models, std::uint8_t previous, Decoder& d) {
    SymbolModel& m = models[previous];
    if (m.symbols == 0) m.init(256);
    return d.symbol(m);
}

void Point10::decode(Decoder& d, std::uint8_t* item) {
    // A mask of what differs from the last point: 32 for the return byte, 16 intensity, 8
    // classification, 4 scan angle, 2 user data, 1 point source.
    const std::uint32_t changed = d.symbol(changed_);
    std::uint32_t r, n;
    std::uint32_t m, l;
    if (changed != 0) {
        // This byte has to be settled first, because the return numbers in it choose the slots for
        // intensity, x, y and z below.
        if (changed & 32) last_[14] = static_cast<std::uint8_t>(lazy(bit_byte_, last_[14], d));
        r = last_[14] & 7;
        n = (last_[14] >> 3) & 7;
        m = RETURN_MAP[n][r];
        l = RETURN_LEVEL[n][r];
        std::uint16_t intensity;
        if (changed & 16) {
            intensity = static_cast<std::uint16_t>(
                intensity_.decode(d, last_intensity_[m], m < 3 ? m : 3));
            last_intensity_[m] = intensity;
        } else {
            // Unchanged means equal to the last intensity of the same slot, which may differ from
            // that of the point just before.
            intensity = last_intensity_[m];
        }
        store(last_ + 12, intensity);
        if (changed & 8) last_[15] = static_cast<std::uint8_t>(lazy(classification_, last_[15], d));
        if (changed & 4) {
            // Bit 6 of the return byte, the scan direction, chooses between two models, so each
            // sweep direction has its own statistics.
            const std::uint32_t value = d.symbol(scan_angle_[(last_[14] >> 6) & 1]);
            last_[16] = fold(static_cast<std::int32_t>(value) + last_[16]);
        }
        if (changed & 2) last_[17] = static_cast<std::uint8_t>(lazy(user_data_, last_[17], d));
        if (changed & 1)
            store(last_ + 18,
                  static_cast<std::uint16_t>(source_.decode(d, load<std::uint16_t>(last_ + 18))));
    } else {
        r = last_[14] & 7;
        n = (last_[14] >> 3) & 7;
        m = RETURN_MAP[n][r];
        l = RETURN_LEVEL[n][r];
    }
    // Forms the lowest bit of the contexts below, which keeps points with a single return apart
    // from the rest.
    const std::uint32_t single = n == 1 ? 1 : 0;
    // The median of recent steps in the same slot predicts this step, so one outlier hardly
    // disturbs it.
    std::int32_t diff = dx_.decode(d, dx_median_[m].get(), single);
    // Adds as unsigned, so a damaged step wraps instead of overflowing.
    store(last_, static_cast<std::int32_t>(static_cast<std::uint32_t>(load<std::int32_t>(last_)) +
                                           static_cast<std::uint32_t>(diff)));
    dx_median_[m].add(diff);
    std::uint32_t k = dx_.k();
    // The size class of the x step hints at that of y. It is made even and capped at 20, leaving
    // room for the single bit: class 7 with a single return gives context 7. The highest is 21,
    // matching the 22 contexts of dy_.
    diff = dy_.decode(d, dy_median_[m].get(), single + (k < 20 ? (k & ~1u) : 20));
    store(last_ + 4,
          static_cast<std::int32_t>(static_cast<std::uint32_t>(load<std::int32_t>(last_ + 4)) +
                                    static_cast<std::uint32_t>(diff)));
    dy_median_[m].add(diff);
    k = (dx_.k() + dy_.k()) / 2;
    // The mean of the x and y classes picks the context, at most 19. Unlike x and y, the
    // prediction is the last height on this level and the result is the height itself, not a step.
    const std::int32_t z = z_.decode(d, last_height_[l], single + (k < 18 ? (k & ~1u) : 18));
    store(last_ + 8, z);
    last_height_[l] = z;
    std::memcpy(item, last_, 20);
}

// ---- GPS time (8 bytes) ----

void GpsTime11::reset(const std::uint8_t* item) {
    *this = GpsTime11{};
    // The raw time seeds sequence 0, which reset() also makes current; the other three start at
    // zero.
    time_[0] = load<std::int64_t>(item);
}

void GpsTime11::decode(Decoder& d, std::uint8_t* item) {
    // A switch to another of the four sequences re-enters; a damaged stream cannot loop, since
    // each pass consumes a symbol, but it is bounded anyway.
    for (int pass = 0; pass < 64; ++pass) {
        // Without a known difference, multiples of it would say nothing, so a small model of six
        // symbols is used: 0 repeats the time, 1 gives a difference, 2 a full time, and 3 to 5
        // switch sequence.
        if (diff_[last_] == 0) {
            const std::int32_t multi = static_cast<std::int32_t>(d.symbol(zero_diff_));
            if (multi == 0) break;
            if (multi == 1) {
                diff_[last_] = ic_.decode(d, 0, 0);
                time_[last_] = static_cast<std::int64_t>(static_cast<std::uint64_t>(time_[last_]) +
                                                         static_cast<std::uint64_t>(
                                                             static_cast<std::int64_t>(diff_[last_])));
                extreme_[last_] = 0;
                break;
            }
            if (multi == 2) {
                // A full time starts a new sequence in the next of the four places, overwriting
                // what was there. Its upper half is predicted from the current time, its lower
                // half is raw.
                next_ = (next_ + 1) & 3;
                const auto high = static_cast<std::uint32_t>(
                    ic_.decode(d, static_cast<std::int32_t>(static_cast<std::uint64_t>(time_[last_]) >> 32), 8));
                const std::uint64_t full = (std::uint64_t{high} << 32) | d.raw_int();
                time_[next_] = static_cast<std::int64_t>(full);
                last_ = next_;
                diff_[last_] = 0;
                extreme_[last_] = 0;
                break;
            }
            // Symbols 3 to 5 move one to three places ahead, and the loop then reads again in that
            // sequence's own state.
            last_ = (last_ + static_cast<std::uint32_t>(multi) - 2) & 3;
            continue;
        }
        const std::int32_t multi = static_cast<std::int32_t>(d.symbol(multi_));
        if (multi == 1) {
            // The time step is close to the last difference. diff_ stays as it was, so small
            // jitter does not shift the base for later multiples.
            const std::int32_t got = ic_.decode(d, diff_[last_], 1);
            time_[last_] = static_cast<std::int64_t>(static_cast<std::uint64_t>(time_[last_]) +
                                                     static_cast<std::uint64_t>(std::int64_t{got}));
            extreme_[last_] = 0;
            break;
        }
        if (multi < GPS_UNCHANGED) {
            std::int32_t diff;
            // Counts steps that the multiples fit badly. The fourth since the count was last
            // cleared becomes the new base difference. It reads diff by reference, so it may only
            // be called once diff is decoded.
            auto extreme = [&] {
                if (++extreme_[last_] > 3) {
                    diff_[last_] = diff;
                    extreme_[last_] = 0;
                }
            };
            if (multi == 0) {
                diff = ic_.decode(d, 0, 7);
                extreme();
            } else if (multi < GPS_MULTI) {
                // A multiple covers skipped pulses: with a difference of 200, symbol 3 predicts
                // 600. Small and large multiples have separate contexts.
                diff = ic_.decode(d, mul(multi, diff_[last_]), multi < 10 ? 2 : 3);
            } else if (multi == GPS_MULTI) {
                diff = ic_.decode(d, mul(GPS_MULTI, diff_[last_]), 4);
                extreme();
            } else {
                // Symbol 503 gives -3, so a difference of 200 predicts -600. Symbol 510 gives -10,
                // the far end, which counts as an extreme.
                const std::int32_t back = GPS_MULTI - multi;
                if (back > GPS_MULTI_MINUS) {
                    diff = ic_.decode(d, mul(back, diff_[last_]), 5);
                } else {
                    diff = ic_.decode(d, mul(GPS_MULTI_MINUS, diff_[last_]), 6);
                    extreme();
                }
            }
            time_[last_] = static_cast<std::int64_t>(static_cast<std::uint64_t>(time_[last_]) +
                                                     static_cast<std::uint64_t>(std::int64_t{diff}));
            break;
        }
        if (multi == GPS_FULL) {
            next_ = (next_ + 1) & 3;
            const auto high = static_cast<std::uint32_t>(
                ic_.decode(d, static_cast<std::int32_t>(static_cast<std::uint64_t>(time_[last_]) >> 32), 8));
            time_[next_] = static_cast<std::int64_t>((std::uint64_t{high} << 32) | d.raw_int());
            last_ = next_;
            diff_[last_] = 0;
            extreme_[last_] = 0;
            break;
        }
        if (multi == GPS_UNCHANGED) break;
        last_ = (last_ + static_cast<std::uint32_t>(multi - GPS_FULL)) & 3;
    }
    // All exits lead here, including an unchanged time and the pass limit, so a time is always
    // written.
    store(item, time_[last_]);
}

// ---- colour (6 bytes) ----

void Rgb12::reset(const std::uint8_t* item) {
    *this = Rgb12{};
    std::memcpy(last_, item, 6);
}

void Rgb12::decode(Decoder& d, std::uint8_t* item) {
    // Bits 1 and 2 mark a changed low and high byte of red, 4 and 8 of green, 16 and 32 of blue.
    // Bit 64 says that green and blue are coded on their own.
    const std::uint32_t sym = d.symbol(used_);
    std::uint16_t c[3];
    auto corr = [&](int model) { return static_cast<std::int32_t>(d.symbol(diff_[model])); };
    c[0] = (sym & 1) ? fold(corr(0) + (last_[0] & 255)) : (last_[0] & 0xFF);
    c[0] |= (sym & 2) ? static_cast<std::uint16_t>(fold(corr(1) + (last_[0] >> 8)) << 8)
                      : (last_[0] & 0xFF00);
    if (sym & 64) {
        // The change in red predicts the change in green. If red's low byte goes from 100 to 110
        // and green's was 50, the prediction is 60, to which the correction is added.
        std::int32_t diff = (c[0] & 0xFF) - (last_[0] & 0xFF);
        c[1] = (sym & 4) ? fold(corr(2) + clamp_byte(diff + (last_[1] & 255))) : (last_[1] & 0xFF);
        if (sym & 16) {
            const std::int32_t k = corr(4);
            // Blue follows the mean of the red and green changes: 10 and 12 give 11. Green's low
            // byte must be final by now.
            diff = (diff + ((c[1] & 0xFF) - (last_[1] & 0xFF))) / 2;
            c[2] = fold(k + clamp_byte(diff + (last_[2] & 255)));
        } else {
            c[2] = last_[2] & 0xFF;
        }
        // The high bytes start over with their own difference. They come after both low bytes in
        // the stream, so the two halves cannot be swapped.
        diff = (c[0] >> 8) - (last_[0] >> 8);
        c[1] |= (sym & 8)
                    ? static_cast<std::uint16_t>(fold(corr(3) + clamp_byte(diff + (last_[1] >> 8))) << 8)
                    : (last_[1] & 0xFF00);
        if (sym & 32) {
            const std::int32_t k = corr(5);
            diff = (diff + ((c[1] >> 8) - (last_[1] >> 8))) / 2;
            c[2] |= static_cast<std::uint16_t>(fold(k + clamp_byte(diff + (last_[2] >> 8))) << 8);
        } else {
            c[2] |= last_[2] & 0xFF00;
        }
    } else {
        // A grey point stores just red, and the other two channels copy it.
        c[1] = c[0];
        c[2] = c[0];
    }
    std::memcpy(last_, c, 6);
    std::memcpy(item, c, 6);
}

// ---- extra bytes ----

void Bytes::reset(const std::uint8_t* item) {
    // The width was fixed at construction, so the models restart in place. The item must hold that
    // many bytes.
    for (auto& m : models_) m.init(256);
    std::memcpy(last_.data(), item, last_.size());
}

void Bytes::decode(Decoder& d, std::uint8_t* item) {
    // Each byte position has a model of its own, and its symbol is the difference modulo 256: 250
    // with a symbol of 10 gives 4.
    for (std::size_t i = 0; i < last_.size(); ++i)
        last_[i] = fold(static_cast<std::int32_t>(last_[i]) +
                        static_cast<std::int32_t>(d.symbol(models_[i])));
    std::memcpy(item, last_.data(), last_.size());
}

// ---- waveform packet (29 bytes) ----

void WavePacket13::reset(const std::uint8_t* item) {
    *this = WavePacket13{};
    last_index_ = item[0];
    std::memcpy(last_, item + 1, 28);
}

void WavePacket13::decode(Decoder& d, std::uint8_t* item) {
    item[0] = last_index_ = static_cast<std::uint8_t>(d.symbol(index_));
    // The previous choice selects the model for this one, so runs of the same choice become cheap.
    // There are four of each, which keeps the index in range.
    last_offset_kind_ = d.symbol(offset_kind_[last_offset_kind_]);
    // Offset and size are read before the stores below replace them, since both the new offset and
    // the new size are predicted from the old values.
    const std::uint64_t last_offset = load<std::uint64_t>(last_);
    const std::uint32_t last_size = load<std::uint32_t>(last_ + 8);
    std::uint64_t offset = last_offset;
    switch (last_offset_kind_) {
    case 0: break;
    // Packets lying back to back: an offset of 1000 with a size of 256 leads to 1256.
    case 1: offset = last_offset + last_size; break;
    case 2:
        last_diff_ = offset_diff_.decode(d, last_diff_);
        offset = last_offset + static_cast<std::uint64_t>(static_cast<std::int64_t>(last_diff_));
        break;
    default: {
        // The low half comes first in the stream, so it is read in a statement of its own.
        const std::uint64_t low = d.raw_int();
        offset = (std::uint64_t{d.raw_int()} << 32) | low;
        break;
    }
    }
    store(last_, offset);
    store(last_ + 8, static_cast<std::uint32_t>(
                         packet_size_.decode(d, static_cast<std::int32_t>(last_size))));
    store(last_ + 12, return_point_.decode(d, load<std::int32_t>(last_ + 12)));
    // One decoder serves the three steps, with the axis as context for the length class.
    for (std::uint32_t axis = 0; axis < 3; ++axis)
        store(last_ + 16 + 4 * axis, xyz_.decode(d, load<std::int32_t>(last_ + 16 + 4 * axis), axis));
    std::memcpy(item + 1, last_, 28);
}

// ---- the record ----

PointDecoder::PointDecoder(const std::vector<Item>& items) {
    std::size_t at = 0;
    for (const Item& item : items) {
        std::size_t index = 0;
        switch (item.kind) {
        case ItemKind::point10: index = point10_.size(); point10_.emplace_back(); break;
        case ItemKind::gpstime11: index = gps_.size(); gps_.emplace_back(); break;
        case ItemKind::rgb12: index = rgb_.size(); rgb_.emplace_back(); break;
        case ItemKind::wavepacket13: index = wave_.size(); wave_.emplace_back(); break;
        default: index = bytes_.size(); bytes_.emplace_back(item.size); break;
        }
        // Slots hold an index, not a pointer, because the vectors may move their elements as they
        // grow.
        slots_.push_back({item.kind, at, index});
        // The offset advances by the declared size, while all decoders but Bytes write a fixed
        // width. The list must therefore have the sizes check_item() asks for, or neighbouring
        // items would overlap.
        at += item.size;
    }
}

// Takes one complete raw record and restarts all models, so nothing learned earlier carries over.
void PointDecoder::reset(const std::uint8_t* record) {
    for (const Slot& s : slots_) {
        switch (s.kind) {
        case ItemKind::point10: point10_[s.index].reset(record + s.at); break;
        case ItemKind::gpstime11: gps_[s.index].reset(record + s.at); break;
        case ItemKind::rgb12: rgb_[s.index].reset(record + s.at); break;
        case ItemKind::wavepacket13: wave_[s.index].reset(record + s.at); break;
        default: bytes_[s.index].reset(record + s.at); break;
        }
    }
}

void PointDecoder::decode(Decoder& d, std::uint8_t* record) {
    // All items draw from the same stream, so they must be decoded in slot order, the order of the
    // item list.
    for (const Slot& s : slots_) {
        switch (s.kind) {
        case ItemKind::point10: point10_[s.index].decode(d, record + s.at); break;
        case ItemKind::gpstime11: gps_[s.index].decode(d, record + s.at); break;
        case ItemKind::rgb12: rgb_[s.index].decode(d, record + s.at); break;
        case ItemKind::wavepacket13: wave_[s.index].decode(d, record + s.at); break;
        default: bytes_[s.index].decode(d, record + s.at); break;
        }
    }
}

} // namespace quovix::scan_native::laz
