#include "tessik/core/parser/scanner/scanner_attributes.hpp"

#include "tessik/core/parser/lexical.hpp"

namespace tessik::core::parser::scanner::scanner_attributes {

std::vector<ItemRange> split_top_level_ranges(std::string_view text) {
    std::vector<ItemRange> out;
    const std::size_t n = text.size();
    if (n == 0) return out;
    long depth = 0;
    bool significant = false;
    std::size_t start = 0, end = 0;
    auto mark = [&](std::size_t from, std::size_t to) {
        if (!significant) start = from;
        significant = true;
        end = to;
    };
    auto push = [&] {
        out.push_back(significant ? ItemRange{start, end} : ItemRange{0, 0});
        significant = false;
    };
    std::size_t i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (is_step_blank(c)) {
            ++i;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            auto e = lexical::skip_step_comment(text, i);
            if (!e) break;
            i = *e;
        } else if (c == '\'') {
            auto e = lexical::find_string_end(text, i);
            const std::size_t stop = e ? *e + 1 : n;
            mark(i, stop);
            i = stop;
        } else if (c == ',' && depth == 0) {
            push();
            ++i;
        } else {
            if (c == '(') ++depth;
            if (c == ')') --depth;
            mark(i, i + 1);
            ++i;
        }
    }
    if (significant)
        push();
    else if (!out.empty())
        out.push_back({0, 0});
    return out;
}

std::vector<std::string_view> split_top_level_args_str(std::string_view text) {
    std::vector<std::string_view> out;
    for (auto [b, e] : split_top_level_ranges(text)) out.push_back(text.substr(b, e - b));
    return out;
}

} // namespace tessik::core::parser::scanner::scanner_attributes
