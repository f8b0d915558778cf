// The native viewport's capture costs at 1312 x 776 on lavapipe, printed as `name: value` lines:
// `ninja quovix_capture_bench`, then run it by hand (a release build for meaningful figures).
// The image is a BGRA sRGB texture (the surface's format) holding a picture with smooth regions
// and edges, like a model view, so that the PNG's size and time are those of a screenshot.
//
// Lines:
//   capture_readback_{p50,p99}_us     read_viewport_rgb: the copy, the wait and the repacking
//   capture_png_{p50,p99}_us          encode_png_rgb of the RGB image
//   capture_png_bytes                 the PNG's size
//   capture_ppm_{p50,p99}_us          ppm_bytes (the capture switch's image)
#include "viewer/native_renderer/capture/capture.hpp"
#include "viewer/native_renderer/capture/readback.hpp"
#include "percentiles.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

namespace gpu = quovix::gpu;
namespace capture = quovix::native_renderer::capture;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t WIDTH = 1312;
constexpr std::uint32_t HEIGHT = 776;
constexpr int ROUNDS = 30;

double us_since(Clock::time_point t) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

} // namespace

int main() {
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    ::setenv("LP_NUM_THREADS", "4", 0);
    auto instance = gpu::Instance::create({});
    if (!instance) {
        std::fprintf(stderr, "no Vulkan: %s\n", instance.error().c_str());
        return 1;
    }
    auto adapter =
        instance->request_adapter({gpu::PowerPreference::high_performance, false, nullptr});
    if (!adapter) return 1;
    gpu::DeviceDesc desc;
    desc.label = "Quovix native renderer device";
    auto device = adapter->request_device(desc);
    if (!device) return 1;

    const gpu::Texture image = device->create_texture(
        {.label = "capture bench frame",
         .size = {WIDTH, HEIGHT, 1},
         .format = gpu::TextureFormat::bgra8_unorm_srgb,
         .usage = gpu::TextureUsage::copy_src | gpu::TextureUsage::copy_dst});
    std::vector<std::uint8_t> texels(std::size_t{WIDTH} * HEIGHT * 4);
    for (std::uint32_t y = 0; y < HEIGHT; ++y)
        for (std::uint32_t x = 0; x < WIDTH; ++x) {
            std::uint8_t* t = &texels[(std::size_t{y} * WIDTH + x) * 4];
            const bool block = ((x / 97) + (y / 61)) % 3 == 0;
            t[0] = static_cast<std::uint8_t>(block ? 40 : (x * 255) / WIDTH);
            t[1] = static_cast<std::uint8_t>(block ? 90 : (y * 255) / HEIGHT);
            t[2] = static_cast<std::uint8_t>(block ? 200 : ((x ^ y) & 0x3F) + 100);
            t[3] = 255;
        }
    device->queue().write_texture({image, 0, {}}, std::as_bytes(std::span(texels)),
                                  {0, WIDTH * 4, HEIGHT}, {WIDTH, HEIGHT, 1});
    device->poll(true);

    std::vector<double> readback, png, ppm;
    std::size_t png_bytes = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        auto t = Clock::now();
        auto rgb = capture::read_viewport_rgb(*device, image, {0, 0, WIDTH, HEIGHT});
        readback.push_back(us_since(t));
        if (!rgb) {
            std::fprintf(stderr, "readback failed: %s\n", rgb.error().c_str());
            return 1;
        }
        t = Clock::now();
        auto encoded = capture::encode_png_rgb(rgb->width, rgb->height, rgb->bytes);
        png.push_back(us_since(t));
        if (!encoded) return 1;
        png_bytes = encoded->size();
        t = Clock::now();
        const auto bytes = capture::ppm_bytes(*rgb);
        ppm.push_back(us_since(t));
        if (bytes.empty()) return 1;
    }
    quovix::bench::report_percentiles("capture_readback", readback);
    quovix::bench::report_percentiles("capture_png", png);
    std::printf("capture_png_bytes: %zu\n", png_bytes);
    quovix::bench::report_percentiles("capture_ppm", ppm);
    device->destroy(image);
    return 0;
}
