/*
 * Turns an in-memory PCD file into the IFCX reader's point records, and registers that conversion
 * as the IFCX reader's PCD hook.
 */
#include "models/scan_native/pcd.hpp"

#include "models/scan_native/scan_extra.hpp"

namespace quovix::scan_native {

std::expected<std::vector<native_ifcx::PointRecord>, std::string>
embedded_pcd(std::span<const std::uint8_t> bytes) {
    // The bytes are copied because the PCD reader keeps its payload in a shared buffer of its own.
    auto points = extra::embedded_pcd(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    if (!points) return std::unexpected(points.error());
    std::vector<native_ifcx::PointRecord> out;
    out.reserve(points->size());
    for (const auto& p : *points) {
        native_ifcx::PointRecord record;
        record.position = p.position;
        if (p.colour)
            record.colour = native_ifcx::pack_colour({(*p.colour)[0], (*p.colour)[1], (*p.colour)[2]});
        out.push_back(record);
    }
    return out;
}

void install_ifcx_pcd_reader() {
    native_ifcx::set_pcd_reader(&embedded_pcd);
}

} // namespace quovix::scan_native
