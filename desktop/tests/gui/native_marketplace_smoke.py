#!/usr/bin/env python3
"""The marketplace surface of a dock side, on the real program.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_marketplace_smoke.py --program build/.../quovix-desktop --work /tmp/market

With QUOVIX_NATIVE_RENDERER=1, on lavapipe:
1. A click (xdotool) on "Add tool or plugin" at the end of the right rail writes hub
   "marketplace.request" {side: "right", seq + 1} and brings up the marketplace page
   (side=right) as a 980 x 760 surface at (210, 70) over the backdrop (market.png).
   The markup tool window open before it stays open.
2. In the marketplace, IDS put on the right rail: "dock.order" holds it there and the right panel's
   rail shows its tab, the left panel's does not.
3. The same from the left rail: seq 2, the one surface kept (its page keeps side=right); the
   section tool window open before it closes as it comes up.
4. A plugin page on another origin (a loopback server of the smoke's, no resource-policy
   headers), framed by the right panel as plugins are: it loads, its calls through the bridge's
   message channel are refused with the top-frame text and its hub write never lands, the bridge
   scheme does not serve it, and it cannot read the panel's document.
Then figures, as `name: value` lines: open to shown for the marketplace and for the settings
surface opened the same way (p50 over repeated runs) and their ratio.
Without a Vulkan driver the smoke is skipped (exit status 77).
"""

import http.server
import json
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import eula_smoke  # noqa: E402
import native_panels_smoke as panels  # noqa: E402
import native_tree_smoke as tree  # noqa: E402
import native_viewer_smoke as viewer  # noqa: E402

check = eula_smoke.check
wait_for = viewer.wait_for

MARKET = (210, 70, 980, 760)
REFUSED = "IPC is only available to the top frame of the program's own pages"
PLUGIN_PAGE = b"""<!doctype html><html><body><script>
(async () => {
  const out = { bridge: typeof window.__QUOVIX_IPC__ };
  const channel = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.quovix;
  out.channel = !!channel;
  if (channel) {
    try {
      out.direct = { ok: await channel.postMessage(
        '{"cmd":"shared_state_set","args":{"key":"precise","value":"from-plugin"}}') };
    } catch (e) { out.direct = { err: String(e && e.message !== undefined ? e.message : e) }; }
  }
  try {
    const r = await fetch('quovix-ipc://localhost/ping', { method: 'POST', body: '{}' });
    out.fetch = r.status;
  } catch (e) { out.fetch = 'failed'; }
  try { out.parentDocument = typeof parent.document.body; } catch (e) { out.parentDocument = 'threw'; }
  parent.postMessage({ plugin: out }, '*');
})();
</script>plugin</body></html>"""


class PluginHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802 (the server's name)
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PLUGIN_PAGE)))
        self.end_headers()
        self.wfile.write(PLUGIN_PAGE)

    def log_message(self, *args):
        pass


def check_plugin_frame(pages):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PluginHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        url = "http://127.0.0.1:%d/plugin" % server.server_address[1]
        pages["right"].evaluate(
            "(function () { window.__plugin = null; var f = document.createElement('iframe');"
            " f.setAttribute('sandbox', 'allow-scripts allow-forms');"
            " f.setAttribute('referrerpolicy', 'no-referrer'); f.setAttribute('allow', '');"
            " window.addEventListener('message', function (e) {"
            " if (e.source === f.contentWindow && e.data && e.data.plugin)"
            " window.__plugin = e.data.plugin; });"
            " f.src = %s; document.body.appendChild(f); return true; })()" % json.dumps(url))
        out = wait_for(lambda: pages["right"].evaluate("window.__plugin"),
                       "the plugin frame's report", timeout=60)
        check(out.get("bridge") == "undefined", "the plugin saw a bridge: %r" % (out,))
        check(out.get("channel") is True and REFUSED in str((out.get("direct") or {}).get("err")),
              "the plugin's call was not refused: %r" % (out,))
        check(out.get("fetch") != 200, "the bridge scheme served the plugin: %r" % (out,))
        check(out.get("parentDocument") == "threw", "the plugin read the panel: %r" % (out,))
        check(tree.hub(pages["top"], "precise") != "from-plugin", "the plugin's hub write landed")
        print("plugin frame on %s: loaded, bridge call refused, hub unchanged, panel unreadable"
              % url)
    finally:
        server.shutdown()
        server.server_close()
