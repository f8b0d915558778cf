/*
 * Turns a degrees-minutes-seconds list into one number of degrees, and separately searches the
 * record's raw text for a minus sign that the number cannot carry. The first path runs from a
 * decoded attribute through a small fixed array into the arithmetic. The second uses one list
 * walker twice, over the record's attributes and then over the components inside the chosen one.
 * The last function joins the two results. Nothing is kept between calls, and unusable input ends
 * as an absent value or as false.
 */
#include "georef/georef_parse.hpp"

#include <cmath>

#include "tessik/core/parser/lexical.hpp"

namespace tessik::core::georef::georef_parse {

namespace {

using parser::is_step_blank;
using parser::lexical::find_string_end;
using parser::lexical::skip_step_comment;

// Walks the top-level items of one parenthesised list, each trimmed of blanks and comments. An
// unterminated string or comment, or the end of the bytes before the closing ")", stops the walk
// and drops the partly read item.
class ListItems {
public:
    // Just after the first "(" outside comments of a record.
    static std::optional<ListItems> of_record(std::string_view record) {
        std::size_t i = 0;
        while (i < record.size()) {
            if (record[i] == '(') return ListItems(record, i + 1);
            if (record[i] == '/' && i + 1 < record.size() && record[i + 1] == '*') {
                const auto end = skip_step_comment(record, i);
                if (!end) return std::nullopt;
                i = *end;
                continue;
            }
            ++i;
        }
        return std::nullopt;
    }

    // Just after the "(" that opens `text` once blanks and comments are passed over.
    static std::optional<ListItems> of_list(std::string_view text) {
        std::size_t i = 0;
        while (i < text.size()) {
            const auto b = static_cast<unsigned char>(text[i]);
            if (is_step_blank(b)) {
                ++i;
            } else if (b == '/') {
                const auto end = skip_step_comment(text, i);
                if (!end) return std::nullopt;
                i = *end;
            } else if (b == '(') {
                return ListItems(text, i + 1);
            } else {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // Gives the next item as a view into the walked bytes, so it must not outlive them. From "(7,
    // ,(1,2))" the calls give "7", an empty view, "(1,2)" and then absent. An empty view is an
    // item with nothing written in it, while absent means the walk is over.
    std::optional<std::string_view> next() {
        if (state_ != Open) return std::nullopt;
        std::size_t depth = 0;
        std::size_t start = std::string_view::npos, end = 0;
        std::size_t i = pos_;
        const std::size_t n = bytes_.size();
        while (i < n) {
            const auto b = static_cast<unsigned char>(bytes_[i]);
            if (is_step_blank(b)) {
                ++i;
                continue;
            }
            if (b == '/' && i + 1 < n && bytes_[i + 1] == '*') {
                const auto after = skip_step_comment(bytes_, i);
                if (!after) break;
                i = *after;
                continue;
            }
            // Separators count only at depth 0, so a nested list stays one item. Because this test
            // takes every ")" at depth 0, the unsigned decrement below never starts from 0.
            if (depth == 0 && (b == ',' || b == ')')) {
                const bool first = at_first_;
                pos_ = i + 1;
                at_first_ = false;
                if (b == ')') state_ = Closed;
                if (start == std::string_view::npos) {
                    if (b == ')' && first) return std::nullopt; // "()": no item at all
                    return bytes_.substr(i, 0);
                }
                return bytes_.substr(start, end - start);
            }
            std::size_t last = i;
            if (b == '\'') {
                const auto close = find_string_end(bytes_, i);
                if (!close) break;
                last = *close;
            } else if (b == '(') {
                ++depth;
            } else if (b == ')') {
                --depth;
            }
            // Outer blanks and comments fall outside start and end, but those between two parts of
            // an item stay in the view.
            if (start == std::string_view::npos) start = i;
            end = last + 1;
            i = last + 1;
        }
        state_ = Stopped;
        return std::nullopt;
    }

private:
    enum State { Open, Closed, Stopped };
    ListItems(std::string_view bytes, std::size_t pos) : bytes_(bytes), pos_(pos) {}

    std::string_view bytes_;
    std::size_t pos_ = 0;
    State state_ = Open;
    // Tells "()", which has no item, from "(7,)", whose second item is empty.
    bool at_first_ = true;
};

} // namespace

std::optional<double> compound_plane_angle_degrees(std::span<const std::optional<double>> items) {
    if (items.size() < 3) return std::nullopt;
    const std::size_t used = items.size() >= 4 ? 4 : 3;
    for (std::size_t k = 0; k < used; ++k)
        if (!items[k]) return std::nullopt;
    const double d = *items[0], m = *items[1], s = *items[2];
    const double u = used == 4 ? *items[3] : 0.0;
    // The sign is taken off each component and put back once on the sum. For (-33, 51, 54, 360000)
    // that is 33 + 0.85 + 54.36 / 3600 = 33.8651, returned as -33.8651; adding the signed parts
    // would move the angle towards zero instead.
    const double value =
        std::fabs(d) + std::fabs(m) / 60.0 + (std::fabs(s) + std::fabs(u) / 1000000.0) / 3600.0;
    const bool negative = d < 0.0 || m < 0.0 || s < 0.0 || u < 0.0;
    return negative ? -value : value;
}

std::optional<double> compound_plane_angle_to_degrees(const DecodedEntity& entity,
                                                      std::size_t position) {
    const AttributeValue* attribute = entity.get(position);
    if (attribute == nullptr) return std::nullopt;
    const auto* list = attribute->get_if<AttributeValue::List>();
    if (list == nullptr || list->size() < 3) return std::nullopt;
    // Only the first four items count; reading them into a fixed array allocates nothing.
    std::optional<double> items[4];
    // The span must end at the items really read: with a length of 4, a three-item list would show
    // an absent fourth item and be rejected.
    const std::size_t used = list->size() >= 4 ? 4 : 3;
    for (std::size_t k = 0; k < used; ++k) items[k] = list->float_at(k);
    return compound_plane_angle_degrees(std::span(items, used));
}

// For "#1=IFCSITE('a',(0,-0,30));" and position 1, the first walk drops 'a' and yields
// "(0,-0,30)", and the second stops at "-0". A missing attribute, a "$" or a malformed list gives
// false, which leaves the decoded sign as it is.
bool compound_angle_has_literal_negative_zero(std::string_view record, std::size_t position) {
    auto attributes = ListItems::of_record(record);
    if (!attributes) return false;
    for (std::size_t k = 0; k < position; ++k)
        if (!attributes->next()) return false;
    const auto attribute = attributes->next();
    if (!attribute || attribute->empty()) return false;
    auto components = ListItems::of_list(*attribute);
    if (!components) return false;
    while (const auto item = components->next())
        if (*item == "-0") return true;
    return false;
}

// (0, -0, 30) decodes to about 0.00833 and becomes -0.00833 here. An angle already below zero is
// left alone, so its sign is not flipped twice.
double apply_literal_negative_zero(double degrees, bool has_literal_negative_zero) {
    return degrees >= 0.0 && has_literal_negative_zero ? -degrees : degrees;
}

} // namespace tessik::core::georef::georef_parse
