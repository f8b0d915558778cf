/*
 * Turns characters into grey coverage bitmaps packed on shelves of a square atlas, and answers
 * layout's questions about advances, kerning and line size from the same FreeType face. A fetch
 * first looks in the glyph cache; on a miss it loads the outline, reserves a slot, rasterises on
 * the CPU and passes the bytes to the upload. Outlines and advances are read in font units, and
 * scale() is the one conversion to pixels. The face has a single glyph slot whose points are
 * rewritten in place, so an outline is loaded afresh before each drawing. Const measuring calls
 * also fill advance tables, so one atlas must not be used by two threads at once.
 */
#include "viewer/native_text/atlas.hpp"

#include "viewer/native_text/font.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <limits>

namespace quovix::native_text {

namespace {

// Packs four characters with the first in the highest byte, so "wght" becomes 0x77676874. The tag
// must hold at least four characters. Going through uint8_t keeps a negative char from spreading
// its sign bits.
constexpr FT_ULong tag_of(std::string_view tag) {
    return (FT_ULong(std::uint8_t(tag[0])) << 24) | (FT_ULong(std::uint8_t(tag[1])) << 16) |
           (FT_ULong(std::uint8_t(tag[2])) << 8) | FT_ULong(std::uint8_t(tag[3]));
}

std::string tag_text(FT_ULong tag) {
    return {char((tag >> 24) & 0xff), char((tag >> 16) & 0xff), char((tag >> 8) & 0xff),
            char(tag & 0xff)};
}

// Unhinted outlines in font units with the variation applied.
constexpr FT_Int32 load_flags = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

// Clamps instead of casting blindly, because converting an out-of-range double to an integer is
// undefined. The negated test also sends NaN to 0.
std::uint32_t to_u32(double value) {
    if (!(value > 0)) return 0;
    if (value >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

} // namespace

// Owns the FreeType library and the face opened in it. Copying is deleted because a second owner
// would release both handles twice.
struct Atlas::Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    FontMetrics metrics;

    Face() = default;
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;
    // The face goes first, since closing the library destroys the faces it still holds. The null
    // checks cover a creation that failed halfway.
    ~Face() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }

    FT_UInt glyph_index(char32_t character) const { return FT_Get_Char_Index(face, character); }

    double advance_units(FT_UInt glyph) const {
        FT_Fixed advance = 0;
        // With FT_LOAD_NO_SCALE the result is in whole font units, not 16.16 pixels, so no
        // division follows.
        if (FT_Get_Advance(face, glyph, load_flags, &advance) != 0) return 0;
        return static_cast<double>(advance);
    }

