// The update feed and the package download. Nothing downloaded is trusted before two checks:
// the feed's detached ed25519 signature by the configured public key, then each package's
// SHA-256 against the signed feed.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::update {

struct Asset {
    std::string url;
    std::string sha256;
};

struct Feed {
    std::string version;
    std::map<std::string, Asset> assets; // by package kind: "appimage", "deb", "rpm"
};

struct FeedConfig {
    // The feed's address (latest.json; its signature is the same address with ".sig").
    std::string url;
    // The maker's ed25519 public key, base64 (32 bytes).
    std::string public_key;
};

inline constexpr std::uint64_t FEED_LIMIT = 10 * 1024 * 1024;
inline constexpr std::string_view BAD_SIGNATURE = "update feed signature is not valid";

// Whether `candidate` is a later version than `running`: leading "v"s and any "-" suffix
// dropped, dotted parts compared as numbers (a part that is not a number counts as 0).
bool is_newer(std::string_view candidate, std::string_view running);

std::expected<Feed, std::string> parse_feed(std::string_view text);

// The detached signature (base64 text, white space around it ignored) of the exact bytes.
std::expected<void, std::string> verify_signature(std::string_view bytes, std::string_view signature_b64,
                                                  std::string_view public_key_b64);

// Fetches and checks the feed: the feed when it names a newer version, none when not.
std::expected<std::optional<Feed>, std::string> check(const FeedConfig& config, std::string_view running_version);

std::expected<Asset, std::string> asset(const Feed& feed, std::string_view kind);

// A version that may name a file: at most 64 of digits, letters, ".", "-" and "+".
bool safe_version(std::string_view version);

using Progress = std::function<void(int percent)>;

// Downloads the asset into `path` (created new, 0600, never through a link), hashing as it
// goes; a digest that does not match the feed removes the file.
std::expected<void, std::string> download(const Asset& asset, const std::string& path, const Progress& progress);

} // namespace quovix::update
