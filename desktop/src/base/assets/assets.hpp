// Files built into the program: archives packed at build time by desktop/assets/pack_assets.py
// (each file compressed with zstd, an index of path, MIME type, offset and sizes in front) and
// linked in with .incbin. The front end's files are one such archive, the fixed pages another.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::assets {

struct Asset {
    std::vector<std::uint8_t> bytes; // decompressed
    std::string mime;
};

// A read-only view of one packed archive. The archive's bytes must outlive it; the embedded
// ones live as long as the process.
class Archive {
public:
    Archive() = default;

    // Checks the index against the blob: a bad magic or version, or an entry that runs past the
    // data, is an error, so a later lookup never reads outside the blob.
    static std::expected<Archive, std::string> parse(std::span<const std::uint8_t> blob);

    // `path` is relative, '/'-separated and matched exactly ("index.html", "assets/app.js").
    // nullopt when the archive has no such file or its frame does not decompress to its size.
    std::optional<Asset> find(std::string_view path) const;

    std::vector<std::string_view> paths() const;
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::string_view path;
        std::string_view mime;
        std::span<const std::uint8_t> frame;
        std::uint64_t size = 0;
    };
    std::vector<Entry> entries_; // sorted by path
};

// The front end built into the program (Vite's dist/, or a placeholder page when the program
// was built without the front end). Defined by the quovix_web_assets library.
const Archive& web();
std::optional<Asset> find(std::string_view path);

// The program's own fixed pages (the licence notice, the native renderer's panels), in app_lib.
const Archive& pages();

} // namespace quovix::assets
