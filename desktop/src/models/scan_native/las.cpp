/*
 * Reads LAS headers and point records and turns them into chunks of positions, intensities,
 * classes and colours. las_open parses the header, samples colours and returns a plan with a
 * summary; las_decode takes that plan, opens the path again and streams chunks to a sender. Both
 * go through open_records, which yields raw records from the file or from the LAZ reader, so the
 * decoding is the same for either. The checks in parse_las_header must come first, because later
 * code divides by the record length and subtracts the point offset without testing them again.
 */
#include "models/scan_native/las.hpp"
#include "models/scan_native/decoder.hpp"
#include "models/scan_native/mapping.hpp"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quovix::scan_native {
namespace {

using Unexpected = std::unexpected<std::string>;

constexpr std::size_t LEGACY_HEADER = 227; // versions 1.0 to 1.2
constexpr std::size_t HEADER_1_3 = 235;
constexpr std::size_t HEADER_1_4 = 375;
constexpr std::uint64_t MAX_BATCH = 262144;
// Records are filled and decoded in windows of at most this many bytes, whatever the record
// length: a full batch of the longest records would be 16 GiB.
constexpr std::size_t WINDOW_BYTES = std::size_t{16} << 20;
constexpr std::uint64_t COLOUR_SAMPLE_RECORDS = 4096;
constexpr std::uint64_t COLOUR_SAMPLES = 1024;

// Copies through memcpy because fields sit at unaligned offsets, such as the record length at byte
// 105. Bytes are taken in host order, which matches the little-endian file on a little-endian
// machine.
template <class T>
T load(const std::uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}


// An open file descriptor, closed with its owner.
class File {
public:
    explicit File(int fd) : fd_(fd) {}
    // The source is left with -1, which the destructor skips, so the descriptor is closed once.
    File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    File& operator=(File&&) = delete;
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

    static std::expected<File, std::string> open(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return Unexpected(system_error_text(errno));
        return File(fd);
    }
    std::expected<std::uint64_t, std::string> size() const {
        struct stat st{};
        if (::fstat(fd_, &st) != 0) return Unexpected(system_error_text(errno));
        if (!S_ISREG(st.st_mode)) return Unexpected(std::string("not a regular file"));
        return static_cast<std::uint64_t>(st.st_size);
    }
    // Reads up to `n` bytes at `offset`; fewer only at the end of the file.
    std::expected<std::size_t, std::string> read_at(std::uint8_t* out, std::size_t n,
                                                    std::uint64_t offset) const {
        std::size_t done = 0;
        while (done < n) {
            // pread leaves the descriptor's own position alone and may return less than asked, so
            // the loop goes on until n bytes are in or the file ends; a call broken off by a
            // signal is repeated.
            const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
            if (got < 0) {
                if (errno == EINTR) continue;
                return Unexpected(system_error_text(errno));
            }
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

private:
    int fd_;
};

// The uncompressed records of a LAS file, read in place.
class PlainRecords final : public RecordReader {
public:
    PlainRecords(File file, std::uint64_t at, std::uint64_t records, std::size_t length)
        : file_(std::move(file)), at_(at), left_(records), length_(length) {}

    std::expected<std::size_t, std::string> read(std::uint8_t* out, std::size_t count) override {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, left_));
        if (want == 0) return 0;
        auto got = file_.read_at(out, want * length_, at_);
        if (!got) return Unexpected(got.error());
        // A record cut off by the file's end is dropped: 100 bytes of 34-byte records count as 2,
        // and at_ moves on by 68.
        const std::size_t records = *got / length_;
        at_ += records * length_;
        left_ -= records;
        return records;
    }

private:
    File file_;
    std::uint64_t at_;
    std::uint64_t left_;
    std::size_t length_;
};

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

// Byte offset of red within a record; green and blue follow at 2-byte steps. Formats without
// colour also land in the default, so the result has meaning only where las_has_rgb is true.
std::size_t colour_offset(std::uint8_t format) {
    switch (format) {
    case 2: return 20;
    case 3:
    case 5: return 28;
    default: return 30; // 7, 8 and 10
    }
}

} // namespace

