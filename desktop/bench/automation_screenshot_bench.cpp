// The automation screenshot's reduction of a 4K capture against libpng decoding and encoding
// the same image, printed as `name: value` lines: `ninja quovix_automation_screenshot_bench`,
// then run it by hand (a release build for meaningful figures).
//
// Lines:
//   automation_downscale_median_ms       downscale_png of the 3840 x 2160 RGBA PNG to 1568
//   libpng_decode_encode_median_ms       libpng decoding that PNG and encoding it again at 4K
//   automation_downscale_ratio           the downscale's median over decode-plus-encode's
//   automation_downscale_bytes           the reduced PNG's size
#include "bridge/automation/screenshot.hpp"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t WIDTH = 3840, HEIGHT = 2160;
constexpr int ROUNDS = 9;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void append(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& rgba) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) return {};
    png_set_write_fn(png, &out, append, nullptr);
    png_set_IHDR(png, info, WIDTH, HEIGHT, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < HEIGHT; ++y)
        png_write_row(png, const_cast<png_bytep>(rgba.data() + std::size_t{y} * WIDTH * 4));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<std::uint8_t> decode(const std::vector<std::uint8_t>& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, bytes.data(), bytes.size());
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    return pixels;
}

} // namespace

int main() {
    // A view-like picture: a dark background, a lit gradient block and hard edges.
    std::vector<std::uint8_t> rgba(std::size_t{WIDTH} * HEIGHT * 4);
    for (std::uint32_t y = 0; y < HEIGHT; ++y)
        for (std::uint32_t x = 0; x < WIDTH; ++x) {
            std::uint8_t* p = &rgba[(std::size_t{y} * WIDTH + x) * 4];
            const bool block = x > 900 && x < 2900 && y > 500 && y < 1700;
            const bool edge = (x / 240 + y / 240) % 7 == 0;
            p[0] = block ? static_cast<std::uint8_t>(120 + (x % 97)) : edge ? 200 : 24;
            p[1] = block ? static_cast<std::uint8_t>(90 + (y % 61)) : edge ? 60 : 26;
            p[2] = block ? 70 : 30;
            p[3] = 255;
        }
    const std::vector<std::uint8_t> png = encode(rgba);

    std::vector<double> downscale, baseline;
    std::size_t bytes = 0;
    for (int i = 0; i < ROUNDS; ++i) {
        auto t = Clock::now();
        const auto small = quovix::automation::downscale_png(png, 1568);
        downscale.push_back(ms_since(t));
        if (!small) {
            std::fprintf(stderr, "downscale_png: %s\n", small.error().c_str());
            return 1;
        }
        bytes = small->size();
        t = Clock::now();
        const auto again = encode(decode(png));
        baseline.push_back(ms_since(t));
        if (again.empty()) return 1;
    }
    const double d50 = median(downscale);
    const double b50 = median(baseline);
    std::printf("automation_downscale_median_ms: %.1f\n", d50);
    std::printf("libpng_decode_encode_median_ms: %.1f\n", b50);
    std::printf("automation_downscale_ratio: %.2f\n", d50 / b50);
    std::printf("automation_downscale_bytes: %zu\n", bytes);
    return 0;
}
