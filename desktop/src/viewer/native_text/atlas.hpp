// The glyph atlas of the text overlay: one instance of the built-in font at weight 600, each
// (character, pixel size) rasterised once into a 1024 x 1024 single-channel texture packed in
// shelves, and the metrics text layout asks for. A full atlas is emptied as a whole; the renderer
// resets it at the start of the next frame.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quovix::native_text {

inline constexpr std::uint32_t atlas_edge = 1024;
inline constexpr double overlay_weight = 600;

struct Glyph {
    std::uint32_t x = 0; // top-left texel of the bitmap
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::array<float, 2> offset{}; // pen on the baseline to the bitmap's top-left, y down
    float advance = 0;
    bool operator==(const Glyph&) const = default;
};

// Where a newly rasterised bitmap goes: the renderer writes it into the atlas texture, tests
// record it. Bytes are row-major, one per texel, `width` per row.
class GlyphUpload {
public:
    virtual ~GlyphUpload() = default;
    virtual void write(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                       std::span<const std::uint8_t> bytes) = 0;
};

struct FontAxis {
    std::string tag;
    double minimum = 0;
    double fallback = 0; // the axis default
    double maximum = 0;
};

// What the face reports with the weight applied, in font units.
struct FontMetrics {
    int ascender = 0;
    int descender = 0; // negative
    int units_per_em = 0;
    std::vector<FontAxis> axes;
    bool has_kerning = false;
};

struct LineMeasure {
    float width = 0;
    float ascent = 0;
    float descent = 0;
};

class Atlas {
public:
    // Parses the built-in font; fails only if those bytes do not parse.
    static std::expected<Atlas, std::string> create();
    // Any font in memory, face 0, at a weight (the bytes must outlive the atlas).
    static std::expected<Atlas, std::string> from_bytes(std::span<const unsigned char> bytes,
                                                        double weight = overlay_weight);

    Atlas(Atlas&&) noexcept;
    Atlas& operator=(Atlas&&) noexcept;
    ~Atlas();

    // The cached glyph, or a new one rasterised and handed to `upload`; none when the atlas had
    // no room (then `full()` holds and the next fetch tries again).
    std::optional<Glyph> glyph(GlyphUpload& upload, char32_t character, std::uint16_t size);
    float kern(char32_t previous, char32_t character, std::uint16_t size) const;
    LineMeasure measure(std::string_view utf8, std::uint16_t size) const;
    void reset();

    // The character's horizontal advance in font units (0 when it has none).
    double advance_units(char32_t character) const;
    // Rasterises the character's unhinted outline at `k` pixels per font unit, its pen at
    // (pen_x, baseline) of a row-major `width` x `height` canvas (y down), into `coverage`;
    // what falls outside the canvas is dropped. False when the character has no outline.
    bool draw_outline(char32_t character, double k, double pen_x, double baseline,
                      std::span<std::uint8_t> coverage, std::uint32_t width, std::uint32_t height);

    // The shelf packer's allocation of a w x h slot.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> allocate(std::uint32_t w,
                                                                    std::uint32_t h);

    bool full() const { return full_; }
    std::uint32_t cursor_x() const { return cursor_x_; }
    std::uint32_t cursor_y() const { return cursor_y_; }
    std::uint32_t row_height() const { return row_height_; }
    std::pair<std::uint32_t, std::uint32_t> white() const { return white_; }
    std::size_t cached_glyphs() const { return glyphs_.size(); }
    const FontMetrics& metrics() const;
    // Font units to pixels at an integer size: descender to ascender spans `size` pixels.
    double scale(std::uint16_t size) const;

private:
    struct Face;
    explicit Atlas(std::unique_ptr<Face> face);

    struct Key {
        char32_t character;
        std::uint16_t size;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept {
            return std::hash<std::uint64_t>{}((std::uint64_t{key.character} << 16) | key.size);
        }
    };

    std::unique_ptr<Face> face_;
    std::unordered_map<Key, Glyph, KeyHash> glyphs_;
    std::uint32_t size_ = atlas_edge;
    std::uint32_t cursor_x_ = 4;
    std::uint32_t cursor_y_ = 0;
    std::uint32_t row_height_ = 4;
    std::pair<std::uint32_t, std::uint32_t> white_{0, 0};
    bool full_ = false;
};

// UTF-8 to code points; a malformed sequence gives U+FFFD and resynchronises on the next byte.
std::vector<char32_t> decode_utf8(std::string_view text);
// The code point at byte `i` (below text.size()), with `i` moved past it, by the same rule.
char32_t next_code_point(std::string_view text, std::size_t& i);

} // namespace quovix::native_text
