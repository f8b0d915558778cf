// A small IFC text around the caller's DATA records, with its decoder; and the keyword test of
// the scans over sample files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tessik/core/decoder.hpp"

namespace tessik::test {

struct IfcModel {
    std::string text;
    core::EntityDecoder decoder;
    explicit IfcModel(const std::string& records)
        : text("ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4X3'));\nENDSEC;\nDATA;\n" + records +
               "ENDSEC;\nEND-ISO-10303-21;\n"),
          decoder(text) {}
    core::DecodedEntity get(std::uint32_t id) {
        auto e = decoder.decode_by_id(id);
        EXPECT_TRUE(e.has_value()) << id;
        return *e;
    }
};

// Whether a record's keyword, in any ASCII case, is the upper-case `upper`.
inline bool keyword_is(std::string_view keyword, std::string_view upper) {
    if (keyword.size() != upper.size()) return false;
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        char c = keyword[i];
        if (c >= 'a' && c <= 'z') c = char(c - 32);
        if (c != upper[i]) return false;
    }
    return true;
}

} // namespace tessik::test
