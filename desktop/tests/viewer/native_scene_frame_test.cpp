// Frames drawn on lavapipe through the renderer's pipeline sets with a hand-filled camera
// uniform and entity state: what each pass keeps of hidden, translucent, out-of-table and
// unowned geometry, the three vertex layouts, screen-door coverage and the picked ids. The
// Vulkan validation layer (core and synchronization checks) must stay silent throughout.
#include "../support/native_scene_frame_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace quovix::native_renderer::frame_test {
namespace {

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

class NativeSceneFrame : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto rig = Rig::open();
        if (!rig) {
            skip_reason_ = rig.error();
            return;
        }
        rig_ = std::move(*rig);
        open_messages_ = rig_->messages();
    }
    static void TearDownTestSuite() { rig_.reset(); }
    void SetUp() override {
        if (!rig_) GTEST_SKIP() << skip_reason_;
        rig_->clear_messages();
    }
    void TearDown() override {
        if (rig_) {
            EXPECT_TRUE(rig_->messages().empty()) << joined(rig_->messages());
        }
    }

    Rig& rig() { return *rig_; }

    static inline std::unique_ptr<Rig> rig_;
    static inline std::string skip_reason_;
    static inline std::vector<std::string> open_messages_;
};

std::vector<EntityAppearance> plain_state(std::size_t entries) {
    return std::vector<EntityAppearance>(entries);
}

// The 8-bit sRGB value the target holds for a linear colour channel.
int srgb(float linear) {
    float c = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1 / 2.4f) - 0.055f;
    return int(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f));
}

void expect_rgb(const g::Image& image, int x, int y, std::array<int, 3> want, int tolerance = 1) {
    auto got = image.rgba8(x, y);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(int(got[i]), want[i], tolerance)
            << "channel " << i << " at (" << x << ", " << y << ")";
}

std::array<int, 3> lit(Rgba c, float factor = 1.0f) {
    return {srgb(c[0] / 255.0f * factor), srgb(c[1] / 255.0f * factor),
            srgb(c[2] / 255.0f * factor)};
}

float depth_at(const g::Image& image, int x, int y) {
    std::uint32_t word = image.word(x, y);
    float v;
    std::memcpy(&v, &word, 4);
    return v;
}

