// Stable express ids: one table per model path for the whole run, so a path keeps its id when a
// layer is switched off and on again and an id is never handed to another path.
#include "models/native_ifcx/native_ifcx.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <tuple>

namespace quovix::native_ifcx {

namespace {

constexpr std::uint32_t LAST_ID = std::numeric_limits<std::uint32_t>::max();

struct Identities {
    std::unordered_map<std::string, std::uint32_t> ids;
    std::uint32_t largest = 0;
};

std::mutex g_mutex;
std::unordered_map<std::string, Identities> g_identities;

} // namespace

namespace stabilize_detail {
void reset() {
    std::lock_guard lock(g_mutex);
    g_identities.clear();
}
} // namespace stabilize_detail

std::expected<void, std::string> stabilize(const std::string& model_path, Document& document) {
    std::lock_guard lock(g_mutex);
    Identities& table = g_identities[model_path];
    // Counted first, so that a refused composition hands out no ids.
    std::uint64_t added = 0;
    for (const auto& entity : document.metadata.entities) added += !table.ids.contains(entity.path);
    if (added > 0 && std::uint64_t{table.largest} + added >= LAST_ID)
        return std::unexpected(std::string("Too many IFCX entities"));
    std::vector<std::uint32_t> stable(document.metadata.entities.size() + 1, 0);
    for (auto& entity : document.metadata.entities) {
        auto [it, fresh] = table.ids.try_emplace(entity.path, table.largest + 1);
        if (fresh) ++table.largest;
        stable[entity.express_id] = it->second;
        entity.express_id = it->second;
    }
    for (auto& [path, id] : document.ids) id = stable[id];
    document.positions.clear();
    for (std::size_t i = 0; i < document.metadata.entities.size(); ++i)
        document.positions.emplace(document.metadata.entities[i].express_id, i);
    for (auto& edge : document.metadata.edges) {
        edge.from = stable[edge.from];
        edge.to = stable[edge.to];
    }
    std::sort(document.metadata.edges.begin(), document.metadata.edges.end(),
              [](const Edge& a, const Edge& b) {
                  return std::tie(a.from, a.to) < std::tie(b.from, b.to);
              });
    return {};
}

} // namespace quovix::native_ifcx
