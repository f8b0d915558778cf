// Content signatures: 128-bit identities of representation items that ignore express ids (two
// records differing only in the numbers of the entities they reference sign alike), a faster
// signature of faceted B-reps from their loop coordinates, and the item key that adds the
// meshing parameters. All arithmetic is on u64 modulo 2^64.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "tessik/core/decoder.hpp"
#include "tessik/core/sync.hpp"
#include "tessik/geometry/math/int128.hpp"

namespace tessik::geometry::router::content_hash {

// Two u64 lanes (A, B).
struct Signature {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    bool operator==(const Signature&) const = default;
};

using SignatureMemo = std::unordered_map<std::uint32_t, Signature>;

inline constexpr Signature IN_PROGRESS = {0xC1C1C1C1C1C1C1C1ull, 0xC1C1C1C1C1C1C1C1ull};
inline constexpr Signature MISSING_ENTITY = {0x9592B3FB4241C149ull, 0x9A184B0348C53CEBull};
inline constexpr std::uint32_t MAX_SIGNATURE_DEPTH = 256;

// One value folded into both lanes.
Signature fold(Signature state, std::uint64_t x);
// The byte count, then every 8-byte little-endian group, then a zero-padded remainder.
Signature fold_bytes(Signature state, std::span<const std::uint8_t> bytes);
Signature fold_bytes(Signature state, std::string_view bytes);

// The signature of entity `id`: its record text after "=", each reference replaced by the
// referenced entity's own signature. Memoised in `memo`; an oversized reference counts one drop
// in `oversized_drops`. With `shortcut_disabled` false, a faceted B-rep signs from its loops.
Signature sig_entity(core::EntityDecoder& decoder, std::uint32_t id, SignatureMemo& memo,
                     std::uint32_t depth, std::uint64_t& oversized_drops, bool shortcut_disabled);

// The loops' coordinates and orientations of an IfcFacetedBrep; none when any record on the way
// cannot be read, a face has no bound, or a loop is not a poly-loop.
std::optional<Signature> try_faceted_brep_signature(core::EntityDecoder& decoder, std::uint32_t id);
// (known, face count of the outer shell).
std::pair<bool, std::uint64_t> faceted_brep_face_count(core::EntityDecoder& decoder,
                                                       std::uint32_t id);
// Whether the record's keyword is IFCFACETEDBREP in any case (a B-rep with voids is not).
bool record_is_faceted_brep(core::EntityDecoder& decoder, std::uint32_t id);
// The reference at attribute 0 of a record.
std::optional<std::uint32_t> parse_first_ref(std::string_view record);

// Lane A in the low 64 bits, lane B in the high ones.
using ItemKey = u128;
// The signature extended by the tessellation quality, the unit scale's bits and three words.
ItemKey key_with_params(Signature signature, std::uint8_t quality, double unit_scale,
                        const std::array<std::uint64_t, 3>& words);

// Faceted B-rep signatures shared by the routers of one file; the lock is held for one lookup or
// insertion, never across a computation.
struct BrepSignatureCache {
    core::sync::Mutex mutex;
    std::unordered_map<std::uint32_t, Signature> signatures;
};

} // namespace tessik::geometry::router::content_hash