std::size_t las_base_record_length(std::uint8_t format) {
    static constexpr std::size_t LENGTHS[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    return format < std::size(LENGTHS) ? LENGTHS[format] : 0;
}

bool las_has_rgb(std::uint8_t format) {
    return format == 2 || format == 3 || format == 5 || format == 7 || format == 8 ||
           format == 10;
}

// Checks run from the outside in: signature, length, version, then sizes and offsets, so a field
// is read only once the bytes holding it are known to be present. A header that passes has a
// record length of at least 20 and a point offset within the file.
std::expected<LasHeader, std::string> parse_las_header(std::span<const std::uint8_t> bytes,
                                                       std::uint64_t file_size) {
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "LASF", 4) != 0)
        return Unexpected(std::string("not a LAS file (no LASF signature)"));
    if (bytes.size() < LEGACY_HEADER)
        return Unexpected("header is cut short at " + std::to_string(bytes.size()) + " bytes");
    const std::uint8_t* b = bytes.data();
    LasHeader h;
    h.file_size = file_size;
    h.version_major = b[24];
    h.version_minor = b[25];
    if (h.version_major != 1 || h.version_minor > 4)
        return Unexpected("unsupported LAS version " + std::to_string(h.version_major) + "." +
                          std::to_string(h.version_minor));
    h.header_size = load<std::uint16_t>(b + 94);
    h.point_offset = load<std::uint32_t>(b + 96);
    h.vlr_count = load<std::uint32_t>(b + 100);
    h.format_byte = b[104];
    h.format = h.format_byte & 0x3F;
    h.record_length = load<std::uint16_t>(b + 105);
    const std::uint32_t legacy_count = load<std::uint32_t>(b + 107);
    for (int axis = 0; axis < 3; ++axis) {
        h.scale[axis] = load<double>(b + 131 + 8 * axis);
        h.offset[axis] = load<double>(b + 155 + 8 * axis);
        // Bounds are stored as max then min for each axis, hence the 16-byte step; the last one
        // ends at byte 227, the length already checked.
        h.max[axis] = load<double>(b + 179 + 16 * axis);
        h.min[axis] = load<double>(b + 187 + 16 * axis);
    }
    const std::size_t least = h.version_minor >= 4   ? HEADER_1_4
                              : h.version_minor == 3 ? HEADER_1_3
                                                     : LEGACY_HEADER;
    if (h.header_size < least)
        return Unexpected("header size " + std::to_string(h.header_size) + " is below the " +
                          std::to_string(least) + " bytes of version 1." +
                          std::to_string(h.version_minor));
    if (bytes.size() < least)
        return Unexpected("header is cut short at " + std::to_string(bytes.size()) + " bytes");
    h.count = legacy_count;
    if (h.version_minor >= 4) {
        h.evlr_offset = load<std::uint64_t>(b + 235);
        h.evlr_count = load<std::uint32_t>(b + 243);
        const std::uint64_t count = load<std::uint64_t>(b + 247);
        // A zero 64-bit count beside a non-zero legacy count leaves the legacy one in place;
        // otherwise the 64-bit count wins, even when the two differ.
        if (count != 0 || legacy_count == 0) h.count = count;
    }
    if (h.point_offset < h.header_size)
        return Unexpected("point data offset " + std::to_string(h.point_offset) +
                          " lies inside the header");
    // With this check the subtraction of the point offset in open_records cannot wrap.
    if (h.point_offset > file_size)
        return Unexpected("point data offset " + std::to_string(h.point_offset) +
                          " lies past the end of the file");
    const std::size_t base = las_base_record_length(h.format);
    if (base == 0)
        return Unexpected("point format " + std::to_string(h.format_byte) + " has no number");
    // Guarantees a non-zero length, by which PlainRecords, open_records and las_decode divide.
    if (h.record_length < base)
        return Unexpected("point format " + std::to_string(h.format) + " records need " +
                          std::to_string(base) + " bytes, the header gives " +
                          std::to_string(h.record_length));
    return h;
}

std::expected<LasHeader, std::string> read_las_header(const std::string& path) {
    auto file = File::open(path);
    if (!file) return Unexpected(file.error());
    auto size = file->size();
    if (!size) return Unexpected(size.error());
    std::uint8_t bytes[HEADER_1_4];
    auto got = file->read_at(bytes, sizeof bytes, 0);
    if (!got) return Unexpected(got.error());
    return parse_las_header(std::span(bytes, *got), *size);
}

std::expected<std::unique_ptr<RecordReader>, std::string>
open_records(const std::string& path, const LasHeader& header) {
    if (header.compressed()) return open_laz_records(path, header);
    auto file = File::open(path);
    if (!file) return Unexpected(file.error());
    // Records end at the file's end, or where extended VLRs begin after them.
    std::uint64_t end = header.file_size;
    if (header.evlr_count != 0 && header.evlr_offset >= header.point_offset &&
        header.evlr_offset < end)
        end = header.evlr_offset;
    // The header's count is capped by what fits: 1,000 bytes of 34-byte records hold 29. The
    // shortfall is no error here; las_decode reports it when its reads come back short.
    const std::uint64_t present = (end - header.point_offset) / header.record_length;
    return std::make_unique<PlainRecords>(std::move(*file), header.point_offset,
                                          std::min(present, header.count), header.record_length);
}

