// The LAZ decompressor: the "laszip encoded" VLR's item list, the chunk table, and per chunk the
// first record raw followed by records coded item by item against the previous one.
#include "models/scan_native/las.hpp"
#include "models/scan_native/laz_coder.hpp"
#include "models/scan_native/laz_items.hpp"
#include "models/scan_native/laz_layered.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace quovix::scan_native {
namespace {

using Unexpected = std::unexpected<std::string>;
using namespace laz;

constexpr std::uint16_t LAZ_RECORD_ID = 22204;
// Stands in the description's chunk size when chunks differ in length; the chunk table then holds
// a record count for each.
constexpr std::uint32_t VARIABLE_CHUNKS = 0xFFFFFFFFu;
// A chunk's bytes are read whole; past this its size is taken as damage.
constexpr std::uint64_t MAX_CHUNK_BYTES = std::uint64_t{1} << 31;

template <class T>
T load(const std::uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

std::string system_text(int error) {
    return std::system_category().message(error) + " (os error " + std::to_string(error) + ")";
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::expected<std::size_t, std::string> read_at(std::uint8_t* out, std::size_t n,
                                                    std::uint64_t offset) const {
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got =
                ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
            if (got < 0) {
                if (errno == EINTR) continue;
                return Unexpected(system_text(errno));
            }
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
        }
        return done;
    }
    // Turns a short read into an error that names the part, for structures that are useless unless
    // whole.
    std::expected<void, std::string> read_exact(std::uint8_t* out, std::size_t n,
                                                std::uint64_t offset, const char* what) const {
        auto got = read_at(out, n, offset);
        if (!got) return Unexpected(got.error());
        if (*got != n) return Unexpected(std::string("LAZ ") + what + " is cut short");
        return {};
    }

private:
    int fd_;
};

// chunk_size counts records, not bytes. The items describe the parts of one record, and
// open_laz_records checks their sizes against the header's record length.
struct LazInfo {
    std::uint16_t compressor = 0;
    std::uint32_t chunk_size = 0;
    std::vector<Item> items;
};

// Walks the VLRs between the header and the point data and returns the first laszip description;
// others are skipped by their stated length. The walk also ends at the point offset, so a
// vlr_count that is too high cannot carry it into the points.
std::expected<LazInfo, std::string> read_laz_vlr(const Fd& fd, const LasHeader& h) {
    std::uint64_t at = h.header_size;
    for (std::uint32_t v = 0; v < h.vlr_count; ++v) {
        std::uint8_t head[54];
        if (at + sizeof head > h.point_offset) break;
        if (auto ok = fd.read_exact(head, sizeof head, at, "VLR header"); !ok)
            return Unexpected(ok.error());
        const std::uint16_t record_id = load<std::uint16_t>(head + 18);
        const std::uint16_t length = load<std::uint16_t>(head + 20);
        const bool laszip = std::memcmp(head + 2, "laszip encoded", 14) == 0;
        at += sizeof head;
        if (laszip && record_id == LAZ_RECORD_ID) {
            // The fixed part is 34 bytes, ending with the item count at byte 32; each item adds 6,
            // so 3 items need 52.
            if (length < 34 || at + length > h.point_offset)
                return Unexpected(std::string("LAZ description is cut short"));
            std::vector<std::uint8_t> body(length);
            if (auto ok = fd.read_exact(body.data(), length, at, "description"); !ok)
                return Unexpected(ok.error());
            LazInfo info;
            info.compressor = load<std::uint16_t>(body.data());
            info.chunk_size = load<std::uint32_t>(body.data() + 12);
            const std::uint16_t count = load<std::uint16_t>(body.data() + 32);
            if (34u + 6u * count > length)
                return Unexpected(std::string("LAZ item list is cut short"));
            for (std::uint16_t i = 0; i < count; ++i) {
                // The three values are taken as stored; open_laz_records passes each item to
                // check_item before a decoder is built from them.
                const std::uint8_t* p = body.data() + 34 + 6 * i;
                info.items.push_back({static_cast<ItemKind>(load<std::uint16_t>(p)),
                                      load<std::uint16_t>(p + 2), load<std::uint16_t>(p + 4)});
            }
            return info;
        }
        at += length;
    }
    return Unexpected(std::string("LAZ file has no laszip description"));
}

// Yields records through one of two decoders: the layered one for compressor 3, the pointwise one
// otherwise. The place within a chunk is kept between calls, so a read may stop mid-chunk and the
// next goes on from there. There is no seeking, as records are coded against earlier ones.
class LazRecords final : public RecordReader {
public:
    LazRecords(Fd fd, std::size_t length, std::uint64_t count, LazInfo info,
               std::vector<std::uint64_t> starts, std::vector<std::uint64_t> totals)
        : fd_(std::move(fd)), length_(length), left_(count), info_(std::move(info)),
          starts_(std::move(starts)), totals_(std::move(totals)), layered_(info_.compressor == 3) {
        if (layered_) layered_point_.emplace(info_.items);
        else point_.emplace(info_.items);
    }

