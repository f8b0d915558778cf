// Stand-ins for the readers whose own source files are still to come (the LAZ decompressor and
// the E57 reader): each refuses with a text in its family's words, so the interface links and a
// LAZ or E57 file is refused cleanly until then. Removed when those files land.
#include "models/scan_native/decoder.hpp"
#include "models/scan_native/las.hpp"

namespace quovix::scan_native {

std::expected<std::unique_ptr<RecordReader>, std::string>
open_laz_records(const std::string&, const LasHeader&) {
    return std::unexpected(std::string("LAZ compressed records cannot be read yet"));
}

std::expected<Opened, std::string> e57_open(const std::string&, std::uint64_t) {
    return std::unexpected(std::string("E57: files cannot be read yet"));
}

Decoded e57_decode(const E57Plan&, std::size_t, std::uint64_t, const Origin&,
                   const std::atomic<bool>&, const ChunkSender&) {
    return std::unexpected(std::string("E57: files cannot be read yet"));
}

} // namespace quovix::scan_native
