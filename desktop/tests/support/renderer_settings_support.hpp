// Helpers of the renderer settings tests: a configuration folder of the test's own, the
// renderer's environment cleared (and restored afterwards), and the module's process-wide state
// back at its start.
#pragma once

#include "app/eula/eula.hpp"
#include "viewer/native_renderer/api.hpp"
#include "state/renderer_settings/caches.hpp"
#include "state/renderer_settings/store.hpp"
#include "saves_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace quovix::renderer_settings_test {

using saves_test::read_file;
using saves_test::write_file;

// Every variable the settings and the renderer's seam read.
inline constexpr const char* RENDERER_ENVIRONMENT[] = {
    "QUOVIX_NATIVE_RENDERER",
    "QUOVIX_NATIVE_SUN_PANEL_TEST",
    "QUOVIX_NATIVE_RENDERER_CAPTURE",
    "QUOVIX_NATIVE_TEST_SETTINGS_FILE",
    "QUOVIX_NATIVE_SHADOWS",
    "QUOVIX_NATIVE_MSAA",
    "QUOVIX_NATIVE_EDGES",
    "QUOVIX_NATIVE_AO",
    "QUOVIX_NATIVE_BACKEND",
    "QUOVIX_NATIVE_VISUAL_PROFILE",
};

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : RENDERER_ENVIRONMENT) {
            if (const char* v = std::getenv(name)) saved_env_[name] = v;
            ::unsetenv(name);
        }
        ASSERT_FALSE(dir_.path().empty());
        eula::testing::reset_flag_store();
        eula::init_flag_store(config_dir());
        renderer_settings::testing::reset();
        // Caches of nothing: the user's own are never read or cleared by a test.
        renderer_settings::set_caches(renderer_settings::testing::inert_caches());
        native_renderer::api::testing::reset();
    }
    void TearDown() override {
        native_renderer::api::testing::reset();
        renderer_settings::set_caches(std::nullopt);
        renderer_settings::testing::reset();
        eula::testing::reset_flag_store();
        for (const char* name : RENDERER_ENVIRONMENT) {
            auto it = saved_env_.find(name);
            if (it == saved_env_.end())
                ::unsetenv(name);
            else
                ::setenv(name, it->second.c_str(), 1);
        }
    }

    // A folder below the scratch folder, so that a test also meets one that does not exist yet.
    std::filesystem::path config_dir() const { return dir_.path() / "config"; }
    std::filesystem::path settings_file() const { return config_dir() / "native-renderer.json"; }
    void write_settings(std::string_view text) const {
        std::filesystem::create_directories(config_dir());
        write_file(settings_file(), text);
    }
    std::optional<std::string> file_text() const {
        if (!std::filesystem::exists(settings_file())) return std::nullopt;
        return read_file(settings_file());
    }

    saves_test::ScratchDir dir_;

private:
    std::map<std::string, std::string> saved_env_;
};

} // namespace quovix::renderer_settings_test