std::vector<FullVertex> join(std::initializer_list<std::vector<FullVertex>> parts) {
    std::vector<FullVertex> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

constexpr Rgba GREY = {128, 128, 128, 255};
constexpr Rgba RED = {230, 40, 40, 255};
constexpr Rgba BLUE = {40, 40, 230, 255};
constexpr Rgba WHITE = {255, 255, 255, 255};
constexpr Rgba YELLOW = {250, 220, 30, 255};
// The background the frames clear to, as the target stores it.
const std::array<int, 3> BACKGROUND = {srgb(0.05f), srgb(0.05f), srgb(0.08f)};

TEST_F(NativeSceneFrame, TheSetsAndTheShaderBuildWithoutAValidationMessage) {
    EXPECT_TRUE(open_messages_.empty()) << joined(open_messages_);
    EXPECT_EQ(rig().sets.size(), g::scene_pipeline_table().size());
    // And at four scene samples, which lavapipe offers for the surface and depth formats.
    g::SceneProgram four = rig().program;
    four.scene_sample_count = 4;
    for (const auto& spec : g::scene_pipeline_table()) {
        auto set = g::create_pipeline_set(rig().device(), four, spec);
        for (auto p : {set.full, set.compact, set.dictionary}) rig().device().destroy(p);
    }
    rig().device().destroy(g::create_oit_overlay_lines(rig().device(), four));
}

TEST_F(NativeSceneFrame, AHiddenSlotIsAbsentFromEveryPass) {
    // A ground (slot 5) with four squares 20 units above it: 1 plain, 2 hidden, 3 translucent,
    // 4 hidden and translucent; and an unlit overlay line without an owner.
    const float high = 20.0f;
    auto scene = join({rect(0, 0, 128, 128, 0.0f, GREY, 5), rect(8, 8, 40, 40, high, RED, 1),
                       rect(56, 8, 88, 40, high, RED, 2), rect(8, 64, 40, 96, high, BLUE, 3),
                       rect(56, 64, 88, 96, high, BLUE, 4)});
    std::vector<FullVertex> line = {
        {{0.0f, 128.0f - 120.5f, 30.0f}, {250, 220, 30, 255}, {0, 0, 0, 0}, UNLIT_BIT},
        {{128.0f, 128.0f - 120.5f, 30.0f}, {250, 220, 30, 255}, {0, 0, 0, 0}, UNLIT_BIT}};
    auto state = plain_state(16);
    state[2].word = HIDDEN_BIT;
    state[3].alpha = 0.5f;
    state[4] = {HIDDEN_BIT, 0.5f};
    auto camera = top_down_camera();
    enable_shadows(camera);
    Frame f =
        rig().render(camera, state, {rig().upload(scene), rig().upload(line, Draw::Kind::overlay)});
    std::printf("frame: %s\nids: %s\n", save_png(f.color, "hidden_slot_color").c_str(),
                save_png(f.pick, "hidden_slot_ids").c_str());

    // Colour: the plain square and the ground where the hidden one would be; the translucent
    // ones are left to the transparency pass.
    expect_rgb(f.color, 24, 24, lit(RED));
    expect_rgb(f.color, 72, 24, lit(GREY));
    expect_rgb(f.color, 24, 80, lit(GREY));
    expect_rgb(f.color, 72, 80, lit(GREY));
    // The plain square's shadow falls 12 pixels to its right; the hidden one casts none.
    const float shadowed = 0.34f + 0.66f * 0.18f;
    expect_rgb(f.color, 46, 24, lit(GREY, shadowed));
    expect_rgb(f.color, 94, 24, lit(GREY));
    expect_rgb(f.color, 64, 120, lit(YELLOW)); // the unlit overlay line at full strength

    // Shadow map: only the plain square is a caster.
    EXPECT_NEAR(depth_at(f.shadow, 36, 24), 0.5f - 0.01f * high, 1e-4f);
    EXPECT_NEAR(depth_at(f.shadow, 84, 24), 0.5f, 1e-4f);
    EXPECT_NEAR(depth_at(f.shadow, 84, 80), 0.5f, 1e-4f);
    // SSAO geometry: orthographic depth 1 + device depth; the ground shows through.
    EXPECT_NEAR(float_at(f.ao, 24, 24, 0), 1.0f + 0.5f - 0.01f * high, 1e-4f);
    EXPECT_NEAR(float_at(f.ao, 72, 24, 0), 1.5f, 1e-4f);
    EXPECT_NEAR(float_at(f.ao, 72, 80, 0), 1.5f, 1e-4f);
    EXPECT_NEAR(float_at(f.ao, 72, 24, 3), 1.0f, 1e-4f) << "the normal faces the viewer";
    // Transparency: the visible translucent square accumulates, the hidden one does not.
    EXPECT_GT(half_at(f.accum, 24, 80, 3), 0.0f);
    EXPECT_NEAR(half_at(f.revealage, 24, 80, 0), 0.5f, 1e-3f);
    EXPECT_EQ(half_at(f.accum, 72, 80, 3), 0.0f);
    EXPECT_EQ(half_at(f.revealage, 72, 80, 0), 1.0f);
    EXPECT_EQ(half_at(f.accum, 24, 24, 3), 0.0f) << "opaque surfaces are not accumulated";
    // Entity ids.
    EXPECT_EQ(f.pick.word(24, 24), 1u);
    EXPECT_EQ(f.pick.word(72, 24), 5u);
    EXPECT_EQ(f.pick.word(24, 80), 3u);
    EXPECT_EQ(f.pick.word(72, 80), 5u);
}

TEST_F(NativeSceneFrame, UnderTheUnlitPresetUnlitAndUnownedSurfacesKeepTheirFullColour) {
    auto scene = join({rect(0, 0, 32, 32, 0, WHITE, 1), rect(32, 0, 64, 32, 0, WHITE, 0),
                       rect(64, 0, 96, 32, 0, WHITE, UNLIT_BIT | 2)});
    auto camera = top_down_camera();
    camera.lighting[0] = -1.0f; // the unlit preset
    Frame f = rig().render(camera, plain_state(4), {rig().upload(scene)});
    expect_rgb(f.color, 16, 16, lit(WHITE, 0.8f));
    expect_rgb(f.color, 48, 16, lit(WHITE));
    expect_rgb(f.color, 80, 16, lit(WHITE));
}

TEST_F(NativeSceneFrame, TheSurfaceTextureTintsModelSurfacesButNeverSlotZero) {
    auto scene = join({rect(0, 0, 32, 32, 0, WHITE, 1), rect(32, 0, 64, 32, 0, WHITE, 0)});
    auto state = plain_state(16);
    state[10].word = 0xFF0000FFu; // one texel after the slots: opaque red (r in the low byte)
    auto camera = top_down_camera();
    camera.surface_texture = {1.0f, 1.0f, 10.0f, 1.0f};
    Frame f = rig().render(camera, state, {rig().upload(scene)});
    expect_rgb(f.color, 16, 16, {255, 0, 0});
    expect_rgb(f.color, 48, 16, lit(WHITE));
}

// Covered pixels per 4 x 4 block of a square [x0, x0 + 32) x [y0, y0 + 32).
std::vector<int> coverage_per_block(const g::Image& image, int x0, int y0) {
    std::vector<int> counts;
    for (int by = 0; by < 8; ++by) {
        for (int bx = 0; bx < 8; ++bx) {
            int covered = 0;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) {
                    auto c = image.rgba8(x0 + bx * 4 + x, y0 + by * 4 + y);
                    covered += int(c[0]) != BACKGROUND[0];
                }
            counts.push_back(covered);
        }
    }
    return counts;
}

