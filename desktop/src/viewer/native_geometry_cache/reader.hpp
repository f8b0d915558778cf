// Reading one native geometry cache file (format.hpp) for a replay. The IFC loader opens the
// file of a cache hit and asks for its records in file order until the tail; any failure means
// the file is discarded and the model meshed again.
//
// Nothing from the file is trusted before it is checked: the frame (size, magic, trailer) at
// open, each record's length against what is left before anything is allocated for it, each
// record's digest before its payload is decoded, and at the tail the stream digest of the whole
// body, so records spliced or reordered from other files are refused there.
#pragma once

#include "viewer/native_geometry_cache/format.hpp"
#include "viewer/native_renderer/scene/world_frame.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <variant>
#include <vector>

namespace quovix::native_geometry_cache {

inline constexpr std::size_t READ_BUFFER_SIZE = 262'144;

// A record handed out after the header: the packet groups of one record, or the tail.
using CacheRecord = std::variant<CachedPacketGroup, CachedTail>;

class CacheReader {
public:
    // Opens the file, checks its size, magic and trailer, and reads the header record, whose
    // world frame must be one the frame builder accepts ("invalid IFC mesh world frame").
    static Result<CacheReader> open(const std::filesystem::path& path);

    CacheReader(CacheReader&&) noexcept;
    CacheReader& operator=(CacheReader&&) noexcept;
    ~CacheReader();

    // The next record; the tail must come last by the trailer's count, and nothing may follow
    // it. After a failure, or after the tail, every call fails.
    Result<CacheRecord> next_record();

    const CachedHeader& header() const { return header_; }
    const native_renderer::WorldFrame& world_frame() const { return frame_; }
    std::uint64_t record_count() const { return record_count_; }
    std::uint64_t records_read() const { return records_read_; }
    bool finished() const { return finished_; }

private:
    struct Source;
    CacheReader();

    // One framed record: its kind and its checked payload, the stream digest fed.
    struct Framed {
        std::uint8_t kind = 0;
        std::span<const std::uint8_t> payload;
    };
    Result<Framed> read_framed_record();

    std::unique_ptr<Source> source_;
    std::vector<std::uint8_t> payload_; // the payload of the record read last
    CachedHeader header_;
    native_renderer::WorldFrame frame_;
    uint128 expected_digest_ = 0;
    std::uint64_t record_count_ = 0;
    std::uint64_t body_length_ = 0;
    StreamDigest digest_;
    std::uint64_t records_read_ = 0;
    std::uint64_t consumed_ = 0;
    bool finished_ = false;
    bool failed_ = false;
};

} // namespace quovix::native_geometry_cache
