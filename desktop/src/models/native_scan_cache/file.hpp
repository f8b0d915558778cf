// The scan replay file: the renderable chunks of one decoded scan with their node trees, so that
// a later load of the unchanged source replays them instead of decoding it. Layout, little-endian:
// the magic "QVXSCN01"; records {kind u8 (1 header, 2 chunk, 3 end), payload length u64 (at most
// 2^29), payload, digest u64 (low half of the XXH3-128 of kind, length and payload)}, one header,
// any number of chunks, one end; then a 40-byte trailer "ENDSCN01", record count u64, record
// bytes u64 (the trailer's offset) and the XXH3-128 of everything before the trailer.
//
// Every byte is checked on reading and the first inconsistency refuses the whole file with the
// one text INVALID; the caller then deletes it and decodes the source. File-system errors are
// passed on as the system describes them. Nothing here logs.
#pragma once

#include "models/point_records/point_records.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quovix::native_scan_cache {

inline constexpr std::string_view INVALID = "invalid native scan cache";
inline constexpr std::string_view MAGIC = "QVXSCN01";
inline constexpr std::string_view TRAILER_MAGIC = "ENDSCN01";
inline constexpr std::uint64_t TRAILER_BYTES = 40;
inline constexpr std::uint64_t MIN_FILE_BYTES = 48;
inline constexpr std::uint64_t MAX_FILE_BYTES = 64ull << 30;
inline constexpr std::uint64_t MAX_PAYLOAD = 1ull << 29;
inline constexpr std::size_t HEADER_PAYLOAD = 67;
inline constexpr std::size_t IO_BUFFER = 256 * 1024;

enum RecordKind : std::uint8_t { HEADER = 1, CHUNK = 2, END = 3 };

template <class T> using Result = std::expected<T, std::string>;

// The source's open summary and the stride of the load that wrote the file.
struct ScanCacheHeader {
    std::uint64_t declared_count = 0; // not 0
    std::uint64_t stride = 1;         // not 0
    std::array<double, 3> min{};      // finite
    std::array<double, 3> max{};
    bool has_colour = false;
    bool has_intensity = false;
    bool has_classification = false;
    friend bool operator==(const ScanCacheHeader&, const ScanCacheHeader&) = default;
};

struct ChunkRecord {
    std::vector<native_points::Point> points;
    std::vector<native_points::DiskNode> nodes;
};
struct EndRecord {
    std::uint64_t total = 0; // points in all chunk records, as the writer counted them
};
using ScanCacheRecord = std::variant<ChunkRecord, EndRecord>;

std::uint64_t record_digest(std::uint8_t kind, std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> encode_header(const ScanCacheHeader& header);
Result<ScanCacheHeader> decode_header(std::span<const std::uint8_t> payload);

// The largest file a writer makes for a cache budget of `gib` GiB: min(gib, 64) GiB.
std::uint64_t byte_limit_for(std::uint64_t gib);

// Serial numbers of pending file names, so two writers of one process never collide.
extern std::atomic<std::uint64_t> SERIAL;

// An open descriptor, closed with its owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept;
    ~Fd();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();

private:
    int fd_ = -1;
};

class Xxh3Stream {
public:
    Xxh3Stream();
    Xxh3Stream(Xxh3Stream&&) noexcept;
    Xxh3Stream& operator=(Xxh3Stream&&) noexcept;
    ~Xxh3Stream();
    void update(std::span<const std::uint8_t> bytes);
    // Low 64 bits, high 64 bits.
    std::array<std::uint64_t, 2> digest() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A completely written file not yet in place: committing syncs it and renames it to its target
// (an existing target is kept and the pending file removed). Dropped uncommitted, it removes the
// pending file.
class FinishedScanCache {
public:
    FinishedScanCache(std::filesystem::path pending, Fd fd)
        : pending_(std::move(pending)), fd_(std::move(fd)) {}
    FinishedScanCache(FinishedScanCache&&) noexcept = default;
    FinishedScanCache& operator=(FinishedScanCache&&) noexcept = default;
    ~FinishedScanCache();
    Result<void> commit(const std::filesystem::path& target) &&;
    const std::filesystem::path& pending_path() const { return pending_; }

private:
    std::filesystem::path pending_;
    Fd fd_;
    bool done_ = false;
};

class ScanCacheWriter {
public:
    // Creates `directory` (with its parents) and, in it, the pending file "{pid}.{serial}.pending"
    // exclusively. The byte limit comes from the stored cache budget, read once here.
    static Result<ScanCacheWriter> create(const std::filesystem::path& directory);
    static Result<ScanCacheWriter> create(const std::filesystem::path& directory,
                                          std::uint64_t byte_limit);
    ScanCacheWriter(ScanCacheWriter&&) noexcept;
    ScanCacheWriter& operator=(ScanCacheWriter&&) noexcept;
    ~ScanCacheWriter();

    Result<void> write_header(const ScanCacheHeader& header);
    Result<void> write_chunk(std::span<const native_points::Point> points,
                             std::span<const native_points::DiskNode> nodes);
    Result<void> write_record(std::uint8_t kind, std::span<const std::uint8_t> payload);
    Result<FinishedScanCache> finish(std::uint64_t total_points) &&;

    const std::filesystem::path& pending_path() const;
    std::uint64_t bytes_written() const;

private:
    struct State;
    explicit ScanCacheWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

class ScanCacheReader {
public:
    // Checks the length, the magic, the trailer and the header record; the reader then stands
    // after the header.
    static Result<ScanCacheReader> open(const std::filesystem::path& path);
    ScanCacheReader(ScanCacheReader&&) noexcept;
    ScanCacheReader& operator=(ScanCacheReader&&) noexcept;
    ~ScanCacheReader();

    const ScanCacheHeader& header() const;
    // The next chunk, or the end once the stream digest matched; any violation is INVALID.
    Result<ScanCacheRecord> next_record();

private:
    struct State;
    explicit ScanCacheReader(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

// The system's description of `errno_value` with its number, as file-system errors are told.
std::string os_error_text(int errno_value);

} // namespace quovix::native_scan_cache
