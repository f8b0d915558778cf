// The view cube's and axis triad's pure parts. The matrix is worked in double and handed out as
// f32; the hit test inverts it in double so that a pixel at the cube's silhouette lands on the
// same side as the rasteriser puts it.
#include "viewer/native_gizmo/gizmo.hpp"

#include "viewer/native_renderer/camera/mat4_inverse.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>

namespace quovix::native_gizmo {
namespace {

std::atomic<std::uint8_t> LOCALE{ENGLISH};

using D3 = std::array<double, 3>;
using D4 = std::array<double, 4>;

constexpr double EYE_DISTANCE = 11.7;
constexpr double FOCAL_SCALE = 6.174186; // 1 / tan(18.4 degrees / 2)
// The cube spans -1 to 1, so its corners lie within 1.74 of the centre and, seen from 11.7 away,
// at depths of roughly 10 to 13.5, inside this range.
constexpr double NEAR = 1.0;
constexpr double FAR = 20.0;

D3 sub(const D3& a, const D3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double dot(const D3& a, const D3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
D3 cross(const D3& a, const D3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
D3 unit(const D3& a) {
    const double len = std::sqrt(dot(a, a));
    return len > 0.0 ? D3{a[0] / len, a[1] / len, a[2] / len} : a;
}

using DMat = std::array<double, 16>;

DMat widget_matrix_d(double yaw, double pitch) {
    double sp = std::sin(pitch);
    double cp = std::cos(pitch);
    // Near the poles the cosine comes out tiny instead of zero. Exact values put the eye on the Z
    // axis, and up becomes (-cos yaw, -sin yaw, 0) or its opposite, still square to the view, so
    // the cross product below does not vanish and yaw keeps deciding the turn.
    if (std::abs(std::abs(pitch) - std::numbers::pi / 2.0) <= 1e-6) {
        sp = pitch > 0.0 ? 1.0 : -1.0;
        cp = 0.0;
    }
    const double cy = std::cos(yaw);
    const double sy = std::sin(yaw);
    // Z is up: yaw 0 and pitch 0 put the eye at (11.7, 0, 0), looking along -X with +Y to the
    // right.
    const D3 eye{EYE_DISTANCE * cp * cy, EYE_DISTANCE * cp * sy, EYE_DISTANCE * sp};
    const D3 up{-cy * sp, -sy * sp, cp};
    const D3 f = unit(sub(D3{}, eye));
    const D3 s = unit(cross(f, up));
    const D3 u = cross(s, f);
    DMat view{};
    // Column-major: element (row, col) at col * 4 + row.
    for (int c = 0; c < 3; ++c) {
        view[c * 4 + 0] = s[c];
        view[c * 4 + 1] = u[c];
        view[c * 4 + 2] = -f[c];
    }
    view[12] = -dot(s, eye);
    view[13] = -dot(u, eye);
    view[14] = dot(f, eye);
    view[15] = 1.0;
    DMat proj{};
    proj[0] = FOCAL_SCALE;
    proj[5] = FOCAL_SCALE;
    // Depth runs from 0 at NEAR to 1 at FAR: at view z -1 the two terms cancel to 0, and at -20
    // they give 20, which w = 20 divides to 1. face_at relies on this when it unprojects depths 0
    // and 1.
    proj[10] = FAR / (NEAR - FAR);
    proj[11] = -1.0;
    proj[14] = NEAR * FAR / (NEAR - FAR);
    DMat out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) sum += proj[k * 4 + r] * view[c * 4 + k];
            out[c * 4 + r] = sum;
        }
    return out;
}

std::optional<D3> unproject(const DMat& inverse, double x, double y, double z) {
    D4 p{};
    const D4 in{x, y, z, 1.0};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) p[r] += inverse[c * 4 + r] * in[c];
    if (!std::isfinite(p[3]) || p[3] == 0.0) return std::nullopt;
    return D3{p[0] / p[3], p[1] / p[3], p[2] / p[3]};
}

// The face number of the outward normal `sign` on `axis`.
std::uint8_t face_of(int axis, double sign) {
    // These numbers index the columns of LABELS and the rows of QUADS, so all three must change
    // together: +X is 2, RIGHT, and -Y is 0, FRONT.
    switch (axis) {
    case 0:
        return sign > 0.0 ? 2 : 3;
    case 1:
        return sign > 0.0 ? 1 : 0;
    default:
        return sign > 0.0 ? 4 : 5;
    }
}

} // namespace

Language language_of(std::string_view code) {
    if (code == "es") return SPANISH;
    if (code == "ru") return RUSSIAN;
    if (code == "fr") return FRENCH;
    if (code == "pt") return PORTUGUESE;
    if (code == "de") return GERMAN;
    if (code == "zh") return CHINESE;
    return ENGLISH;
}

void set_locale(std::string_view code) {
    LOCALE.store(language_of(code), std::memory_order_relaxed);
}

Language locale() {
    const std::uint8_t v = LOCALE.load(std::memory_order_relaxed);
    return v <= CHINESE ? static_cast<Language>(v) : ENGLISH;
}

const std::array<std::string_view, 6>& face_labels(std::uint8_t language) {
    static constexpr std::array<std::array<std::string_view, 6>, 6> LABELS{{
        {"FRONT", "BACK", "RIGHT", "LEFT", "TOP", "BOTTOM"},
        {"FRENTE", "ATRÁS", "DERECHA", "IZQUIERDA", "ARRIBA", "ABAJO"},
        {"ПЕРЕД", "ЗАД", "ПРАВО", "ЛЕВО", "ВЕРХ", "НИЗ"},
        {"AVANT", "ARRIÈRE", "DROITE", "GAUCHE", "HAUT", "BAS"},
        {"FRENTE", "TRÁS", "DIREITA", "ESQUERDA", "TOPO", "BASE"},
        {"VORNE", "HINTEN", "RECHTS", "LINKS", "OBEN", "UNTEN"},
    }};
    // Chinese shows the English words, as does any value never stored.
    return language < LABELS.size() ? LABELS[language] : LABELS[ENGLISH];
}

Placement placement(float left, float right, float bottom, float scale) {
    // Scale 1.25 gives a size of 95 and a margin of 15. With right 800, bottom 600 and scale 1 the
    // cube starts at (712, 512).
    const float size = std::round(76.0f * scale);
    const float margin = std::round(12.0f * scale);
    return {Rect{right - margin - size, bottom - margin - size, size},
            Rect{left + margin, bottom - margin - size, size}};
}

Mat4 widget_matrix(float yaw, float pitch) {
    const DMat m = widget_matrix_d(yaw, pitch);
    Mat4 out{};
    for (std::size_t i = 0; i < m.size(); ++i) out[i] = static_cast<float>(m[i]);
    return out;
}

std::optional<std::uint8_t> face_at(const Rect& cube, float yaw, float pitch, float px, float py) {
    // The right and bottom edges count as outside. Written as a negated test, it also turns away
    // NaN coordinates and a zero size, which would be a divisor below.
    if (!(px >= cube.x && px < cube.x + cube.size && py >= cube.y && py < cube.y + cube.size))
        return std::nullopt;
    const double nx = (double(px) - cube.x) / cube.size * 2.0 - 1.0;
    const double ny = 1.0 - (double(py) - cube.y) / cube.size * 2.0;
    const auto inverse = native_renderer::inverse4<double>(widget_matrix_d(yaw, pitch));
    const auto near_point = unproject(inverse.m, nx, ny, 0.0);
    const auto far_point = unproject(inverse.m, nx, ny, 1.0);
    if (!near_point || !far_point) return std::nullopt;
    const D3 o = *near_point;
    const D3 d = unit(sub(*far_point, o));

    // Slab test: entry is the last of the near crossings and exit the first of the far ones, and
    // the ray is inside the cube between them. At yaw 0, pitch 0 and the centre of the square, the
    // ray starts at x = 10.7 and runs along -X, so entry is 9.7, exit 11.7 and the face 2.
    double entry = -std::numeric_limits<double>::infinity();
    double exit = std::numeric_limits<double>::infinity();
    std::optional<std::uint8_t> face;
    for (int axis = 0; axis < 3; ++axis) {
        // A ray parallel to this pair of planes does not cross them: it misses if it starts
        // outside them, else the other axes decide.
        if (std::abs(d[axis]) < 1e-8) {
            if (std::abs(o[axis]) > 1.0) return std::nullopt;
            continue;
        }
        const double t1 = (-1.0 - o[axis]) / d[axis];
        const double t2 = (1.0 - o[axis]) / d[axis];
        const double near_t = std::min(t1, t2);
        if (near_t > entry) {
            entry = near_t;
            face = face_of(axis, d[axis] <= 0.0 ? 1.0 : -1.0);
        }
        exit = std::min(exit, std::max(t1, t2));
    }
    // An entry past the exit means the ray passes beside the cube; a negative exit puts the cube
    // behind the start.
    if (!face || entry > exit || exit < 0.0) return std::nullopt;
    return face;
}

LabelFit fit_label(std::span<const float> advances, float em, float size) {
    auto measure = [&](float at) {
        float width = 0.0f;
        // Each glyph takes its advance plus a spacing of 0.04 of the size. Advances of 600 and 400
        // with em 1,000 and size 20 give 20 + 1.6 = 21.6.
        for (const float a : advances) width += a * at / em + 0.04f * at;
        return width;
    };
    LabelFit fit;
    fit.size = size;
    fit.width = measure(size);
    // Width grows in proportion to size, so one scaling reaches the limit. The floor of 1 keeps an
    // empty label from dividing by zero.
    const float factor = std::min(1.0f, MAX_LABEL_WIDTH / std::max(fit.width, 1.0f));
    if (factor < 1.0f) {
        fit.size = size * factor;
        fit.width = measure(fit.size);
    }
    fit.spacing = 0.04f * fit.size;
    // The measured width ends in one spacing that shows nothing; adding it back centres the
    // visible glyphs in the cell.
    fit.pen_x = (float(CELL) + fit.spacing - fit.width) / 2.0f;
    return fit;
}

std::array<Vertex, 36> cube_vertices() {
    using P = std::array<float, 3>;
    // Corners run clockwise from the top left as seen from outside the cube, in step with UV, so u
    // grows to the right and v downwards on each face and labels are not mirrored.
    static constexpr std::array<std::array<P, 4>, 6> QUADS{{
        {{{-1, -1, 1}, {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}}},
        {{{1, 1, 1}, {-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}}},
        {{{1, -1, 1}, {1, 1, 1}, {1, 1, -1}, {1, -1, -1}}},
        {{{-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}}},
        {{{-1, 1, 1}, {1, 1, 1}, {1, -1, 1}, {-1, -1, 1}}},
        {{{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}}},
    }};
    static constexpr std::array<std::array<float, 2>, 4> UV{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    static constexpr std::array<int, 6> ORDER{0, 1, 2, 0, 2, 3};
    std::array<Vertex, 36> out{};
    for (std::uint32_t f = 0; f < 6; ++f)
        for (std::size_t i = 0; i < ORDER.size(); ++i)
            out[f * 6 + i] = {QUADS[f][ORDER[i]], UV[ORDER[i]], {0, 0}, f};
    return out;
}

std::array<Vertex, 126> triad_vertices() {
    std::array<Vertex, 126> out{};
    std::size_t n = 0;
    for (std::uint32_t axis = 0; axis < 3; ++axis) {
        // The bar's corners: 0..1.4 along the axis, +-0.075 across.
        auto corner = [&](int bits) {
            std::array<float, 3> p{};
            // Bit k picks the high end on axis k: for the X bar, pattern 5 is (1.4, -0.075,
            // 0.075).
            for (std::uint32_t k = 0; k < 3; ++k) {
                const bool high = (bits >> k) & 1;
                p[k] = k == axis ? (high ? 1.4f : 0.0f) : (high ? 0.075f : -0.075f);
            }
            return p;
        };
        // Each box side as four corner bit patterns around it.
        static constexpr std::array<std::array<int, 4>, 6> SIDES{{
            {{0, 2, 6, 4}},
            {{1, 5, 7, 3}},
            {{0, 4, 5, 1}},
            {{2, 3, 7, 6}},
            {{0, 1, 3, 2}},
            {{4, 6, 7, 5}},
        }};
        // The last vertex field tells the parts apart: 0 to 5 are cube faces, 6 to 8 bars and 9 to
        // 11 labels.
        for (const auto& side : SIDES)
            for (const int i : {0, 1, 2, 0, 2, 3})
                out[n++] = {corner(side[i]), {0, 0}, {0, 0}, 6 + axis};
    }
    for (std::uint32_t axis = 0; axis < 3; ++axis) {
        std::array<float, 3> at{};
        // The six vertices of a label share this one anchor, past the bar's end at 1.4; the
        // offsets of 11 in CORNERS set them apart as a square.
        at[axis] = 1.7f;
        static constexpr std::array<std::array<float, 4>, 6> CORNERS{{
            {0, 0, -11, 11},
            {1, 0, 11, 11},
            {1, 1, 11, -11},
            {0, 0, -11, 11},
            {1, 1, 11, -11},
            {0, 1, -11, -11},
        }};
        for (const auto& c : CORNERS) out[n++] = {at, {c[0], c[1]}, {c[2], c[3]}, 9 + axis};
    }
    return out;
}

Uniforms uniforms(float yaw, float pitch, float scale, float cube_size,
                  std::optional<std::uint8_t> hover, bool dark) {
    Uniforms u;
    u.view_projection = widget_matrix(yaw, pitch);
    // Clip space is 2 wide, so in a 76-pixel square at scale 1 a pixel is 2 / 76, about 0.026; a
    // size of 0 gives 0 instead of a division by zero.
    const float to_clip = cube_size > 0.0f ? 2.0f * scale / cube_size : 0.0f;
    u.pixel_to_clip = {to_clip, to_clip};
    u.hover = hover ? *hover : NO_HOVER;
    // The numbers are the hex colours beside them turned from sRGB to linear light: 0xFF is 1.0
    // but 0x1C is 0.011612. A new hex value has to be converted the same way.
    if (dark) {
        u.fill = {0.011612f, 0.013702f, 0.019382f, 0.94f};  // #1C1F26
        u.border = {0.025187f, 0.029557f, 0.039546f, 1.0f}; // #2C3038
        u.text = {0.391573f, 0.423268f, 0.496933f, 1.0f};   // #A8AEBB
        u.hover_fill = {0.104616f, 0.262251f, 1.0f, 1.0f};  // #5B8CFF
    } else {
        u.fill = {1.0f, 1.0f, 1.0f, 0.95f};                     // #FFFFFF
        u.border = {0.775822f, 0.783538f, 0.814847f, 1.0f};     // #E4E5E9
        u.text = {0.070360f, 0.082283f, 0.116971f, 1.0f};       // #4B5160
        u.hover_fill = {0.010960f, 0.005605f, 0.701102f, 1.0f}; // #1B11DA
    }
    u.axis_x = {0.783538f, 0.064803f, 0.074214f, 1.0f}; // #E5484D
    u.axis_y = {0.029557f, 0.371238f, 0.149960f, 1.0f}; // #30A46C
    u.axis_z = {0.043735f, 0.223228f, 0.921582f, 1.0f}; // #3B82F6
    return u;
}

} // namespace quovix::native_gizmo
