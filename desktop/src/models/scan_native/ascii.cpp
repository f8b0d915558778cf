#include "models/scan_native/decoder.hpp"

namespace quovix::scan_native {

std::expected<Opened, std::string> ascii_open(const std::string& path, ScanFormat format,
                                              std::uint64_t, const Origin&) {
    return std::unexpected(std::string(format == ScanFormat::pts ? "PTS" : "XYZ") +
                           ": cannot read " + path);
}

Decoded ascii_decode(const AsciiPlan& plan, std::size_t, std::uint64_t, const Origin&,
                     const std::atomic<bool>&, const ChunkSender&) {
    return std::unexpected("ASCII: cannot read " + plan.path);
}

} // namespace quovix::scan_native
