// LAS and LAZ files as the scan decoders read them: the public header (versions 1.0 to 1.4, the
// 64-bit point count from 1.4 on) and the point records in their raw form, read in order. LAS
// records are read straight from the file; LAZ records come from the LAZ decompressor, which
// receives the parsed header and yields the same raw records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace quovix::scan_native {

struct LasHeader {
    std::uint8_t version_major = 1;
    std::uint8_t version_minor = 0;
    std::uint16_t header_size = 0;
    std::uint32_t point_offset = 0; // where the first point record starts
    std::uint32_t vlr_count = 0;
    // The record format as stored; bits 6 and 7 mark compression in LAZ files.
    std::uint8_t format_byte = 0;
    std::uint8_t format = 0; // format_byte without the compression bits
    std::uint16_t record_length = 0;
    std::uint64_t count = 0; // the 64-bit count from 1.4 on when set, else the legacy one
    std::array<double, 3> scale{1, 1, 1};
    std::array<double, 3> offset{0, 0, 0};
    std::array<double, 3> min{0, 0, 0};
    std::array<double, 3> max{0, 0, 0};
    std::uint64_t evlr_offset = 0; // 1.4: the first extended VLR, 0 without
    std::uint32_t evlr_count = 0;
    std::uint64_t file_size = 0;

    bool compressed() const { return (format_byte & 0xC0) != 0; }
};

// The least record length of each point format 0 to 10; longer records carry extra bytes.
std::size_t las_base_record_length(std::uint8_t format);

// Formats 2, 3, 5, 7, 8 and 10 carry red, green and blue.
bool las_has_rgb(std::uint8_t format);

// The public header from the first bytes of a file (at least the header's size of them, or the
// whole file when shorter). Texts name the fault without the "LAS: " prefix.
std::expected<LasHeader, std::string> parse_las_header(std::span<const std::uint8_t> bytes,
                                                       std::uint64_t file_size);

// Reads the file's point records in order, uncompressed, `record_length` bytes each.
class RecordReader {
public:
    virtual ~RecordReader() = default;
    // Reads up to `count` further records into `out` (room for count × record length bytes) and
    // returns how many it read: fewer only where the records end. Texts carry no prefix.
    virtual std::expected<std::size_t, std::string> read(std::uint8_t* out, std::size_t count) = 0;
};

// The header of the LAS or LAZ file at `path`; texts without the prefix.
std::expected<LasHeader, std::string> read_las_header(const std::string& path);

// A reader of the records of `path`, positioned at the first one: the file itself for LAS, the
// LAZ decompressor when the header says compressed.
std::expected<std::unique_ptr<RecordReader>, std::string>
open_records(const std::string& path, const LasHeader& header);

// The LAZ decompressor's reader (its own source file); the header is the file's, parsed. An item
// outside what it decodes is refused here, at open.
std::expected<std::unique_ptr<RecordReader>, std::string>
open_laz_records(const std::string& path, const LasHeader& header);

} // namespace quovix::scan_native
