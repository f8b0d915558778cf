// The one table of federation setups that the desktop's reader and the page's reader both check
// (web/tests/fixtures/federation/setup_contract.json): each case says what the page makes of it
// and, where the desktop's reader differs, what the desktop makes of it.
#include "bridge/path_registry/path_registry.hpp"
#include "state/native_federation/federation.hpp"
#include "state/panel_state/federation_write.hpp"
#include "../support/shared_paths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace quovix {
namespace {

using nlohmann::json;

json contract_table() {
    const auto path = std::filesystem::path(tessik::test::paths::source_dir) /
                      "web/tests/fixtures/federation/setup_contract.json";
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    return json::parse(in, nullptr, false);
}

// A model as the table lists it, from what the desktop's reader made of it.
json as_listed(const native_federation::FedModel& model) {
    json layers = json::array();
    for (const auto& layer : model.layers)
        layers.push_back({{"name", layer.name}, {"path", layer.path}, {"enabled", layer.enabled}});
    json transform = nullptr;
    if (model.placement) {
        const auto& p = *model.placement;
        transform = {{"tx", p.tx},
                     {"ty", p.ty},
                     {"tz", p.tz},
                     {"rx", p.rx},
                     {"ry", p.ry},
                     {"rz", p.rz},
                     {"lengthUnitScale", p.length_unit_scale}};
    }
    return {{"name", model.name},     {"path", model.path}, {"sizeBytes", model.size_bytes},
            {"hidden", model.hidden}, {"tag", model.tag},   {"layers", layers},
            {"transform", transform}};
}

TEST(FederationContract, TheDesktopReaderFollowsTheSharedTable) {
    const json table = contract_table();
    ASSERT_FALSE(table.is_discarded());
    ASSERT_FALSE(table["cases"].empty());
    for (const auto& whole : table["cases"]) {
        SCOPED_TRACE(whole["name"].get<std::string>());
        const json& c = whole.contains("desktop") ? whole["desktop"] : whole;
        const auto parsed = native_federation::parse_federation(whole["setup"].dump());
        if (c.contains("error")) {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), c["error"].get<std::string>());
            continue;
        }
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_TRUE(parsed->skipped.empty());
        json models = json::array();
        for (const auto& model : parsed->models) models.push_back(as_listed(model));
        // Numbers compare by value: the table's 1 and the reader's 1.0 are the same.
        EXPECT_EQ(json::parse(models.dump()), json::parse(c["models"].dump())) << models.dump(1);
    }
}

// Every path of the table's setups moved under `root` (they all begin "/p/"), with a file made
// for each, so the writer checks the rules and not the disk.
json placed_under(json value, const std::filesystem::path& root) {
    if (value.is_object()) {
        for (auto& [key, member] : value.items()) {
            if (key == "path" && member.is_string() &&
                member.get<std::string>().starts_with("/p/")) {
                const auto file = root / member.get<std::string>().substr(1);
                std::filesystem::create_directories(file.parent_path());
                std::ofstream(file) << "x";
                member = file.string();
            } else {
                member = placed_under(member, root);
            }
        }
    } else if (value.is_array()) {
        for (auto& element : value) element = placed_under(element, root);
    }
    return value;
}

// The writer keeps to the desktop reader's side: what it refuses is not saved, nor what the
// writer's own rules refuse (no models, a model without a name); the rest is saved so that it
// reads back as the same models, sizes aside.
TEST(FederationContract, TheWriterSavesOnlyWhatTheReadersTakeAndItReadsBackTheSame) {
    const json table = contract_table();
    ASSERT_FALSE(table.is_discarded());
    const auto root =
        std::filesystem::temp_directory_path() / ("quovix-fedc-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    PathRegistry::global().clear();
    for (const auto& whole : table["cases"]) {
        SCOPED_TRACE(whole["name"].get<std::string>());
        const json& c = whole.contains("desktop") ? whole["desktop"] : whole;
        const json setup = placed_under(whole["setup"], root);
        const auto target = root / "p/set.quovixfed.json";
        std::filesystem::remove(target);
        const auto saved = panel_state::federation_write(target.string(), setup);
        if (whole.contains("writer")) {
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error(), whole["writer"].get<std::string>());
            EXPECT_FALSE(std::filesystem::exists(target));
            continue;
        }
        if (c.contains("error")) {
            EXPECT_FALSE(saved);
            EXPECT_FALSE(std::filesystem::exists(target));
            continue;
        }
        ASSERT_TRUE(saved) << saved.error();
        std::ifstream in(target);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        const auto parsed = native_federation::parse_federation(text);
        ASSERT_TRUE(parsed) << parsed.error();
        json models = json::array();
        for (const auto& model : parsed->models) {
            EXPECT_EQ(model.size_bytes, 1u); // the size on disk, whatever the page sent
            json listed = as_listed(model);
            listed["sizeBytes"] = nullptr;
            models.push_back(std::move(listed));
        }
        json expected = placed_under(c["models"], root);
        for (auto& model : expected) model["sizeBytes"] = nullptr;
        EXPECT_EQ(json::parse(models.dump()), json::parse(expected.dump())) << models.dump(1);
    }
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace quovix
