// The .ifc members of the zipped sample models, for tests that read every sample (built only when
// zlib is found: TESSIK_TEST_ZLIB).
#pragma once

#if TESSIK_TEST_ZLIB
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

namespace tessik::test {

// The .ifc members of a zip archive, read through its central directory.
inline std::vector<std::pair<std::string, std::string>> zip_members(const std::string& zip) {
    std::vector<std::pair<std::string, std::string>> out;
    // Little-endian read: bytes 50 4b give 0x4b50. Past the end it yields 0 instead of reading out
    // of bounds, so a truncated header shows up as a failed signature or a zero length.
    auto u16 = [&](std::size_t at) {
        return at + 2 <= zip.size() ? std::uint32_t(std::uint8_t(zip[at])) |
                                          std::uint32_t(std::uint8_t(zip[at + 1])) << 8
                                    : 0u;
    };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (zip.size() < 22) return out;
    // A comment of variable length may follow the end record, so the search runs backwards from
    // the last offset where the record fits.
    std::size_t end = zip.size() - 22;
    while (end > 0 && u32(end) != 0x06054b50u) --end;
    if (u32(end) != 0x06054b50u) return out;
    std::size_t at = u32(end + 16);
    for (std::uint32_t n = u16(end + 10); n > 0 && at + 46 <= zip.size() && u32(at) == 0x02014b50u;
         --n) {
        const std::uint32_t method = u16(at + 10), csize = u32(at + 20), usize = u32(at + 24);
        const std::uint32_t name_len = u16(at + 28), extra = u16(at + 30), comment = u16(at + 32);
        const std::uint32_t local = u32(at + 42);
        const std::string name = zip.substr(at + 46, name_len);
        // Moves to the next directory entry before any `continue` below, so a skipped member does
        // not stall the walk.
        at += 46 + name_len + extra + comment;
        if (name.size() < 4 ||
            (name.substr(name.size() - 4) != ".ifc" && name.substr(name.size() - 4) != ".IFC"))
            continue;
        if (local + 30 > zip.size()) continue;
        // The local header has its own name and extra lengths, which may differ from the
        // directory's, so the data offset is computed from these.
        const std::size_t data = local + 30 + u16(local + 26) + u16(local + 28);
        if (data + csize > zip.size()) continue;
        std::string text(usize, '\0');
        if (method == 0) {
            text = zip.substr(data, csize);
        } else if (method == 8) {
            z_stream z{};
            // Negative window bits select raw deflate, since zip members carry no zlib header.
            if (inflateInit2(&z, -MAX_WBITS) != Z_OK) continue;
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
            z.avail_in = csize;
            z.next_out = reinterpret_cast<Bytef*>(text.data());
            z.avail_out = usize;
            const int rc = inflate(&z, Z_FINISH);
            inflateEnd(&z);
            // Z_FINISH inflates in one call into a buffer of `usize` bytes; a stream that is
            // corrupt or does not fit ends with another code, and its member is skipped.
            if (rc != Z_STREAM_END) continue;
        } else {
            continue;
        }
        out.emplace_back(name, std::move(text));
    }
    return out;
}

} // namespace tessik::test
#endif
