// PLY (ascii, binary little- and big-endian) and PCD (ascii, binary, binary_compressed) point
// clouds: the header parser, the row walker shared by the opener, the decoder and embedded PCD
// payloads, and the LZF unpacker of compressed PCD data. Texts carry no format prefix.
//
// The open summary's total is the declared point count whatever the stride (the page takes
// totals from a stride-1 open), and its bounds are in file coordinates.
#pragma once

#include "models/scan_native/decoder.hpp"
#include "models/scan_native/plan.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quovix::scan_native::extra {

// One field's value in a row, and its side word (a packed colour's bits).
using Value = std::pair<double, std::uint32_t>;

struct ExtraPoint {
    std::optional<std::array<float, 3>> colour; // 0..1
    double x = 0, y = 0, z = 0;
    std::optional<std::uint16_t> intensity;
    std::optional<std::uint8_t> classification;
};

struct EmbeddedPoint {
    std::array<double, 3> position{};
    std::optional<std::array<float, 3>> colour;
};

// Count 1 to 1024; F with size 4 or 8, I or U with 1, 2 or 4.
bool valid(const Field& field);

// One element: F4 as f32, F8 as f64, I1/I2/I4 signed, anything else unsigned of `size` bytes.
double scalar(const std::uint8_t* bytes, std::size_t size, char kind, bool big_endian);

ExtraPoint row(std::span<const Value> values, const std::vector<Field>& fields);

// The per-row step: true goes on, false ends the walk without an error.
using Step = std::function<std::expected<bool, std::string>(std::size_t row,
                                                            std::span<const Value> values)>;

// Walks the plan's rows in order (its bytes, or the file mapped); a set `cancel` ends it quietly.
std::expected<void, std::string> rows(const ExtraPlan& plan, const std::atomic<bool>& cancel,
                                      const Step& step);

// The LZF stream `input` unpacked to exactly `expected` bytes.
std::expected<std::vector<std::uint8_t>, std::string>
lzf(std::span<const std::uint8_t> input, std::size_t expected, const std::atomic<bool>& cancel);

// A whole PCD file given as bytes: one point per declared row, every position finite.
std::expected<std::vector<EmbeddedPoint>, std::string> embedded_pcd(std::vector<std::uint8_t> payload);

} // namespace quovix::scan_native::extra
