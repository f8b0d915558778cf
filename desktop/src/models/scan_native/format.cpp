/*
 * Maps a path to a scan format and a format to its text. format_for_path takes the extension from
 * extension_of, lower-cases it and looks it up in a fixed table, while name goes the other way
 * with a switch. Nothing here opens a file or keeps state between calls.
 */
#include "models/scan_native/format.hpp"

#include "base/script_text/script_text.hpp"

#include <array>
#include <utility>

namespace quovix::scan_native {
namespace {

struct Known {
    std::string_view extension;
    ScanFormat format;
};

// Keys are lower case and three characters long, since format_for_path turns away other lengths
// before the lookup; a longer extension would need that check changed too.
constexpr std::array<Known, 8> EXTENSIONS{{{"las", ScanFormat::las},
                                           {"laz", ScanFormat::laz},
                                           {"e57", ScanFormat::e57},
                                           {"pts", ScanFormat::pts},
                                           {"xyz", ScanFormat::xyz},
                                           {"asc", ScanFormat::xyz},
                                           {"ply", ScanFormat::ply},
                                           {"pcd", ScanFormat::pcd}}};

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string_view name(ScanFormat format) {
    switch (format) {
    case ScanFormat::las:
        return "las";
    case ScanFormat::laz:
        return "laz";
    case ScanFormat::e57:
        return "e57";
    case ScanFormat::pts:
        return "pts";
    case ScanFormat::xyz:
        return "xyz";
    case ScanFormat::ply:
        return "ply";
    case ScanFormat::pcd:
        return "pcd";
    }
    // Reaching this is undefined behaviour, so a new enumerator needs its own case above.
    std::unreachable();
}

std::optional<std::string_view> extension_of(std::string_view path) {
    const auto slash = path.rfind('/');
    // Cutting at the last slash first keeps dots in directory names out: "scans.v2/site" has no
    // extension, while "a/site.tar.LAZ" gives "LAZ".
    const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = file.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt; // none, or a hidden name
    return file.substr(dot + 1);
}

std::optional<ScanFormat> format_for_path(std::string_view path) {
    const auto extension = extension_of(path);
    if (!extension || extension->size() != 3 || !script_text::valid_utf8(*extension))
        return std::nullopt;
    std::array<char, 3> lower{};
    for (std::size_t i = 0; i < 3; ++i) lower[i] = ascii_lower((*extension)[i]);
    const std::string_view key(lower.data(), lower.size());
    for (const auto& known : EXTENSIONS)
        if (known.extension == key) return known.format;
    return std::nullopt;
}

} // namespace quovix::scan_native
