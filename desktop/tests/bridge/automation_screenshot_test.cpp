// The automation screenshot: the reduction's sizes and box averages, PNGs that already fit
// coming back byte for byte, and the capture files going away whatever happens.
#include "base/base64/base64.hpp"
#include "bridge/automation/screenshot.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace quovix {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A fixture for encode(). The pixel buffer must hold width * height * channels_of(colour_type)
// bytes, because encode() computes row addresses from those numbers without checking the size.
struct Image {
    std::uint32_t width = 0, height = 0;
    int colour_type = PNG_COLOR_TYPE_RGB;
    Bytes pixels; // rows packed, 8 bits per channel (palette: one index per pixel)
};

// Bytes per pixel at 8 bits per channel. encode() takes its row length from this and solid() its
// buffer size.
int channels_of(int colour_type) {
    switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGBA: return 4;
    default: return 1; // palette indices
    }
}

// libpng's write callback. It can be called many times with small pieces, and the pointer it gets
// back is the byte vector that encode() registered.
void append(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// libpng's simplified API has no palette writer, so the plain one writes every fixture.
Bytes encode(const Image& image) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point with a nonzero value. The jump target
    // has to be set before the calls below; on failure both structs are freed and the caller gets
    // no bytes.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, append, nullptr);
    png_set_IHDR(png, info, image.width, image.height, 8, image.colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (image.colour_type == PNG_COLOR_TYPE_PALETTE) {
        // A palette pixel holds an index into these two entries. Index 1, {10, 10, 200}, is the
        // colour the palette test expects back. The table must be set before png_write_info, which
        // writes it out ahead of the pixel data.
        png_color palette[2] = {{200, 10, 10}, {10, 10, 200}};
        png_set_PLTE(png, info, palette, 2);
    }
    png_write_info(png, info);
    const std::size_t row = image.width * channels_of(image.colour_type);
    for (std::uint32_t y = 0; y < image.height; ++y)
        png_write_row(png, const_cast<png_bytep>(image.pixels.data() + y * row));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The simplified API decodes what the program wrote, independently of its own decoder.
struct Decoded {
    std::uint32_t width = 0, height = 0;
    int colour_type = -1;
    // Four bytes per pixel whatever colour type the file has, because decode() asks for RGBA;
    // colour_type above tells what was stored.
    Bytes pixels;
};
// Reads in two steps: the first call parses the header and gives the size, the second fills the
// buffer. Either one failing gives nullopt.
std::optional<Decoded> decode(const Bytes& png_bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png_bytes.data(), png_bytes.size()))
        return std::nullopt;
    Decoded d;
    d.width = image.width;
    d.height = image.height;
    // The colour type as stored in the header (byte 25 of a PNG).
    d.colour_type = png_bytes.size() > 25 ? png_bytes[25] : -1;
    // The format must be set before PNG_IMAGE_SIZE, which works out the buffer size from it.
    image.format = PNG_FORMAT_RGBA;
    d.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, d.pixels.data(), 0, nullptr)) return std::nullopt;
    return d;
}

Image solid(std::uint32_t w, std::uint32_t h, int colour_type, std::uint8_t value = 90) {
    Image image{w, h, colour_type, {}};
    image.pixels.assign(static_cast<std::size_t>(w) * h * channels_of(colour_type), value);
    return image;
}

TEST(AutomationScreenshot, LargeCapturesShrinkToTheTargetAndSmallOnesComeBackUnchanged) {
    struct Case {
        std::uint32_t w, h, target, want_w, want_h;
        int colour_type;
    };
    // The longer side becomes the target and the other follows in proportion: 2160 * 1568 / 3840 =
    // 882, and for the upright image 480 * 100 / 640 = 75. For 1000 x 1 the proportion gives less
    // than one pixel, so the height is held at 1.
    const Case cases[] = {
        {3840, 2160, automation::DEFAULT_MAX_SIDE, 1568, 882, PNG_COLOR_TYPE_RGB},
        {3840, 2160, automation::DEFAULT_MAX_SIDE, 1568, 882, PNG_COLOR_TYPE_RGBA},
        {640, 480, automation::MIN_MAX_SIDE, 64, 48, PNG_COLOR_TYPE_RGB},
        {480, 640, 100, 75, 100, PNG_COLOR_TYPE_GRAY_ALPHA},
        {1000, 1, 10, 10, 1, PNG_COLOR_TYPE_GRAY}, // never below one pixel
        {1280, 720, automation::DEFAULT_MAX_SIDE, 1280, 720, PNG_COLOR_TYPE_RGB},
        {1568, 10, automation::DEFAULT_MAX_SIDE, 1568, 10, PNG_COLOR_TYPE_RGBA},
    };
    for (const auto& c : cases) {
        const Bytes png = encode(solid(c.w, c.h, c.colour_type));
        const auto out = automation::downscale_png(png, c.target);
        ASSERT_TRUE(out) << out.error();
        const auto d = decode(*out);
        ASSERT_TRUE(d) << c.w << "x" << c.h;
        EXPECT_EQ(d->width, c.want_w) << c.w << "x" << c.h;
        EXPECT_EQ(d->height, c.want_h) << c.w << "x" << c.h;
        EXPECT_EQ(d->colour_type, c.colour_type) << "the colour type stays";
        // A longer side equal to the target already fits, as in the 1568 x 10 row, and then the
        // very same bytes must come back.
        if (std::max(c.w, c.h) <= c.target) {
            EXPECT_EQ(*out, png) << "not re-encoded";
        }
        // A flat image stays flat: every channel keeps its value.
        EXPECT_EQ(d->pixels[0], 90);
    }
}

