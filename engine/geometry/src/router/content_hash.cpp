// Content signatures of representation items and faceted B-reps, and the item key.
#include "tessik/geometry/router/content_hash.hpp"

#include <bit>
#include <cstring>
#include <vector>

#include "tessik/core/parser/lexical.hpp"
#include "tessik/core/parser/record.hpp"
#include "tessik/geometry/geom_hash.hpp"

namespace tessik::geometry::router::content_hash {

namespace {

// Both multipliers are odd, so multiplying by them modulo 2^64 loses no information. Changing any
// of these constants changes the signatures and the item keys built from them.
constexpr std::uint64_t GOLDEN = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t B_MUL = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t B_ADD = 0x165667B1ull;
// Separate seeds keep a signature made from record text and one made from B-rep geometry from
// starting in the same state.
constexpr Signature ENTITY_SEED = {0x5E4939EBA00D4F94ull, 0x41BA4427E404D2C1ull};
constexpr Signature BREP_SEED = {0xEE25C3A0900D1184ull, 0xB9C5FA709A52C157ull};

// The SplitMix64 finaliser.
std::uint64_t fmix(std::uint64_t v) {
    return geom_hash::mix(v);
}

// Depends on the id alone, so equal content under two different ids signs differently here. The
// products wrap modulo 2^64 by design of unsigned arithmetic.
Signature id_signature(std::uint32_t id) {
    return {fmix(0x2FB25B322ED26D9Bull + id * GOLDEN), fmix(B_ADD + id * B_MUL)};
}

// The result is a view into the decoder's bytes, not a copy. An end beyond the buffer is clamped:
// with 100 bytes, a span of 90 to 120 yields the last 10. An unknown id, a start past the buffer
// or an empty span yields none.
std::optional<std::string_view> record_text(core::EntityDecoder& decoder, std::uint32_t id) {
    const auto span = decoder.lookup(id);
    const std::string_view bytes = decoder.bytes();
    if (!span || span->start >= bytes.size() || span->end <= span->start) return std::nullopt;
    const auto start = static_cast<std::size_t>(span->start);
    const auto end = static_cast<std::size_t>(std::min<std::uint64_t>(span->end, bytes.size()));
    return bytes.substr(start, end - start);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

constexpr std::string_view FACETED_BREP = "IFCFACETEDBREP";

// False only where the record's keyword cannot be IFCFACETEDBREP: without a comment before the
// first "(" (whose text a comment could hide), that "(" opens the attributes and the keyword is
// the word that ends at the blanks before it. Most records of a signed item are other types,
// and telling so needs no parse.
bool may_be_faceted_brep(std::string_view record) {
    const void* paren = std::memchr(record.data(), '(', record.size());
    if (paren == nullptr) return false;
    std::size_t end = static_cast<std::size_t>(static_cast<const char*>(paren) - record.data());
    // A slash may open a comment that hides the real parenthesis, so the answer is left to the
    // full parse.
    if (std::memchr(record.data(), '/', end) != nullptr) return true;
    while (end > 0 && core::parser::is_step_blank(static_cast<unsigned char>(record[end - 1])))
        --end;
    // For "#5=IFCFACETEDBREP (#9)" the blank is dropped, end is 17 and the 14-letter keyword
    // starts at 3, after a "=". The check on the preceding byte rejects a longer word that merely
    // ends in the keyword.
    if (end < FACETED_BREP.size()) return false;
    const std::size_t start = end - FACETED_BREP.size();
    if (start > 0 &&
        core::parser::is_ascii_word_byte(static_cast<unsigned char>(record[start - 1])))
        return false;
    return core::parser::equals_ignoring_ascii_case(record.substr(start, FACETED_BREP.size()),
                                                    FACETED_BREP);
}

// The cheap filter may say yes wrongly but not no, so the parsed keyword decides. It must match in
// full, which keeps IFCFACETEDBREPWITHVOIDS out.
bool keyword_is_faceted_brep(std::string_view record) {
    if (!may_be_faceted_brep(record)) return false;
    const auto parsed = core::parser::record::StepRecord::parse(record);
    if (!parsed) return false;
    const auto keyword = parsed->keyword_bytes();
    return keyword && core::parser::equals_ignoring_ascii_case(*keyword, FACETED_BREP);
}

} // namespace

bool record_is_faceted_brep(core::EntityDecoder& decoder, std::uint32_t id) {
    const auto text = record_text(decoder, id);
    return text && keyword_is_faceted_brep(*text);
}

// Each half mixes x into its own previous state in a different way, so the result depends on the
// order of the folds as well as on the values.
Signature fold(Signature s, std::uint64_t x) {
    return {fmix((s.a + x) * GOLDEN), fmix((B_ADD + x * B_MUL) ^ std::rotl(s.b, 23))};
}

Signature fold_bytes(Signature s, std::span<const std::uint8_t> bytes) {
    // Folding the length first separates inputs that the zero padding of the last word would
    // otherwise make equal, such as one byte and the same byte followed by a zero.
    s = fold(s, bytes.size());
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word = 0;
        // Words are assembled low byte first by shifts, so the signature does not depend on the
        // host's byte order. Eleven bytes give one full word and a tail word holding three.
        for (std::size_t k = 0; k < 8; ++k) word |= std::uint64_t{bytes[i + k]} << (8 * k);
        s = fold(s, word);
    }
    if (i < bytes.size()) {
        std::uint64_t word = 0;
        for (std::size_t k = 0; i + k < bytes.size(); ++k)
            word |= std::uint64_t{bytes[i + k]} << (8 * k);
        s = fold(s, word);
    }
    return s;
}

Signature fold_bytes(Signature s, std::string_view bytes) {
    return fold_bytes(s,
                      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Signs a record by its text, with each reference replaced by the signature of the record it
// names, so the ids themselves normally do not count. For "#7=F(#8,'#9')" it folds "F(", then the
// signature of #8, then ",'#9')".
Signature sig_entity(core::EntityDecoder& decoder, std::uint32_t id, SignatureMemo& memo,
                     std::uint32_t depth, std::uint64_t& oversized_drops, bool shortcut_disabled) {
    if (const auto found = memo.find(id); found != memo.end()) return found->second;
    // The id stands in for content beyond the depth limit. It is not stored in the memo, so a
    // later visit at a shallower depth can still sign the record from its content.
    if (depth > MAX_SIGNATURE_DEPTH) return id_signature(id);
    const auto text = record_text(decoder, id);
    // If the geometry cannot be read, control falls through to the text walk below.
    if (!shortcut_disabled && text && keyword_is_faceted_brep(*text)) {
        if (const auto brep = try_faceted_brep_signature(decoder, id)) {
            memo[id] = *brep;
            return *brep;
        }
    }
    if (!text) {
        memo[id] = MISSING_ENTITY;
        return MISSING_ENTITY;
    }
    std::string_view t = *text;
    const std::size_t eq = t.find('=');
    const std::size_t paren = t.find('(');
    // Removes the record's own id. Only a "=" before the first parenthesis counts, so one inside
    // an attribute string is kept.
    if (eq != std::string_view::npos && (paren == std::string_view::npos || eq < paren))
        t.remove_prefix(eq + 1);

    // A record enters the memo at its first reference (marked in progress, so that a cycle
    // back to it stops there). One without references signs from its own text, cheaply signed
    // again, and stays out: the ten million points of one polyline would fill the memo.
    bool memoised = false;
    Signature s = ENTITY_SEED;
    std::size_t segment = 0;
    std::size_t i = 0;
    while (i < t.size()) {
        const char c = t[i];
        // A "#9" inside a quoted string is text, not a reference, so the string is stepped over
        // here; its bytes still belong to the current segment.
        if (c == '\'') {
            ++i;
            while (i < t.size()) {
                if (t[i] != '\'') {
                    ++i;
                } else if (i + 1 < t.size() && t[i + 1] == '\'') {
                    // A doubled quote stands for one quote within the string and does not end it.
                    i += 2;
                } else if (i >= 3 && t.substr(i - 3, 3) == "\\S\\") {
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
            continue;
        }
        if (c != '#' || i + 1 >= t.size() || !is_digit(t[i + 1])) {
            ++i;
            continue;
        }
        // The segment stops before the "#", so the digits of the reference never reach the hash.
        s = fold_bytes(s, t.substr(segment, i - segment));
        std::size_t j = i + 1;
        std::uint64_t value = 0;
        bool oversized = false;
        for (; j < t.size() && is_digit(t[j]); ++j) {
            if (!oversized) {
                value = value * 10 + static_cast<std::uint64_t>(t[j] - '0');
                // Accumulation stops once the value exceeds 32 bits, which keeps it from wrapping,
                // while the loop still consumes the remaining digits. 4294967295 is accepted and
                // 4294967296 is oversized.
                oversized = value > 0xFFFFFFFFull;
            }
        }
        if (!memoised) {
            // This must precede the recursive call, or a cycle would recurse until the depth
            // limit.
            memo[id] = IN_PROGRESS;
            memoised = true;
        }
        // An oversized reference signs like a missing record and is counted for the caller.
        Signature child = MISSING_ENTITY;
        if (oversized)
            ++oversized_drops;
        else
            child = sig_entity(decoder, static_cast<std::uint32_t>(value), memo, depth + 1,
                               oversized_drops, false);
        // The shortcut flag is passed on as false, so it holds only for the record first asked
        // about. The 1 marks a reference ahead of the two halves of its signature.
        s = fold(fold(fold(s, 1), child.a), child.b);
        segment = i = j;
    }
    s = fold_bytes(s, t.substr(segment));
    // Replaces the in-progress mark with the final signature.
    if (memoised) memo[id] = s;
    return s;
}

// Scans the first 64 bytes for a "(#digits" followed by "," or ")", as in "F(#42,.T.)", which
// gives 42. Anything else, such as a slash or a blank after the digits, goes to the full parse. An
// id above 32 bits gives none at once.
std::optional<std::uint32_t> parse_first_ref(std::string_view record) {
    const std::size_t window = std::min<std::size_t>(record.size(), 64);
    for (std::size_t i = 0; i < window; ++i) {
        if (record[i] == '/') break;
        if (record[i] != '(') continue;
        if (i + 2 < record.size() && record[i + 1] == '#' && is_digit(record[i + 2])) {
            std::uint64_t value = 0;
            std::size_t j = i + 2;
            for (; j < record.size() && is_digit(record[j]); ++j) {
                value = value * 10 + static_cast<std::uint64_t>(record[j] - '0');
                if (value > 0xFFFFFFFFull) return std::nullopt;
            }
            if (j < record.size() && (record[j] == ',' || record[j] == ')'))
                return static_cast<std::uint32_t>(value);
        }
        break;
    }
    const auto parsed = core::parser::record::StepRecord::parse(record);
    if (!parsed) return std::nullopt;
    return parsed->ref_at(0);
}

// Signs a faceted B-rep by its coordinates and bound flags, so equal geometry under other ids
// signs alike. Only the shell in the first attribute is read. One unreadable face, bound or loop
// abandons the whole signature, so a partial one is never returned.
std::optional<Signature> try_faceted_brep_signature(core::EntityDecoder& decoder,
                                                    std::uint32_t id) {
    const auto text = record_text(decoder, id);
    if (!text) return std::nullopt;
    const auto shell = parse_first_ref(*text);
    if (!shell) return std::nullopt;
    const auto faces = decoder.get_entity_ref_list_fast(*shell);
    if (!faces) return std::nullopt;
    // Counts are folded ahead of the faces, bounds and points they cover, so the same points
    // grouped differently give another sequence.
    Signature s = fold(BREP_SEED, faces->size());
    std::vector<std::uint32_t> bounds;
    std::vector<core::decoder::Point3> points;
    for (std::uint32_t face : *faces) {
        const auto face_text = record_text(decoder, face);
        if (!face_text) return std::nullopt;
        const auto parsed = core::parser::record::StepRecord::parse(*face_text);
        if (!parsed || !parsed->ref_list_at(0, bounds) || bounds.empty()) return std::nullopt;
        s = fold(s, bounds.size());
        for (std::uint32_t bound_id : bounds) {
            const auto bound = decoder.get_face_bound_fast(bound_id);
            if (!bound || !decoder.get_polyloop_coords_cached_into(bound->loop, points))
                return std::nullopt;
            s = fold(s, bound->orientation ? 1 : 0);
            s = fold(s, bound->outer ? 1 : 0);
            s = fold(s, points.size());
            // Coordinates are compared by exact bits, without tolerance: 0.0 and -0.0 sign
            // differently.
            for (const core::decoder::Point3& p : points)
                for (double v : p) s = fold(s, std::bit_cast<std::uint64_t>(v));
        }
    }
    return s;
}

// The flag tells a shell that could not be read, {false, 0}, from one that lists no faces, {true,
// 0}. The keyword is not checked here.
std::pair<bool, std::uint64_t> faceted_brep_face_count(core::EntityDecoder& decoder,
                                                       std::uint32_t id) {
    const auto text = record_text(decoder, id);
    if (!text) return {false, 0};
    const auto shell = parse_first_ref(*text);
    if (!shell) return {false, 0};
    const auto faces = decoder.get_entity_ref_list_fast(*shell);
    if (!faces) return {false, 0};
    return {true, faces->size()};
}

// The folding order is part of the key, and the scale counts by its exact bits. The second half of
// the signature fills the upper 64 bits and the first half the lower.
ItemKey key_with_params(Signature signature, std::uint8_t quality, double unit_scale,
                        const std::array<std::uint64_t, 3>& words) {
    Signature s = fold(signature, quality);
    s = fold(s, std::bit_cast<std::uint64_t>(unit_scale));
    for (std::uint64_t w : words) s = fold(s, w);
    return (static_cast<ItemKey>(s.b) << 64) | s.a;
}

} // namespace tessik::geometry::router::content_hash
