#include "project_locator.hpp"

#include "express_id.hpp"
#include "tessik/core/parser/lexical.hpp"
#include "tessik/core/parser/scan_report.hpp"
#include "tessik/core/parser/scanner.hpp"

namespace tessik::core::project_locator {

namespace {

// The blanks allowed around "=" and before "#" by the raw search.
constexpr bool is_head_blank(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_blanks_back(std::string_view b, std::size_t k) {
    while (k > 0 && is_head_blank(b[k - 1])) --k;
    return k;
}

// The start of the "/*" that opens the comment ending just before `k` ("*/" at k-2), or none.
std::optional<std::size_t> comment_start_back(std::string_view b, std::size_t k) {
    // The opener must end at or before the "*" of the closer: "/**/" is the shortest comment.
    if (k < 4) return std::nullopt;
    for (std::size_t s = k - 4 + 1; s-- > 0;)
        if (b[s] == '/' && b[s + 1] == '*') return s;
    return std::nullopt;
}

struct DigitRun {
    std::size_t first;
    std::size_t past;
};

// The id digits of a record head "#digits=" that ends just before `at`, read backwards, when
// the head begins a record.
std::optional<DigitRun> head_digits_before(std::string_view b, std::size_t at) {
    std::size_t k = skip_blanks_back(b, at);
    if (k == 0 || b[k - 1] != '=') return std::nullopt;
    k = skip_blanks_back(b, k - 1);
    const std::size_t past = k;
    while (k > 0 && is_digit(b[k - 1])) --k;
    if (k == past || k == 0 || b[k - 1] != '#') return std::nullopt;
    const DigitRun run{k, past};
    k -= 1;
    for (;;) {
        k = skip_blanks_back(b, k);
        if (k >= 2 && b[k - 1] == '/' && b[k - 2] == '*') {
            auto open = comment_start_back(b, k);
            if (!open) return std::nullopt;
            k = *open;
            continue;
        }
        break;
    }
    if (k != 0 && b[k - 1] != ';') return std::nullopt;
    return run;
}

} // namespace

std::size_t scan_records(std::string_view bytes, std::string_view keyword,
                         const std::function<bool(std::uint32_t)>& on_id) {
    std::size_t skipped = 0;
    std::size_t from = 0;
    while (from < bytes.size()) {
        auto hit = parser::keyword::find_keyword(bytes.substr(from), keyword);
        if (!hit) break;
        const std::size_t at = from + *hit;
        from = at + 1;
        if (at == 0) continue;
        auto run = head_digits_before(bytes, at);
        if (!run) continue;
        auto prefix =
            express_id::parse_express_id_prefix(bytes.substr(run->first, run->past - run->first));
        if (!prefix.fits) {
            ++skipped;
            continue;
        }
        if (!on_id(prefix.value)) break;
    }
    return skipped;
}

std::optional<std::uint32_t> find_project_id(std::string_view bytes) {
    std::optional<std::uint32_t> found;
    const std::size_t skipped = scan_records(bytes, "IFCPROJECT(", [&](std::uint32_t id) {
        found = id;
        return false;
    });
    parser::oversized_ids::report_oversized_ids(skipped);
    return found;
}

std::vector<std::uint32_t> find_site_ids(std::string_view bytes) {
    std::vector<std::uint32_t> ids;
    scan_records(bytes, "IFCSITE(", [&](std::uint32_t id) {
        ids.push_back(id);
        return true;
    });
    return ids;
}

std::optional<std::uint32_t> scan_for_project_id(std::string_view bytes) {
    parser::EntityScanner scanner(bytes);
    while (auto e = scanner.next_entity())
        if (parser::equals_ignoring_ascii_case(e->keyword, "IFCPROJECT")) return e->id;
    return std::nullopt;
}

std::vector<std::uint32_t> scan_for_site_ids(std::string_view bytes) {
    std::vector<std::uint32_t> ids;
    // Most files without a site say so without a scan.
    if (!parser::keyword::find_keyword(bytes, "IFCSITE")) return ids;
    parser::EntityScanner scanner(bytes);
    while (auto e = scanner.next_entity())
        if (parser::equals_ignoring_ascii_case(e->keyword, "IFCSITE")) ids.push_back(e->id);
    return ids;
}

} // namespace tessik::core::project_locator
