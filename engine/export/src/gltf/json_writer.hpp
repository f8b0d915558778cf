// A compact JSON writer: no whitespace, members in the order the caller writes them, floats in
// the shortest text that reads back to the same f32 or f64, integral floats keeping ".0".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tessik::exporter::gltf {

// Shortest round-trip text; fixed notation for decimal exponents -5..15, else "1.5e-7" form;
// not-finite values (which JSON cannot hold) as null.
void append_f64(std::vector<std::uint8_t>& out, double value);
void append_f32(std::vector<std::uint8_t>& out, float value);
// A quoted JSON string: quote, backslash and control characters escaped, invalid UTF-8
// replaced by U+FFFD so the document stays valid UTF-8.
void append_json_string(std::vector<std::uint8_t>& out, std::string_view text);

class JsonWriter {
public:
    explicit JsonWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // A member name; the value written next belongs to it.
    void key(std::string_view name);

    void value_u64(std::uint64_t v);
    void value_bool(bool v);
    void value_str(std::string_view v);
    void value_f32(float v);
    void value_f64(double v);

private:
    void open(char c);
    void close(char c);
    void separate();

    std::vector<std::uint8_t>& out_;
    bool need_comma_ = false;
};

} // namespace tessik::exporter::gltf
