// The welcome lettering as the renderer draws it on lavapipe, offscreen, with the real GPU layer:
// the empty viewport's title reads accent blue in both themes at pixels inside its glyphs (its
// linear colour encoded for the sRGB frame; lit, the same colour scaled by the light), and
// Chinese without the CJK font draws the English lettering. The pictures are kept next to the
// test binary (welcome_*.png) to look at.
#include "../support/fake_renderer.hpp"

#include "system/gpu/readback.hpp"
#include "viewer/native_gizmo/gizmo.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_welcome/welcome.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quovix::native_renderer {
namespace {

namespace fs = std::filesystem;
using Rgb8 = std::array<int, 3>;

// The accent colour's bytes, taken as linear like every scene colour.
constexpr std::array<float, 3> ACCENT_LINEAR{31 / 255.0f, 97 / 255.0f, 230 / 255.0f};

float srgb_encode(float c) {
    return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f;
}
float srgb_decode(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
// The accent colour scaled by `light`, as the sRGB frame stores it.
std::array<int, 3> accent_shown(float light) {
    std::array<int, 3> out{};
    for (int c = 0; c < 3; ++c)
        out[c] = int(std::lround(255 * srgb_encode(std::min(ACCENT_LINEAR[c] * light, 1.0f))));
    return out;
}
// Unlit, the frame shows the accent colour itself: #62A6F4.
const Rgb8 ACCENT = accent_shown(1.0f);

// A window with strips round the viewport, as the program lays it out.
layout::Layout window(std::uint32_t width, std::uint32_t height) {
    return test_support::window_layout(width, height);
}

struct Drawn {
    gpu::Image image;
    layout::Layout layout;
};

class NativeWelcomeGui : public ::testing::Test {
protected:
    void TearDown() override {
        renderer_.reset();
        native_gizmo::set_locale("en");
    }

    // One frame of the empty scene; an empty image (and `skip_`) without lavapipe.
    Drawn draw(const layout::Layout& l, bool dark, const char* locale, const std::string& name,
               bool unlit = true) {
        native_gizmo::set_locale(locale);
        CreateOptions options;
        options.config.dark_theme = dark;
        options.config.unlit = unlit;
        options.config.lighting = gpu::LightingSettings::from_saved();
        auto made = test_support::open_lavapipe_renderer(l, std::move(options), messages_);
        if (!made) {
            skip_ = made.error();
            return {};
        }
        renderer_ = std::move(*made);
        const OpResult frame = renderer_->render();
        EXPECT_TRUE(frame) << (frame ? "" : frame.error());
        auto image = gpu::read_texture(renderer_->device(), renderer_->offscreen_frame());
        EXPECT_TRUE(image) << (image ? "" : image.error());
        if (!image) return {};
        const fs::path png = fs::current_path() / ("welcome_" + name + ".png");
        EXPECT_TRUE(gpu::write_png(png, *image));
        std::printf("welcome picture: %s\n", png.c_str());
        renderer_.reset();
        return {std::move(*image), l};
    }

    // The screen pixels at the centres of the title's largest cap triangles that face the
    // camera: the welcome camera puts one logical pixel per world unit, the origin at the
    // viewport's middle, world y up.
    static std::vector<std::array<int, 2>> title_pixels(const layout::Layout& l, bool dark) {
        const auto vertices = native_welcome::welcome_vertices(l, dark, native_gizmo::ENGLISH);
        const layout::Bounds view = l.viewport();
        const float s = std::max(l.scale, 0.5f);
        std::vector<std::pair<float, std::array<int, 2>>> caps;
        for (std::size_t i = 0; i + 2 < vertices.size(); i += 3) {
            const auto& a = vertices[i].position;
            const auto& b = vertices[i + 1].position;
            const auto& c = vertices[i + 2].position;
            // The title's near cap: accent colour, unshaded, at the line's full depth.
            if (vertices[i].color != std::array<std::uint8_t, 4>{31, 97, 230, 255}) continue;
            if (a[2] != b[2] || b[2] != c[2] || a[2] < native_welcome::ACCENT_DEPTH) continue;
            const float area =
                std::abs((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) / 2;
            const float x = (a[0] + b[0] + c[0]) / 3;
            const float y = (a[1] + b[1] + c[1]) / 3;
            caps.push_back({area,
                            {int(std::floor(view.x + view.width / 2.0f + x * s)),
                             int(std::floor(view.y + view.height / 2.0f - y * s))}});
        }
        std::ranges::sort(caps, std::greater<>{}, &std::pair<float, std::array<int, 2>>::first);
        std::vector<std::array<int, 2>> out;
        for (std::size_t i = 0; i < caps.size() && out.size() < 12; ++i)
            if (caps[i].first * s * s >= 40.0f) out.push_back(caps[i].second);
        return out;
    }

    static Rgb8 rgb_at(const gpu::Image& image, int x, int y) {
        const auto p = image.rgba8(std::uint32_t(x), std::uint32_t(y));
        return {p[0], p[1], p[2]};
    }

    std::unique_ptr<NativeRenderer> renderer_;
    std::shared_ptr<std::vector<std::string>> messages_ =
        std::make_shared<std::vector<std::string>>();
    std::string skip_;
};

TEST_F(NativeWelcomeGui, TheTitleReadsAccentBlueInEitherTheme) {
    EXPECT_EQ(ACCENT, (Rgb8{98, 166, 244}));
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const Drawn drawn = draw(window(1000, 700), dark, "en", dark ? "dark" : "light");
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        ASSERT_GT(drawn.image.width, 0u);
        const auto pixels = title_pixels(drawn.layout, dark);
        ASSERT_GE(pixels.size(), 6u);
        for (const auto& [x, y] : pixels) {
            const Rgb8 seen = rgb_at(drawn.image, x, y);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(seen[c], ACCENT[c], 2) << "at " << x << ", " << y << " channel " << c;
        }
        // The corners of the viewport show the theme's background, not the lettering.
        const layout::Bounds view = drawn.layout.viewport();
        const Rgb8 corner = rgb_at(drawn.image, int(view.x) + 2, int(view.y) + 2);
        EXPECT_GT(std::abs(corner[2] - ACCENT[2]) + std::abs(corner[0] - ACCENT[0]), 40);
    }
    EXPECT_TRUE(messages_->empty()) << messages_->front();
}

TEST_F(NativeWelcomeGui, LitTheTitleKeepsTheAccentHue) {
    // The scene's light scales the caps facing the camera by one factor over all three channels.
    const Drawn drawn = draw(window(1000, 700), true, "en", "lit", false);
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    const auto pixels = title_pixels(drawn.layout, true);
    ASSERT_GE(pixels.size(), 6u);
    for (const auto& [x, y] : pixels) {
        const Rgb8 seen = rgb_at(drawn.image, x, y);
        const float light = srgb_decode(float(seen[2]) / 255) / ACCENT_LINEAR[2];
        EXPECT_GT(light, 0.5f) << "at " << x << ", " << y;
        const Rgb8 expected = accent_shown(light);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(seen[c], expected[c], 2) << "at " << x << ", " << y << " channel " << c;
    }
    EXPECT_TRUE(messages_->empty()) << messages_->front();
}

TEST_F(NativeWelcomeGui, ChineseWithoutTheCjkFontDrawsTheEnglishLettering) {
    if (!native_welcome::system_cjk_font().empty())
        GTEST_SKIP() << "the system has the CJK font; the unit tests cover its absence";
    const Drawn en = draw(window(800, 600), true, "en", "en");
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    const Drawn zh = draw(window(800, 600), true, "zh", "zh_without_cjk");
    ASSERT_EQ(en.image.bytes.size(), zh.image.bytes.size());
    EXPECT_TRUE(en.image.bytes == zh.image.bytes);
}

TEST_F(NativeWelcomeGui, ChineseWithTheCjkFontDrawsOtherLettering) {
    if (native_welcome::system_cjk_font().empty()) GTEST_SKIP() << "no Noto CJK font installed";
    const Drawn en = draw(window(800, 600), true, "en", "en");
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    const Drawn zh = draw(window(800, 600), true, "zh", "zh");
    ASSERT_EQ(en.image.bytes.size(), zh.image.bytes.size());
    EXPECT_FALSE(en.image.bytes == zh.image.bytes);
    // The title stays the same letters in either face's layout: it is drawn in accent blue.
    std::size_t accent = 0;
    for (std::uint32_t y = 0; y < zh.image.height; ++y)
        for (std::uint32_t x = 0; x < zh.image.width; ++x) {
            const Rgb8 p = rgb_at(zh.image, int(x), int(y));
            accent += std::abs(p[0] - ACCENT[0]) <= 2 && std::abs(p[1] - ACCENT[1]) <= 2 &&
                              std::abs(p[2] - ACCENT[2]) <= 2
                          ? 1
                          : 0;
        }
    EXPECT_GT(accent, 500u);
}

} // namespace
} // namespace quovix::native_renderer
