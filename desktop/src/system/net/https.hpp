// The program's one HTTPS client, over libcurl. Only https: addresses are fetched: the update
// feed, its packages and the usage reports all leave the machine, and none of them may travel
// in the clear. Every transfer is bounded: a connection is given up after 10 s, a transfer that
// stalls for 60 s ends, and a caller may cap the body and the whole transfer's time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quovix::net {

struct Request {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Bodies larger than this fail the transfer (0: no limit, for streamed downloads).
    std::uint64_t max_body = 0;
    // The whole transfer's limit (0: none beyond the stall rule).
    std::chrono::milliseconds total_limit{0};
    // Told the announced length (none when absent or not a number) before the first body chunk.
    std::function<void(std::optional<std::uint64_t>)> on_length;
};

struct Response {
    long status = 0;
    std::optional<std::uint64_t> content_length;
    std::string body; // empty when the body went to a sink
};

// Receives the body in chunks; false ends the transfer with that text as the error.
using Sink = std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)>;

// A CA bundle file to trust instead of the system's (tests with a throw-away authority).
void set_ca_file(std::string path);

// A GET or POST. A status outside 200-299 is an error naming it; so is a non-https address.
std::expected<Response, std::string> fetch(const Request& request);
// The same, the body handed to `sink` chunk by chunk (the response's body stays empty).
std::expected<Response, std::string> fetch(const Request& request, const Sink& sink);

// The "content-length" rule: an optional "+", then visible ASCII digits only.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

} // namespace quovix::net
