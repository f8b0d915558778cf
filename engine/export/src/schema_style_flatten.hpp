// IFC4X3 lists presentation styles in a styled item directly; IFC2X3 and IFC4 may reach them
// through style assignments. When an export writes an IFC2X3 or IFC4 source as IFC4X3 the
// assignments are left out, each styled item lists the assigned styles itself, and a styled item
// left without styles goes too, with the references to it. The same object carries the grid
// frames that lift grid placements for that pair.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "schema_grid_frames.hpp"
#include "step_cow.hpp"
#include "tessik/core/id_map.hpp"

namespace tessik::exporter::schema_style {

// What becomes of one record handed over as bytes.
struct Unchanged {};
struct Drop {};
using Outcome = std::variant<Unchanged, Drop, std::string>;

class StyleFlatten {
public:
    static StyleFlatten for_export(std::string_view source, std::string_view source_label,
                                   std::string_view target_label);
    // The plain export's edits, after its copy-on-write step.
    void note_edits(std::string_view source, const std::vector<step_cow::Copy>& copies,
                    const step_cow::AttributeEditTable& edits);
    // Records the edited export writes itself (changed or created).
    void note_all(std::string_view source,
                  std::span<const std::pair<std::uint32_t, std::string>> records);

    bool active() const { return !source_schema_.empty(); }
    bool drops(std::uint32_t id) const;
    // The text to write, or nothing when the record is left out; the same text when unchanged.
    std::optional<std::string> line(std::string_view schema_label, std::string text);
    Outcome bytes(std::string_view schema_label, std::string_view record);

    schema_grid::GridFrames grid_frames;

private:
    void note(std::uint32_t id, std::string_view text);
    void note_styled(std::uint32_t id, std::string_view text);
    void set_styled(std::uint32_t id, std::string_view styles);
    void settle(std::string_view source);
    void collect(std::string_view source);
    Outcome rewrite(std::string_view text, std::string_view canonical);
    std::optional<std::string> strip(std::string_view value, unsigned depth) const;
    // `is_styled` remembered per type name as written.
    bool styled(std::string_view canonical, std::string_view type);

    core::IdMap<std::vector<std::string>> assignments_;
    core::IdMap<std::vector<std::uint32_t>> styled_items_;
    core::IdSet emptied_;
    std::string source_schema_; // canonical, empty while inactive
    bool collected_ = false;
    std::unordered_map<std::string, bool> styled_types_;
    std::string styled_schema_;
};

// The record's type, its head (after "=" through "(") and its argument text; none without "=",
// "(" after it, and a last ")" after that.
struct SplitRecord {
    std::string_view type;
    std::string_view head;
    std::string_view args;
};
std::optional<SplitRecord> split_record(std::string_view text);
// The trimmed members of a parenthesised list, or the trimmed text as one member.
std::optional<std::vector<std::string>> list_members(std::string_view text);
// Every member a reference: their ids.
std::optional<std::vector<std::uint32_t>> style_refs(std::string_view text);
// Leaves out members that are null styles.
std::vector<std::string> without_null_style(std::vector<std::string> members);
// IFCSTYLEDITEM or a subtype of it in the canonical schema.
bool is_styled(std::string_view canonical, std::string_view type);

} // namespace tessik::exporter::schema_style