    std::expected<std::size_t, std::string> read(std::uint8_t* out, std::size_t count) override {
        std::size_t done = 0;
        while (done < count && left_ > 0) {
            // Zero means no chunk is open. start_chunk writes the chunk's first record straight
            // into the output, and it is counted below like a decoded one.
            if (in_chunk_ == 0) {
                if (auto ok = start_chunk(out + done * length_); !ok) return Unexpected(ok.error());
            } else {
                if (layered_) layered_point_->decode(out + done * length_);
                else point_->decode(decoder_, out + done * length_);
                // A valid chunk's coder never reads past the chunk's bytes; a damaged one would
                // otherwise go on yielding records from nothing.
                if (layered_ ? layered_point_->overrun() : decoder_.overrun)
                    return Unexpected("LAZ chunk " + std::to_string(chunk_ - 1) + " ends early");
            }
            ++done;
            --left_;
            // After the chunk's last record both counters go back to 0, so the next pass opens the
            // next chunk; a chunk of one record is finished at once.
            if (++consumed_ == in_chunk_) in_chunk_ = 0, consumed_ = 0;
        }
        return done;
    }

private:
    Fd fd_;
    std::size_t length_;
    std::uint64_t left_;
    LazInfo info_;
    std::vector<std::uint64_t> starts_; // chunk byte starts, plus the table's start at the end
    std::vector<std::uint64_t> totals_; // records per chunk
    bool layered_;
    std::optional<PointDecoder> point_;
    std::optional<LayeredPoint> layered_point_;
    Decoder decoder_;
    // Holds the open chunk. The decoders are started on pointers into it, so it may be resized
    // only when that chunk is used up.
    std::vector<std::uint8_t> bytes_;
    // Index of the next chunk to open; start_chunk has already moved it on when a record is
    // decoded, hence the minus 1 in read's error text.
    std::size_t chunk_ = 0;
    std::uint64_t in_chunk_ = 0;
    std::uint64_t consumed_ = 0;