// The 4 x 4 pattern of a square, as a 16-bit mask (bit y * 4 + x).
unsigned pattern(const g::Image& image, int x0, int y0) {
    unsigned mask = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            if (int(image.rgba8(x0 + x, y0 + y)[0]) != BACKGROUND[0]) mask |= 1u << (y * 4 + x);
    return mask;
}

// The ordered-dither pattern of an entity's opacity at the block whose corner is (x0, y0).
unsigned expected_pattern(std::uint32_t id, float opacity, int x0, int y0) {
    static const int M[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
    unsigned mask = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            unsigned qx = unsigned(x0 + x) + 3u * id;
            unsigned qy = unsigned(y0 + y) + 7u * id;
            if (opacity > (M[(qy % 4) * 4 + qx % 4] + 0.5f) / 16.0f) mask |= 1u << (y * 4 + x);
        }
    return mask;
}

TEST_F(NativeSceneFrame, ScreenDoorCoverageFollowsTheOpacityAndShiftsPerEntity) {
    // Row 0: opacity 0.5 for slots 1 and 2, 1 and 1/32; row 1: opacity 0.25 for slots 1 and 2.
    // At 0.5 the dither is a checkerboard, which the per-entity shift (3 id, 7 id), always an
    // even step, leaves as it is; at 0.25 the shift shows.
    auto scene = join({rect(0, 0, 32, 32, 0, WHITE, 1), rect(32, 0, 64, 32, 0, WHITE, 2),
                       rect(64, 0, 96, 32, 0, WHITE, 3), rect(96, 0, 128, 32, 0, WHITE, 4),
                       rect(0, 64, 32, 96, 0, WHITE, 5), rect(32, 64, 64, 96, 0, WHITE, 6)});
    auto state = plain_state(8);
    state[1].alpha = 0.5f;
    state[2].alpha = 0.5f;
    state[3].alpha = 1.0f;
    state[4].alpha = 1.0f / 32.0f;
    state[5].alpha = 0.25f;
    state[6].alpha = 0.25f;
    auto camera = top_down_camera();
    camera.oit[0] = 0.0f;
    Frame f = rig().render(camera, state, {rig().upload(scene)});
    std::printf("screen door: %s\n", save_png(f.color, "screen_door").c_str());

    for (int b : coverage_per_block(f.color, 0, 0)) EXPECT_EQ(b, 8);
    for (int b : coverage_per_block(f.color, 32, 0)) EXPECT_EQ(b, 8);
    for (int b : coverage_per_block(f.color, 64, 0)) EXPECT_EQ(b, 16);
    for (int b : coverage_per_block(f.color, 96, 0)) EXPECT_EQ(b, 0);
    for (int b : coverage_per_block(f.color, 0, 64)) EXPECT_EQ(b, 4);
    for (int b : coverage_per_block(f.color, 32, 64)) EXPECT_EQ(b, 4);
    // Slots 1, 2, 5, 6 are sampled at their squares' corners (multiples of 4).
    const struct {
        std::uint32_t id;
        float opacity;
        int x, y;
    } squares[] = {{1, 0.5f, 0, 0}, {2, 0.5f, 32, 0}, {5, 0.25f, 0, 64}, {6, 0.25f, 32, 64}};
    for (const auto& q : squares) {
        EXPECT_EQ(pattern(f.color, q.x, q.y), expected_pattern(q.id, q.opacity, q.x, q.y))
            << "slot " << q.id;
        EXPECT_EQ(pattern(f.color, q.x + 8, q.y + 12), pattern(f.color, q.x, q.y))
            << "the same in every block";
    }
    EXPECT_NE(pattern(f.color, 0, 64), pattern(f.color, 32, 64)) << "shifted per entity";
}