    // A character's advance in font units, asked of the face once: line widths are measured
    // for every label candidate of every frame, and the face's own lookups dominate that.
    // Characters below `table_end` sit in a flat table, the rest in a map.
    static constexpr char32_t table_end = 0x3000;
    double character_advance(char32_t character) const {
        if (character < table_end) {
            // The table is allocated on first use. NaN marks an entry not asked for yet, because 0
            // is a valid advance; it has to be tested with isnan, as NaN never equals itself.
            if (advance_table.empty()) advance_table.assign(table_end, unknown);
            double& known = advance_table[character];
            if (std::isnan(known)) known = advance_units(glyph_index(character));
            return known;
        }
        const auto [at, added] = advance_map.try_emplace(character, 0.0);
        if (added) at->second = advance_units(glyph_index(character));
        return at->second;
    }
    static constexpr double unknown = std::numeric_limits<double>::quiet_NaN();
    mutable std::vector<double> advance_table;
    mutable std::unordered_map<char32_t, double> advance_map;
};

std::expected<Atlas, std::string> Atlas::create() {
    return from_bytes(font_bytes());
}

std::expected<Atlas, std::string> Atlas::from_bytes(std::span<const unsigned char> bytes,
                                                    double weight) {
    auto face = std::make_unique<Face>();
    if (FT_Init_FreeType(&face->library) != 0)
        return std::unexpected("the font library did not start");
    if (FT_New_Memory_Face(face->library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0,
                           &face->face) != 0)
        return std::unexpected("the overlay font does not parse");
    FT_Face f = face->face;
    FT_MM_Var* variation = nullptr;
    if (FT_HAS_MULTIPLE_MASTERS(f) && FT_Get_MM_Var(f, &variation) == 0) {
        std::vector<FT_Fixed> coords(variation->num_axis);
        for (FT_UInt i = 0; i < variation->num_axis; ++i) {
            const FT_Var_Axis& axis = variation->axis[i];
            // FreeType gives axis values in 16.16 fixed point: a weight of 600 is stored as 600 *
            // 65536 = 39321600.
            face->metrics.axes.push_back({tag_text(axis.tag), axis.minimum / 65536.0,
                                          axis.def / 65536.0, axis.maximum / 65536.0});
            // The weight given; every other axis (the optical size) keeps its default.
            coords[i] =
                axis.tag == tag_of("wght") ? FT_Fixed(std::lround(weight * 65536.0)) : axis.def;
        }
        const FT_Error set = FT_Set_Var_Design_Coordinates(f, variation->num_axis, coords.data());
        // Released before the error is examined, so the failing path frees it too.
        FT_Done_MM_Var(face->library, variation);
        if (set != 0) return std::unexpected("the overlay font's weight cannot be set");
    }
    face->metrics.ascender = f->ascender;
    face->metrics.descender = f->descender;
    face->metrics.units_per_em = f->units_per_EM;
    face->metrics.has_kerning = FT_HAS_KERNING(f);
    // This difference is the divisor in scale(), so it must be positive. The descender is normally
    // negative: 1900 and -500 give an extent of 2400.
    if (face->metrics.ascender - face->metrics.descender <= 0)
        return std::unexpected("the overlay font has no vertical extent");
    return Atlas(std::move(face));
}

Atlas::Atlas(std::unique_ptr<Face> face) : face_(std::move(face)) {}
// The moves and the destructor are defined here, where Face is complete. A moved-from atlas has no
// face and must not be asked for glyphs or metrics.
Atlas::Atlas(Atlas&&) noexcept = default;
Atlas& Atlas::operator=(Atlas&&) noexcept = default;
Atlas::~Atlas() = default;

const FontMetrics& Atlas::metrics() const {
    return face_->metrics;
}

// With an extent of 2400 units, size 24 gives 0.01 pixels per unit.
double Atlas::scale(std::uint16_t size) const {
    return double(size) / double(face_->metrics.ascender - face_->metrics.descender);
}

// Fills the current shelf from left to right and opens a new one below its tallest slot when the
// width runs out. With the cursor at 1000, a slot 30 wide would end at 1030, past 1024, so it
// starts the next shelf at x 0. The sums are 64-bit so that they cannot wrap. A request that fails
// on height may already have closed the shelf.
std::optional<std::pair<std::uint32_t, std::uint32_t>> Atlas::allocate(std::uint32_t w,
                                                                       std::uint32_t h) {
    const std::uint64_t edge = size_;
    if (w > edge || h > edge) return std::nullopt;
    if (std::uint64_t{cursor_x_} + w > edge) {
        cursor_y_ += row_height_;
        cursor_x_ = 0;
        row_height_ = 0;
    }
    if (std::uint64_t{cursor_y_} + h > edge) return std::nullopt;
    std::pair slot{cursor_x_, cursor_y_};
    cursor_x_ += w;
    row_height_ = std::max(row_height_, h);
    return slot;
}

// The cursors are cleared before the white block is allocated, which puts it at (0, 0) and leaves
// the cursor at x 4 with a shelf height of 4, as in a new atlas. Glyphs fetched earlier hold stale
// positions afterwards, because their slots are given out again.
void Atlas::reset() {
    cursor_x_ = 0;
    cursor_y_ = 0;
    row_height_ = 0;
    // An empty atlas always has room for the white block, at its origin.
    white_ = allocate(4, 4).value_or(std::pair<std::uint32_t, std::uint32_t>{0, 0});
    glyphs_.clear();
    full_ = false;
}

std::optional<Glyph> Atlas::glyph(GlyphUpload& upload, char32_t character, std::uint16_t size) {
    const Key key{character, size};
    if (auto found = glyphs_.find(key); found != glyphs_.end()) return found->second;

    const double k = scale(size);
    FT_Face f = face_->face;
    const FT_UInt id = face_->glyph_index(character);
    // Taken before the outline is loaded, because an advance query may itself load into the face's
    // glyph slot.
    const float advance = static_cast<float>(face_->advance_units(id) * k);

    const bool loaded = FT_Load_Glyph(f, id, load_flags) == 0;
    FT_Outline& outline = f->glyph->outline;
    // A character without ink, such as a space, is cached with its advance and no size, and takes
    // no atlas room. A failed load is cached the same way and not tried again until reset().
    if (!loaded || f->glyph->format != FT_GLYPH_FORMAT_OUTLINE || outline.n_points == 0) {
        Glyph empty{.advance = advance};
        glyphs_.emplace(key, empty);
        return empty;
    }

    FT_BBox box;
    // The control box encloses the curve's control points, so it can exceed the ink but not cut
    // it. Negating y swaps the edges: at 0.01 pixels per unit, yMax 1450 and yMin -30 give a top
    // of floor(-14.5) = -15, a bottom of ceil(0.3) = 1 and a height of 16.
    FT_Outline_Get_CBox(&outline, &box);
    const double x0 = std::floor(double(box.xMin) * k);
    const double y0 = std::floor(-double(box.yMax) * k);
    const double x1 = std::ceil(double(box.xMax) * k);
    const double y1 = std::ceil(-double(box.yMin) * k);
    const std::uint32_t width = to_u32(std::ceil(x1 - x0));
    const std::uint32_t height = to_u32(std::ceil(y1 - y0));

    if (width > size_ || height > size_) {
        full_ = true;
        return std::nullopt;
    }
    // The two extra texels leave an empty border of one on each side, so filtered sampling at a
    // glyph's edge does not reach its neighbour. The stored position is therefore the slot's plus
    // 1.
    const auto slot = allocate(width + 2, height + 2);
    if (!slot) {
        full_ = true;
        return std::nullopt;
    }

    std::vector<std::uint8_t> coverage(std::size_t{width} * height, 0);
    if (width > 0 && height > 0) {
        // Into the bitmap's frame in 26.6 pixels; FreeType's rows run top-down with y up, so a
        // point at y down d lies at height - d.
        for (short i = 0; i < outline.n_points; ++i) {
            FT_Vector& p = outline.points[i];
            const double x = double(p.x) * k - x0;
            // Continuing that example, a point at 1450 lies 0.5 below the top, so it is stored as
            // (16 - 0.5) * 64 = 992.
            const double y_down = -double(p.y) * k - y0;
            p.x = static_cast<FT_Pos>(std::lround(x * 64.0));
            p.y = static_cast<FT_Pos>(std::lround((double(height) - y_down) * 64.0));
        }
        FT_Bitmap bitmap{};
        bitmap.rows = height;
        bitmap.width = width;
        // A positive pitch means the top row comes first, and equal to the width it leaves no
        // gaps, which is the layout the upload expects.
        bitmap.pitch = static_cast<int>(width);
        bitmap.buffer = coverage.data();
        bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
        bitmap.num_grays = 256;
        FT_Outline_Get_Bitmap(face_->library, &outline, &bitmap);
    }

    const Glyph glyph{.x = slot->first + 1,
                      .y = slot->second + 1,
                      .width = width,
                      .height = height,
                      .offset = {static_cast<float>(x0), static_cast<float>(y0)},
                      .advance = advance};
    glyphs_.emplace(key, glyph);
    // Cache hits skip this write, so the texture must keep these texels until the next reset().
    if (width > 0 && height > 0) upload.write(glyph.x, glyph.y, width, height, coverage);
    return glyph;
}

double Atlas::advance_units(char32_t character) const {
    return face_->advance_units(face_->glyph_index(character));
}

bool Atlas::draw_outline(char32_t character, double k, double pen_x, double baseline,
                         std::span<std::uint8_t> coverage, std::uint32_t width,
                         std::uint32_t height) {
    // The rasteriser trusts the bitmap's dimensions, so a buffer too small for them is refused
    // here. The canvas is not cleared, which lets a caller draw several characters into one.
    if (width == 0 || height == 0 || coverage.size() < std::size_t{width} * height) return false;
    FT_Face f = face_->face;
    if (FT_Load_Glyph(f, face_->glyph_index(character), load_flags) != 0) return false;
    FT_Outline& outline = f->glyph->outline;
    if (f->glyph->format != FT_GLYPH_FORMAT_OUTLINE || outline.n_points == 0) return false;
    // FreeType's rows run top-down with y up: a point at y down d lies at height - d.
    for (short i = 0; i < outline.n_points; ++i) {
        FT_Vector& p = outline.points[i];
        const double x = pen_x + double(p.x) * k;
        const double y_down = baseline - double(p.y) * k;
        p.x = static_cast<FT_Pos>(std::lround(x * 64.0));
        p.y = static_cast<FT_Pos>(std::lround((double(height) - y_down) * 64.0));
    }
    FT_Bitmap bitmap{};
    bitmap.rows = height;
    bitmap.width = width;
    bitmap.pitch = static_cast<int>(width);
    bitmap.buffer = coverage.data();
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    bitmap.num_grays = 256;
    return FT_Outline_Get_Bitmap(face_->library, &outline, &bitmap) == 0;
}

float Atlas::kern(char32_t previous, char32_t character, std::uint16_t size) const {
    if (!face_->metrics.has_kerning) return 0;
    FT_Vector delta{0, 0};
    if (FT_Get_Kerning(face_->face, face_->glyph_index(previous), face_->glyph_index(character),
                       FT_KERNING_UNSCALED, &delta) != 0)
        return 0;
    // A negative delta pulls the pair together: -50 units at 0.01 is half a pixel less.
    return static_cast<float>(double(delta.x) * scale(size));
}

// Adds up advances and the kerning between neighbours: advances of 600 and 500 units with a
// kerning of -50 measure 6 - 0.5 + 5 = 10.5 pixels at 0.01. Empty text has width 0 but keeps the
// full ascent and descent. The separate first flag is needed because code point 0 can occur in the
// text.
LineMeasure Atlas::measure(std::string_view utf8, std::uint16_t size) const {
    const double k = scale(size);
    double width = 0;
    char32_t previous = 0;
    bool first = true;
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t character = next_code_point(utf8, i);
        if (!first) width += kern(previous, character, size);
        width += face_->character_advance(character) * k;
        previous = character;
        first = false;
    }
    return {static_cast<float>(width), static_cast<float>(face_->metrics.ascender * k),
            static_cast<float>(-face_->metrics.descender * k)};
}