ADD = "[data-rail-add-plugin]"


def click_add(page, side, ox, oy):
    rect = wait_for(lambda: page.evaluate(
        "(function () { var b = document.querySelector(%s); if (!b) return null;"
        " var r = b.getBoundingClientRect(); return r.width > 0 ?"
        " {x: r.left + r.width / 2, y: r.top + r.height / 2} : null; })()" % json.dumps(ADD)),
        "the %s rail's Add tool or plugin button" % side)
    x0, y0 = panels.STRIPS[side][:2]
    eula_smoke.xdotool("mousemove", str(int(ox + x0 + rect["x"])), str(int(oy + y0 + rect["y"])),
                       "click", "1")


def tool_windows(pages):
    value = tree.hub(pages["top"], "native.toolWindows")
    return value if isinstance(value, dict) else {}


def open_tool_window(pages, tool):
    # One tool window at a time: opening one closes the other transient surfaces.
    pages["top"].evaluate("window.__QUOVIX_IPC__.invoke('native_tool_window_open', %s), true"
                          % json.dumps({"tool": tool}))
    wait_for(lambda: tool_windows(pages).get(tool) is True, "the %s tool window open" % tool)


def rail_has(page, tool):
    return page.evaluate("!!document.querySelector(%s)" % json.dumps(
        '[data-rail-tab="%s"]' % tool))


def ids_on_the_right(pages, market):
    market.evaluate("(function () { var b = document.querySelector(%s); if (b) b.click();"
                    " return !!b; })()" % json.dumps(
                        '[data-market-card="ids"] [data-market-side="right"]'))
    def order():
        value = tree.hub(pages["top"], "dock.order")
        return value if isinstance(value, dict) else {}
    wait_for(lambda: "ids" in (order().get("right") or []), "dock.order holding IDS on the right")
    wait_for(lambda: rail_has(pages["right"], "ids"), "IDS on the right panel's rail")
    check(not rail_has(pages["left"], "ids"), "IDS also on the left panel's rail")
    print("IDS on the right rail: dock.order %r" % (order(),))


