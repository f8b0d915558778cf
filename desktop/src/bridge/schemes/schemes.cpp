#include "bridge/schemes/schemes.hpp"

#include "system/shell/bridge.hpp"

#include <cstdio>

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

shell::SchemeResponse fixed_page(std::string_view name) {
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
    return response;
}

// The path of the request without its query or fragment, "/" when the address has none. The
// shell splits the address already; the whole address is the fallback for a request that only
// carries that.
std::string_view request_path(const shell::SchemeRequest& request) {
    std::string_view path = request.path;
    if (path.empty()) {
        std::string_view uri = request.uri;
        if (auto scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
            uri.remove_prefix(scheme_end + 3);
            auto slash = uri.find_first_of("/?#");
            path = slash == std::string_view::npos || uri[slash] != '/' ? std::string_view{}
                                                                        : uri.substr(slash);
        }
    }
    path = path.substr(0, path.find_first_of("?#"));
    return path.empty() ? std::string_view{"/"} : path;
}

} // namespace

shell::SchemeResponse eula(const shell::SchemeRequest&) {
    return fixed_page(eula_page);
}

std::string_view native_renderer_page_for(std::string_view path) {
    if (path.empty()) path = "/";
    return path.ends_with("/right") ? right_panel_page : left_panel_page;
}

shell::SchemeResponse native_renderer(const shell::SchemeRequest& request) {
    return fixed_page(native_renderer_page_for(request_path(request)));
}

shell::SchemeResponse app(const assets::Archive& archive, const shell::SchemeRequest& request) {
    std::string_view path = request_path(request);
    if (path == "/") path = "/index.html";
    path.remove_prefix(1);

    std::optional<assets::Asset> asset;
    if (auto decoded = shell::bridge::percent_decode(path)) asset = archive.find(*decoded);
    if (!asset) return text_response(404, "text/plain; charset=utf-8", "not found");

    shell::SchemeResponse response;
    response.status = 200;
    response.headers = {
        {"Content-Type", std::move(asset->mime)},
        {"Cross-Origin-Opener-Policy", "same-origin"},
        {"Cross-Origin-Embedder-Policy", "require-corp"},
    };
    response.body = std::move(asset->bytes);
    return response;
}

void register_all(shell::App& shell_app, const assets::Archive& web) {
    shell_app.register_scheme(std::string(app_scheme),
                              [&web](const shell::SchemeRequest& r) { return app(web, r); });
    shell_app.register_scheme(std::string(eula_scheme), eula);
    shell_app.register_scheme(std::string(native_renderer_scheme), native_renderer);
}

} // namespace quovix::schemes
