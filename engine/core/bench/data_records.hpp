// A plain cut of a file's DATA section into records, at each ";" outside strings and comments.
// Stands in for the entity scanner where a tool needs record spans without it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tessik/core/express_id.hpp"
#include "tessik/core/parser/lexical.hpp"

namespace tessik::bench {

struct DataRecord {
    std::uint32_t id = 0;
    std::string_view text; // from its "#" to just past its ";"
};

inline std::vector<DataRecord> split_data_records(std::string_view bytes) {
    namespace parser = tessik::core::parser;
    std::vector<DataRecord> out;
    auto data = parser::header::scan::find_keyword_then(bytes, "DATA", 1);
    if (!data) return out;
    std::size_t i = data->follower + 1;
    std::size_t start = std::string_view::npos;
    while (i < bytes.size()) {
        const char c = bytes[i];
        if (c == '\'') {
            auto end = parser::lexical::find_string_end(bytes, i);
            if (!end) break;
            i = *end + 1;
            continue;
        }
        if (c == '/' && i + 1 < bytes.size() && bytes[i + 1] == '*') {
            auto end = parser::lexical::skip_step_comment(bytes, i);
            if (!end) break;
            i = *end;
            continue;
        }
        if (c == '#' && start == std::string_view::npos) start = i;
        if (c == ';' && start != std::string_view::npos) {
            auto prefix =
                tessik::core::express_id::parse_express_id_prefix(bytes.substr(start + 1));
            if (prefix.fits) out.push_back({prefix.value, bytes.substr(start, i + 1 - start)});
            start = std::string_view::npos;
        }
        if (c == 'E' && start == std::string_view::npos && bytes.substr(i).starts_with("ENDSEC"))
            break;
        ++i;
    }
    return out;
}

} // namespace tessik::bench
