/*
 * Answers page requests with bytes packed into the program and gives HTML its security headers.
 * Each page handler picks an asset, most by the path of the address, and has page_security_policy
 * hash the inline scripts of the very bytes it sends. The services file is read by
 * load_page_services and reduced by https_origin to accepted origins; register_all then shares
 * that result, unchanged, among the handlers. The origins decide the policy's outside sources,
 * while the full addresses go to the pages as JSON.
 */
#include "bridge/schemes/schemes.hpp"

#include "system/shell/bridge.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quovix::schemes {

namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";

shell::SchemeResponse text_response(int status, std::string_view mime, std::string_view text) {
    shell::SchemeResponse response;
    response.status = status;
    response.headers.push_back({"Content-Type", std::string(mime)});
    response.body.assign(text.begin(), text.end());
    return response;
}

// SHA-256 of `data`, base64-encoded as a policy's hash source wants it.
std::string sha256_base64(std::string_view data) {
    static constexpr std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::string message(data);
    const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    // Padding fills whole 64-byte blocks: one 0x80 byte, zeros up to 56 modulo 64, then the bit
    // length in eight bytes, high byte first. Three bytes of data get 52 zeros and make one block;
    // 56 bytes no longer leave room for the length and make two.
    message += static_cast<char>(0x80);
    while (message.size() % 64 != 56) message += '\0';
    for (int i = 7; i >= 0; --i) message += static_cast<char>((bits >> (i * 8)) & 0xff);
    auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (std::size_t block = 0; block < message.size(); block += 64) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            const auto* b = reinterpret_cast<const unsigned char*>(message.data() + block + i * 4);
            w[i] = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                   (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
        }
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            // Sums here and in the rounds wrap modulo 2^32, which the algorithm relies on, so the
            // words must stay 32-bit unsigned.
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6],
                      hh = h[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 =
                hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const std::uint32_t t2 =
                (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The eight values move down one place from the end, so each takes its neighbour's old
            // value; t1 and t2 were worked out before the move.
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
    }
    unsigned char digest[32];
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            digest[i * 4 + j] = static_cast<unsigned char>(h[i] >> (24 - j * 8));
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // 32 bytes are ten groups of three and a last group of two, so the result is 43 characters and
    // one '='.
    for (int i = 0; i < 32; i += 3) {
        const std::uint32_t n = (std::uint32_t{digest[i]} << 16) |
                                (i + 1 < 32 ? std::uint32_t{digest[i + 1]} << 8 : 0) |
                                (i + 2 < 32 ? std::uint32_t{digest[i + 2]} : 0);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < 32 ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < 32 ? alphabet[n & 63] : '=';
    }
    return out;
}

// The bodies of the `<script>` elements of `html` that have no `src`, as the page holds them.
std::vector<std::string_view> inline_scripts(std::string_view html) {
    // The views point into `html`, so they are good only while its bytes stay where they are.
    std::vector<std::string_view> out;
    auto lower_find = [&](std::string_view needle, std::size_t from) {
        for (std::size_t i = from; i + needle.size() <= html.size(); ++i) {
            bool same = true;
            for (std::size_t j = 0; j < needle.size() && same; ++j)
                same = std::tolower(static_cast<unsigned char>(html[i + j])) == needle[j];
            if (same) return i;
        }
        return std::string_view::npos;
    };
    for (std::size_t at = lower_find("<script", 0); at != std::string_view::npos;) {
        const std::size_t tag_end = html.find('>', at);
        if (tag_end == std::string_view::npos) break;
        const std::size_t close = lower_find("</script", tag_end + 1);
        if (close == std::string_view::npos) break;
        std::string tag(html.substr(at, tag_end - at));
        for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // White space is required before the name, so an attribute such as data-src does not count
        // as src.
        const bool has_src = tag.find(" src=") != std::string::npos ||
                             tag.find("\tsrc=") != std::string::npos ||
                             tag.find("\nsrc=") != std::string::npos;
        // The body is kept to the byte, blanks and line feeds included, because the browser hashes
        // the script's whole text. With the opening tag ending at 7 and the closing one starting
        // at 11, it is the three bytes from 8.
        if (!has_src) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        at = lower_find("<script", close + 1);
    }
    return out;
}