// Reads the header and, for colour formats, a sample of the first records; positions are left to
// las_decode. Errors gain the "LAS: " prefix here, as the helpers return bare texts.
std::expected<Opened, std::string> las_open(const std::string& path, std::uint64_t stride,
                                            const Origin& origin) {
    auto header = read_las_header(path);
    if (!header) return Unexpected("LAS: " + header.error());
    const LasHeader& h = *header;
    LasPlan plan;
    plan.path = path;
    plan.count = h.count;
    plan.scale = h.scale;
    plan.offset = h.offset;
    plan.colour = las_has_rgb(h.format);
    plan.format = h.format;
    if (plan.colour && h.count > 0) {
        auto records = open_records(path, h);
        if (!records) return Unexpected("LAS: " + records.error());
        const std::uint64_t want = std::min(h.count, COLOUR_SAMPLE_RECORDS);
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(want) * h.record_length);
        auto got = (*records)->read(buffer.data(), static_cast<std::size_t>(want));
        if (!got) return Unexpected("LAS: " + got.error());
        const std::uint64_t r = *got;
        std::uint16_t most = 0;
        if (r > 0) {
            // Spreads the sample over the records read: 4,096 records give a step of 4 and 1,024
            // samples, while 1,500 give a step of 1 and are all looked at.
            const std::uint64_t step = std::max<std::uint64_t>(1, r / std::min(r, COLOUR_SAMPLES));
            const std::size_t at = colour_offset(h.format);
            for (std::uint64_t i = 0; i < r; i += step) {
                const std::uint8_t* record = buffer.data() + i * h.record_length + at;
                for (int c = 0; c < 3; ++c)
                    most = std::max(most, load<std::uint16_t>(record + 2 * c));
            }
        }
        // Some files store 8-bit colours in the 16-bit fields. If no sample exceeds 255, a factor
        // of 257 stretches them to the full range, as 255 × 257 = 65,535. An all-zero sample tells
        // nothing, so the plan's factor then stays as it is.
        if (most >= 1 && most <= 255) plan.colour_factor = 257.0;
    }
    OpenSummary summary;
    // Kept records are 0, stride, 2 × stride and so on, so the division rounds up: 10 records at
    // stride 3 keep 0, 3, 6 and 9, which is 4. Adding stride - 1 before dividing could overflow.
    summary.total = stride < 2 ? h.count : h.count / stride + (h.count % stride != 0);
    for (int axis = 0; axis < 3; ++axis) {
        summary.min[axis] = h.min[axis] - origin[axis];
        summary.max[axis] = h.max[axis] - origin[axis];
    }
    summary.has_colour = plan.colour;
    summary.has_classification = true;
    summary.has_intensity = true;
    return Opened{std::move(plan), summary};
}

