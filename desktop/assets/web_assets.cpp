// The front end's archive, linked into the program by the generated web_blob.cpp.
#include "base/assets/assets.hpp"

#include <cstdio>

namespace quovix::assets {

std::span<const std::uint8_t> web_blob();

const Archive& web() {
    static const Archive archive = [] {
        auto parsed = Archive::parse(web_blob());
        if (parsed) return *std::move(parsed);
        // Only a broken build gets here; every request then answers 404 instead of crashing.
        std::fprintf(stderr, "quovix-desktop: %s\n", parsed.error().c_str());
        return Archive{};
    }();
    return archive;
}

std::optional<Asset> find(std::string_view path) {
    return web().find(path);
}

} // namespace quovix::assets
