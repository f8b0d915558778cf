/*
 * Makes replacement GlobalIds that are repeatable from run to run, given the same calls in the
 * same order.
 */
#include "merged/guid.hpp"

#include "tessik/core/guid.hpp"

namespace tessik::exporter::merged::guid {

std::string GuidMinter::mint(std::string_view g, std::string_view label, const GuidSet& written,
                             const GuidSet& current) {
    std::string seed;
    seed.reserve(g.size() + label.size() + 12);
    seed.append(g).append("#").append(label);
    std::string candidate = core::guid::deterministic(seed);
    // The first try hashes `g#label`, the next ones `g#label#0`, `g#label#1` and so on, until one
    // is free.
    for (std::size_t n = 0;
         written.contains(candidate) || current.contains(candidate) || minted_.contains(candidate);
         ++n) {
        candidate = core::guid::deterministic(seed + "#" + std::to_string(n));
    }
    minted_.insert(candidate);
    return candidate;
}

} // namespace tessik::exporter::merged::guid
