// Reads evicted geometry back from the spill file on the thread "native-residency-read", so the
// renderer thread never blocks on the disk. Each residency pass hands `prepare` the full, ordered
// list of records it wants; finished reads that are still wanted wait in `ready()`, the rest are
// dropped, and a new batch goes out only once the previous one has come back. Ready plus
// requested results stay within 64 entries and 64 MiB, except that one request always goes when
// nothing is ready or requested.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace quovix::native_residency {

inline constexpr std::string_view READER_THREAD = "native-residency-read";
inline constexpr std::uint64_t READ_BATCH_MAX_COUNT = 64;
inline constexpr std::uint64_t READ_BATCH_MAX_BYTES = 64ull << 20;

// The key of one read.
struct Request {
    std::uint64_t offset = 0;   // the record's offset in the spill file
    std::uint64_t len = 0;      // its length, the entry's payload bytes
    std::uint64_t checksum = 0; // what its bytes must hash to
    bool operator==(const Request&) const = default;
};

// Hashes with keys drawn once per process at random, so no record layout can steer the map into
// collisions.
struct RequestHash {
    std::size_t operator()(const Request& r) const;
};

using Bytes = std::vector<std::uint8_t>;
// One request's bytes, or nothing when the read failed, ended early or did not match its checksum.
using ReadFn = std::function<std::optional<Bytes>(const Request&)>;
using ReadyMap = std::unordered_map<Request, std::optional<Bytes>, RequestHash>;

// The read the renderer uses: `spill_read`, counting only bytes of the requested length whose
// checksum matches.
std::optional<Bytes> read_checked(const Request& request);

struct ReaderChannels; // the two capacity-1 channels between the renderer and the thread

class Reader {
public:
    // Starts the thread (detached); the error "native residency reader: {}" when it cannot start.
    static std::expected<Reader, std::string> create(ReadFn read = read_checked);

    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;
    // Closing the request channel stops the thread at its next receive; if it is mid-read, the
    // batch is dropped when it tries to send it.
    ~Reader();

    // Once per pass, on the renderer thread; `wanted` in the pass's priority order. Never blocks.
    void prepare(std::span<const Request> wanted);

    // Finished reads not yet consumed; the pass removes what it uploads.
    ReadyMap& ready() { return ready_; }
    const ReadyMap& ready() const { return ready_; }
    // Takes a finished read out: nothing while it is pending (or not wanted), else its result
    // (itself nothing when the read failed).
    std::optional<std::optional<Bytes>> take(const Request& request);

    std::uint64_t in_flight_bytes() const { return in_flight_bytes_; }
    bool busy() const { return busy_; }
    // In flight plus the length of every ready request: what the statistics call buffered.
    std::uint64_t buffered_bytes() const;

private:
    explicit Reader(std::shared_ptr<ReaderChannels> channels);

    std::shared_ptr<ReaderChannels> channels_;
    ReadyMap ready_;
    std::uint64_t in_flight_bytes_ = 0;
    bool busy_ = false;
};

} // namespace quovix::native_residency
