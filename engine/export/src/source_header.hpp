// The three header records of a source file, decoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessik::exporter::source_header {

struct SourceHeader {
    std::vector<std::string> description;
    std::string implementation_level = "2;1";
    std::vector<std::string> schema_identifiers;
    std::optional<std::string> name;
    std::optional<std::string> time_stamp;
    std::optional<std::vector<std::string>> author;
    std::optional<std::vector<std::string>> organization;
    std::optional<std::string> preprocessor_version;
    std::optional<std::string> originating_system;
    std::optional<std::string> authorization;
    bool operator==(const SourceHeader&) const = default;
};

// Reads the first 256 KiB only; nothing when none of the three records is there.
std::optional<SourceHeader> parse_source_header(std::string_view source);

} // namespace tessik::exporter::source_header
