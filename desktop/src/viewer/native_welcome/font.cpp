/*
 * Opens a font held in memory through FreeType and reads glyph indices, advances and flattened
 * contours from it. `Face::open` builds the library and face handles and sets the weight once; the
 * other methods work on those handles. `Face::outline` has FreeType call the four callbacks here,
 * which feed an `Outline` passed as the user pointer. Loading a glyph overwrites the face's single
 * glyph slot, so even the const methods must not run on one face from several threads at once.
 */
#include "viewer/native_welcome/font.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include <cmath>
#include <vector>

namespace quovix::native_welcome {

namespace {

// An OpenType tag packs its four letters with the first in the highest byte.
constexpr FT_ULong WGHT =
    (FT_ULong('w') << 24) | (FT_ULong('g') << 16) | (FT_ULong('h') << 8) | FT_ULong('t');

// Unhinted outlines in font units, the variation applied.
constexpr FT_Int32 LOAD_FLAGS = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

Outline& outline_of(void* user) {
    return *static_cast<Outline*>(user);
}

float coordinate(FT_Pos value) {
    return float(value);
}

// The font library reports no close: each new contour, and the end, closes the one before.
int move_to(const FT_Vector* to, void* user) {
    Outline& outline = outline_of(user);
    if (!outline.contours().empty()) outline.close();
    outline.move_to(coordinate(to->x), coordinate(to->y));
    return 0;
}

int line_to(const FT_Vector* to, void* user) {
    // A non-zero return makes FreeType stop the decomposition and report it, which is how a
    // refusal by the collector reaches `Face::outline`.
    return outline_of(user).line_to(coordinate(to->x), coordinate(to->y)) ? 0 : 1;
}

int conic_to(const FT_Vector* control, const FT_Vector* to, void* user) {
    return outline_of(user).quadratic_to(coordinate(control->x), coordinate(control->y),
                                         coordinate(to->x), coordinate(to->y))
               ? 0
               : 1;
}

int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    return outline_of(user).cubic_to(coordinate(c1->x), coordinate(c1->y), coordinate(c2->x),
                                     coordinate(c2->y), coordinate(to->x), coordinate(to->y))
               ? 0
               : 1;
}

} // namespace

struct Face::State {
    FT_Library library = nullptr;
    FT_Face face = nullptr;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        // The face goes first: closing the library also frees its faces, and the handle would then
        // dangle. The null tests let a half-opened state be destroyed, which is what the early
        // returns in `open` rely on.
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

std::optional<Face> Face::open(std::span<const unsigned char> bytes, std::optional<double> weight) {
    auto state = std::make_unique<State>();
    if (bytes.empty() || FT_Init_FreeType(&state->library) != 0) return std::nullopt;
    if (FT_New_Memory_Face(state->library, bytes.data(), FT_Long(bytes.size()), 0, &state->face) !=
        0)
        return std::nullopt;
    FT_Face f = state->face;
    if (!FT_IS_SCALABLE(f) || f->units_per_EM == 0) return std::nullopt;
    FT_MM_Var* variation = nullptr;
    // A fixed font, or one whose axes cannot be read, still opens, at its own weight.
    if (weight && FT_HAS_MULTIPLE_MASTERS(f) && FT_Get_MM_Var(f, &variation) == 0) {
        std::vector<FT_Fixed> coords(variation->num_axis);
        bool has_weight = false;
        for (FT_UInt i = 0; i < variation->num_axis; ++i) {
            const FT_Var_Axis& axis = variation->axis[i];
            has_weight = has_weight || axis.tag == WGHT;
            // Design coordinates are 16.16 fixed point, so 650 becomes 42598400. They are set for
            // all axes together, hence the defaults for the others.
            coords[i] = axis.tag == WGHT ? FT_Fixed(std::lround(*weight * 65536.0)) : axis.def;
        }
        const FT_Error set =
            has_weight ? FT_Set_Var_Design_Coordinates(f, variation->num_axis, coords.data()) : 0;
        // Freed before the result is tested, so that the failing return does not leak it.
        FT_Done_MM_Var(state->library, variation);
        if (set != 0) return std::nullopt;
    }
    return Face(std::move(state));
}

// These members are defined here because destroying the pointer needs the complete `State`. A
// moved-from face holds a null state and may only be assigned to or destroyed.
Face::Face(std::unique_ptr<State> state) : state_(std::move(state)) {}
Face::Face(Face&&) noexcept = default;
Face& Face::operator=(Face&&) noexcept = default;
Face::~Face() = default;

int Face::units_per_em() const {
    return state_->face->units_per_EM;
}

bool Face::has_glyph(char32_t character) const {
    // Index 0 is FreeType's answer for a character the font does not map.
    return FT_Get_Char_Index(state_->face, FT_ULong(character)) != 0;
}

double Face::advance(char32_t character) const {
    const FT_UInt glyph = FT_Get_Char_Index(state_->face, FT_ULong(character));
    if (glyph == 0) return 0.0;
    FT_Fixed advance = 0;
    if (FT_Get_Advance(state_->face, glyph, LOAD_FLAGS, &advance) != 0) return 0.0;
    // Unscaled loading makes this a plain count of font units, not a 16.16 value, so no division
    // follows.
    return double(advance);
}

std::vector<Contour> Face::outline(char32_t character, unsigned segments) const {
    FT_Face f = state_->face;
    const FT_UInt glyph = FT_Get_Char_Index(f, FT_ULong(character));
    if (glyph == 0 || FT_Load_Glyph(f, glyph, LOAD_FLAGS) != 0 ||
        f->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return {};
    const FT_Outline_Funcs funcs{move_to, line_to, conic_to, cubic_to, 0, 0};
    Outline outline(segments);
    // The zero shift and delta in `funcs` pass coordinates through unchanged. On an error the
    // contours gathered so far are dropped, so no partial glyph comes out.
    if (FT_Outline_Decompose(&f->glyph->outline, &funcs, &outline) != 0) return {};
    // The last contour has no following `move_to` to close it.
    if (!outline.contours().empty()) outline.close();
    return outline.take_contours();
}

} // namespace quovix::native_welcome
