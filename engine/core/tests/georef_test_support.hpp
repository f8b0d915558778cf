// Small synthetic IFC files for the georeferencing tests, and the candidate list a model scan
// would hand to the extractor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessik/core/georef.hpp"

namespace tessik::test {

// A complete file around the given DATA records (one per line).
inline std::string step_file(std::string_view records) {
    std::string out = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
                      "FILE_NAME('g.ifc','',(''),(''),'','','');\nFILE_SCHEMA(('IFC4X3'));\n"
                      "ENDSEC;\nDATA;\n";
    out += records;
    out += "\nENDSEC;\nEND-ISO-10303-21;\n";
    return out;
}

// Every "#id=KEYWORD(" that starts a line, in file order, typed by its keyword alone (so a
// record that cannot be decoded is still a candidate).
inline std::vector<core::georef::GeoRefCandidate> candidates_of(std::string_view text) {
    std::vector<core::georef::GeoRefCandidate> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] != '#') continue;
        const std::size_t eq = line.find('='), open = line.find('(');
        if (eq == std::string_view::npos || open == std::string_view::npos || open < eq) continue;
        std::uint32_t id = 0;
        for (std::size_t i = 1; i < eq; ++i)
            id = id * 10 + static_cast<std::uint32_t>(line[i] - '0');
        std::string_view keyword = line.substr(eq + 1, open - eq - 1);
        while (!keyword.empty() && keyword.front() == ' ') keyword.remove_prefix(1);
        out.push_back({id, core::IfcType::from_str(keyword).variant()});
    }
    return out;
}

} // namespace tessik::test
