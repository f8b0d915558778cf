// Decoders over small record texts and the span lists of their records, for the style tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "scan.hpp"
#include "tessik/core/decoder.hpp"

namespace tessik::processing::test {

// The spans of the listed records, in the order given.
inline std::vector<RecordSpan> spans_of(core::EntityDecoder& decoder,
                                        std::initializer_list<std::uint32_t> ids) {
    decoder.build_index();
    std::vector<RecordSpan> out;
    for (const std::uint32_t id : ids) {
        const auto span = decoder.lookup(id);
        if (span)
            out.push_back(
                {id, static_cast<std::size_t>(span->start), static_cast<std::size_t>(span->end)});
    }
    return out;
}

} // namespace tessik::processing::test
