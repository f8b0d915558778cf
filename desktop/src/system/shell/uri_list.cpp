/*
 * Turns the text of a dragged URI list into local paths. The text is cut at its first NUL and
 * split at each LF, and every trimmed line that starts like a file URI goes through GLib's decoder
 * and a host check. No state is kept between calls.
 */
#include "system/shell/uri_list.hpp"

#include <glib.h>

namespace quovix::shell {
namespace {

std::string_view trimmed(std::string_view line) {
    constexpr std::string_view space = " \t\r\n";
    const auto first = line.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return line.substr(first, line.find_last_not_of(space) - first + 1);
}

bool local_host(const char* host) {
    if (host == nullptr || *host == '\0') return true;
    const std::string_view name(host);
    return g_ascii_strcasecmp(host, "localhost") == 0 || name == g_get_host_name();
}

} // namespace

std::vector<std::string> local_paths_from_uri_list(std::string_view text) {
    std::vector<std::string> paths;
    // A selection's bytes may carry a terminating NUL.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (g_ascii_strncasecmp(line.data(), "file:", 5) != 0) continue;
        // GLib needs a NUL-terminated string, which a view into the list is not.
        const std::string uri(line);
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
        if (path != nullptr && local_host(host)) paths.emplace_back(path);
        g_free(path);
        g_free(host);
    }
    return paths;
}

} // namespace quovix::shell
