// Which property and quantity sets an export writes anew, for which entities, and what happens
// to the shared source sets they replace: decided once, before any line is written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "step_log/base.hpp"
#include "step_log/cow.hpp"
#include "step_log/overlay.hpp"

namespace tessik::exporter::step_log {

class Pass;

namespace collect {

struct PsetEntry {
    std::uint32_t entity = 0;
    std::vector<PSet> sets;
    cow::ReuseMap reuse;
};
struct QsetEntry {
    std::uint32_t entity = 0;
    std::vector<QSet> sets;
};

struct Group {
    std::uint32_t entity = 0;
    std::vector<std::string> names;
    bool operator==(const Group&) const = default;
};

std::vector<Group> groups(const std::vector<Touched>& touched, bool quantities);
bool is_type_class(std::string_view upper_name);
// The ids in a type object's HasPropertySets.
std::vector<std::uint32_t> type_owned_ids(const Pass& pass, std::uint32_t id);

} // namespace collect

struct Collected {
    std::vector<collect::PsetEntry> psets;
    std::vector<collect::QsetEntry> qsets;
};

namespace collect {
Collected collect(Pass& pass, BaseSets& base);
// Gives back records a withheld set listed that a written set still lists.
void retain_shared_atoms(Pass& pass);
} // namespace collect

} // namespace tessik::exporter::step_log
