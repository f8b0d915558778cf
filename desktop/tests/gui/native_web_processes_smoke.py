#!/usr/bin/env python3
"""The web processes behind the native viewer's surfaces, on the real program.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_web_processes_smoke.py --program build/.../quovix-desktop \
            --work /tmp/webproc --model IfcOpenHouse_IFC4.ifc

With QUOVIX_NATIVE_RENDERER=1 on lavapipe, the program started on the model:
1. The strips around the viewport are up: their web views run in one web process.
2. The section and the clip windows, opened one after the other, each answer a command from
   their own page, and the count of web processes stays what it was with the strips alone: a
   tool window's view joins the window's process instead of starting one of its own.
3. Each tool window's bridge stays its own: a message to the bridge's handler that carries a
   token not of this view is refused, while the other window's own calls still go through.
4. The clip window closed from its button: hub "native.toolWindows" says so and its page is
   hidden; opened again it is the same page (the closed view is kept, shown at once) and no
   process was added.
Without a Vulkan driver or the model the smoke is skipped (exit status 77).

The helpers here (opening a surface or a tool window and waiting for its page to answer, the
web processes once they settle) are also the session-memory benchmark's; the /proc readings are
proc_figures.py's.
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import eula_smoke  # noqa: E402
import mode_smoke  # noqa: E402
import native_tree_smoke as tree  # noqa: E402
import native_viewer_smoke as viewer  # noqa: E402
from proc_figures import web_processes  # noqa: E402

check = eula_smoke.check
HANDLER = "quovix"  # the bridge's script message handler
REFUSED = "IPC is only available to the top frame of the program's own pages"


def surface_page(program, role, timeout=60):
    """The page of a surface (`role` as in "panel=" + role) once its bridge answers a command."""
    def answering():
        page = tree.page_of(program, role)
        if page is None:
            return None
        try:
            if page.evaluate("!!window.__QUOVIX_IPC__ && document.readyState === 'complete'"):
                reply = page.call("shared_state_snapshot")
                if "ok" in reply:
                    return page
        except Exception:  # still loading
            pass
        page.close()
        return None
    return viewer.wait_for(answering, "the %s page answering a command" % role, timeout=timeout)


def tool_windows(top):
    return tree.hub(top, "native.toolWindows") or {}


# The tools strip's buttons that open (and, pressed again, close) a tool's window, as a user
# does: the section and the clip box switch their tool on with it, and a window whose tool is
# off closes itself. The walk window has no button of its own (the walk button starts walking).
BUTTONS = {"markup": "[data-native-markup]", "section": "[data-native-section]",
           "clip": "[data-native-clip]", "sun": "[data-sun-open]",
           "grids": "[data-native-grids-open]", "points": "[data-native-points-open]"}


def open_tool(program, top, tools, tool):
    """Opens a tool window from its button on the tools strip (`tools`, that page), or for a
    tool without one by the command from the top page; its page, once it answers."""
    if tool in BUTTONS:
        tree.click_js(tools, BUTTONS[tool])
    else:
        reply = top.call("native_tool_window_open", {"tool": tool})
        check("ok" in reply, "native_tool_window_open %s answered %r" % (tool, reply))
    viewer.wait_for(lambda: tool_windows(top).get(tool) is True,
                    "hub native.toolWindows naming %s open" % tool, timeout=30)
    return surface_page(program, "tool&tool=" + tool)


def close_tool(top, tools, tool):
    if tool in BUTTONS:
        tree.click_js(tools, BUTTONS[tool])
    else:
        reply = top.call("native_tool_window_close", {"tool": tool})
        check("ok" in reply, "native_tool_window_close %s answered %r" % (tool, reply))
    viewer.wait_for(lambda: tool_windows(top).get(tool) is False,
                    "hub native.toolWindows naming %s closed" % tool, timeout=30)


def steady_web_processes(program, seconds=2.0):
    """The web processes once their set has held still for `seconds` (WebKit ends a process a
    moment after its last page goes, and starts one before a page shows)."""
    last, since = None, time.monotonic()
    def settled():
        nonlocal last, since
        now = web_processes(program.process.pid)
        if now != last:
            last, since = now, time.monotonic()
            return None
        return now if time.monotonic() - since >= seconds else None
    return viewer.wait_for(settled, "the web processes to settle", timeout=60)


def page_origin(page):
    return page.evaluate("String(performance.timeOrigin)")


def run_smoke(args):
    work = os.path.abspath(args.work)
    viewer.fresh_work(work)
    viewer.accept_licence(work)
    program, _, _ = tree.start_on(args.program, work, os.path.abspath(args.model))
    pages = []
    try:
        top = viewer.wait_for(lambda: tree.page_of(program, "top"), "the top page")
        pages.append(top)
        for role in ("bottom", "left", "right"):
            pages.append(surface_page(program, role))
        tools = surface_page(program, "tools")
        pages.append(tools)
        strips = steady_web_processes(program)
        check(len(strips) >= 1, "no web process below the program")
        print("1. The strips are up on %d web process(es)" % len(strips))

        section = open_tool(program, top, tools, "section")
        pages.append(section)
        with_one = steady_web_processes(program)
        clip = open_tool(program, top, tools, "clip")
        pages.append(clip)
        with_two = steady_web_processes(program)
        check(len(with_one) == len(strips),
              "the section window started a web process of its own: %d -> %d" %
              (len(strips), len(with_one)))
        check(len(with_two) == len(with_one),
              "the clip window started a web process of its own: %d -> %d" %
              (len(with_one), len(with_two)))
        # Each page's bridge still reaches the program as that page's view.
        for name, page in (("section", section), ("clip", clip)):
            reply = page.call("shared_state_snapshot")
            check("ok" in reply and isinstance(reply["ok"], dict),
                  "the %s window's page got no snapshot: %r" % (name, reply))
        print("2. Two tool windows answer; web processes %d -> %d -> %d" %
              (len(strips), len(with_one), len(with_two)))

        check_tokens(section, clip)
        print("3. A call with another view's token is refused")

        # The clip window closed from its button (the tool goes off, and its window with it),
        # then opened again the same way.
        origin = page_origin(clip)
        close_tool(top, tools, "clip")
        viewer.wait_for(lambda: clip.evaluate("document.visibilityState") == "hidden",
                        "the closed clip window's page hidden", timeout=20)
        reopened = open_tool(program, top, tools, "clip")
        pages.append(reopened)
        check(page_origin(reopened) == origin,
              "the clip window came back as a new page, not the kept one")
        again = steady_web_processes(program)
        check(len(again) == len(strips),
              "closing and reopening a tool window changed the web processes: %d -> %d" %
              (len(strips), len(again)))
        print("4. The closed clip window is kept hidden and comes back as the same page")
    finally:
        for page in pages:
            page.close()
        program.stop()


def check_tokens(section, clip):
    """A message posted straight to the bridge's handler with a token that is not this view's is
    refused; the page's own bridge call goes through (it carries the right one)."""
    refused = mode_smoke.wait_for(lambda: section.evaluate(
        "(function () { var r = window.__quovixTokenProbe;"
        " if (r === undefined) {"
        "   window.__quovixTokenProbe = null;"
        "   var h = window.webkit && window.webkit.messageHandlers &&"
        "     window.webkit.messageHandlers[%s];"
        "   if (!h) { window.__quovixTokenProbe = {error: 'no handler'}; return null; }"
        "   h.postMessage(JSON.stringify({token: 'not-this-views-token',"
        "     cmd: 'shared_state_snapshot', args: {}})).then("
        "     function (v) { window.__quovixTokenProbe = {ok: v}; },"
        "     function (e) { window.__quovixTokenProbe = {error: String(e && e.message || e)}; });"
        "   return null; }"
        " return r; })()" % json.dumps(HANDLER)), "the probe's reply", timeout=20)
    check(REFUSED in (refused.get("error") or ""),
          "a message with a foreign token was not refused: %r" % (refused,))
    reply = clip.call("shared_state_snapshot")
    check("ok" in reply, "the clip window's own call failed: %r" % (reply,))



def main():
    return viewer.smoke_main(run_smoke, (("--model", {"required": True}),),
                             lambda args: None if os.path.isfile(args.model)
                             else "no model at " + args.model)


if __name__ == "__main__":
    sys.exit(main())
