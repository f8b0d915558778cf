// Writing one native geometry cache file (format.hpp) while a model loads. The IFC loader's
// cache write thread drives a `CacheWriter` (header, packet groups, finish); the commit thread
// moves the `FinishedCache` to its final name. Until then the file lives under a pending name,
// "{pid}.{serial}.pending" in the cache directory, which start-up cleanup recognises when a
// process died half way; a writer or finished file dropped without its commit deletes it.
//
// The directory and its missing parents are made 0700 and the file 0600, whatever the umask:
// the cache holds the geometry of the user's models. The commit never replaces a file: two
// writers of one key race only at the final name, and the first file stays byte for byte.
#pragma once

#include "viewer/native_geometry_cache/format.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quovix::native_geometry_cache {

inline constexpr std::size_t WRITE_BUFFER_SIZE = 262'144;

// Each writer's share of the pending names of this process, taken atomically from 0 up.
extern std::atomic<std::uint64_t> SERIAL;

// The file name of a pending file: "{pid}.{serial}.pending".
std::string pending_name(std::uint32_t pid, std::uint64_t serial);

// The limit a new writer gets: the stored cache budget (whole GiB) but at most 64 GiB.
std::uint64_t default_size_limit();

// Creates `directory` and each missing parent with mode 0700 (set after creation, so the umask
// does not decide it); existing folders are left as they are.
Status create_private_directories(const std::filesystem::path& directory);

// A file and the XXH3-128 of exactly the bytes it accepted so far.
class HashingWriter {
public:
    explicit HashingWriter(UniqueFd file) : file_(std::move(file)) {}

    // Writes every byte, retrying interrupted writes; a write that accepts nothing fails with the
    // write-zero error.
    Status write_all(std::span<const std::uint8_t> bytes);
    uint128 digest() const { return digest_.digest(); }
    UniqueFd& file() { return file_; }

private:
    UniqueFd file_;
    StreamDigest digest_;
};

// A complete pending file, still open.
class FinishedCache {
public:
    FinishedCache(FinishedCache&& other) noexcept;
    FinishedCache& operator=(FinishedCache&& other) noexcept;
    FinishedCache(const FinishedCache&) = delete;
    FinishedCache& operator=(const FinishedCache&) = delete;
    ~FinishedCache(); // closes and deletes the pending file unless it was committed

    // Syncs and closes the file, then gives it `final_path` unless that name already exists, in
    // which case the existing file stays and this one is deleted (still a success); then syncs
    // the directory. A failure deletes the pending file.
    Status commit(const std::filesystem::path& final_path) &&;

    const std::filesystem::path& pending_path() const { return pending_; }

private:
    friend class CacheWriter;
    FinishedCache(std::filesystem::path pending, UniqueFd file)
        : pending_(std::move(pending)), file_(std::move(file)) {}

    std::filesystem::path pending_;
    UniqueFd file_;
    bool done_ = false; // committed or handed over: the destructor leaves the path alone
};

class CacheWriter {
public:
    // Creates the directory (0700, with missing parents) and a new pending file (0600) in it,
    // with the magic buffered. The size limit defaults to `default_size_limit()`, read once here.
    static Result<CacheWriter> create(const std::filesystem::path& directory);
    static Result<CacheWriter> create(const std::filesystem::path& directory,
                                      std::uint64_t size_limit);

    CacheWriter(CacheWriter&& other) noexcept = default;
    CacheWriter& operator=(CacheWriter&& other) noexcept;
    CacheWriter(const CacheWriter&) = delete;
    CacheWriter& operator=(const CacheWriter&) = delete;
    ~CacheWriter(); // without a successful finish: closes and deletes the pending file

    // Refused when a header was already written or a value is not finite.
    Status write_header(const CachedHeader& header);
    // Refused before the header, or when a count or length exceeds the u32 range.
    Status write_packet_group(const CachedPacketGroup& groups);
    // One framed record. Refused when the payload exceeds 512 MiB or the file would outgrow the
    // size limit with its trailer; a refused record writes no byte.
    Status write_record(std::uint8_t kind, std::span<const std::uint8_t> payload);
    // The tail record and the trailer; refused before the header. On success the pending file
    // belongs to the `FinishedCache`.
    Result<FinishedCache> finish(const CachedTail& tail) &&;

    // Hands what is buffered to the file (finish does this by itself).
    Status flush();

    const std::filesystem::path& pending_path() const { return pending_; }
    std::uint64_t record_count() const { return records_; }
    std::uint64_t byte_count() const { return bytes_; }
    std::uint64_t size_limit() const { return size_limit_; }

private:
    CacheWriter(std::filesystem::path pending, UniqueFd file, std::uint64_t size_limit);
    Status fail(Error error);
    Status buffered_write(std::span<const std::uint8_t> bytes);
    void discard();

    std::filesystem::path pending_;
    std::unique_ptr<HashingWriter> out_; // none once finished or moved from
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> scratch_; // the packet-group payload under construction, reused
    std::uint64_t records_ = 0;
    std::uint64_t bytes_ = MAGIC_SIZE;
    std::uint64_t size_limit_ = 0;
    bool header_written_ = false;
    std::optional<Error> failure_; // the first failure; every later call repeats it
};

namespace testing {
// Makes commits take the link-and-unlink path, as on a file system that refuses an atomic
// rename without replacement.
void force_link_commit(bool on);
} // namespace testing

} // namespace quovix::native_geometry_cache
