// E57 scans read by our own reader: the file header, 1,024-byte pages each ending in a CRC-32C
// of the 1,020 bytes before it, the XML section (at most 64 MiB), and each scan's points from
// the data packets of its compressed vector, bit-packed per field. Spherical coordinates are
// turned Cartesian, the scan's pose is applied, colour and intensity are normalised by their
// limits to 0..1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quovix::scan_native::e57 {

inline constexpr std::size_t PAGE = 1024;
inline constexpr std::size_t PAGE_DATA = 1020;
inline constexpr std::uint64_t MAX_XML = std::uint64_t{64} << 20;

// The checksum of a page's first 1,020 bytes (Castagnoli polynomial, reflected).
std::uint32_t crc32c(std::span<const std::uint8_t> bytes);

struct ScanInfo {
    std::uint64_t records = 0;
    bool colour = false;
    bool intensity = false;
    bool classification = false; // an extension field named so
    std::vector<std::string> fields; // prototype names, extension prefixes kept
};

// One point as the reader yields it: `valid` is false for direction-only or invalid positions.
struct Point {
    bool valid = true;
    double x = 0, y = 0, z = 0;
    bool has_colour = false;
    std::array<float, 3> colour{0, 0, 0};
    bool has_intensity = false;
    float intensity = 0;
};

class File {
public:
    // Opens and checks the header and XML; texts carry no prefix.
    static std::expected<File, std::string> open(const std::string& path);
    File(File&&) noexcept;
    File& operator=(File&&) noexcept;
    ~File();

    const std::vector<ScanInfo>& scans() const;
    // Yields every record of scan `index` in order to `sink`, which returns false to stop.
    std::expected<void, std::string> read(std::size_t index,
                                          const std::function<bool(const Point&)>& sink);

private:
    struct Impl;
    explicit File(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace quovix::scan_native::e57
