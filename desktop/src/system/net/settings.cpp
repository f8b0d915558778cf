/*
 * Settles the network settings in layers: macros compiled in give the base, load() lays a JSON
 * file's members over it, and feed_config() picks the address and key for an update check from the
 * result. No state is kept here: load() takes the defaults and feed_config() the environment
 * lookup as arguments, so both can be run on made-up values. describe() turns the same struct into
 * text for the log.
 */
#include "system/net/settings.hpp"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

// The build's defaults come from the CMake cache; an unset one is empty.
#ifndef QUOVIX_NET_FEED_BASE
#define QUOVIX_NET_FEED_BASE ""
#endif
#ifndef QUOVIX_NET_FEED_PUBLIC_KEY
#define QUOVIX_NET_FEED_PUBLIC_KEY ""
#endif
#ifndef QUOVIX_NET_PRODUCT_PAGE
#define QUOVIX_NET_PRODUCT_PAGE ""
#endif
#ifndef QUOVIX_NET_FLATPAK_ID
#define QUOVIX_NET_FLATPAK_ID ""
#endif
#ifndef QUOVIX_NET_REPORT_BASE
#define QUOVIX_NET_REPORT_BASE ""
#endif
#ifndef QUOVIX_NET_REPORT_API_KEY
#define QUOVIX_NET_REPORT_API_KEY ""
#endif

namespace quovix::net {

// The initialisers go by position, so they must keep the member order of NetworkSettings; all are
// strings, and a swapped pair would still compile. ca_file has no build default and stays empty.
NetworkSettings build_defaults() {
    return {QUOVIX_NET_FEED_BASE,  QUOVIX_NET_FEED_PUBLIC_KEY, QUOVIX_NET_PRODUCT_PAGE,
            QUOVIX_NET_FLATPAK_ID, QUOVIX_NET_REPORT_BASE,     QUOVIX_NET_REPORT_API_KEY};
}

Loaded load(const std::optional<std::filesystem::path>& config_dir, NetworkSettings defaults) {
    Loaded out{std::move(defaults), std::nullopt};
    if (!config_dir) return out;
    const auto file = *config_dir / SETTINGS_FILE;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return out;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        out.problem = "cannot read " + file.string();
        return out;
    }
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // With exceptions turned off, malformed or empty text gives a discarded value instead of
    // throwing.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        // The text may hold the API key: the message names the file only.
        out.problem = file.string() + " is not a JSON object; the build's network settings stay";
        return out;
    }
    // A missing or non-string member leaves the default, but an empty string replaces it, so the
    // file can also clear a value the build had set.
    const auto take = [&](const char* key, std::string& into) {
        if (auto it = json.find(key); it != json.end() && it->is_string()) into = it->get<std::string>();
    };
    take("feedBase", out.settings.feed_base);
    take("feedPublicKey", out.settings.feed_public_key);
    take("productPage", out.settings.product_page);
    take("flatpakId", out.settings.flatpak_id);
    take("reportBase", out.settings.report_base);
    take("reportApiKey", out.settings.report_api_key);
    take("caFile", out.settings.ca_file);
    return out;
}

std::expected<update::FeedConfig, std::string> feed_config(
    const NetworkSettings& settings, const std::function<std::optional<std::string>(const char*)>& env) {
    std::string address;
    if (auto over = env(FEED_URL_VARIABLE.data()); over && !over->empty()) {
        address = *over;
    } else if (!settings.feed_base.empty()) {
        address = settings.feed_base;
        // A base ending in "updates" or in "updates/" gives "updates/linux/latest.json" either
        // way; an address from the environment is used whole.
        if (!address.ends_with('/')) address += '/';
        address += "linux/latest.json";
    }
    if (address.empty() || settings.feed_public_key.empty()) return std::unexpected(std::string(NOT_CONFIGURED));
    return update::FeedConfig{std::move(address), settings.feed_public_key};
}

std::string describe(const NetworkSettings& s) {
    // `set` hides a value and `shown` prints it, so a new secret member must go through `set`.
    const auto set = [](const std::string& v) { return v.empty() ? std::string("not set") : std::string("set"); };
    const auto shown = [](const std::string& v) { return v.empty() ? std::string("not set") : v; };
    return "feed " + shown(s.feed_base) + ", feed key " + set(s.feed_public_key) + ", product page " +
           shown(s.product_page) + ", flatpak id " + shown(s.flatpak_id) + ", reports " + shown(s.report_base) +
           ", report key " + set(s.report_api_key) + (s.ca_file.empty() ? "" : ", CA file " + s.ca_file);
}

} // namespace quovix::net
