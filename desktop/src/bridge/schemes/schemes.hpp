// The program's custom URI schemes: "quovix" serves the built-in front end, "eula" the licence
// notice, "native-renderer" the native renderer's two diagnostic side panels. Handlers are plain
// functions of the request; they read only data built into the program, so the shell may call
// them for any number of requests at once.
#pragma once

#include "base/assets/assets.hpp"
#include "system/shell/shell.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::schemes {

inline constexpr std::string_view app_scheme = "quovix";
inline constexpr std::string_view eula_scheme = "eula";
inline constexpr std::string_view native_renderer_scheme = "native-renderer";

// The fixed pages, as stored in the program.
inline constexpr std::string_view eula_page = "eula.html";
inline constexpr std::string_view left_panel_page = "native_left.html";
inline constexpr std::string_view right_panel_page = "native_right.html";

// The outside services the user set up for the pages (map tiles and style, the EPSG registry, the
// geocoder, the data dictionary) live in this file of the configuration folder, one address per
// member: "epsgRegistry", "vectorTiles", "satellite", "mapStyle", "geocoder", "bsdd".
inline constexpr std::string_view SERVICES_FILE = "services.json";

// The origin ("https://host" or "https://host:port", host in lower case) of an https address, or
// nothing: an http address, a user name, a wildcard or a template in the host, a bad port or a
// character a host never holds all give nothing.
std::optional<std::string> https_origin(std::string_view address);

// What the pages get of the services: the origins they may reach, sorted and without repeats,
// and the accepted addresses by member as a JSON object, which the pages read at SERVICES_PATH.
// Only a member above holding a string whose https_origin exists counts; anything else in the
// text (other members, non-strings, a broken file) adds nothing.
struct PageServices {
    std::vector<std::string> origins;
    std::string document = "{}";
};
inline constexpr std::string_view SERVICES_PATH = "/services.json";
PageServices page_services(std::string_view text);
std::vector<std::string> service_origins(std::string_view text);
// page_services of SERVICES_FILE in `config_dir`; none without the folder or the file.
PageServices load_page_services(const std::optional<std::filesystem::path>& config_dir);

// Every request: the licence notice.
shell::SchemeResponse eula(const shell::SchemeRequest& request,
                           std::span<const std::string> origins = {});

// The right panel when the address's path (without its query; none counts as "/") ends in
// "/right", compared case-sensitively; the left panel otherwise.
shell::SchemeResponse native_renderer(const shell::SchemeRequest& request,
                                      std::span<const std::string> origins = {});
std::string_view native_renderer_page_for(std::string_view path);

// The front end's files from `archive` with their MIME types and the cross-origin isolation
// headers (the viewer's workers need SharedArrayBuffer); "/" is index.html, a path the archive
// does not hold is 404.
shell::SchemeResponse app(const assets::Archive& archive, const shell::SchemeRequest& request,
                          std::span<const std::string> origins = {});

// The Content-Security-Policy of a page or file the program serves: its own files only, the
// bridge's scheme for fetches, no frames, plugins or forms, and no other origin than `origins`
// (the configured services', from service_origins), which the page may fetch from and show
// images of. Workers come from blob addresses and the viewer compiles WebAssembly. The inline
// scripts of `html` run by their SHA-256 hashes, so a script that is not in the page as served
// (in a srcdoc frame, say) never runs. With `plugin_frames` (the side panels) the page may also
// frame http(s) pages: the plugins, each in a sandboxed frame.
std::string page_security_policy(std::string_view html = {},
                                 std::span<const std::string> origins = {},
                                 bool plugin_frames = false);

// Whether the app's page asked for with `query` (without "?") gets the embedder policy that
// isolates it: every page but the side panels ("panel=left", "panel=right"), which frame
// plugin pages that send no resource policy of their own. The side panels run no
// shared-memory workers; the engine's fallback without shared memory serves them.
bool isolates_page(std::string_view query);

// Registers "quovix" (over `web`), "eula" and "native-renderer" on the shell; their pages may
// reach the services' origins, and SERVICES_PATH on "quovix" and "native-renderer" answers the
// services' document.
void register_all(shell::App& app, const assets::Archive& web, PageServices services = {});

// The answer at SERVICES_PATH: the document as JSON.
shell::SchemeResponse services_response(const PageServices& services);

} // namespace quovix::schemes