TEST(AutomationScreenshot, EachOutputPixelIsItsBoxAverageWithTheRemainderDropped) {
    // 2 x 2 grey 0, 1, 2, 4 to one pixel: 7 / 4 = 1.
    Image grey{2, 2, PNG_COLOR_TYPE_GRAY, {0, 1, 2, 4}};
    auto one = automation::downscale_png(encode(grey), 1);
    ASSERT_TRUE(one);
    auto d = decode(*one);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, 1u);
    EXPECT_EQ(d->height, 1u);
    EXPECT_EQ(d->pixels[0], 1);
    // 4 x 2 RGBA to 2 x 1: the left box and the right box, channels apart, alpha not a weight.
    Image rgba{4, 2, PNG_COLOR_TYPE_RGBA, {}};
    // Two of these pixels have alpha 0 and still count in full. Weighting by alpha would make the
    // red value 13 / 2 = 6 instead of the 17 / 4 = 4 expected below.
    const std::uint8_t left[4][4] = {{0, 0, 0, 0}, {10, 20, 30, 255}, {3, 0, 0, 255}, {4, 0, 0, 0}};
    // Green sums to 803 and gives 200, blue sums to 6 and gives 1, both with the remainder
    // dropped.
    const std::uint8_t right[4][4] = {
        {100, 200, 0, 255}, {100, 200, 0, 255}, {101, 201, 3, 255}, {102, 202, 3, 255}};
    // Row 0: L0 L1 R0 R1; row 1: L2 L3 R2 R3.
    const std::uint8_t* order[8] = {left[0], left[1], right[0], right[1],
                                    left[2], left[3], right[2], right[3]};
    // Rows run across both boxes, so the pixels are interleaved two by two. Appending one box
    // after the other would put them in the wrong halves.
    for (const auto* px : order) rgba.pixels.insert(rgba.pixels.end(), px, px + 4);
    auto two = automation::downscale_png(encode(rgba), 2);
    ASSERT_TRUE(two);
    d = decode(*two);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->width, 2u);
    ASSERT_EQ(d->height, 1u);
    EXPECT_EQ(d->colour_type, PNG_COLOR_TYPE_RGBA);
    // The simplified reader premultiplies nothing for RGBA output, so the bytes are the stored
    // ones: (0+10+3+4)/4 = 4, 20/4 = 5, 30/4 = 7, 510/4 = 127; (100+100+101+102)/4 = 100, ...
    EXPECT_EQ(Bytes(d->pixels.begin(), d->pixels.begin() + 8),
              (Bytes{4, 5, 7, 127, 100, 200, 1, 255}));
}

// Indices can't be averaged, as the mean of two indices names an unrelated entry. A reduced
// palette image therefore comes back as RGB, while one that fits keeps its bytes.
TEST(AutomationScreenshot, PalettesExpandWhenReducedAndStayWhenTheyFit) {
    Image palette{8, 4, PNG_COLOR_TYPE_PALETTE, Bytes(32, 1)};
    const Bytes png = encode(palette);
    EXPECT_EQ(automation::downscale_png(png, 64).value(), png);
    const auto reduced = automation::downscale_png(png, 4);
    ASSERT_TRUE(reduced);
    const auto d = decode(*reduced);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->colour_type, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(d->width, 4u);
    EXPECT_EQ(d->height, 2u);
    EXPECT_EQ(Bytes(d->pixels.begin(), d->pixels.begin() + 3), (Bytes{10, 10, 200}));
}

TEST(AutomationScreenshot, WhatIsNotAPngGivesTheDecodersText) {
    const Bytes junk = {'n', 'o', 't', ' ', 'p', 'n', 'g', 0, 0, 0};
    const auto out = automation::downscale_png(junk, 64);
    ASSERT_FALSE(out);
    EXPECT_FALSE(out.error().empty());
    Bytes cut = encode(solid(100, 100, PNG_COLOR_TYPE_RGB));
    // Half the file still starts with a valid PNG signature, so unlike the junk above it has to be
    // refused at a later stage of decoding.
    cut.resize(cut.size() / 2);
    EXPECT_FALSE(automation::downscale_png(cut, 64));
}

