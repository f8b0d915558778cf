// A 4096 x 4096 BCF bitmap (the largest one allowed, 64 MiB of pixels) on the Vulkan driver at
// hand (lavapipe here), printed as `name: value` lines in milliseconds, medians of a few runs:
// the check of one bitmap from its JSON text (read and decoded there and then, as every check
// of a scene once did), the reading of its JSON value into the scene's form, the first check of
// that form (which decodes) and a later one (which finds the pixels decoded), the pixels'
// decoding alone, and `replace` (checked, decoded, texture made and written, plane built) with
// and without waiting for the upload to finish on the device; and the viewpoint command's own
// path for the largest scene it takes (32 MiB of pixels): the scene read, checked where it is
// sent and checked again on the renderer thread. Run by hand:
// `ninja quovix_bitmap_bench && <build>/desktop/quovix_bitmap_bench`.
#include "../tests/support/base64.hpp"
#include "viewer/native_bitmap/bitmap.hpp"
#include "viewer/native_bitmap/renderer.hpp"
#include "viewer/native_renderer/records.hpp"
#include "percentiles.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace quovix;
constexpr int RUNS = 5;
constexpr std::uint32_t SIDE = native_bitmap::MAX_SIDE;

using quovix::test_support::base64;

} // namespace

int main() {
    constexpr const char* lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    if (std::getenv("VK_ICD_FILENAMES") == nullptr && std::filesystem::exists(lavapipe))
        ::setenv("VK_ICD_FILENAMES", lavapipe, 1);
    ::setenv("LP_NUM_THREADS", "2", 0);
    auto instance = gpu::Instance::create({});
    if (!instance) {
        std::fprintf(stderr, "no Vulkan instance: %s\n", instance.error().c_str());
        return 1;
    }
    auto adapter = instance->request_adapter({});
    if (!adapter) {
        std::fprintf(stderr, "no Vulkan adapter: %s\n", adapter.error().c_str());
        return 1;
    }
    auto device = adapter->request_device({.label = "Quovix native renderer device"});
    if (!device) {
        std::fprintf(stderr, "no Vulkan device: %s\n", device.error().c_str());
        return 1;
    }
    gpu::Queue queue = device->queue();
    const gpu::BindGroupLayout camera_layout = device->create_bind_group_layout(
        {.label = "camera",
         .entries = {gpu::BindGroupLayoutEntry::of_buffer(
             0, gpu::ShaderStage::vertex | gpu::ShaderStage::fragment, {})}});
    native_bitmap::Renderer planes(*device, camera_layout, gpu::TextureFormat::bgra8_unorm_srgb, 1);

    // A gradient with some noise, so the text is not one repeated group.
    std::vector<std::uint8_t> pixels(std::size_t{SIDE} * SIDE * 4);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        pixels[i] = std::uint8_t((i / 4 % SIDE) / 16 + (state >> 28));
    }
    native_bitmap::Bitmap bitmap{.center = {0, 0, 1},
                                 .normal = {0, -1, 0},
                                 .up = {0, 0, 1},
                                 .height = 2.0f,
                                 .width_px = SIDE,
                                 .height_px = SIDE,
                                 .rgba = base64(pixels),
                                 .source = "null"};
    const std::string record = native_bitmap::bitmap_to_json(bitmap).dump();

    const double check_ms =
        bench::median_ms(RUNS, [&] { (void)native_bitmap::check_record(record); });
    const nlohmann::json value = nlohmann::json::parse(record);
    const double read_ms =
        bench::median_ms(RUNS, [&] { (void)native_bitmap::SceneBitmap::read(value); });
    std::vector<native_bitmap::SceneBitmap> fresh(RUNS, native_bitmap::SceneBitmap::read(value));
    for (auto& one : fresh) one = native_bitmap::SceneBitmap::read(value); // each its own decoding
    int next = 0;
    const double first_check_ms = bench::median_ms(
        RUNS, [&] { (void)native_bitmap::check_bitmap(fresh[std::size_t(next++)]); });
    const double later_check_ms =
        bench::median_ms(RUNS, [&] { (void)native_bitmap::check_bitmap(fresh[0]); });
    fresh.clear();
    const double decode_ms = bench::median_ms(RUNS, [&] { (void)bitmap.pixels(); });
    bool ok = true;
    const double replace_ms = bench::median_ms(
        RUNS, [&] { ok = ok && planes.replace(*device, queue, {bitmap}).has_value(); });
    device->poll(true);
    const double uploaded_ms = bench::median_ms(RUNS, [&] {
        ok = ok && planes.replace(*device, queue, {bitmap}).has_value();
        device->poll(true);
    });
    if (!ok) {
        std::fprintf(stderr, "replace failed\n");
        return 1;
    }
    planes.release(*device);

    // The largest viewpoint scene: two 2048 x 2048 bitmaps, 32 MiB of pixels, validated as
    // each side of the command does.
    native_bitmap::install_scene_check();
    native_renderer::BcfScene scene;
    scene.camera = {.version = 1,
                    .coordinate_space = "ifc-local-z-up",
                    .eye = {0, -10, 0},
                    .target = {0, 0, 0},
                    .projection = native_renderer::CameraProjection::perspective,
                    .vertical_fov_radians = 1.0f,
                    .viewport = {64, 64}};
    native_bitmap::Bitmap half = bitmap;
    half.width_px = half.height_px = SIDE / 2;
    half.rgba =
        base64(std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + pixels.size() / 4));
    const nlohmann::json half_value =
        nlohmann::json::parse(native_bitmap::bitmap_to_json(half).dump());
    const nlohmann::json scene_value = {
        {"camera",
         nlohmann::json::parse(native_renderer::camera_pose_to_json(scene.camera).dump())},
        {"bitmaps", {half_value, half_value}}};
    const double scene_read_ms = bench::median_ms(RUNS, [&] {
        auto read = native_renderer::bcf_scene_from_json(scene_value);
        ok = ok && read.has_value();
    });
    double first_ms = 0.0;
    double second_ms = 0.0;
    const double scene_ms = bench::median_ms(RUNS, [&] {
        auto read = native_renderer::bcf_scene_from_json(scene_value);
        ok = ok && read.has_value();
        if (!read) return;
        const native_renderer::BcfScene queued = *read; // the renderer thread's copy
        first_ms +=
            bench::median_ms(1, [&] { ok = ok && native_renderer::validate(*read).has_value(); });
        second_ms +=
            bench::median_ms(1, [&] { ok = ok && native_renderer::validate(queued).has_value(); });
    });
    if (!ok) {
        std::fprintf(stderr, "the 32 MiB scene was refused\n");
        return 1;
    }

    std::printf("adapter: %s\n", adapter->info().name.c_str());
    std::printf("bitmap 4096 rgba text MiB: %.1f\n", double(bitmap.rgba.size()) / (1 << 20));
    std::printf("bitmap 4096 check from text ms: %.1f\n", check_ms);
    std::printf("bitmap 4096 scene read ms: %.1f\n", read_ms);
    std::printf("bitmap 4096 scene first check ms: %.1f\n", first_check_ms);
    std::printf("bitmap 4096 scene later check ms: %.3f\n", later_check_ms);
    std::printf("bitmap 4096 decode ms: %.1f\n", decode_ms);
    std::printf("bitmap 4096 replace ms: %.1f\n", replace_ms);
    std::printf("bitmap 4096 replace uploaded ms: %.1f\n", uploaded_ms);
    std::printf("bcf scene 32 MiB read ms: %.1f\n", scene_read_ms);
    std::printf("bcf scene 32 MiB first validate ms: %.1f\n", first_ms / RUNS);
    std::printf("bcf scene 32 MiB second validate ms: %.3f\n", second_ms / RUNS);
    std::printf("bcf scene 32 MiB read and validated twice ms: %.1f\n", scene_ms);
    return 0;
}
