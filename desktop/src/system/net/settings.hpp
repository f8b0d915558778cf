// Where the program's network services are: the update feed and its public key, the product
// page, the Flatpak id and the report service. They are settings, not constants: the build gives
// defaults (this repository's build gives none) and "network.json" in the configuration folder
// replaces any of them, so a copy can be pointed at a test server or at another maker's services
// without being rebuilt.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "system/update/feed.hpp"

namespace quovix::net {

struct NetworkSettings {
    std::string feed_base;       // the update folder, ending "/"; "linux/latest.json" is joined to it
    std::string feed_public_key; // base64 ed25519 public key of the feed's signer
    std::string product_page;    // opened when this copy cannot install an update itself
    std::string flatpak_id;
    std::string report_base;     // the report service; empty: reports are dropped
    std::string report_api_key;  // secret: never logged
    std::string ca_file;         // a CA bundle trusted instead of the system's (test servers); empty: the system's
};

inline constexpr std::string_view SETTINGS_FILE = "network.json";
inline constexpr std::string_view FEED_URL_VARIABLE = "QUOVIX_LINUX_UPDATE_URL";
inline constexpr std::string_view NOT_CONFIGURED = "Updates are not configured for this build";

// The defaults this build was configured with.
NetworkSettings build_defaults();

// `defaults` with each string member of "network.json" in `config_dir` over it ("feedBase",
// "feedPublicKey", "productPage", "flatpakId", "reportBase", "reportApiKey", "caFile"). A missing file or
// folder gives the defaults; an unreadable file or one that is not a JSON object gives the
// defaults and the error text (which names the file, never a value).
struct Loaded {
    NetworkSettings settings;
    std::optional<std::string> problem;
};
Loaded load(const std::optional<std::filesystem::path>& config_dir, NetworkSettings defaults);

// The feed to check: the address is $QUOVIX_LINUX_UPDATE_URL when set and not empty, else the
// feed base joined with "linux/latest.json"; the key always comes from the settings. Without an
// address or a key, NOT_CONFIGURED.
std::expected<update::FeedConfig, std::string> feed_config(
    const NetworkSettings& settings, const std::function<std::optional<std::string>(const char*)>& env);

// The settings for a log line: every address, the key and the API key only as set / not set.
std::string describe(const NetworkSettings& settings);

} // namespace quovix::net
