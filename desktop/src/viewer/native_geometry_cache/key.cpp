/*
 * The key is a hash over one byte stream. content_key first serialises the engine environment,
 * since a refusal there ends the call before any hashing, and then feeds a Digest the magic, build
 * text, options, packing constants, environment and source. The result depends on the order and
 * width of these parts, so moving, adding or resizing one changes the keys and leaves existing
 * entries unmatched. Digest turns numbers into little-endian bytes for the StreamDigest beneath
 * it, and the build text is assembled once and shared by later calls.
 */
#include "viewer/native_geometry_cache/key.hpp"

#include "viewer/native_geometry_cache/format.hpp"

#include "base/logging/logging.hpp"
#include "base/utf8/utf8.hpp"
#include "viewer/native_chunks/native_chunks.hpp"
#include "viewer/native_renderer/packing/packing.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace quovix::native_geometry_cache {

namespace build_lock {
// Written at build time (build_lock.cmake).
extern const unsigned char STATE[];
// The arrays are declared without bounds, so sizeof cannot be applied to them here and their
// lengths have to come from these constants.
extern const std::size_t STATE_SIZE;
extern const unsigned char NPM_LOCK[];
extern const std::size_t NPM_LOCK_SIZE;
} // namespace build_lock

namespace {

// Steps from sequence to sequence and takes a length of 0 as ill-formed. An empty string passes,
// so a variable set to nothing is accepted.
bool well_formed(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t n = utf8::sequence_length(s.substr(pos));
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

// `s` for a log line: well-formed sequences as they are, every other byte as \xNN.
std::string escaped(std::string_view s) {
    std::string out;
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t n = utf8::sequence_length(s.substr(pos));
        if (n > 0) {
            out.append(s.substr(pos, n));
            pos += n;
            continue;
        }
        // Four characters and the terminator. The cast to unsigned char keeps a byte such as 0xff
        // from being sign-extended, so it prints as \xff.
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(s[pos]));
        out += hex;
        // Only one byte is skipped, because the next one may start a well-formed sequence.
        ++pos;
    }
    return out;
}

// The key's one streaming digest, fed the way the key's parts are written.
class Digest {
public:
    // Adds the bytes alone, without a length or separator, so the result does not depend on how
    // the input is split between calls.
    void bytes(std::string_view b) {
        stream_.update(std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
    }
    void u8(std::uint8_t v) { bytes(std::string_view(reinterpret_cast<const char*>(&v), 1)); }
    void u32_le(std::uint32_t v) {
        std::array<char, 4> b{};
        // Shifting puts the low byte first on any host: 0x01020304 is hashed as 04 03 02 01.
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(v >> (8 * i));
        bytes(std::string_view(b.data(), b.size()));
    }
    void u64_le(std::uint64_t v) {
        std::array<char, 8> b{};
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(v >> (8 * i));
        bytes(std::string_view(b.data(), b.size()));
    }
    // The bit pattern is hashed, so 0.0 and -0.0 give different keys although they compare equal.
    void f32_le(float v) { u32_le(std::bit_cast<std::uint32_t>(v)); }

    // Most significant digit first, zero-padded to KEY_DIGITS.
    std::string hex() const {
        const uint128 h = stream_.digest();
        // The extra byte takes the terminator snprintf writes; the returned string leaves it out.
        char out[KEY_DIGITS + 1];
        std::snprintf(out, sizeof out, "%016llx%016llx",
                      static_cast<unsigned long long>(std::uint64_t(h >> 64)),
                      static_cast<unsigned long long>(std::uint64_t(h)));
        return std::string(out, KEY_DIGITS);
    }

private:
    StreamDigest stream_;
};

} // namespace

std::string_view build_lock_text() {
    // Built on the first call, with initialisation that is thread-safe, and kept until the program
    // exits, so the returned view stays valid.
    static const std::string text = [] {
        using build_lock::NPM_LOCK;
        using build_lock::STATE;
        std::string t(reinterpret_cast<const char*>(STATE), build_lock::STATE_SIZE);
        t += "web/package-lock.json " + std::to_string(build_lock::NPM_LOCK_SIZE) + " bytes\n";
        t.append(reinterpret_cast<const char*>(NPM_LOCK), build_lock::NPM_LOCK_SIZE);
        return t;
    }();
    return text;
}

std::expected<std::string, KeyError> engine_environment_json() {
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with(ENGINE_ENV_PREFIX)) continue;
        const std::size_t eq = text.find('=');
        if (eq == std::string_view::npos) continue; // not a variable at all
        const std::string_view name = text.substr(0, eq);
        const std::string_view value = text.substr(eq + 1);
        // Both checks must precede the dump below, which throws on strings that are not UTF-8.
        if (!well_formed(name))
            return std::unexpected(
                KeyError{"native geometry cache off for this load: engine variable " +
                         escaped(name) + " has a name that is not UTF-8"});
        if (!well_formed(value))
            return std::unexpected(
                KeyError{"native geometry cache off for this load: engine variable " +
                         std::string(name) + " has a value that is not UTF-8"});
        // These are views into the environment block, so it must not change until the strings are
        // copied into the array.
        pairs.emplace_back(name, value);
    }
    // std::string_view compares its characters as unsigned bytes.
    std::sort(pairs.begin(), pairs.end());
    // Quoting keeps the boundary between name and value visible, and the sorted order gives the
    // same text however the environment happens to be arranged.
    nlohmann::json array = nlohmann::json::array();
    for (const auto& [name, value] : pairs)
        array.push_back(nlohmann::json::array({std::string(name), std::string(value)}));
    return array.dump();
}

std::expected<std::string, KeyError> content_key(std::string_view source,
                                                 const GeometryKeyOptions& options) {
    auto environment = engine_environment_json();
    if (!environment) {
        logging::warn(LOG_TARGET, environment.error().message);
        return std::unexpected(std::move(environment.error()));
    }

    Digest d;
    d.bytes(MAGIC);
    d.bytes(build_lock_text());
    d.bytes(std::string(tessik::geometry::tessellation::name(options.quality)) + "/" +
            (options.instancing ? "true" : "false"));
    d.f32_le(options.chunk_cell_size);
    // Flags are told apart by position alone, one byte each, so this order is part of the key.
    for (const bool flag : {options.far_lod, options.legacy_chunks, options.force_u32_indices,
                            options.f32_vertices, options.quantised_only})
        d.u8(flag ? 1 : 0);
    // The packing limits and far-level cells are constants of the build; they enter the key so
    // that a build changing one of them never replays geometry packed under the old value.
    d.u64_le(native_chunks::MAX_CHUNK_VERTICES);
    d.u64_le(native_chunks::MAX_CHUNK_TRIANGLES);
    d.u64_le(native_chunks::MAX_CHUNK_BYTES);
    d.f32_le(native_chunks::MAX_CHUNK_EXTENT);
    for (const float cell : native_renderer::packing::FAR_LOD_CELL_SIZES) d.f32_le(cell);
    d.bytes(*environment);
    d.bytes(source);
    return d.hex();
}

} // namespace quovix::native_geometry_cache
