/*
 * Builds JavaScript text that waits for a page's hook and hands it paths, and runs such a script
 * in a web view. The script builders for the hooks share retrying_call for the waiting and differ
 * only in what they pass to it. open_ifc_in_webview wraps the one-path script with
 * once_per_session_script, because it submits the same text twice and only one run may take the
 * path.
 */
#include "bridge/open_hook/open_hook.hpp"

#include "bridge/schemes/schemes.hpp"
#include "base/script_text/script_text.hpp"
#include "system/shell/shell.hpp"

#include <atomic>
#include <chrono>

namespace quovix::open_hook {
namespace {

// `argument` is already a script literal; `hook` names the window's hook. `pending` marks an
// open as pending first; `give_up_warning`, when not empty, is logged once when the wait ends
// without the hook.
std::string retrying_call(std::string_view hook, const std::string& argument, bool pending,
                          std::string_view give_up_warning = {}, std::string_view more = {}) {
    // The mark is set outside the function, so it is there before the first look for the hook.
    std::string script = pending ? "window.__quovixPendingOpen=true;" : "";
    script += "(function(){var a=";
    script += argument;
    // The first look happens at once, without a timer; later ones follow every retry_ms until
    // give_up_ms have passed since t0.
    script += ";var t0=Date.now();(function r(){if(typeof window.";
    script += hook;
    script += "==='function'){window.";
    script += hook;
    script += "(a";
    // `more` lands straight after the first argument, so it has to bring its own comma: ",true"
    // makes the call `(a,true)`.
    script += more;
    script += ");}else if(Date.now()-t0<";
    script += std::to_string(give_up_ms);
    script += "){setTimeout(r,";
    script += std::to_string(retry_ms);
    script += ");}";
    if (!give_up_warning.empty()) {
        script += "else{console.warn(";
        script += script_text::json_string(give_up_warning);
        script += ");}";
    }
    script += "})();})();";
    return script;
}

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

std::string native_drop_paths_script(const std::vector<std::string>& paths, bool add) {
    return retrying_call("__quovixNativeOpenPaths", paths_literal(paths), false,
                         "[open] the native layout did not take the paths to open within 20 s",
                         add ? ",true" : ",false");
}

std::string once_per_session_script(std::string_view script, std::string_view key) {
    std::string once = "(function(){if(location.protocol!==";
    // location.protocol keeps its colon, so it is compared with "quovix:"; a blank document fails
    // here, before the key is touched, and leaves the turn to the app's page.
    once += script_text::json_string(std::string(schemes::app_scheme) + ":");
    once += ")return;var k=";
    once += script_text::json_string(key);
    // Without session storage the script still runs, at the cost of running again on a reload.
    once += ";try{if(sessionStorage.getItem(k))return;sessionStorage.setItem(k,'1');}catch(e){}";
    // The key is already stored at this point, so a second copy finds it and returns even while
    // this one still waits for its hook.
    once += script;
    once += "})();";
    return once;
}

void open_ifc_in_webview(shell::WebView& view, std::string_view path) {
    // A process-wide serial and the time make the key unique to this hand-over.
    static std::atomic<unsigned> serial{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::string key =
        "quovix-open-" +
        std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) + "-" +
        std::to_string(serial++);
    // Both uses below must carry the same key, so it is made once per call.
    std::string script = once_per_session_script(dev_open_script(path), key);
    (void)view.add_init_script(script);
    view.evaluate_javascript(std::move(script));
}

} // namespace quovix::open_hook