TEST_F(NativeSceneFrame, ASlotBeyondTheStateArrayDrawsWithItsVertexAlpha) {
    const Rgba half_white = {255, 255, 255, 128};
    auto scene =
        join({rect(0, 0, 32, 32, 0, half_white, 100), rect(64, 0, 96, 32, 0, half_white, 6)});
    auto state = plain_state(8);
    state[6].alpha = 1.0f; // an in-table slot's opacity replaces the vertex alpha
    auto camera = top_down_camera();
    camera.oit[0] = 0.0f;
    Frame f = rig().render(camera, state, {rig().upload(scene)});
    for (int b : coverage_per_block(f.color, 0, 0)) EXPECT_EQ(b, 8);
    for (int b : coverage_per_block(f.color, 64, 0)) EXPECT_EQ(b, 16);
    EXPECT_EQ(f.pick.word(16, 16), 100u);
    EXPECT_EQ(f.pick.word(80, 16), 6u);
}

TEST_F(NativeSceneFrame, SlotZeroIgnoresTheSectionPlaneAndBox) {
    auto scene = join({rect(72, 8, 120, 40, 0, WHITE, 0), rect(72, 48, 120, 80, 0, WHITE, 1),
                       rect(8, 48, 56, 80, 0, WHITE, 1)});
    auto plane = top_down_camera();
    plane.selection[1] = 1;                  // plane on
    plane.plane = {1.0f, 0.0f, 0.0f, 64.0f}; // keeps x <= 64
    auto box = top_down_camera();
    box.selection[1] = 2; // box on
    box.box_min = {0.0f, 0.0f, -10.0f, 0.0f};
    box.box_max = {64.0f, 128.0f, 10.0f, 0.0f};
    for (const auto& camera : {plane, box}) {
        SCOPED_TRACE(camera.selection[1] == 1 ? "plane" : "box");
        Frame f = rig().render(camera, plain_state(4), {rig().upload(scene)});
        expect_rgb(f.color, 96, 24, lit(WHITE)); // slot 0 beyond the cut
        expect_rgb(f.color, 96, 64, BACKGROUND); // slot 1 beyond the cut
        expect_rgb(f.color, 32, 64, lit(WHITE)); // slot 1 inside
        EXPECT_EQ(f.pick.word(96, 64), 0u);
        EXPECT_EQ(f.pick.word(32, 64), 1u);
    }
}

