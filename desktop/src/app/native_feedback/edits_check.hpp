// The edit checks, run by the main GUI smoke on the release fixture loaded twice: deleting wall
// 100 of the first copy through the top strip (a Delete typed into a text field must not count,
// Escape cancels the confirmation, its button commits), the renderer hiding exactly one element,
// IFC and GLB exports of the edited model that leave the source file as it was, undo and redo by
// key code in a Latin and a Russian layout and by command; then an attribute edit session in the
// Properties panel (the "D34" edits) and the demesh check.
#pragma once

#include "app/native_feedback/driver.hpp"
#include "state/panel_state/hub.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quovix::native_feedback {

inline constexpr std::string_view SAVE_TEST_ENV = "QUOVIX_SAVE_TEST_DIR";
inline constexpr std::string_view TARGET_EXISTS = "Edit export target already exists";
inline constexpr std::string_view EDITS_PASSED =
    "native edits smoke passed: text input guard, Delete/Escape/confirm, Ctrl+Z/Ctrl+Shift+Z, "
    "independent federation identity, IFC/GLB saves, source unchanged";
inline constexpr std::string_view PROPERTY_EDITS_PASSED =
    "native D34 properties smoke passed: actual edit controls, native edit journal, cross-panel "
    "Name, IFC save, Undo, Cancel";

namespace edits_check {

// An export target may be written only when it is not there. Only "no such file" counts as
// absent: any other failure to look is reported with its own text, since a target that cannot
// be looked at might well be somebody's file.
std::expected<void, std::string> export_target_absent(const std::string& path);

// The edited IFC still holds exactly one wall and not the deleted one.
bool deleted_ifc_complete(std::string_view text);

// Exactly [id]: an array of one integer (never a float) equal to `id`.
bool is_only(const Json& value, std::int64_t id);
// An array without elements (not null, not absent).
bool is_empty_array(const Json& value);

// A keydown on the page's window, bubbling and cancelable; an empty code is left out.
std::string key_script(std::string_view key, std::string_view code, bool ctrl, bool shift);

// The "path" or "triangles" of an export's JSON reply.
std::expected<std::string, std::string> reply_path(std::string_view reply);
std::expected<std::int64_t, std::string> reply_triangles(std::string_view reply);

} // namespace edits_check

// Part of the main GUI smoke: `top` is the top strip's web view.
CheckResult smoke_edits(shell::App& app, const shell::WebView& top);
CheckResult smoke_property_edits(shell::App& app, const panel_state::ModelRecord& fixture,
                                 const shell::WebView& top);

} // namespace quovix::native_feedback