shell::SchemeResponse fixed_page(std::string_view name, std::span<const std::string> origins) {
    auto page = assets::pages().find(name);
    if (!page) {
        // The pages are packed by the same build, so this is a broken build, not a bad address.
        std::fprintf(stderr, "quovix-desktop: built-in page %.*s is missing\n",
                     static_cast<int>(name.size()), name.data());
        return text_response(500, "text/plain; charset=utf-8", "built-in page missing");
    }
    shell::SchemeResponse response;
    response.status = 200;
    response.headers.push_back({"Content-Type", std::string(kHtml)});
    response.body = std::move(page->bytes);
    // The policy is made from the body after the move, so its hashes are those of the bytes sent.
    const std::string_view text(reinterpret_cast<const char*>(response.body.data()),
                                response.body.size());
    response.headers.push_back({"Content-Security-Policy", page_security_policy(text, origins)});
    return response;
}

// The path of the request without its query or fragment, "/" when the address has none. The
// shell splits the address already; the whole address is the fallback for a request that only
// carries that.
std::string_view request_path(const shell::SchemeRequest& request) {
    // The result points into `request` or at a literal, so it must not outlive the request.
    std::string_view path = request.path;
    if (path.empty()) {
        std::string_view uri = request.uri;
        if (auto scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
            uri.remove_prefix(scheme_end + 3);
            // The host ends at the first of these marks. `localhost/a.js?x=1` gives /a.js, while
            // `localhost?x=/y` has its slash in the query and gives "/".
            auto slash = uri.find_first_of("/?#");
            path = slash == std::string_view::npos || uri[slash] != '/' ? std::string_view{}
                                                                        : uri.substr(slash);
        }
    }
    path = path.substr(0, path.find_first_of("?#"));
    return path.empty() ? std::string_view{"/"} : path;
}

} // namespace

std::optional<std::string> https_origin(std::string_view address) {
    constexpr std::string_view scheme = "https://";
    if (address.size() <= scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(address[i])) != scheme[i]) return std::nullopt;
    address.remove_prefix(scheme.size());
    const std::string_view authority = address.substr(0, address.find_first_of("/?#"));
    std::string_view host = authority;
    std::string_view port;
    // The last colon splits off the port. What is left of a user name with a password, or of an
    // IPv6 literal, then fails the port test or the host test.
    if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        // Five digits at most keep the number in stoul's range, and the digit test comes first
        // because stoul throws on text without a number. 0 and 65536 are refused, 65535 passes.
        if (port.empty() || port.size() > 5 ||
            !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoul(std::string(port)) == 0 || std::stoul(std::string(port)) > 65535)
            return std::nullopt;
    }
    // Letters, digits, dots and hyphens only: no user name, wildcard, template or IPv6 literal.
    const auto host_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-';
    };
    if (host.empty() || host.front() == '.' || host.front() == '-' ||
        !std::ranges::all_of(host, host_char))
        return std::nullopt;
    std::string out(scheme);
    for (char c : host) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // 443 is the https default, so leaving it out gives one spelling: host Maps with port 443
    // becomes maps, with 8443 it becomes maps:8443. A result put through the function again comes
    // back unchanged, which page_security_policy depends on.
    if (!port.empty() && port != "443") out += ":" + std::string(port);
    return out;
}

PageServices page_services(std::string_view text) {
    PageServices out;
    // With exceptions off, broken text gives a discarded value instead of a throw, and the caller
    // gets no origins and the document {}.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return out;
    nlohmann::json document = nlohmann::json::object();
    for (const char* key :
         {"epsgRegistry", "vectorTiles", "satellite", "mapStyle", "geocoder", "bsdd"}) {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string()) continue;
        const auto& address = it->get_ref<const std::string&>();
        auto origin = https_origin(address);
        if (!origin) continue;
        // The policy needs the bare origin, the page the whole address with its path, so the two
        // are kept apart.
        out.origins.push_back(std::move(*origin));
        document[key] = address;
    }
    // unique drops only neighbouring repeats, so the sort has to come first. Two services on one
    // host and port give one origin but keep two members in the document.
    std::ranges::sort(out.origins);
    out.origins.erase(std::unique(out.origins.begin(), out.origins.end()), out.origins.end());
    out.document = document.dump();
    return out;
}

std::vector<std::string> service_origins(std::string_view text) {
    return page_services(text).origins;
}

PageServices load_page_services(const std::optional<std::filesystem::path>& config_dir) {
    if (!config_dir) return {};
    std::ifstream in(*config_dir / SERVICES_FILE, std::ios::binary);
    if (!in) return {};
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    return page_services(text);
}

shell::SchemeResponse services_response(const PageServices& services) {
    auto response = text_response(200, "application/json", services.document);
    response.headers.push_back({"Content-Security-Policy", page_security_policy({}, services.origins)});
    return response;
}

