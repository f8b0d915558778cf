#include "schema_ifc2x3_body.hpp"

#include "schema_ifc2x3_placements.hpp"
#include "step_text.hpp"

namespace tessik::exporter::schema_ifc2x3_body {
namespace {

// Each byte as the code point of the same value, in UTF-8.
std::string bytes_as_latin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (unsigned char b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

// Back to one byte per code point; none when a code point lies above U+00FF.
std::optional<std::string> latin1_as_bytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            continue;
        }
        if ((b != 0xC2 && b != 0xC3) || i + 1 >= text.size()) return std::nullopt;
        const auto next = static_cast<unsigned char>(text[++i]);
        out.push_back(static_cast<char>(((b & 0x03) << 6) | (next & 0x3F)));
    }
    return out;
}

} // namespace

std::expected<void, IoError> Body::write_all(std::string_view bytes) {
    if (bytes.empty()) return {};
    if (buffering_)
        buffer_.append(bytes);
    else
        out_->append(bytes);
    return {};
}

std::expected<std::int64_t, IoError> Body::finish() && {
    if (!buffering_) return 0;
    std::optional<schema_ifc2x3_placements::PassResult> result;
    if (step_text::is_valid_utf8(buffer_)) {
        result = schema_ifc2x3_placements::place_each_object_once(buffer_, &left_invalid_);
    } else {
        // Bytes that are not UTF-8 go through the pass as characters and come back as bytes.
        const std::string wide = bytes_as_latin1(buffer_);
        result = schema_ifc2x3_placements::place_each_object_once(wide, &left_invalid_);
        if (result) {
            auto narrow = latin1_as_bytes(result->text);
            if (narrow)
                result->text = std::move(*narrow);
            else
                result.reset();
        }
    }
    if (!result) {
        out_->append(buffer_);
        return 0;
    }
    out_->append(result->text);
    return static_cast<std::int64_t>(result->added) - static_cast<std::int64_t>(result->dropped);
}

} // namespace tessik::exporter::schema_ifc2x3_body
