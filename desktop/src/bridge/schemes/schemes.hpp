// The program's custom URI schemes: "quovix" serves the built-in front end, "eula" the licence
// notice, "native-renderer" the native renderer's two diagnostic side panels. Handlers are plain
// functions of the request; they read only data built into the program, so the shell may call
// them for any number of requests at once.
#pragma once

#include "base/assets/assets.hpp"
#include "system/shell/shell.hpp"

#include <string_view>

namespace quovix::schemes {

inline constexpr std::string_view app_scheme = "quovix";
inline constexpr std::string_view eula_scheme = "eula";
inline constexpr std::string_view native_renderer_scheme = "native-renderer";

// The fixed pages, as stored in the program.
inline constexpr std::string_view eula_page = "eula.html";
inline constexpr std::string_view left_panel_page = "native_left.html";
inline constexpr std::string_view right_panel_page = "native_right.html";

// Every request: the licence notice.
shell::SchemeResponse eula(const shell::SchemeRequest& request);

// The right panel when the address's path (without its query; none counts as "/") ends in
// "/right", compared case-sensitively; the left panel otherwise.
shell::SchemeResponse native_renderer(const shell::SchemeRequest& request);
std::string_view native_renderer_page_for(std::string_view path);

// The front end's files from `archive` with their MIME types and the cross-origin isolation
// headers (the viewer's workers need SharedArrayBuffer); "/" is index.html, a path the archive
// does not hold is 404.
shell::SchemeResponse app(const assets::Archive& archive, const shell::SchemeRequest& request);

// The Content-Security-Policy of a page or file the program serves: its own files only, the
// bridge's scheme for fetches, no frames, plugins or forms, and no other origin at all. Workers
// come from blob addresses and the viewer compiles WebAssembly. The inline scripts of `html`
// run by their SHA-256 hashes, so a script that is not in the page as served (in a srcdoc frame,
// say) never runs.
std::string page_security_policy(std::string_view html = {});

// Registers "quovix" (over `web`), "eula" and "native-renderer" on the shell.
void register_all(shell::App& app, const assets::Archive& web);

} // namespace quovix::schemes
