#include "tessik/core/decoder.hpp"
#include "tessik/core/express_id.hpp"
#include "tessik/core/parser/lexical.hpp"
#include "tessik/core/parser/record.hpp"

#include "parser/step_skip.hpp"

namespace tessik::core::decoder {

namespace {

constexpr std::string_view OUTER_BOUND = "IFCFACEOUTERBOUND";

bool is_word_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_outer_bound(const parser::StepRecord& record) {
    if (record.head_has_comment) {
        const auto keyword = record.keyword_bytes();
        return keyword && parser::equals_ignoring_ascii_case(*keyword, OUTER_BOUND);
    }
    std::size_t last = record.args_open;
    while (last > record.start &&
           parser::is_step_blank(static_cast<unsigned char>(record.bytes[last - 1])))
        --last;
    const std::string_view head = record.bytes.substr(record.start, last - record.start);
    if (head.size() <= OUTER_BOUND.size()) return false;
    const std::string_view tail = head.substr(head.size() - OUTER_BOUND.size());
    return (tail == OUTER_BOUND || parser::equals_ignoring_ascii_case(tail, OUTER_BOUND)) &&
           !is_word_byte(head[head.size() - OUTER_BOUND.size() - 1]);
}

} // namespace

std::optional<std::vector<std::uint32_t>>
EntityDecoder::get_entity_ref_list_fast(std::uint32_t id) {
    build_index();
    const auto bytes = indexed_record(id);
    if (!bytes) return std::nullopt;
    const auto record = parser::StepRecord::parse(*bytes);
    if (!record) return std::nullopt;
    std::vector<std::uint32_t> refs;
    refs.reserve(32);
    if (!record->ref_list_at(0, refs) || refs.empty()) return std::nullopt;
    return refs;
}

std::optional<FaceBound> EntityDecoder::get_face_bound_fast(std::uint32_t id) {
    build_index();
    const auto bytes = indexed_record(id);
    if (!bytes) return std::nullopt;
    const auto record = parser::StepRecord::parse(*bytes);
    if (!record) return std::nullopt;
    const std::string_view b = record->bytes;
    FaceBound bound;
    bound.outer = is_outer_bound(*record);

    auto at = parser::detail::skip_blanks_and_comments(b, record->args_open + 1);
    if (!at || *at + 1 >= b.size() || b[*at] != '#') return std::nullopt;
    const auto loop = express_id::parse_express_id_prefix(b.substr(*at + 1));
    if (loop.digits == 0 || !loop.fits) return std::nullopt;
    bound.loop = loop.value;

    at = parser::detail::skip_blanks_and_comments(b, *at + 1 + loop.digits);
    if (!at || *at >= b.size()) return std::nullopt;
    if (b[*at] == ')') return bound;
    if (b[*at] != ',') return std::nullopt;
    at = parser::detail::skip_blanks_and_comments(b, *at + 1);
    if (!at) return std::nullopt;
    if (*at == b.size() || b[*at] != '.') return bound;
    std::size_t end = *at + 1;
    while (end < b.size() && is_word_byte(b[end])) ++end;
    if (end >= b.size() || b[end] != '.') return std::nullopt;
    // The general path reads .F. and .FALSE. alike; anything but one of T, F, TRUE or FALSE is
    // left to it, so both paths agree on every orientation.
    const std::string_view name = b.substr(*at + 1, end - *at - 1);
    if (name == "F" || name == "f" || name == "FALSE") {
        bound.orientation = false;
    } else if (name != "T" && name != "t" && name != "TRUE") {
        return std::nullopt;
    }
    return bound;
}

} // namespace tessik::core::decoder
