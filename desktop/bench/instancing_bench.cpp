// What instancing saves on the GPU: one IFC file loaded through the IFC loader into the renderer
// on the recording GPU fake, with QUOVIX_NATIVE_RENDERER_INSTANCING "0" and then "1"; prints the
// model's GPU bytes, its instanced groups and occurrences, and the load's wall time for each.
//
//   ninja quovix_instancing_bench, then quovix_instancing_bench FILE.ifc
#include "gpu/fake.hpp"
#include "native_renderer/load/ifc_loader.hpp"
#include "native_renderer/load_state.hpp"
#include "native_renderer/model.hpp"
#include "native_renderer/renderer.hpp"
#include "runtime/channel.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace nr = quovix::native_renderer;
using Clock = std::chrono::steady_clock;

struct Figures {
    std::uint64_t gpu_bytes = 0;
    std::size_t groups = 0;
    std::uint64_t occurrences = 0;
    double ms = 0;
    bool ok = false;
};

Figures load(const std::string& path, const char* instancing) {
    setenv("QUOVIX_NATIVE_RENDERER_INSTANCING", instancing, 1);
    nr::layout::Layout layout;
    layout.width = 640;
    layout.height = 480;
    layout.viewport_width = 640;
    nr::CreateOptions options;
    options.open.create_instance =
        [](const quovix::gpu::InstanceDesc&) -> std::expected<quovix::gpu::Instance, std::string> {
        return quovix::gpu::fake::create_instance();
    };
    quovix::platform::linux::NativeWindow window{
        .source = {}, .width = layout.width, .height = layout.height, .make_surface = {}};
    auto made = nr::NativeRenderer::create(&window, layout, std::move(options));
    if (!made) {
        std::fprintf(stderr, "renderer: %s\n", made.error().c_str());
        return {};
    }
    nr::NativeRenderer& r = **made;
    constexpr std::uint32_t MODEL = 1;
    r.handle_model_command(
        nr::model_command::Begin{.path = path, .epoch = nr::QUEUE_EPOCH.load(), .model_id = MODEL});
    auto [tx, rx] = quovix::runtime::channel<nr::ModelCommand>(2);
    const auto started = Clock::now();
    std::thread loader([&, tx = std::move(tx)]() mutable {
        nr::load::load_ifc_into_renderer(path, MODEL, std::move(tx),
                                         std::make_shared<std::atomic<bool>>(false), false, 2, 0);
    });
    Figures f;
    while (auto command = rx.recv()) {
        const bool last = std::holds_alternative<nr::model_command::Finished>(*command) ||
                          std::holds_alternative<nr::model_command::Failed>(*command);
        f.ok = std::holds_alternative<nr::model_command::Finished>(*command);
        r.handle_model_command(std::move(*command));
        if (last) break;
    }
    loader.join();
    f.ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (const auto it = r.models().find(MODEL); it != r.models().end()) {
        f.gpu_bytes = it->second.gpu_bytes;
        f.occurrences = it->second.occurrences;
    }
    f.groups = r.instanced_groups().size();
    return f;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.ifc\n", argv[0]);
        return 2;
    }
    nr::testing::reset_load_state();
    for (const char* instancing : {"0", "1"}) {
        const Figures f = load(argv[1], instancing);
        if (!f.ok) {
            std::fprintf(stderr, "load failed with instancing %s\n", instancing);
            return 1;
        }
        const char* name = *instancing == '1' ? "on" : "off";
        std::printf("gpu_bytes_instancing_%s: %llu\n", name, (unsigned long long)f.gpu_bytes);
        std::printf("instanced_groups_instancing_%s: %zu\n", name, f.groups);
        std::printf("occurrences_instancing_%s: %llu\n", name, (unsigned long long)f.occurrences);
        std::printf("load_ms_instancing_%s: %.1f\n", name, f.ms);
    }
    return 0;
}
