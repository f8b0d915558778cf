#include "tessik/core/parser/header.hpp"

#include <algorithm>

#include "tessik/core/parser/scanner/scanner_attributes.hpp"
#include "tessik/core/step_encoding.hpp"

namespace tessik::core::parser::header {

namespace {

using scanner::scanner_attributes::split_top_level_ranges;
using step_encoding::trim_unicode_white_space;

bool is_absent_marker(std::string_view t) {
    return t.empty() || t == "$" || t == "*";
}

} // namespace

std::optional<std::string> extract_record_args(std::string_view text, std::string_view keyword) {
    auto match = scan::find_keyword_then(text, keyword, static_cast<int>(scan::Follower::Paren));
    if (!match) return std::nullopt;
    auto close = scan::close_paren(text, match->follower);
    if (!close) return std::nullopt;
    return std::string(text.substr(match->follower + 1, *close - match->follower - 1));
}

std::vector<std::string> split_top_level(std::string_view args) {
    std::vector<std::string> out;
    for (auto [b, e] : split_top_level_ranges(args)) out.emplace_back(args.substr(b, e - b));
    return out;
}

std::optional<std::string> decode_opt_string(std::string_view item) {
    const std::string_view t = trim_unicode_white_space(item);
    if (is_absent_marker(t)) return std::nullopt;
    if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'')
        return std::move(step_encoding::decode_step_literal_inner(t.substr(1, t.size() - 2)))
            .into_string();
    return std::string(t);
}

std::optional<std::vector<std::string>> decode_opt_string_list(std::string_view item) {
    const std::string_view t = trim_unicode_white_space(item);
    if (is_absent_marker(t)) return std::nullopt;
    if (!(t.size() >= 2 && t.front() == '(' && t.back() == ')')) {
        auto one = decode_opt_string(t);
        if (!one) return std::nullopt;
        return std::vector<std::string>{std::move(*one)};
    }
    const std::string_view inside = t.substr(1, t.size() - 2);
    const auto ranges = split_top_level_ranges(inside);
    std::vector<std::string> out;
    for (auto [b, e] : ranges)
        if (auto s = decode_opt_string(inside.substr(b, e - b))) out.push_back(std::move(*s));
    if (!ranges.empty() && out.empty()) return std::nullopt;
    return out;
}

std::vector<std::string> decode_string_list(std::string_view item) {
    auto list = decode_opt_string_list(item);
    return list ? std::move(*list) : std::vector<std::string>{};
}

std::vector<std::string> schema_values_before_section(std::string_view bytes,
                                                      std::size_t search_length,
                                                      std::size_t fallback_bound) {
    const std::string_view searched = bytes.substr(0, std::min(search_length, bytes.size()));
    auto endsec =
        scan::find_keyword_then(searched, "ENDSEC", static_cast<int>(scan::Follower::Semicolon));
    auto data = scan::find_keyword_then(searched, "DATA", static_cast<int>(scan::Follower::Either));
    std::size_t end = std::min(fallback_bound, bytes.size());
    if (endsec && data)
        end = std::min(endsec->keyword_start, data->keyword_start);
    else if (endsec)
        end = endsec->keyword_start;
    else if (data)
        end = data->keyword_start;
    const step_encoding::DecodedText header = step_encoding::from_utf8_lossy(bytes.substr(0, end));
    auto args = extract_record_args(header.view(), "FILE_SCHEMA");
    if (!args) return {};
    return decode_string_list(*args);
}

std::optional<std::string> declared_schema(std::string_view bytes) {
    auto values = schema_values_before_section(bytes, bytes.size(),
                                               std::min(bytes.size(), HEADER_SCAN_BOUND));
    if (values.empty()) return std::nullopt;
    return std::move(values.front());
}

} // namespace tessik::core::parser::header