std::string page_security_policy(std::string_view html, std::span<const std::string> origins,
                                 bool plugin_frames) {
    std::string scripts = "'self' 'wasm-unsafe-eval' blob:";
    for (std::string_view body : inline_scripts(html))
        scripts += " 'sha256-" + sha256_base64(body) + "'";
    // Only what https_origin made is let through, so a policy keyword or a separator from a
    // hand-edited file never reaches the header.
    std::string outside;
    // A refused origin is an empty optional and compares unequal: `*` or a host with a semicolon
    // is left out, and the rest of the list still counts.
    for (const std::string& origin : origins)
        if (https_origin(origin) == origin) outside += " " + origin;
    return "default-src 'self'; script-src " + scripts +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:" + outside +
           "; font-src 'self' data:; connect-src 'self' quovix-ipc: blob: data:" + outside +
           "; worker-src 'self' blob:; frame-src " + (plugin_frames ? "http: https:" : "'none'") +
           "; object-src 'none'; base-uri 'none'; "
           "form-action 'none'";
}

shell::SchemeResponse eula(const shell::SchemeRequest&, std::span<const std::string> origins) {
    return fixed_page(eula_page, origins);
}

std::string_view native_renderer_page_for(std::string_view path) {
    if (path.empty()) path = "/";
    return path.ends_with("/right") ? right_panel_page : left_panel_page;
}

shell::SchemeResponse native_renderer(const shell::SchemeRequest& request,
                                      std::span<const std::string> origins) {
    return fixed_page(native_renderer_page_for(request_path(request)), origins);
}

// The bridge's test takes a whole address, so one is built around the query. Its answer is turned
// round: a page that hosts plugin frames is not isolated.
bool isolates_page(std::string_view query) {
    return !shell::bridge::hosts_plugin_frames("quovix://localhost/?" + std::string(query));
}

shell::SchemeResponse app(const assets::Archive& archive, const shell::SchemeRequest& request,
                          std::span<const std::string> origins) {
    std::string_view path = request_path(request);
    if (path == "/") path = "/index.html";
    path.remove_prefix(1);

    std::optional<assets::Asset> asset;
    // Decoding follows the cut at ? and #, so an encoded question mark stays part of the file
    // name. A path that does not decode ends in the same 404 as an unknown one.
    if (auto decoded = shell::bridge::percent_decode(path)) asset = archive.find(*decoded);
    if (!asset) return text_response(404, "text/plain; charset=utf-8", "not found");

    shell::SchemeResponse response;
    response.status = 200;
    // This must be read before the MIME type is moved into the headers below.
    const bool page = asset->mime.starts_with("text/html");
    // Scripts and other files are isolated whatever their query; only an HTML page can lose the
    // embedder policy, and it then gains the right to frame plugins.
    const bool isolated = !page || isolates_page(request.query);
    response.headers = {
        {"Content-Type", std::move(asset->mime)},
        {"Cross-Origin-Opener-Policy", "same-origin"},
    };
    if (isolated) response.headers.push_back({"Cross-Origin-Embedder-Policy", "require-corp"});
    response.body = std::move(asset->bytes);
    // For a file that is not HTML the view is empty, so its bytes are not searched for script
    // tags.
    const std::string_view text(reinterpret_cast<const char*>(response.body.data()),
                                page ? response.body.size() : 0);
    response.headers.push_back(
        {"Content-Security-Policy", page_security_policy(text, origins, !isolated)});
    return response;
}

// `web` is captured by reference and has to outlive the handlers; the services are owned jointly
// by the closures.
void register_all(shell::App& shell_app, const assets::Archive& web, PageServices services) {
    // Shared read-only by every handler; requests may come on any thread.
    auto shared = std::make_shared<const PageServices>(std::move(services));
    shell_app.register_scheme(std::string(app_scheme), [&web, shared](const shell::SchemeRequest& r) {
        // The services path is tested before the archive, so a packed file of that name would not
        // be served.
        if (request_path(r) == SERVICES_PATH) return services_response(*shared);
        return app(web, r, shared->origins);
    });
    shell_app.register_scheme(std::string(eula_scheme), [shared](const shell::SchemeRequest& r) {
        return eula(r, shared->origins);
    });
    shell_app.register_scheme(std::string(native_renderer_scheme),
                              [shared](const shell::SchemeRequest& r) {
                                  // Without this test the path would get the left panel's HTML.
                                  if (request_path(r) == SERVICES_PATH) return services_response(*shared);
                                  return native_renderer(r, shared->origins);
                              });
}

} // namespace quovix::schemes
