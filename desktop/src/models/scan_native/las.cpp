#include "models/scan_native/las.hpp"
#include "models/scan_native/decoder.hpp"

namespace quovix::scan_native {

std::expected<Opened, std::string> las_open(const std::string& path, std::uint64_t,
                                            const Origin&) {
    return std::unexpected("LAS: cannot read " + path);
}

Decoded las_decode(const LasPlan& plan, std::size_t, std::uint64_t, const Origin&,
                   const std::atomic<bool>&, const ChunkSender&) {
    return std::unexpected("LAS: cannot read " + plan.path);
}

} // namespace quovix::scan_native
