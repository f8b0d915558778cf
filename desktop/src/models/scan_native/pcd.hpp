// PCD point clouds embedded in IFCX files ("pcd::base64"), read by the PLY/PCD reader's
// `extra::embedded_pcd` and handed to the IFCX reader as its point records.
#pragma once

#include "models/native_ifcx/geometry.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace quovix::scan_native {

// A complete PCD file as the IFCX reader takes it: positions, and colours packed with alpha 255
// (the file's own alpha byte is not used: writers commonly leave it zero), or the default point
// colour without colour fields. The reader's texts are passed on unchanged.
std::expected<std::vector<native_ifcx::PointRecord>, std::string>
embedded_pcd(std::span<const std::uint8_t> bytes);

// Makes "pcd::base64" point clouds of IFCX files readable through `embedded_pcd`.
void install_ifcx_pcd_reader();

} // namespace quovix::scan_native
