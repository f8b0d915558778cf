// New GlobalIds for records whose GlobalId would otherwise occur twice in a merged file.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tessik::exporter::merged::guid {

// Looked up by views as well as by owned texts.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};
using GuidSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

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
