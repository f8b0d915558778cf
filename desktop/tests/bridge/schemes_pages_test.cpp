// The fixed pages of the "eula" and "native-renderer" schemes: which page each address gets, and
// that every answer is a 200 HTML page with one Content-Type header.
#include "bridge/schemes/schemes.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix {
namespace {

using shell::SchemeRequest;
using shell::SchemeResponse;

constexpr std::string_view kEulaTitle = "Quovix Desktop — Licence & Data Notice";
constexpr std::string_view kLeftTitle = "Native renderer — left WebView";
constexpr std::string_view kRightTitle = "Native renderer — right WebView";

// A request as the shell builds it: the address split into path ("/" when none) and query.
SchemeRequest request_for(std::string_view uri, std::string method = "GET") {
    SchemeRequest r;
    r.uri = std::string(uri);
    r.method = std::move(method);
    std::string_view rest = uri.substr(uri.find("://") + 3);
    auto start = rest.find_first_of("/?");
    std::string_view tail = start == std::string_view::npos ? "" : rest.substr(start);
    auto q = tail.find('?');
    r.path = std::string(tail.substr(0, q));
    if (r.path.empty()) r.path = "/";
    if (q != std::string_view::npos) r.query = std::string(tail.substr(q + 1));
    return r;
}

std::string body_text(const SchemeResponse& r) {
    return {r.body.begin(), r.body.end()};
}

std::string title_of(const SchemeResponse& r) {
    const std::string text = body_text(r);
    const auto open = text.find("<title>");
    const auto close = text.find("</title>");
    if (open == std::string::npos || close == std::string::npos) return {};
    return text.substr(open + 7, close - open - 7);
}

void expect_html_page(const SchemeResponse& r) {
    EXPECT_EQ(r.status, 200);
    ASSERT_EQ(r.headers.size(), 2u);
    EXPECT_EQ(r.headers[0].name, "Content-Type");
    EXPECT_EQ(r.headers[0].value, "text/html; charset=utf-8");
    // The policy lets the page's own inline script run by its hash, and nothing else inline.
    EXPECT_EQ(r.headers[1].name, "Content-Security-Policy");
    EXPECT_EQ(r.headers[1].value, schemes::page_security_policy(body_text(r)));
    EXPECT_NE(r.headers[1].value.find("'sha256-"), std::string::npos) << "no inline script hashed";
}

struct PageCase {
    std::string_view uri;
    std::string_view title;
};

TEST(SchemesPages, EveryEulaAddressGetsTheNotice) {
    for (auto uri : {"eula://localhost/x?y", "eula://localhost/", "eula://localhost",
                     "eula://localhost/right", "eula://other/a/b/c?d=e#f"}) {
        SCOPED_TRACE(uri);
        auto r = schemes::eula(request_for(uri));
        expect_html_page(r);
        EXPECT_EQ(title_of(r), kEulaTitle);
    }
    // Method and body are ignored too.
    auto post = request_for("eula://localhost/accept", "POST");
    post.body = {'{', '}'};
    EXPECT_EQ(title_of(schemes::eula(post)), kEulaTitle);
}

TEST(SchemesPages, NativeRendererPicksThePanelByTheLastPathSegment) {
    const PageCase cases[] = {
        {"native-renderer://localhost/right", kRightTitle},
        {"native-renderer://localhost/panel/right", kRightTitle},
        {"native-renderer://localhost/right?side=left", kRightTitle},
        {"native-renderer://localhost/", kLeftTitle},
        {"native-renderer://localhost/left", kLeftTitle},
        {"native-renderer://localhost/RIGHT", kLeftTitle},
        {"native-renderer://localhost", kLeftTitle},
        {"native-renderer://localhost?right", kLeftTitle},
        {"native-renderer://localhost/right/", kLeftTitle},
        {"native-renderer://localhost/upright", kLeftTitle},
        {"native-renderer://localhost/x/Right", kLeftTitle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto r = schemes::native_renderer(request_for(c.uri));
        expect_html_page(r);
        EXPECT_EQ(title_of(r), c.title);
    }
}

TEST(SchemesPages, AddressOnlyRequestsArePathedLikeSplitOnes) {
    // A request that carries only the whole address still reads its path, without the query.
    const PageCase cases[] = {
        {"native-renderer://localhost/panel/right?x=1", kRightTitle},
        {"native-renderer://localhost?a=/right", kLeftTitle},
        {"native-renderer://localhost", kLeftTitle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        SchemeRequest r;
        r.uri = std::string(c.uri);
        EXPECT_EQ(title_of(schemes::native_renderer(r)), c.title);
    }
    EXPECT_EQ(schemes::native_renderer_page_for(""), schemes::left_panel_page);
    EXPECT_EQ(schemes::native_renderer_page_for("/right"), schemes::right_panel_page);
}

// The pages talk to the program only through the commands their roles are allowed.
TEST(SchemesPages, PagesCallTheirCommands) {
    struct Expect {
        std::string_view uri;
        std::vector<std::string_view> fragments;
    };
    const Expect pages[] = {
        {"eula://localhost/",
         {"\"eula_accept\"", "associateScans:", "\"eula_decline\"", "id=\"associate\">",
          "id=\"associate-scans\">", "Decline & Exit", "Accept & Continue"}},
        {"native-renderer://localhost/left",
         {"\"native_spike_set_panel\"", "\"native_spike_open_ifc\"", "\"native_spike_add_ifc\"",
          "\"native_spike_open_federation\"", "\"native_spike_model_visible\"",
          "\"native_spike_remove_model\"", "Could not resize the left native renderer panel"}},
        {"native-renderer://localhost/right",
         {"\"native_spike_set_panel\"", "\"native_spike_entities\"", "\"native_spike_section\"",
          "\"native_spike_tool\"", "\"native_spike_cull\"",
          "Could not resize the right native renderer panel"}},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.uri);
        auto req = request_for(page.uri);
        const auto r =
            page.uri.starts_with("eula") ? schemes::eula(req) : schemes::native_renderer(req);
        const std::string text = body_text(r);
        for (auto fragment : page.fragments)
            EXPECT_NE(text.find(fragment), std::string::npos) << fragment;
    }
}

// Making the program the default for model files is the user's choice: neither box is ticked
// when the licence opens. The four sections stand in order, the licence's with its (still empty)
// paragraph.
TEST(SchemesPages, TheLicenceTicksNoAssociationAndKeepsItsSections) {
    const std::string text = body_text(schemes::eula(request_for("eula://localhost/")));
    for (std::string_view box : {"id=\"associate\"", "id=\"associate-scans\""}) {
        SCOPED_TRACE(box);
        const auto at = text.find(box);
        ASSERT_NE(at, std::string::npos);
        const auto end = text.find('>', at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(text.substr(at, end - at).find("checked"), std::string::npos);
    }
    std::size_t at = 0;
    for (std::string_view heading :
         {"<h2>1. Licence</h2>", "<h2>2. Your IFC files stay on your machine</h2>",
          "<h2>3. Data we do collect</h2>", "<h2>4. Updates</h2>"}) {
        SCOPED_TRACE(heading);
        at = text.find(heading, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order";
    }
    EXPECT_NE(text.find("<h2>1. Licence</h2>\n    <p></p>"), std::string::npos);
}

// The hashes are those of the inline scripts exactly as served (the CSP example's well-known
// hash for one), scripts with a source are not hashed, and the policy opens no other origin.
TEST(SchemesPolicy, InlineScriptsRunByTheirHashesAndNothingElseIsAllowed) {
    struct Case {
        std::string_view html;
        std::vector<std::string> hashes;
    };
    const std::string hello = "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='";
    const std::string empty = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";
    const Case cases[] = {
        {"<script>alert('Hello, world.');</script>", {hello}},
        {"<SCRIPT type=\"text/javascript\">alert('Hello, world.');</Script >", {hello}},
        {"<script></script>", {empty}},
        {"<script type=\"module\" crossorigin src=\"./a.js\"></script>", {}},
        {"<script\nsrc=\"./a.js\"></script><script>alert('Hello, world.');</script>", {hello}},
        {"<p>no script</p>", {}},
        {"<script>unclosed", {}},
    };
    for (const auto& c : cases) {
        const std::string policy = schemes::page_security_policy(c.html);
        std::vector<std::string> found;
        for (std::size_t at = policy.find("'sha256-"); at != std::string::npos;
             at = policy.find("'sha256-", at + 1))
            found.push_back(policy.substr(at, policy.find('\'', at + 1) - at + 1));
        EXPECT_EQ(found, c.hashes) << c.html;
    }
    const std::string policy = schemes::page_security_policy();
    for (std::string_view part :
         {"default-src 'self'", "connect-src 'self' quovix-ipc: blob: data:", "frame-src 'none'",
          "object-src 'none'", "base-uri 'none'", "form-action 'none'", "worker-src 'self' blob:"})
        EXPECT_NE(policy.find(part), std::string::npos) << part;
    for (std::string_view loose : {"http", "*", "'unsafe-eval'"})
        EXPECT_EQ(policy.find(loose), std::string::npos) << loose;
    // No 'unsafe-inline' for scripts: an inline script runs only by its hash.
    const std::string scripts = "script-src 'self' 'wasm-unsafe-eval' blob:;";
    EXPECT_EQ(policy.find(scripts), policy.find("script-src"));
}

// The directive of `policy` named `name`, up to its ";".
std::string directive(const std::string& policy, std::string_view name) {
    const auto at = policy.find(std::string(name) + " ");
    if (at == std::string::npos) return {};
    return policy.substr(at, policy.find(';', at) - at);
}

// Only an https origin is ever made of an address: the host lower-cased, the default port
// dropped, and nothing for http, a user name, a wildcard or template host, or a bad port.
TEST(SchemesPolicy, OnlyPlainHttpsAddressesGiveAnOrigin) {
    struct Case {
        std::string_view address;
        std::optional<std::string> origin;
    };
    const Case cases[] = {
        {"https://tiles.example.org/data/v3.json", "https://tiles.example.org"},
        {"HTTPS://Tiles.Example.ORG", "https://tiles.example.org"},
        {"https://127.0.0.1:8443/{z}/{x}/{y}.pbf", "https://127.0.0.1:8443"},
        {"https://geo.example.org:443/search?q={query}", "https://geo.example.org"},
        {"https://epsg.example.org?code={code}", "https://epsg.example.org"},
        {"http://tiles.example.org/tiles.json", std::nullopt},
        {"https://*.example.org/", std::nullopt},
        {"https://{s}.tile.example.org/{z}/{x}/{y}.png", std::nullopt},
        {"https://user:pw@tiles.example.org/", std::nullopt},
        {"https://tiles.example.org:0/", std::nullopt},
        {"https://tiles.example.org:70000/", std::nullopt},
        {"https://tiles.example.org:/", std::nullopt},
        {"https://tiles.example.org;script-src *", std::nullopt},
        {"https://tiles example.org/", std::nullopt},
        {"https://[::1]:8443/", std::nullopt},
        {"https:///path", std::nullopt},
        {"https://", std::nullopt},
        {"ftp://tiles.example.org/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(schemes::https_origin(c.address), c.origin) << c.address;
}

// A configured service's origin may be fetched from and shown as an image; an unconfigured one,
// an http one and a template host stay refused, and no other directive is widened.
TEST(SchemesPolicy, AConfiguredServiceOriginIsAllowedAndNoOther) {
    const std::string file = R"({
        "vectorTiles": "https://tiles.example.org/data/v3.json",
        "mapStyle": "https://tiles.example.org/styles/light.json",
        "geocoder": "https://geo.example.org:8443/search?q={query}",
        "epsgRegistry": "http://epsg.example.org/{code}.{format}",
        "satellite": "https://{s}.sat.example.org/{z}/{x}/{y}.png",
        "bsdd": "https://dict.example.org/api",
        "somethingElse": "https://other.example.org/",
        "feedBase": 12
    })";
    const auto origins = schemes::service_origins(file);
    EXPECT_EQ(origins, (std::vector<std::string>{"https://dict.example.org", "https://geo.example.org:8443",
                                                 "https://tiles.example.org"}));
    const std::string policy = schemes::page_security_policy("", origins);
    for (std::string_view name : {"connect-src", "img-src"}) {
        const std::string d = directive(policy, name);
        SCOPED_TRACE(d);
        for (const auto& origin : origins) EXPECT_NE(d.find(" " + origin), std::string::npos) << origin;
        for (std::string_view refused : {"other.example.org", "epsg.example.org", "sat.example.org", "*", "http:"})
            EXPECT_EQ(d.find(refused), std::string::npos) << refused;
    }
    const std::string bare = schemes::page_security_policy();
    for (std::string_view name : {"default-src", "script-src", "style-src", "font-src", "worker-src",
                                  "frame-src", "object-src", "base-uri", "form-action"})
        EXPECT_EQ(directive(policy, name), directive(bare, name)) << name;
    EXPECT_EQ(directive(bare, "connect-src"), "connect-src 'self' quovix-ipc: blob: data:");
    EXPECT_EQ(directive(policy, "connect-src"),
              "connect-src 'self' quovix-ipc: blob: data: https://dict.example.org "
              "https://geo.example.org:8443 https://tiles.example.org");

    // A value that is not an origin as made above never reaches the header, whoever passes it.
    const std::vector<std::string> forged = {"https://a.example.org; script-src *", "*", "http://b.example.org",
                                             "https://c.example.org/path"};
    const std::string guarded = schemes::page_security_policy("", forged);
    EXPECT_EQ(guarded, bare);

    // Every page the schemes serve carries the configured origins.
    const auto page = schemes::eula(request_for("eula://localhost/"), origins);
    EXPECT_NE(page.headers[1].value.find("https://geo.example.org:8443"), std::string::npos);
    const auto panel = schemes::native_renderer(request_for("native-renderer://localhost/right"), origins);
    EXPECT_NE(panel.headers[1].value.find("https://tiles.example.org"), std::string::npos);

    for (std::string_view broken : {"", "not json", "[\"https://tiles.example.org\"]", "{\"mapStyle\": [1]}"})
        EXPECT_TRUE(schemes::service_origins(broken).empty()) << broken;
}

// The origins come from the services file in the configuration folder, and from nowhere else.
TEST(SchemesPolicy, ServiceOriginsAreReadFromTheConfigurationFolder) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("quovix-services-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(schemes::load_page_services(std::nullopt).origins.empty());
    EXPECT_EQ(schemes::load_page_services(dir).document, "{}") << "no file";
    std::ofstream(dir / schemes::SERVICES_FILE)
        << R"({"vectorTiles": "https://127.0.0.1:9443/tiles.json", "mapStyle": "http://x/s.json"})";
    const auto services = schemes::load_page_services(dir);
    EXPECT_EQ(services.origins, (std::vector<std::string>{"https://127.0.0.1:9443"}));
    std::filesystem::remove_all(dir);

    // The pages read the accepted addresses, and only those, as JSON at their own origin.
    const auto answer = schemes::services_response(services);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers[0].value, "application/json");
    EXPECT_EQ(body_text(answer), R"({"vectorTiles":"https://127.0.0.1:9443/tiles.json"})");
    EXPECT_NE(answer.headers[1].value.find("connect-src 'self' quovix-ipc: blob: data: https://127.0.0.1:9443;"),
              std::string::npos);
}

} // namespace
} // namespace quovix
