// The one table of federation setups that the desktop's reader and the page's reader both check
// (web/tests/fixtures/federation/setup_contract.json): a setup refused on one side is refused on
// the other, and an accepted one gives the same models in the same order.
#include "native_federation/federation.hpp"
#include "support/shared_paths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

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
    for (const auto& c : table["cases"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const auto parsed = native_federation::parse_federation(c["setup"].dump());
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

} // namespace
} // namespace quovix