TEST(AutomationScreenshot, Base64IsTheStandardAlphabetWithPadding) {
    // One leftover byte gives two characters and "==", two give three and "=". The last row
    // reaches the two symbols of the alphabet that aren't letters or digits: FB FF splits into 62,
    // 63 and 60, which is "+/8=".
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "+/8="},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(automation::base64_encode(Bytes(in.begin(), in.end())), want) << want;
}

// Puts the program's own capture port back when a test ends.
struct PortGuard {
    // The port is saved when the guard is constructed, so the guard has to be declared before a
    // test installs its own. The test ports refer to local variables and must not stay installed
    // after the test, even when a fatal assertion ends it early.
    automation::CapturePort saved = automation::capture_port();
    ~PortGuard() { automation::set_capture_port(std::move(saved)); }
};

TEST(AutomationScreenshot, TheCaptureGoesToAPrivateFolderThatIsRemovedAfterReading) {
    PortGuard guard;
    std::vector<fs::path> paths;
    std::vector<unsigned> folder_modes;
    const Bytes big = encode(solid(640, 480, PNG_COLOR_TYPE_RGB));
    // Stands in for the renderer: it notes the path it was given and writes a 640 x 480 PNG there.
    // The folder's mode is read here because the folder is gone by the time
    // automation_screenshot() returns.
    automation::set_capture_port([&](const std::string& path) -> std::expected<void, std::string> {
        paths.emplace_back(path);
        struct stat st {};
        ::stat(fs::path(path).parent_path().c_str(), &st);
        folder_modes.push_back(st.st_mode & 0777);
        // The stream is a temporary that closes at the end of this statement, so the whole file is
        // written before the port reports success.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(big.data()), static_cast<std::streamsize>(big.size()));
        return {};
    });
    struct Case {
        std::optional<std::uint32_t> max_side;
        std::uint32_t want_w, want_h;
    };
    // Sizes under the minimum are raised to it, so 10 and 0 both give 64 x 48. With no size given
    // the default applies, and 640 x 480 already fits under it.
    const Case cases[] = {{10, 64, 48}, {0, 64, 48}, {320, 320, 240}, {std::nullopt, 640, 480}};
    for (const auto& c : cases) {
        const auto text = automation::automation_screenshot(c.max_side);
        ASSERT_TRUE(text) << text.error();
        const auto bytes = base64::decode_base64(*text);
        ASSERT_TRUE(bytes);
        const auto d = decode(Bytes(bytes->begin(), bytes->end()));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->width, c.want_w);
        EXPECT_EQ(d->height, c.want_h);
    }
    // One capture per row. The check is fatal because the entries are indexed below.
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_NE(paths[0].parent_path(), paths[1].parent_path()) << "a folder per call";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Only the owner may list, enter or change the folder.
        EXPECT_EQ(folder_modes[i], 0700u);
        EXPECT_EQ(paths[i].extension(), ".png");
        EXPECT_FALSE(fs::exists(paths[i].parent_path())) << paths[i];
    }
}

TEST(AutomationScreenshot, FailuresPassTheirTextOnAndLeaveNothingBehind) {
    PortGuard guard;
    std::vector<fs::path> folders;
    struct Case {
        const char* name;
        std::function<std::expected<void, std::string>(const std::string&)> port;
        std::string expected;
    };
    // The rows fail at successive stages: the capture itself, reading a file that was never
    // written, and decoding one that isn't a PNG. An empty expected text means that only the
    // failure is checked, not its wording.
    const Case cases[] = {
        {"renderer", [](const std::string&) -> std::expected<void, std::string> {
             return std::unexpected("native screenshot timed out");
         }, "native screenshot timed out"},
        {"no file", [](const std::string&) -> std::expected<void, std::string> { return {}; },
         "No such file or directory (os error 2)"},
        {"not a png", [](const std::string& path) -> std::expected<void, std::string> {
             std::ofstream(path) << "garbage";
             return {};
         }, ""},
    };
    for (const auto& c : cases) {
        // The wrapper notes the folder before it runs the row's port, so the removal can be
        // checked even when that port fails at once.
        automation::set_capture_port([&](const std::string& path) {
            folders.push_back(fs::path(path).parent_path());
            return c.port(path);
        });
        const auto text = automation::automation_screenshot(std::nullopt);
        ASSERT_FALSE(text) << c.name;
        if (!c.expected.empty()) {
            EXPECT_EQ(text.error(), c.expected) << c.name;
        }
        EXPECT_FALSE(fs::exists(folders.back())) << c.name;
    }
    // With no port installed the call has to fail with its own fixed text.
    automation::set_capture_port({});
    EXPECT_EQ(automation::automation_screenshot(std::nullopt).error(),
              automation::RENDERER_NOT_RUNNING);
}

} // namespace
} // namespace quovix
