#include "models/scan_native/decoder.hpp"

namespace quovix::scan_native::extra {

std::expected<Opened, std::string> open_impl(const std::string& path, ScanFormat,
                                             std::shared_ptr<const std::vector<std::uint8_t>>) {
    return std::unexpected("cannot read " + path);
}

Decoded decode(const ExtraPlan& plan, std::size_t, std::uint64_t, const Origin&,
               const std::atomic<bool>&, const ChunkSender&) {
    return std::unexpected("cannot read " + plan.path);
}

} // namespace quovix::scan_native::extra
