/*
 * Builds the JavaScript that hands file paths to a page's open hook, and evaluates the one-path
 * form in a web view. The three script builders differ in hook name, argument shape, pending flag
 * and warning; retrying_call writes the polling loop they share.
 */
#include "lib/open_hook.hpp"

#include "lib/script_text.hpp"
#include "shell/shell.hpp"

namespace quovix::open_hook {
namespace {

// `argument` is already a script literal; `hook` names the window's hook. `pending` marks an
// open as pending first; `give_up_warning`, when not empty, is logged once when the wait ends
// without the hook.
std::string retrying_call(std::string_view hook, const std::string& argument, bool pending,
                          std::string_view give_up_warning = {}) {
    // The flag is set outside the function, so it is in place before the first look for the hook.
    std::string script = pending ? "window.__quovixPendingOpen=true;" : "";
    script += "(function(){var a=";
    script += argument;
    script += ";var t0=Date.now();(function r(){if(typeof window.";
    script += hook;
    script += "==='function'){window.";
    script += hook;
    // The first look happens at once, and later ones follow at 50 ms steps, so roughly 400 at most
    // before 20000 ms have passed.
    script += "(a);}else if(Date.now()-t0<";
    script += std::to_string(give_up_ms);
    script += "){setTimeout(r,";
    script += std::to_string(retry_ms);
    script += ");}";
    // Without a warning text the loop has no final branch and ends silently.
    if (!give_up_warning.empty()) {
        script += "else{console.warn(";
        script += script_text::json_string(give_up_warning);
        script += ");}";
    }
    script += "})();})();";
    return script;
}

// Two paths a and b give ["a","b"]; an empty list gives [], which is still a valid argument for
// the hook.
std::string paths_literal(const std::vector<std::string>& paths) {
    std::string array = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) array += ',';
        array += script_text::json_string(paths[i]);
    }
    array += ']';
    return array;
}

} // namespace

std::string dev_open_script(std::string_view path) {
    return retrying_call("__devOpen", script_text::json_string(path), true);
}

std::string open_paths_script(const std::vector<std::string>& paths) {
    return retrying_call("__quovixOpenPaths", paths_literal(paths), true);
}

std::string native_open_paths_script(const std::vector<std::string>& paths) {
    return retrying_call("__quovixNativeOpenPaths", paths_literal(paths), false,
                         "[open] the native layout did not take the paths to open within 20 s");
}

void open_ifc_in_webview(shell::WebView& view, std::string_view path) {
    view.evaluate_javascript(dev_open_script(path));
}

} // namespace quovix::open_hook
