// The recording fake as the transparency and ambient occlusion tests use it: a device whose
// errors are kept, the texture behind a view, and the commands one encoder recorded.
#pragma once

#include "system/gpu/commands.hpp"
#include "system/gpu/fake.hpp"
#include "viewer/native_renderer/device/gpu_namespace.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace quovix::native_renderer::effects_test {

namespace g = gpu;

struct FakeDevice {
    g::Instance instance = g::fake::create_instance();
    g::Adapter adapter = *instance.request_adapter({});
    g::Device device = *adapter.request_device(
        {.label = "Quovix native renderer device",
         .required_features = g::Feature::texture_adapter_specific_format_features |
                              g::Features(g::Feature::timestamp_query)});
    std::vector<g::Error> errors;

    FakeDevice() {
        device.set_uncaptured_error_handler([this](const g::Error& e) { errors.push_back(e); });
    }

    const g::fake::Journal& journal() const { return *g::fake::journal(device); }

    const g::TextureDesc& texture_of(g::TextureView view) const {
        for (const auto& v : journal().views)
            if (v.id == view.id) return journal().texture(v.desc.texture)->desc;
        ADD_FAILURE() << "no view " << view.id;
        static const g::TextureDesc none;
        return none;
    }

    // What `record` puts into a fresh encoder, as submitted.
    std::vector<g::cmd::Command> recorded(const std::function<void(g::CommandEncoder&)>& record) {
        g::CommandEncoder encoder = device.create_command_encoder({.label = "effects test"});
        record(encoder);
        device.queue().submit(encoder.finish());
        const auto& submissions = journal().submissions;
        if (submissions.empty() || submissions.back().empty()) return {};
        return submissions.back().front().commands;
    }
};

inline bool destroyed(const auto& list, std::uint32_t id) {
    for (const auto& m : list)
        if (m.id == id) return m.destroyed;
    return false;
}

} // namespace quovix::native_renderer::effects_test