    // Loads the next chunk whole, copies its first record to `record` and starts the decoder on
    // the bytes after it. The copy must come before the decoder is started, which is handed that
    // record as its starting point.
    std::expected<void, std::string> start_chunk(std::uint8_t* record) {
        // starts_ has one entry more than totals_, so this check covers the lookups in both; with
        // an empty table it fails at the first record.
        if (chunk_ + 1 >= starts_.size())
            return Unexpected("LAZ chunk table ends before record " + std::to_string(left_));
        // A chunk runs up to the next one's start. It must hold at least the raw first record, and
        // its end may not pass the last entry.
        const std::uint64_t from = starts_[chunk_], to = starts_[chunk_ + 1];
        // Checked against the file before anything is reserved.
        if (to < from || to - from < length_ || to - from > MAX_CHUNK_BYTES || to > starts_.back())
            return Unexpected("LAZ chunk " + std::to_string(chunk_) + " has a bad size");
        bytes_.resize(static_cast<std::size_t>(to - from));
        if (auto ok = fd_.read_exact(bytes_.data(), bytes_.size(), from, "chunk"); !ok)
            return Unexpected(ok.error());
        // The last chunk may hold fewer records than the fixed chunk size: 120,000 records in
        // chunks of 50,000 leave 20,000 for the third.
        in_chunk_ = std::min<std::uint64_t>(totals_[chunk_], left_);
        if (in_chunk_ == 0)
            return Unexpected("LAZ chunk " + std::to_string(chunk_) + " holds no records");
        ++chunk_;
        std::memcpy(record, bytes_.data(), length_);
        if (layered_)
            return layered_point_->start(record, bytes_.data() + length_, bytes_.size() - length_);
        point_->reset(record);
        decoder_.start(bytes_.data() + length_, bytes_.size() - length_);
        return {};
    }
};

// The chunk table: byte sizes (and, for variable chunks, record counts) coded with the
// integer decoder, each predicted by the one before.
std::expected<void, std::string> read_chunk_table(const Fd& fd, const LasHeader& h,
                                                  const LazInfo& info,
                                                  std::vector<std::uint64_t>& starts,
                                                  std::vector<std::uint64_t>& totals) {
    std::uint8_t word[8];
    if (auto ok = fd.read_exact(word, 8, h.point_offset, "chunk table offset"); !ok)
        return Unexpected(ok.error());
    auto table = load<std::int64_t>(word);
    if (table == -1) { // written last: the offset sits in the file's final 8 bytes
        if (h.file_size < 8) return Unexpected(std::string("LAZ chunk table offset is missing"));
        if (auto ok = fd.read_exact(word, 8, h.file_size - 8, "chunk table offset"); !ok)
            return Unexpected(ok.error());
        table = load<std::int64_t>(word);
    }
    const std::uint64_t first = std::uint64_t{h.point_offset} + 8;
    // The sign is tested before the cast, which would turn a negative offset into a huge one. The
    // 8 bytes are the table's own head, with the chunk count in its second half.
    if (table < 0 || static_cast<std::uint64_t>(table) < first ||
        static_cast<std::uint64_t>(table) + 8 > h.file_size)
        return Unexpected("LAZ chunk table offset " + std::to_string(table) +
                          " lies outside the file");
    const auto at = static_cast<std::uint64_t>(table);
    if (auto ok = fd.read_exact(word, 8, at, "chunk table"); !ok) return Unexpected(ok.error());
    const std::uint32_t chunks = load<std::uint32_t>(word + 4);
    std::vector<std::uint8_t> rest(static_cast<std::size_t>(h.file_size - at - 8));
    if (auto ok = fd.read_exact(rest.data(), rest.size(), at + 8, "chunk table"); !ok)
        return Unexpected(ok.error());
    // Each entry takes at least a few bits; a count beyond the bytes is damage.
    if (chunks > rest.size() * 8 + 1)
        return Unexpected("LAZ chunk table claims " + std::to_string(chunks) + " chunks");
    const bool variable = info.chunk_size == VARIABLE_CHUNKS;
    Decoder d;
    d.start(rest.data(), rest.size());
    IntegerDecoder ic(32, 2);
    starts.assign(1, first);
    totals.clear();
    std::int32_t count = 0, size = 0;
    for (std::uint32_t i = 0; i < chunks; ++i) {
        // The count comes before the size in the coded stream, each with its own context (0 and 1)
        // and its own last value as prediction. Another order would put the decoder out of step
        // for the rest of the table.
        if (variable) count = ic.decode(d, count, 0);
        size = ic.decode(d, size, 1);
        totals.push_back(variable ? static_cast<std::uint32_t>(count) : info.chunk_size);
        // Sizes add up to starts: from 1,000, sizes 300 and 250 give 1,300 and 1,550. The cast
        // reads the signed result as unsigned, so a start never lies before the previous one.
        starts.push_back(starts.back() + static_cast<std::uint32_t>(size));
    }
    if (d.overrun) return Unexpected(std::string("LAZ chunk table is cut short"));
    starts.back() = std::min(starts.back(), at); // the last chunk ends where the table begins
    return {};
}

} // namespace

std::expected<std::unique_ptr<RecordReader>, std::string>
open_laz_records(const std::string& path, const LasHeader& header) {
    const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0) return Unexpected(system_text(errno));
    // From here the descriptor has an owner, so the error returns below close it.
    Fd fd(raw);
    auto info = read_laz_vlr(fd, header);
    if (!info) return Unexpected(info.error());
    // Compressor 2 codes records point by point, 3 in layers; LazRecords picks its decoder by this
    // number alone.
    if (info->compressor != 2 && info->compressor != 3)
        return Unexpected("unsupported LAZ compressor " + std::to_string(info->compressor));
    std::size_t total = 0;
    for (const Item& item : info->items) {
        if (auto ok = check_item(item); !ok) return Unexpected(ok.error());
        // Layered chunks hold only the layered items, pointwise ones only the others.
        const bool layered_item = item.version >= 3;
        if (layered_item != (info->compressor == 3))
            return Unexpected("LAZ item " + std::to_string(static_cast<unsigned>(item.kind)) +
                              " version " + std::to_string(item.version) +
                              " does not fit compressor " + std::to_string(info->compressor));
        total += item.size;
    }
    // Records are placed record_length apart in the caller's buffer, so the items have to fill
    // that length exactly.
    if (total != header.record_length)
        return Unexpected("LAZ items take " + std::to_string(total) + " bytes, records " +
                          std::to_string(header.record_length));
    if (info->chunk_size == 0) return Unexpected(std::string("LAZ chunk size is 0"));
    std::vector<std::uint64_t> starts, totals;
    // A file without points needs no table; the reader then gets empty lists and its read returns
    // 0 at once.
    if (header.count > 0) {
        if (auto ok = read_chunk_table(fd, header, *info, starts, totals); !ok)
            return Unexpected(ok.error());
    }
    return std::make_unique<LazRecords>(std::move(fd), header.record_length, header.count,
                                        std::move(*info), std::move(starts), std::move(totals));
}

} // namespace quovix::scan_native
