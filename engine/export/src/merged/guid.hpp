// New GlobalIds for records whose GlobalId would otherwise occur twice in a merged file.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace tessik::exporter::merged::guid {

using GuidSet = std::unordered_set<std::string>;

class GuidMinter {
public:
    // Derived from `g` and `label` only, retried with a counter until it is free of `written`,
    // `current` and everything minted before.
    std::string mint(std::string_view g, std::string_view label, const GuidSet& written,
                     const GuidSet& current);

private:
    GuidSet minted_;
};

} // namespace tessik::exporter::merged::guid
