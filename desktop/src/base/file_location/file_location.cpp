/*
 * Text that starts with "/" passes through verbatim, and anything else has to be a file URI. A URI
 * is split while still encoded and decoded last, so an escaped delimiter can't change its
 * structure. Each rejection returns the same error text, which quotes the location.
 */
#include "base/file_location/file_location.hpp"

#include <algorithm>

namespace quovix::file_location {

namespace {

// Works on ASCII only, so the comparison doesn't depend on the process locale.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" gives "A", while a trailing "%4" is copied
        // as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::expected<std::filesystem::path, std::string> path_from_location(std::string_view location) {
    // Returned before any decoding, so a file name holding "%20" or "#" keeps it.
    if (location.starts_with('/')) return std::filesystem::path(std::string(location));
    const std::string not_local =
        "the chosen location is not a local file: " + std::string(location);
    const std::size_t colon = location.find(':');
    if (colon == std::string_view::npos || !iequals(location.substr(0, colon), "file"))
        return std::unexpected(not_local);
    std::string_view rest = location.substr(colon + 1);
    // Cut before decoding: a "%23" in the path survives as "#", a bare "#" ends it.
    if (const std::size_t cut = rest.find_first_of("?#"); cut != std::string_view::npos)
        rest = rest.substr(0, cut);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !iequals(host, "localhost")) return std::unexpected(not_local);
        // The slash stays: "//localhost/a%20b" leaves "/a%20b", decoded to "/a b".
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    std::string path = percent_decode(rest);
    // Checked after decoding, since "%00" becomes a NUL, which would end the path early in a C
    // call.
    if (!path.starts_with('/') || path.find('\0') != std::string::npos)
        return std::unexpected(not_local);
    return std::filesystem::path(std::move(path));
}

} // namespace quovix::file_location