// Works in batches, each giving at most one chunk, and fills a batch through one or more windows.
// Thinning follows the record's number in the whole file, so batch and window borders don't change
// which points are kept. Cancelling ends with the same result as finishing; a file with fewer
// records than the plan's count is an error, though earlier chunks may have been sent by then.
Decoded las_decode(const LasPlan& plan, std::size_t chunk_size, std::uint64_t stride,
                   const Origin& origin, const std::atomic<bool>& cancel,
                   const ChunkSender& sender) {
    auto header = read_las_header(plan.path);
    if (!header) return Unexpected("LAS: " + header.error());
    auto records = open_records(plan.path, *header);
    if (!records) return Unexpected("LAS: " + records.error());
    const std::size_t length = header->record_length;
    const std::uint64_t s = std::max<std::uint64_t>(stride, 1);
    // chunk_size counts kept points, so a batch reads stride times as many: 65,536 at stride 2
    // reads 131,072 records. At stride 8 the cap of 262,144 applies and the chunk holds 32,768
    // points.
    const std::uint64_t per_batch = std::min(saturating_product(chunk_size, s), MAX_BATCH);
    // Sized by the records the file holds, not a full batch: a small file would otherwise
    // allocate (and clear) megabytes it never reads. Every read fills the records it reports
    // before they are looked at, so the buffer is left uninitialised.
    const std::uint64_t most = std::min(per_batch, std::max<std::uint64_t>(plan.count, 1));
    const std::size_t window =
        std::max<std::size_t>(1, std::min<std::size_t>(most, WINDOW_BYTES / length));
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(window * length);

    const std::uint8_t format = plan.format;
    // Formats below 6 share the class byte with three flag bits, so its low five bits are kept;
    // from format 6 on the class has byte 16 to itself.
    const std::size_t class_at = format < 6 ? 15 : 16;
    const std::uint8_t class_mask = format < 6 ? 0x1F : 0xFF;
    const std::size_t colour_at = colour_offset(format);
    const double factor = plan.colour_factor;
    const double ax = plan.scale[0], ay = plan.scale[1], az = plan.scale[2];
    const double bx = plan.offset[0], by = plan.offset[1], bz = plan.offset[2];
    const double ox = origin[0], oy = origin[1], oz = origin[2];

    std::uint64_t read = 0;
    while (read < plan.count) {
        if (cancel.load(std::memory_order_relaxed)) return {};
        const std::uint64_t batch = std::min(per_batch, plan.count - read);
        // Offset within the batch of the first record to keep. With s = 3 and read = 262,144,
        // phase is 2, as record 262,146 is the next multiple of 3; a full batch then keeps 87,381.
        const std::uint64_t phase = (s - read % s) % s;
        const std::uint64_t kept = phase < batch ? (batch - phase + s - 1) / s : 0;
        // Sized once for the batch's kept records and written by index: the hot loop does no
        // capacity checks.
        Chunk chunk;
        chunk.positions.resize(3 * kept);
        chunk.intensities.emplace(kept);
        chunk.classes.emplace(kept);
        if (plan.colour) chunk.colors.emplace(3 * kept);
        float* pos = chunk.positions.data();
        std::uint16_t* intensity = chunk.intensities->data();
        std::uint8_t* classes = chunk.classes->data();
        float* colours = chunk.colors ? chunk.colors->data() : nullptr;
        std::array<double, 3> lo = chunk.min, hi = chunk.max;
        std::uint64_t received = 0;
        std::size_t k = 0;
        while (received < batch) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(window, batch - received));
            auto got = (*records)->read(buffer.get(), want);
            if (!got) return Unexpected("LAS: " + got.error());
            // The window covers batch records [received, received + got).
            std::uint64_t first = received;
            // Moves on to the first kept record at or after the window's start: with phase 2, s =
            // 3 and received = 10 it goes to 11.
            if (first < phase) first = phase;
            else if ((first - phase) % s != 0) first += s - (first - phase) % s;
            // k runs on across windows, so in a complete batch it ends at kept, the size the
            // arrays were given.
            for (std::uint64_t i = first; i < received + *got; i += s, ++k) {
                const std::uint8_t* r = buffer.get() + (i - received) * length;
                // Computed in double and narrowed after the origin is taken off, which keeps the
                // small digits: 12,345,678 × 0.01 + 500,000 - 620,000 = 3,456.78.
                const double x = load<std::int32_t>(r) * ax + bx - ox;
                const double y = load<std::int32_t>(r + 4) * ay + by - oy;
                const double z = load<std::int32_t>(r + 8) * az + bz - oz;
                pos[3 * k] = static_cast<float>(x);
                pos[3 * k + 1] = static_cast<float>(y);
                pos[3 * k + 2] = static_cast<float>(z);
                // A point with an infinite or NaN coordinate is still stored, but kept out of the
                // box, which an infinite value would stretch without end.
                if (std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) {
                    lo = {std::min(lo[0], x), std::min(lo[1], y), std::min(lo[2], z)};
                    hi = {std::max(hi[0], x), std::max(hi[1], y), std::max(hi[2], z)};
                }
                intensity[k] = load<std::uint16_t>(r + 12);
                classes[k] = r[class_at] & class_mask;
                if (colours) {
                    for (int c = 0; c < 3; ++c)
                        colours[3 * k + c] = static_cast<float>(
                            load<std::uint16_t>(r + colour_at + 2 * c) * factor / 65535.0);
                }
            }
            received += *got;
            if (*got < want) break;
        }
        if (received < batch)
            return Unexpected("LAS: decode expects " + std::to_string(batch) +
                              " records at point " + std::to_string(read) + ", got " +
                              std::to_string(received) + " — file truncated");
        chunk.min = lo;
        chunk.max = hi;
        read += batch;
        // A large stride can leave a batch with no kept record, and an empty chunk is not sent.
        // emit returning false stops the decode without an error.
        if (!chunk.empty() && !emit(sender, cancel, std::move(chunk))) return {};
    }
    return {};
}

} // namespace quovix::scan_native
