/*
 * Inverts the IFCSTYLEDITEM records, so that an item id leads to the ids of the records that style
 * it. One scan builds the whole map or ends with a failure text, and styled_item_ids keeps that
 * outcome in a cell and answers from it. A partial map is not handed out: a broken budget, a
 * reused id or a malformed record fails the index for all items.
 */
#include <fmt/format.h>

#include "tessik/core/decoder.hpp"
#include "tessik/core/parser/lexical.hpp"
#include "tessik/core/parser/scanner.hpp"

namespace tessik::core::decoder {

namespace {

// Budgets that keep the inverse build bounded on pathological files.
constexpr std::size_t STYLED_ITEM_SOURCE_BYTES = 268'435'456;
constexpr std::size_t STYLED_ITEM_RECORD_BYTES = 16'384;
constexpr std::size_t STYLED_ITEM_EDGES = 1'000'000;
constexpr std::size_t STYLED_ITEMS_PER_ITEM = 64;

} // namespace

StyledItemIndex EntityDecoder::build_styled_item_index() {
    using Failure = std::unexpected<std::string>;
    if (bytes_.size() > STYLED_ITEM_SOURCE_BYTES)
        return Failure("StyledItem inverse lookup source-byte budget exceeded");
    StyledItemMap map;
    IdSet seen;
    std::size_t edges = 0;
    parser::EntityScanner scanner(bytes_);
    while (auto e = scanner.next_entity()) {
        if (!parser::equals_ignoring_ascii_case(e->keyword, "IFCSTYLEDITEM")) continue;
        if (e->end - e->start > STYLED_ITEM_RECORD_BYTES)
            return Failure("StyledItem record-byte budget exceeded");
        const std::optional<EntitySpan> span = lookup(e->id);
        // The index holds one span per id. If two records share an id, at least one of them
        // differs from the stored span, and the build stops there instead of choosing.
        if (!span || span->start != e->start || span->end != e->end)
            return Failure("StyledItem inverse lookup overwritten entity id");
        if (!seen.insert(e->id).second)
            return Failure("StyledItem inverse lookup duplicate entity id");
        // Counted before Item is read, so records without a usable item use up the budget too.
        // Record 1,000,000 passes and the next one fails.
        if (++edges > STYLED_ITEM_EDGES)
            return Failure("StyledItem inverse lookup edge budget exceeded");
        auto entity = decode_at_uncached(e->start, e->end);
        if (!entity) return Failure(entity.error().message());
        const AttributeValue* item = entity->get(0);
        if (item == nullptr) return Failure("StyledItem missing Item");
        // An Item that is null or derived styles nothing and is skipped, while an absent attribute
        // or another kind of value fails the build.
        if (item->is<AttributeValue::Null>() || item->is<AttributeValue::Derived>()) continue;
        const auto* ref = item->get_if<AttributeValue::EntityRef>();
        if (ref == nullptr) return Failure("StyledItem has invalid Item reference");
        std::vector<std::uint32_t>& styles = map[ref->id];
        // Checked before the push, so an item can have 64 styles and the 65th fails.
        if (styles.size() >= STYLED_ITEMS_PER_ITEM)
            return Failure("StyledItem inverse lookup per-item budget exceeded");
        styles.push_back(e->id);
    }
    // The scanner's list of malformed starts is complete only after the loop has reached the end.
    if (!scanner.malformed_starts().empty())
        return Failure("StyledItem inverse lookup encountered malformed source records");
    return map;
}

std::expected<std::span<const std::uint32_t>, std::string>
EntityDecoder::styled_item_ids(std::uint32_t item_id) {
    // The builder compares each record with the index, so that is built first. A source over the
    // budget skips this work because the builder refuses it before any lookup.
    if (bytes_.size() <= STYLED_ITEM_SOURCE_BYTES) build_index();
    const StyledItemIndex& index =
        styled_item_cell().get_or_init([this] { return build_styled_item_index(); });
    if (!index) return std::unexpected(index.error());
    const auto it = index->find(item_id);
    // An item without styles gives an empty span, not an error. A filled span points into the map
    // in the cell and does not own the ids.
    if (it == index->end()) return std::span<const std::uint32_t>();
    return std::span<const std::uint32_t>(it->second);
}

} // namespace tessik::core::decoder
