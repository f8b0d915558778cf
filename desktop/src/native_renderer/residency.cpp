#include "native_renderer/residency.hpp"

namespace quovix::native_renderer::residency {

// The spill file is not built yet. Failing every write is the safe stand-in: a batch without a
// record is never evicted, and with no budget nothing is evicted anyway.
std::expected<std::uint64_t, std::string>
spill_write(std::span<const std::span<const std::uint8_t>> /*sections*/) {
    return std::unexpected(std::string("native residency spill file not available"));
}

} // namespace quovix::native_renderer::residency
