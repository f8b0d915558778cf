// What a scan opener hands to its decoder (the plan, one kind per reader family) and what it
// tells its caller about the file (the open summary). Plans are plain values: a consumer that
// decodes on a thread of its own hands it a copy.
#pragma once

#include "models/scan_native/chunk.hpp"
#include "models/scan_native/format.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quovix::scan_native {

struct OpenSummary {
    std::uint64_t total = 0;
    std::array<double, 3> min{0, 0, 0};
    std::array<double, 3> max{0, 0, 0};
    bool has_colour = false;
    bool has_classification = false;
    bool has_intensity = false;
};

// LAS and LAZ: the header's count and coordinate transforms, and how colours scale.
struct LasPlan {
    std::string path;
    std::uint64_t count = 0;
    std::array<double, 3> scale{1, 1, 1};
    std::array<double, 3> offset{0, 0, 0};
    double colour_factor = 1.0; // 257 when the file stores 8-bit colours in 16-bit fields
    bool colour = false;
    std::uint8_t format = 0; // point data record format
};

struct E57Plan {
    std::string path;
    bool colour = false;    // some scan carries colour
    bool intensity = false; // some scan carries intensity
};

// Column roles of a text point file, in declaration order.
enum class Field : std::uint8_t { x, y, z, intensity, red, green, blue, skip };

struct AsciiRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t count = 0; // points parsed in [start, end) at open
};

struct AsciiPlan {
    ScanFormat format = ScanFormat::xyz;
    bool count_line = false;
    std::uint64_t count_line_start = 0;
    std::uint64_t count_line_end = 0;
    bool has_intensity = false;
    double intensity_scale = 65535.0;
    bool has_colour = false;
    double colour_scale = 1.0;
    std::string path;
    std::vector<Field> columns;
    std::size_t column_count = 0;
    std::vector<AsciiRange> ranges;
};

namespace extra {

// One PLY vertex property or PCD field, in file order.
struct Field {
    std::string name; // lower-cased
    std::size_t size = 0;
    std::size_t count = 1;
    char kind = 'F'; // 'F' floating point, 'I' signed, 'U' unsigned
};

} // namespace extra

struct ExtraPlan {
    ScanFormat format = ScanFormat::ply;
    std::string path; // empty when `bytes` holds the file
    std::vector<extra::Field> fields;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::size_t header_length = 0;
    std::size_t point_count = 0;
    std::uint8_t encoding = 0; // 0 ascii, 1 binary little-endian, 2 big-endian, 3 compressed
};

using Plan = std::variant<LasPlan, E57Plan, AsciiPlan, ExtraPlan>;

struct Opened {
    Plan plan;
    OpenSummary summary;
};

} // namespace quovix::scan_native
