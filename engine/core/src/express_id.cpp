/*
 * Reads a run of decimal digits into a 32-bit value in one pass, adding up the first nine
 * unchecked and the rest in 64 bits.
 */
#include "express_id.hpp"

namespace tessik::core::express_id {

ExpressIdPrefix parse_express_id_prefix(std::string_view bytes) {
    ExpressIdPrefix out;
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    std::uint32_t value = 0;
    // Nine digits cannot exceed 999999999, so they need no overflow check.
    for (; i < n && i < 9; ++i) {
        // A byte below '0' wraps to a huge unsigned number, so one comparison rejects both sides.
        unsigned d = static_cast<unsigned char>(bytes[i]) - '0';
        if (d > 9) break;
        value = value * 10 + d;
    }
    bool fits = true;
    if (i == 9) {
        for (; i < n; ++i) {
            unsigned d = static_cast<unsigned char>(bytes[i]) - '0';
            if (d > 9) break;
            if (fits) {
                // 429496729 followed by 5 gives 4294967295 and fits; followed by 6 it does not.
                std::uint64_t next = std::uint64_t{value} * 10 + d;
                if (next > 0xFFFFFFFFull)
                    fits = false;
                else
                    value = static_cast<std::uint32_t>(next);
            }
        }
    }
    out.digits = i;
    out.fits = i > 0 && fits;
    out.value = out.fits ? value : 0;
    return out;
}

} // namespace tessik::core::express_id