TEST_F(NativeSceneFrame, ThePickTargetHoldsTheSlotOfEachSurface) {
    const std::uint32_t big = 0x7FFFFFFFu; // the largest slot a vertex can carry
    auto scene =
        join({rect(0, 0, 32, 32, 0, WHITE, 1), rect(32, 0, 64, 32, 0, WHITE, 2),
              rect(64, 0, 96, 32, 0, WHITE, 70000), rect(96, 0, 128, 32, 0, WHITE, big),
              rect(0, 64, 32, 96, 0, WHITE, UNLIT_BIT | 12), rect(32, 64, 64, 96, 0, WHITE, 3)});
    auto state = plain_state(16);
    state[3].word = XRAY_BIT; // ghosted surfaces are not pickable
    Frame f = rig().render(top_down_camera(), state, {rig().upload(scene)});
    const std::pair<std::array<int, 2>, std::uint32_t> expected[] = {
        {{16, 16}, 1u},  {{48, 16}, 2u}, {{80, 16}, 70000u}, {{112, 16}, big},
        {{16, 80}, 12u}, {{48, 80}, 0u}, {{100, 100}, 0u},
    };
    for (auto [at, id] : expected)
        EXPECT_EQ(f.pick.word(at[0], at[1]), id) << at[0] << "," << at[1];
}

TEST_F(NativeSceneFrame, ACompactVertexWithTheExactMarkerReadsItsTripletFromTwoWords) {
    // All rows point far outside the view except four triplets from index 65,541 on.
    std::vector<float> rows(65541 + 12, 1e6f);
    const float corners[4][3] = {{40, 40, 0}, {88, 40, 0}, {88, 88, 0}, {40, 88, 0}};
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 3; ++k) rows[65541 + 3 * c + k] = corners[c][k];
    auto vertex = [](std::uint32_t index) {
        return CompactVertex{{std::uint16_t(index & 0xFFFF), std::uint16_t(index >> 16), 0, 65535},
                             {255, 255, 255, 255},
                             {0, 0, 127, 0},
                             9};
    };
    ASSERT_EQ(vertex(65541).position[0], 5);
    ASSERT_EQ(vertex(65541).position[1], 1);
    std::vector<CompactVertex> quad = {vertex(65541), vertex(65544), vertex(65547),
                                       vertex(65541), vertex(65547), vertex(65550)};
    Frame f = rig().render(top_down_camera(), plain_state(16), {rig().upload_compact(quad, rows)});
    int covered = 0;
    for (std::uint32_t y = 0; y < SIZE; ++y)
        for (std::uint32_t x = 0; x < SIZE; ++x) covered += f.pick.word(x, y) == 9u;
    EXPECT_EQ(covered, 48 * 48);
    EXPECT_EQ(f.pick.word(64, 64), 9u);
    EXPECT_EQ(f.pick.word(39, 64), 0u);
    expect_rgb(f.color, 64, 64, lit(WHITE));
}

struct BoxInLayouts {
    std::vector<FullVertex> full;
    std::vector<CompactVertex> compact;
    std::vector<float> compact_rows;
    std::vector<DictionaryVertex> dictionary;
    std::vector<float> dictionary_rows;
};

BoxInLayouts box_in_layouts(std::array<float, 3> lo, std::array<float, 3> hi, Rgba color,
                            std::uint32_t entity) {
    BoxInLayouts b;
    b.full = box(lo, hi, color, entity);
    // Compact: quantisation cell 0 with the box's corner as origin and its size as scale, so
    // every corner is exact.
    b.compact_rows = {lo[0], lo[1], lo[2], hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
    std::map<std::array<float, 3>, std::uint32_t> corners;
    for (const auto& v : b.full) {
        std::array<float, 3> p = {v.position[0], v.position[1], v.position[2]};
        CompactVertex c{};
        for (int k = 0; k < 3; ++k) c.position[k] = p[k] == lo[k] ? 0 : 1;
        c.position[3] = 0;
        std::memcpy(c.color, v.color, 4);
        std::memcpy(c.normal, v.normal, 4);
        c.entity = v.entity;
        b.compact.push_back(c);
        auto [it, fresh] = corners.try_emplace(p, std::uint32_t(b.dictionary_rows.size()));
        if (fresh) b.dictionary_rows.insert(b.dictionary_rows.end(), p.begin(), p.end());
        DictionaryVertex d{};
        d.position = it->second;
        std::memcpy(d.color, v.color, 4);
        std::memcpy(d.normal, v.normal, 4);
        d.entity = v.entity;
        b.dictionary.push_back(d);
    }
    return b;
}

// The box's crease edges: its twelve edges as a line list.
std::vector<FullVertex> box_edges(std::array<float, 3> lo, std::array<float, 3> hi,
                                  std::uint32_t entity) {
    std::vector<FullVertex> lines;
    for (int axis = 0; axis < 3; ++axis)
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b) {
                std::array<float, 3> p = lo, q = lo;
                const int u = (axis + 1) % 3, w = (axis + 2) % 3;
                p[u] = q[u] = a ? hi[u] : lo[u];
                p[w] = q[w] = b ? hi[w] : lo[w];
                q[axis] = hi[axis];
                for (auto& e : {p, q})
                    lines.push_back(
                        {{e[0], e[1], e[2]}, {200, 150, 60, 255}, {0, 0, 0, 0}, entity});
            }
    return lines;
}