// The lead byte gives the sequence length and the top bits; each continuation byte adds six more.
// E2 82 AC starts with 2, grows to 0x82 and ends as 0x20AC. `least` is the smallest value that
// needs the given length, which exposes overlong forms such as C0 80.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    int extra = 0;
    char32_t value = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    if ((lead & 0xe0) == 0xc0) {
        extra = 1, value = lead & 0x1f, least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        extra = 2, value = lead & 0x0f, least = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        extra = 3, value = lead & 0x07, least = 0x10000;
    } else {
        ++i;
        return 0xfffd;
    }
    // A sequence cut off by the end of the text fails here, before the loop could read past it.
    bool ok = i + static_cast<std::size_t>(extra) < text.size();
    for (int j = 1; ok && j <= extra; ++j) {
        const auto byte = static_cast<std::uint8_t>(text[i + j]);
        if ((byte & 0xc0) != 0x80)
            ok = false;
        else
            value = (value << 6) | (byte & 0x3f);
    }
    // Overlong forms, surrogates and values above 0x10ffff are refused too. Just the lead byte is
    // skipped, so a cut-off E2 82 yields two replacement characters, the second for the stray 82.
    if (!ok || value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
        ++i;
        return 0xfffd;
    }
    i += static_cast<std::size_t>(extra) + 1;
    return value;
}

std::vector<char32_t> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    // Each code point consumes at least one byte, so the byte count is enough room and the loop
    // always ends.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) out.push_back(next_code_point(text, i));
    return out;
}

} // namespace quovix::native_text
