/*
 * Maps schema names found in STEP files to a schema version or to a broader schema family. Version
 * lookup is strict: the name must be a known prefix, optionally followed by release segments.
 * Family lookup accepts anything that starts with a known prefix, and detection on whole files
 * tries the declared schema first and then searches the opening bytes. Names are trimmed and
 * compared without regard to ASCII case, and a name that matches nothing gives nullopt.
 */
#include "tessik/core/schema_family.hpp"

#include <string>

#include "tessik/core/parser/header.hpp"
#include "tessik/core/schema_version.hpp"
#include "tessik/core/step_encoding.hpp"

namespace tessik::core {

namespace {

// Bytes of 0x80 and above pass unchanged, so UTF-8 sequences survive the folding.
constexpr char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// Folds the text but not the prefix, which must therefore be given in upper case.
bool starts_with_ignoring_case(std::string_view text, std::string_view upper_prefix) {
    if (text.size() < upper_prefix.size()) return false;
    for (std::size_t i = 0; i < upper_prefix.size(); ++i)
        if (ascii_upper(text[i]) != upper_prefix[i]) return false;
    return true;
}

// Accepts ADD, TC or RC followed by at least one digit and nothing else: "ADD2" and "TC1" pass,
// "ADD" and "ADD2A" do not.
bool is_release_segment(std::string_view seg) {
    std::size_t letters;
    if (seg.starts_with("ADD"))
        letters = 3;
    else if (seg.starts_with("TC") || seg.starts_with("RC"))
        letters = 2;
    else
        return false;
    if (seg.size() == letters) return false;
    for (std::size_t i = letters; i < seg.size(); ++i)
        if (seg[i] < '0' || seg[i] > '9') return false;
    return true;
}

} // namespace

// For "IFC4_ADD2_TC1" and prefix "IFC4" the rest is "ADD2_TC1", checked as "ADD2" and then "TC1".
// "IFC4X3" fails against "IFC4" because its next character is X, not an underscore; "IFC4_" fails
// on its empty segment.
bool schema_family::is_schema_family(std::string_view upper_name, std::string_view prefix) {
    if (!upper_name.starts_with(prefix)) return false;
    if (upper_name.size() == prefix.size()) return true;
    if (upper_name[prefix.size()] != '_') return false;
    std::string_view rest = upper_name.substr(prefix.size() + 1);
    while (true) {
        const std::size_t cut = rest.find('_');
        if (!is_release_segment(rest.substr(0, cut))) return false;
        if (cut == std::string_view::npos) return true;
        rest = rest.substr(cut + 1);
    }
}

std::optional<SchemaVersion> SchemaVersion::from_file_schema(std::string_view name) {
    std::string upper(step_encoding::trim_unicode_white_space(name));
    for (char& c : upper) c = ascii_upper(c);
    struct Candidate {
        std::string_view prefix;
        SchemaVersion::Value version;
    };
    static constexpr Candidate ORDER[] = {{"IFC4X3", Ifc4x3},
                                          {"IFC4X2", Ifc4x2},
                                          {"IFC4X1", Ifc4x1},
                                          {"IFC4", Ifc4},
                                          {"IFC2X3", Ifc2x3}};
    // A match must end or meet an underscore right after the prefix, so at most one candidate can
    // fit a name.
    for (const auto& c : ORDER)
        if (schema_family::is_schema_family(upper, c.prefix)) return SchemaVersion(c.version);
    return std::nullopt;
}

std::optional<SchemaFamily> SchemaFamily::from_step_label(std::string_view name) {
    const std::string_view t = step_encoding::trim_unicode_white_space(name);
    if (t.size() < 4) return std::nullopt;
    if (starts_with_ignoring_case(t, "IFC5")) return SchemaFamily(Ifc5);
    // Must come before the "IFC4" test, which "IFC4X3" would also pass. "IFC4X1" and "IFC4X2" do
    // fall through to that test and join the Ifc4 family.
    if (starts_with_ignoring_case(t, "IFC4X3")) return SchemaFamily(Ifc4x3);
    if (starts_with_ignoring_case(t, "IFC4")) return SchemaFamily(Ifc4);
    if (starts_with_ignoring_case(t, "IFC2X3")) return SchemaFamily(Ifc2x3);
    return std::nullopt;
}

// Widens the STEP rule by one spelling: "IFCX" also means Ifc5 here, but not in from_step_label or
// in the header pass of detect.
std::optional<SchemaFamily> SchemaFamily::from_label(std::string_view name) {
    if (auto f = from_step_label(name)) return f;
    if (starts_with_ignoring_case(step_encoding::trim_unicode_white_space(name), "IFCX"))
        return SchemaFamily(Ifc5);
    return std::nullopt;
}

std::optional<SchemaFamily> SchemaFamily::detect(std::string_view file_bytes) {
    if (auto declared =
            parser::header::first_declared_schema(file_bytes, &SchemaFamily::from_step_label))
        return declared;
    // The cut may split a multi-byte character; the lossy decoding turns the remnant into a
    // replacement character, which cannot disturb the ASCII search below.
    const step_encoding::DecodedText start = step_encoding::from_utf8_lossy(
        file_bytes.substr(0, std::min(file_bytes.size(), DETECT_FALLBACK_BYTES)));
    std::string upper(start.view());
    for (char& c : upper) c = ascii_upper(c);
    struct Candidate {
        std::string_view needle;
        Value family;
    };
    static constexpr Candidate ORDER[] = {
        {"IFC5", Ifc5}, {"IFC4X3", Ifc4x3}, {"IFC4", Ifc4}, {"IFC2X3", Ifc2x3}};
    // List order decides, not position in the text: if both "IFC4" and "IFC5" occur, the result is
    // Ifc5. "IFC4X3" precedes "IFC4" because it contains it.
    for (const auto& c : ORDER)
        if (upper.find(c.needle) != std::string::npos) return SchemaFamily(c.family);
    return std::nullopt;
}

} // namespace tessik::core
