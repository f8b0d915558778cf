// The local files of a dragged URI list (the "text/uri-list" of a drag from a file manager).
// Plain C++ over GLib's URI decoding, so that the GTK half and the tests read lists alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quovix::shell {

// The list's local files as paths, in list order. Lines end in CR LF (a lone LF is taken too);
// lines starting with "#" are comments. A line counts only when it is a file: URI with no host,
// "localhost" or this machine's name; its percent escapes are decoded. Every other line (other
// schemes, remote hosts, malformed URIs, blank lines) is dropped.
std::vector<std::string> local_paths_from_uri_list(std::string_view text);

} // namespace quovix::shell