TEST_F(NativeSceneFrame, OneBoxGivesTheSamePixelsInTheThreeLayoutsFlatAndInstanced) {
    const std::array<float, 3> lo = {44, 44, 0}, hi = {84, 84, 40};
    const Rgba tan = {200, 150, 60, 255};
    auto b = box_in_layouts(lo, hi, tan, 1);
    auto camera = oblique_camera();
    enable_shadows(camera);
    auto ground = rig().upload(rect(0, 0, 128, 128, 0.0f, GREY, 2));
    auto edges = rig().upload(box_edges(lo, hi, 1), Draw::Kind::crease);
    auto state = plain_state(8);

    InstanceRecord identity{};
    std::memcpy(identity.model, IDENTITY_MAT4.data(), sizeof identity.model);
    for (int k = 0; k < 4; ++k) identity.color[k] = tan[k] / 255.0f;
    identity.entity = 1;
    const float centre[4] = {64, 64, 20, 40};
    std::memcpy(identity.bounds, centre, sizeof centre);

    std::vector<Frame> flat, instanced;
    for (bool with_instances : {false, true}) {
        std::vector<Draw> boxes = {rig().upload(b.full),
                                   rig().upload_compact(b.compact, b.compact_rows),
                                   rig().upload_dictionary(b.dictionary, b.dictionary_rows)};
        for (auto& draw : boxes) {
            if (with_instances) rig().instance(draw, {identity});
            (with_instances ? instanced : flat)
                .push_back(rig().render(camera, state, {ground, draw, edges}));
        }
    }
    std::printf("box: %s\n", save_png(flat[0].color, "box_full_layout").c_str());
    save_png(flat[1].color, "box_compact_layout");
    save_png(instanced[2].color, "box_dictionary_instanced");

    std::set<std::array<std::uint8_t, 4>> box_colours;
    int box_pixels = 0;
    for (std::uint32_t y = 0; y < SIZE; ++y)
        for (std::uint32_t x = 0; x < SIZE; ++x)
            if (flat[0].pick.word(x, y) == 1u) {
                ++box_pixels;
                box_colours.insert(flat[0].color.rgba8(x, y));
            }
    EXPECT_GT(box_pixels, 2000);
    EXPECT_GE(box_colours.size(), 3u) << "three faces, each shaded its own way";

    for (const auto* frames : {&flat, &instanced}) {
        for (std::size_t i = 1; i < 3; ++i) {
            SCOPED_TRACE(i == 1 ? "compact" : "dictionary");
            EXPECT_EQ((*frames)[i].color.bytes, (*frames)[0].color.bytes);
            EXPECT_EQ((*frames)[i].pick.bytes, (*frames)[0].pick.bytes);
            EXPECT_EQ((*frames)[i].depth.bytes, (*frames)[0].depth.bytes);
            EXPECT_EQ((*frames)[i].shadow.bytes, (*frames)[0].shadow.bytes);
            EXPECT_EQ((*frames)[i].ao.bytes, (*frames)[0].ao.bytes);
        }
    }
    EXPECT_EQ(instanced[0].pick.bytes, flat[0].pick.bytes) << "the identity placement";
}

} // namespace
} // namespace quovix::native_renderer::frame_test
