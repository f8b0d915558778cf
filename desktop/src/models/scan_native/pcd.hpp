// PCD point-cloud files read from memory: the text header (VERSION, FIELDS, SIZE, TYPE, COUNT,
// WIDTH, HEIGHT, VIEWPOINT, POINTS, DATA) and the ascii or binary body. Fields x, y and z are
// required (F4 or F8); rgb and rgba (one packed 4-byte value, U4 or F4 as writers store it) and
// intensity are read when present; every other field is stepped over by its size and count.
//
// Every count in the header is checked against the bytes before anything is reserved, so a
// header that claims more points than the body can hold is an error, never an allocation.
// Compressed bodies are refused.
#pragma once

#include "models/native_ifcx/geometry.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::scan_native {

inline constexpr std::string_view PCD_COMPRESSED_UNSUPPORTED =
    "PCD binary_compressed data is not supported";

struct PcdCloud {
    std::vector<std::array<double, 3>> positions;
    // Red, green, blue in 0..1, one per position; empty when the file has no rgb or rgba.
    std::vector<std::array<float, 3>> colours;
    // One per position, as the file gives it (any number type); empty without an intensity
    // field.
    std::vector<double> intensities;
    // Sensor origin (tx, ty, tz) and orientation quaternion (qw, qx, qy, qz), as the header
    // gives it; the positions are not moved by it.
    std::array<double, 7> viewpoint{0, 0, 0, 1, 0, 0, 0};
};

// The points of one complete PCD file, or a text naming what is wrong with it.
std::expected<PcdCloud, std::string> read_pcd(std::span<const std::uint8_t> bytes);

// The same file as the IFCX reader takes it: positions, and colours packed with alpha 255 (the
// file's own alpha byte is not used: writers commonly leave it zero), or the default point
// colour without rgb.
std::expected<std::vector<native_ifcx::PointRecord>, std::string>
embedded_pcd(std::span<const std::uint8_t> bytes);

// Makes "pcd::base64" point clouds of IFCX files readable through `embedded_pcd`.
void install_ifcx_pcd_reader();

} // namespace quovix::scan_native
