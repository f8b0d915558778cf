// The LAZ item decoders: each record is a run of items (the base point, GPS time, colour, extra
// bytes), each coded against the same item of the record before within the chunk.
#pragma once

#include "models/scan_native/laz_coder.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <vector>

namespace quovix::scan_native::laz {

enum class ItemKind : std::uint16_t {
    byte = 0,
    point10 = 6,
    gpstime11 = 7,
    rgb12 = 8,
    wavepacket13 = 9,
    point14 = 10,
    rgb14 = 11,
    rgbnir14 = 12,
    wavepacket14 = 13,
    byte14 = 14,
};

struct Item {
    ItemKind kind{};
    std::uint16_t size = 0;
    std::uint16_t version = 0;
};

// Refuses an item this decoder does not read, or one whose size is not its kind's.
std::expected<void, std::string> check_item(const Item& item);

// A running median of the last five values, cheap to update one value at a time.
struct Median5 {
    std::array<std::int32_t, 5> v{0, 0, 0, 0, 0};
    bool high = true;
    void add(std::int32_t x);
    std::int32_t get() const { return v[2]; }
};

class Point10 {
public:
    void reset(const std::uint8_t* item);
    void decode(Decoder& d, std::uint8_t* item);

private:
    std::uint8_t last_[20]{};
    std::uint16_t last_intensity_[16]{};
    Median5 dx_median_[16];
    Median5 dy_median_[16];
    std::int32_t last_height_[8]{};
    SymbolModel changed_{64};
    IntegerDecoder intensity_{16, 4};
    SymbolModel scan_angle_[2]{SymbolModel(256), SymbolModel(256)};
    IntegerDecoder source_{16};
    // Made on first use, one per previous value of the byte.
    std::vector<SymbolModel> bit_byte_{256}, classification_{256}, user_data_{256};
    IntegerDecoder dx_{32, 2}, dy_{32, 22}, z_{32, 20};

    static std::uint32_t lazy(std::vector<SymbolModel>& models, std::uint8_t previous,
                              Decoder& d);
};

class GpsTime11 {
public:
    void reset(const std::uint8_t* item);
    void decode(Decoder& d, std::uint8_t* item);

private:
    std::uint32_t last_ = 0, next_ = 0;
    std::int64_t time_[4]{};
    std::int32_t diff_[4]{};
    std::int32_t extreme_[4]{};
    SymbolModel multi_{516};
    SymbolModel zero_diff_{6};
    IntegerDecoder ic_{32, 9};
};

class Rgb12 {
public:
    void reset(const std::uint8_t* item);
    void decode(Decoder& d, std::uint8_t* item);

private:
    std::uint16_t last_[3]{};
    SymbolModel used_{128};
    std::vector<SymbolModel> diff_{6, SymbolModel(256)};
};

class Bytes {
public:
    explicit Bytes(std::size_t n) : last_(n), models_(n, SymbolModel(256)) {}
    void reset(const std::uint8_t* item);
    void decode(Decoder& d, std::uint8_t* item);

private:
    std::vector<std::uint8_t> last_;
    std::vector<SymbolModel> models_;
};

// The waveform packet of formats 4, 5, 9 and 10 (29 bytes: descriptor index, data offset,
// packet size, return point location, and the x, y, z step). The offset is most often the last
// one, or the last one plus its packet size, so that choice is a symbol of its own.
class WavePacket13 {
public:
    void reset(const std::uint8_t* item);
    void decode(Decoder& d, std::uint8_t* item);
    // The last item (index included), as a layer left unchanged repeats it.
    void last(std::uint8_t* item) const {
        item[0] = last_index_;
        std::memcpy(item + 1, last_, 28);
    }

private:
    std::uint8_t last_index_ = 0;
    std::uint8_t last_[28]{}; // the item less its descriptor index
    std::int32_t last_diff_ = 0;
    std::uint32_t last_offset_kind_ = 0;
    SymbolModel index_{256};
    std::vector<SymbolModel> offset_kind_{4, SymbolModel(4)};
    IntegerDecoder offset_diff_{32}, packet_size_{32}, return_point_{32}, xyz_{32, 3};
};

// All items of a record, in the file's order.
class PointDecoder {
public:
    explicit PointDecoder(const std::vector<Item>& items);
    void reset(const std::uint8_t* record);
    void decode(Decoder& d, std::uint8_t* record);

private:
    struct Slot {
        ItemKind kind;
        std::size_t at;
        std::size_t index;
    };
    std::vector<Slot> slots_;
    std::vector<Point10> point10_;
    std::vector<GpsTime11> gps_;
    std::vector<Rgb12> rgb_;
    std::vector<Bytes> bytes_;
    std::vector<WavePacket13> wave_;
};

} // namespace quovix::scan_native::laz
