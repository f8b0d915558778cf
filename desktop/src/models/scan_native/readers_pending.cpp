// Stand-in for the E57 reader, whose own source file is still to come: it refuses with a text in
// its family's words, so the interface links and an E57 file is refused cleanly until then.
#include "models/scan_native/decoder.hpp"
#include "models/scan_native/las.hpp"

namespace quovix::scan_native {

std::expected<Opened, std::string> e57_open(const std::string&, std::uint64_t) {
    return std::unexpected(std::string("E57: files cannot be read yet"));
}

Decoded e57_decode(const E57Plan&, std::size_t, std::uint64_t, const Origin&,
                   const std::atomic<bool>&, const ChunkSender&) {
    return std::unexpected(std::string("E57: files cannot be read yet"));
}

} // namespace quovix::scan_native
