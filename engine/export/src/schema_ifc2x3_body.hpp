// The DATA lines of one export: straight to the output, or, for IFC2X3, buffered and rewritten
// once at the end so that every object has its own placement.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tessik/export/step.hpp"

namespace tessik::exporter::schema_ifc2x3_body {

class Body {
public:
    Body(std::string& out, bool buffering) : out_(&out), buffering_(buffering) {}
    std::expected<void, IoError> write_all(std::string_view bytes);
    // Room for `bytes` of buffered DATA lines, so that the buffer is not copied as it grows.
    void reserve(std::size_t bytes) {
        if (buffering_) buffer_.reserve(bytes);
    }
    // Runs the placement pass on a buffered body and writes the result; the records it added
    // minus those it dropped (0 when passing through or when nothing changed).
    std::expected<std::int64_t, IoError> finish() &&;
    // Placements the pass had to leave shared or on an empty grid placement; set by finish.
    std::uint64_t left_invalid() const { return left_invalid_; }

private:
    std::string* out_;
    std::string buffer_;
    bool buffering_ = false;
    std::uint64_t left_invalid_ = 0;
};

} // namespace tessik::exporter::schema_ifc2x3_body
