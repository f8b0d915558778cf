// Shared pieces of the GPU layer's tests: a fake device, a lavapipe device with the validation
// layer listening, and the test shaders' modules.
#pragma once

#include "system/gpu/fake.hpp"
#include "system/gpu/gpu.hpp"
#include "system/gpu/testing.hpp"
#include "quovix_gpu_test_shaders.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quovix::gpu::test {

// Errors that reached the uncaptured-error handler, and device-lost calls.
struct Sink {
    std::vector<Error> uncaptured;
    std::vector<std::pair<DeviceLostReason, std::string>> lost;

    void attach(Device& device) {
        device.set_uncaptured_error_handler([this](const Error& e) { uncaptured.push_back(e); });
        device.set_device_lost_callback([this](DeviceLostReason r, std::string_view m) {
            lost.emplace_back(r, std::string(m));
        });
    }
};

inline Device fake_device(fake::Options options = {}, Features features = {}) {
    Instance instance = fake::create_instance(std::move(options));
    Adapter adapter = instance.request_adapter({}).value();
    DeviceDesc desc;
    desc.label = "test device";
    desc.required_features = features;
    return adapter.request_device(desc).value();
}

// The validation layer's messages during one test; any warning or error fails the test.
struct Messages {
    std::vector<std::string> texts;
};

// A lavapipe device: the instance limited to Mesa's CPU driver, validation (core and
// synchronization) on when the layer is installed. Absent when no Vulkan driver is found.
struct Lavapipe {
    std::shared_ptr<Messages> messages = std::make_shared<Messages>();
    Instance instance;
    Adapter adapter;
    Device device;
    Sink sink;
    bool validation = false;

    static constexpr const char* ICD = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

    static void use_lavapipe() {
        ::setenv("VK_ICD_FILENAMES", ICD, 0);
        ::setenv("LP_NUM_THREADS", "2", 0);
        // The driver and the layer keep allocations for the process's life; held loaded, the
        // leak checker can name them (and the tests' suppressions skip them).
        for (const char* lib : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so"})
            ::dlopen(lib, RTLD_NOW | RTLD_NODELETE);
    }

    // Empty text: opened; else why not (the test skips with it).
    std::string
    open(Features features = Feature::timestamp_query |
                             Features(Feature::texture_adapter_specific_format_features),
         const Surface* surface = nullptr) {
        if (!std::filesystem::exists(ICD)) return "lavapipe is not installed";
        use_lavapipe();
        validation = validation_layer_available();
        InstanceDesc desc;
        desc.validation = validation;
        auto sink = messages;
        desc.on_debug_message = [sink](const DebugMessage& m) {
            if (m.severity == DebugMessage::Severity::warning ||
                m.severity == DebugMessage::Severity::error)
                sink->texts.push_back(m.text);
        };
        auto i = Instance::create(desc);
        if (!i) return i.error();
        instance = *i;
        return open_on(instance, features, surface);
    }

    std::string open_on(const Instance& on, Features features, const Surface* surface) {
        RequestAdapterOptions options;
        options.power_preference = PowerPreference::high_performance;
        options.compatible_surface = surface;
        auto a = on.request_adapter(options);
        if (!a) return a.error();
        adapter = *a;
        DeviceDesc d;
        d.label = "Quovix native renderer device";
        d.required_features = adapter.features() & features;
        d.memory_hints = MemoryHints::memory_usage;
        auto dev = adapter.request_device(d);
        if (!dev) return dev.error();
        device = *dev;
        sink.attach(device);
        return {};
    }

    ~Lavapipe() {
        if (device) device.poll(true);
    }
};

inline ShaderModule test_shaders(Device& device) {
    ShaderModuleDesc desc;
    desc.label = "gpu layer test shaders";
    desc.spirv = {gpu_test_shaders::triangle_vs, gpu_test_shaders::triangle_fs,
                  gpu_test_shaders::fill_cs};
    return device.create_shader_module(desc);
}

} // namespace quovix::gpu::test