def open_to_shown(opener, page, command, args, close_with):
    waits = []
    for _ in range(8):
        page.evaluate(
            "window.__shownAt = 0; if (!window.__shownHook) { window.__shownHook = true;"
            " document.addEventListener('visibilitychange', function () {"
            " if (document.visibilityState === 'visible') window.__shownAt = Date.now(); }); }"
            " true")
        began = opener.evaluate(
            "(function () { var t = Date.now(); window.__QUOVIX_IPC__.invoke(%s, %s);"
            " return t; })()" % (json.dumps(command), json.dumps(args)))
        at = wait_for(lambda: page.evaluate("window.__shownAt || 0"), command + " shown",
                      timeout=30)
        waits.append(at - began)
        close_with.evaluate("window.__QUOVIX_IPC__.invoke('native_surface_close_top'), true")
        wait_for(lambda: not panels.shown(page)["visible"], command + " hidden", timeout=30)
    return panels.percentile(waits, 50)


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    program = viewer.Program(args.program, work, panels.mode_smoke.free_port())
    try:
        wait_for(lambda: viewer.START_LINE in program.log_text() or not program.alive(),
                 "the start line in the log")
        check(program.alive(), "the program ended at start")
        _, ox, oy = wait_for(viewer.viewer_window, "the viewer window")
        pages = {role: wait_for(lambda: panels.page_of(program, role), "the %s page" % role)
                 for role in panels.STRIPS}
        before = (tree.hub(pages["top"], "marketplace.request") or {}).get("seq", 0)
        # Markup on from the tool strip, as a user turns it on: its window opens with it.
        pages["tools"].evaluate("(function () { var b = document.querySelector("
                                "'[data-native-markup]'); if (b) b.click(); return !!b; })()")
        wait_for(lambda: tool_windows(pages).get("markup") is True, "the markup window open")

        click_add(pages["right"], "right", ox, oy)
        request = wait_for(lambda: (lambda r: r if r and r.get("seq") == before + 1 else None)(
            tree.hub(pages["top"], "marketplace.request")), "marketplace.request seq + 1")
        check(request["side"] == "right", "marketplace.request is %r" % (request,))
        market = wait_for(lambda: panels.page_of(program, "marketplace", "&side=right&embedded=1"),
                          "the marketplace surface's page")
        x, y, w, h = MARKET
        wait_for(lambda: (lambda s: s["visible"] and (s["w"], s["h"]) == (w, h))(
            panels.shown(market)), "the marketplace surface shown at 980 x 760")
        backdrop = wait_for(lambda: panels.page_of(program, "backdrop"), "the backdrop's page")
        wait_for(lambda: (lambda s: s["visible"] and (s["w"], s["h"]) == (1400, 900))(
            panels.shown(backdrop)), "the backdrop over the whole window")

        def on_screen():
            shot = viewer.capture(work, "market.png")
            return shot if viewer.shows_a_page(shot, ox + x + 8, oy + y + 8, w - 16, h - 16,
                                               "the marketplace surface") else None
        shot = wait_for(on_screen, "the marketplace surface on the screen at (210, 70)")
        print("marketplace surface 980 x 760 at (210, 70) over the backdrop: " + shot)
        check(tool_windows(pages).get("markup") is True, "the marketplace closed the markup window")
        ids_on_the_right(pages, market)

        pages["top"].evaluate("window.__QUOVIX_IPC__.invoke('native_surface_close_top'), true")
        wait_for(lambda: not panels.shown(market)["visible"], "the marketplace closed")
        open_tool_window(pages, "section")
        click_add(pages["left"], "left", ox, oy)
        wait_for(lambda: (lambda r: r if r and r.get("seq") == before + 2 and
                          r.get("side") == "left" else None)(
            tree.hub(pages["top"], "marketplace.request")), "marketplace.request from the left")
        wait_for(lambda: panels.shown(market)["visible"], "the marketplace shown again")
        wait_for(lambda: tool_windows(pages).get("section") is False,
                 "the section window closed by the marketplace")
        print("tool windows: markup kept, section closed by the marketplace")
        check(panels.page_of(program, "marketplace", "&side=left&embedded=1") is None,
              "a second marketplace page was made for the left side")
        print("left rail: marketplace.request seq %d, the same surface" % (before + 2))
        pages["top"].evaluate("window.__QUOVIX_IPC__.invoke('native_surface_close_top'), true")
        wait_for(lambda: not panels.shown(market)["visible"], "the marketplace closed")

        check_plugin_frame(pages)

        pages["bottom"].call("renderer_settings_open", {})
        settings = wait_for(lambda: panels.page_of(program, "settings", "&embedded=1"),
                            "the settings surface's page")
        wait_for(lambda: panels.shown(settings)["visible"], "the settings shown")
        pages["top"].evaluate("window.__QUOVIX_IPC__.invoke('native_surface_close_top'), true")
        wait_for(lambda: not panels.shown(settings)["visible"], "the settings closed")
        m = open_to_shown(pages["right"], market, "marketplace_window_open", {"side": "right"},
                          pages["top"])
        s = open_to_shown(pages["bottom"], settings, "renderer_settings_open", {}, pages["top"])
        print("marketplace_open_to_shown_ms_p50: %d" % m)
        print("settings_open_to_shown_ms_p50: %d" % s)
        print("marketplace_to_settings_ratio: %.2f" % (m / max(s, 1)))
        for p in [*pages.values(), market, backdrop, settings]:
            p.close()
        check(program.alive(), "the program ended")
    finally:
        program.stop()


if __name__ == "__main__":
    sys.exit(viewer.main(run_smoke))
