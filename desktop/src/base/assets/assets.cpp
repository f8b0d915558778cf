#include "base/assets/assets.hpp"

#include <zstd.h>

#include <algorithm>
#include <cstring>

namespace quovix::assets {

namespace {

constexpr std::uint32_t kVersion = 1;

// Reads little-endian fields off the front of the index, failing once it runs out.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }
    std::size_t offset() const { return pos_; }

    std::uint64_t uint(std::size_t width) {
        if (!take(width)) return 0;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i)
            v |= std::uint64_t{bytes_[pos_ - width + i]} << (8 * i);
        return v;
    }
    std::string_view text(std::size_t length) {
        if (!take(length)) return {};
        return {reinterpret_cast<const char*>(bytes_.data() + pos_ - length), length};
    }

private:
    bool take(std::size_t n) {
        if (!ok_ || bytes_.size() - pos_ < n) {
            ok_ = false;
            return false;
        }
        pos_ += n;
        return true;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

} // namespace

std::expected<Archive, std::string> Archive::parse(std::span<const std::uint8_t> blob) {
    Reader in(blob);
    if (in.text(4) != "QVXA") return std::unexpected("asset archive: bad magic");
    if (auto version = in.uint(4); version != kVersion)
        return std::unexpected("asset archive: unsupported version " + std::to_string(version));
    const auto count = in.uint(4);

    struct Raw {
        std::string_view path, mime;
        std::uint64_t offset, packed, size;
    };
    std::vector<Raw> raw;
    for (std::uint64_t i = 0; i < count && in.ok(); ++i) {
        Raw r{};
        r.path = in.text(in.uint(2));
        r.mime = in.text(in.uint(1));
        r.offset = in.uint(8);
        r.packed = in.uint(8);
        r.size = in.uint(8);
        raw.push_back(r);
    }
    if (!in.ok()) return std::unexpected("asset archive: index cut short");

    const auto data = blob.subspan(in.offset());
    Archive archive;
    archive.entries_.reserve(raw.size());
    for (const auto& r : raw) {
        if (r.offset > data.size() || r.packed > data.size() - r.offset)
            return std::unexpected("asset archive: entry " + std::string(r.path) +
                                   " runs past the data");
        archive.entries_.push_back({r.path, r.mime, data.subspan(r.offset, r.packed), r.size});
    }
    std::ranges::sort(archive.entries_, {}, &Entry::path);
    return archive;
}

std::optional<Asset> Archive::find(std::string_view path) const {
    const auto it = std::ranges::lower_bound(entries_, path, {}, &Entry::path);
    if (it == entries_.end() || it->path != path) return std::nullopt;

    Asset asset;
    asset.mime = std::string(it->mime);
    asset.bytes.resize(it->size);
    const auto written =
        ZSTD_decompress(asset.bytes.data(), asset.bytes.size(), it->frame.data(), it->frame.size());
    if (ZSTD_isError(written) || written != it->size) return std::nullopt;
    return asset;
}

std::vector<std::string_view> Archive::paths() const {
    std::vector<std::string_view> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.path);
    return out;
}

} // namespace quovix::assets

namespace quovix::assets {

std::span<const std::uint8_t> pages_blob();

const Archive& pages() {
    // The pages are packed by the same build; a parse failure is a packer bug caught by tests.
    static const Archive archive = Archive::parse(pages_blob()).value_or(Archive{});
    return archive;
}

} // namespace quovix::assets
