#!/usr/bin/env python3
"""The running program is found through its control file and answers on loopback.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 automation_smoke.py --program build/.../quovix-desktop --work /tmp/automation \
        --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

With QUOVIX_NATIVE_RENDERER=1 and the application layout on lavapipe, started on the model:
1. "<XDG_DATA_HOME>/Quovix/control.json" appears: folder 0700, file 0600, exactly "exe", "pid",
   "port", "protocol", "token", "version" in that order, the token 64 lower-case hex digits, the
   pid the program's.
2. `{}` on a connection gets exactly the unauthorized reply, then the connection closes.
3. "ping" with id 7 answers "app" "Quovix", the pid and protocol 1; "commands" and "exec" answer
   "not_ready" while no tool host has registered, and "exec" without a tool "bad_request".
4. Two pings on one connection come back in order; a line of bad JSON gets "bad_request" with a
   null id and the connection goes on.
5. Once the model has loaded, `automation_screenshot` called from the left panel answers a base64
   PNG of the viewport whose longer side is at most the size asked for (and 64 for less), and
   no capture folder is left in the temporary folder (saved under --shots to be looked at).
6. The left panel registers as the tool host: ping turns ready with host "native-renderer-left",
   "commands" lists 52 tools without open_ifc_url; exec open_ifc_url fails "Unknown tool:
   open_ifc_url"; get_model_summary reports "IFC4"; get_spatial_tree starts at the project; exec screenshot answers a PNG at most
   1568 px a side with the red roof in it; isolate_elements {type: "IfcWallStandardCase"}
   answers {"isolated": 4} and the next screenshot has no roof pixel left; clear_isolation
   brings the roof back; hide_elements of the walls takes most pale wall pixels away and
   show_all brings them back; color_elements paints them blue (the hub's colour key holds
   their four ids) and xray_elements makes them see-through (both pictures kept to be looked
   at); clear_colors and clear_xray take that away again; set_section half way up the scene
   cuts the house away and clear_section brings it back; measure_distance between the south
   and north walls gives the clear distance between their boxes; select_elements of the walls
   puts their four ids in the hub's selection (last: the selection's highlight covers
   colours). exec open_file on a missing path answers "Project not opened: ..." with the
   model list unchanged, and on a copy of the house with add true answers only once both
   models are loaded, listing both ready with the same entity count; list_models
   agrees and close_model closes the copy again. After a wall is selected get_selection names
   it; set_property on it shows in get_element_info and the shared history, and undo_edit
   {steps: 3} answers {"ok": true, "undone": 1, "requested": 3} and takes it back;
   list_materials names the brick and aggregate_elements by storey counts every element with
   geometry once; create_ids hands its document to the IDS panel through the hub and save_view
   stores "South side" in the Views panel.
7. SIGTERM ends the run in order and the control file is gone.
Prints `automation_ping_ms: median p95` over 200 pings (the round trip a client pays) and
`automation_exec_get_selection_ms: median p95` over 200 tool calls through the host.
Without a Vulkan driver or the model the smoke is skipped (exit status 77).
"""

import base64
import glob
import shutil
import json
import struct
import os
import re
import socket
import stat
import statistics
import sys
import time
from collections import OrderedDict

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_open_smoke as opened  # noqa: E402  (pixels, shares)
import native_tree_smoke as tree  # noqa: E402  (page_of, wait_drains)
import native_viewer_smoke as viewer  # noqa: E402  (Program, fresh_work, wait_for)

check = viewer.check
UNAUTHORIZED = (b'{"error":{"code":"unauthorized","message":"bad or missing token"},'
                b'"id":null,"ok":false}\n')


class Connection:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.buffer = b""

    def line(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line + b"\n"

    def closed(self):
        return not self.buffer and self.sock.recv(1) == b""

    def send(self, text):
        self.sock.sendall(text.encode() + b"\n")

    def request(self, token, method, params=None, rid=1):
        message = {"token": token, "method": method, "id": rid}
        if params is not None:
            message["params"] = params
        self.send(json.dumps(message))
        return json.loads(self.line())

    def close(self):
        self.sock.close()


def png_size(data):
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG")
    return struct.unpack(">II", data[16:24])


def screenshots(program, shots, tmp):
    """The automation screenshot through the IPC command, from a page as the tool host calls it.
    `tmp` is the program's own temporary folder: other tests running beside this one capture into
    the shared one."""
    tree.wait_drains(program, 1)
    left = page(program, "left")
    try:
        before = set(glob.glob(os.path.join(tmp, "quovix-automation-*")))
        for max_side, limit in ((None, 1568), (800, 800), (10, 64)):
            reply = left.call("automation_screenshot",
                              {} if max_side is None else {"maxSide": max_side}, timeout=30)
            check("ok" in reply, "automation_screenshot failed: %r" % (reply,))
            data = base64.b64decode(reply["ok"], validate=True)
            width, height = png_size(data)
            check(max(width, height) <= limit, "%dx%d for at most %d" % (width, height, limit))
            check(max(width, height) == limit or max_side is None,
                  "%dx%d not shrunk to %d" % (width, height, limit))
            if shots:
                os.makedirs(shots, exist_ok=True)
                with open(os.path.join(shots, "automation-%d.png" % limit), "wb") as f:
                    f.write(data)
            print("automation screenshot: %dx%d (at most %d)" % (width, height, limit))
        left_over = set(glob.glob(os.path.join(tmp, "quovix-automation-*")))
        check(left_over <= before, "capture folders left: %r" % sorted(left_over - before))
    finally:
        left.close()


def program_model(program):
    """The model the program was started on (its last argument)."""
    return program.process.args[-1]


def page(program, role):
    """The program's page of `role`; the inspector's page list can miss one for a moment on a
    loaded machine."""
    return viewer.wait_for(lambda: tree.page_of(program, role), "the %s page" % role)


def data_tools(c, token, program):
    """What the data tools read of a selection and an edit, and the edit undone."""
    def result(tool, args=None):
        reply = c.request(token, "exec", {"tool": tool, "args": args or {}})
        check(reply.get("ok") is True, "%s: %r" % (tool, reply))
        return reply["result"]

    walls = result("find_elements", {"type": "IfcWallStandardCase"})
    wall = walls["sample"][0]
    left = page(program, "left")
    # Selected from the top strip's page, as another view of the program would.
    selection = {"selectedId": wall["id"], "multi": [], "groupIds": [], "frameSeq": 0,
                 "selectedFileModelId": None}
    top = page(program, "top")
    check("ok" in top.call("shared_state_set", {"key": "selection", "value": selection}),
          "shared_state_set selection")
    last = {}

    def picked_one():
        last["reply"] = result("get_selection")
        return last["reply"] if last["reply"]["count"] == 1 else None
    try:
        picked = viewer.wait_for(picked_one, "get_selection to see the selection", timeout=20)
    except Exception:
        print("get_selection last answered %r; hub selection %r" %
              (last.get("reply"), tree.hub(left, "selection")))
        raise
    check(picked["elements"] == [wall], "get_selection: %r against %r" % (picked, wall))
    print("get_selection after a select: %s" % json.dumps(picked))

    def fire_rating():
        info = result("get_element_info", {"id": wall["id"]})
        check(info.get("ifcType") == "IfcWallStandardCase", "get_element_info: %r" % info)
        return [p["value"] for p in info["properties"]
                if p["set"] == "Pset_WallCommon" and p["name"] == "FireRating"]

    check("REI90" not in fire_rating(), "FireRating set before the edit")
    changed = result("set_property", {"id": wall["id"], "setName": "Pset_WallCommon",
                                      "propertyName": "FireRating", "value": "REI90"})
    check(changed == {"changed": 1}, "set_property: %r" % changed)
    check(fire_rating() == ["REI90"], "FireRating after set_property: %r" % fire_rating())
    edits = tree.hub(left, "native.edits") or {}
    check(edits.get("undoDepth") == 1, "native.edits after set_property: %r" %
          {k: v for k, v in edits.items() if k != "snapshot"})
    undone = result("undo_edit", {"steps": 3})
    check(undone == {"ok": True, "undone": 1, "requested": 3}, "undo_edit: %r" % undone)
    viewer.wait_for(lambda: "REI90" not in fire_rating(), "the edit to be undone", timeout=20)
    edits = tree.hub(left, "native.edits") or {}
    check(edits.get("undoDepth") == 0 and edits.get("redoDepth") == 1,
          "native.edits after undo_edit: %r" % {k: v for k, v in edits.items() if k != "snapshot"})
    print("set_property then undo_edit {steps: 3}: %s" % json.dumps(undone))

    # Whole-model reads through the native store: materials and grouping by storey.
    materials = result("list_materials")
    names = [m["name"] for m in materials.get("materials", [])]
    check("Brick" in names, "list_materials: %r" % materials)
    by_storey = result("aggregate_elements", {"groupBy": "storey"})
    check(by_storey.get("groupBy") == "storey" and by_storey.get("rows") and
          sum(r["count"] for r in by_storey["rows"]) == by_storey.get("total"),
          "aggregate_elements by storey: %r" % by_storey)
    print("list_materials: %s; by storey: %s" % (", ".join(names[:6]), ", ".join(
        "%s %d" % (r["group"], r["count"]) for r in by_storey["rows"])))

    # The IDS and Views panels live in the right-hand view: the tools reach them through the hub.
    authored = result("create_ids", {"title": "Walls rated", "specifications": [{
        "name": "Walls carry a fire rating", "entity": "IfcWallStandardCase",
        "requirements": [{"propertySet": "Pset_WallCommon", "baseName": "FireRating"}]}]})
    check(authored.get("ok") is True and authored.get("requirements") == 1,
          "create_ids: %r" % authored)
    sent = tree.hub(left, "ids.authored") or {}
    check([s.get("id") for s in (sent.get("document") or {}).get("specifications", [])] ==
          ["spec-0"], "hub ids.authored: %r" % sent)
    saved = result("save_view", {"title": " South side ", "note": "Check the gutter"})
    check(saved.get("ok") is True and saved.get("title") == "South side" and
          saved.get("totalViews") == 1, "save_view: %r" % saved)
    print("create_ids and save_view: %s; %s" % (json.dumps(authored), json.dumps(saved)))


def tool_host(program, port, token, shots):
    """The tools served by the left panel, as a client of the control server calls them."""
    c = Connection(port)
    try:
        def ready():
            r = c.request(token, "ping")["result"]
            return r if r["ready"] else None
        ping = viewer.wait_for(ready, "the tool host", timeout=120)
        check(ping["host"] == "native-renderer-left", "host %r" % ping["host"])
        tools = c.request(token, "commands")["result"]
        names = [t["name"] for t in tools]
        check(len(names) == 52 and "open_ifc_url" not in names, "commands: %r" % names)
        check(all(t["inputSchema"]["type"] == "object" for t in tools), "schemas not lowered")

        unknown = c.request(token, "exec", {"tool": "open_ifc_url", "args": {"url": "https://x"}})
        check(unknown["error"] == {"code": "tool_failed", "message": "Unknown tool: open_ifc_url"},
              "open_ifc_url: %r" % unknown)

        summary = c.request(token, "exec", {"tool": "get_model_summary"})["result"]
        check([m.get("schema") for m in summary.get("models", [])] == ["IFC4"],
              "get_model_summary: %r" % summary)
        print("get_model_summary: %s, %d elements with geometry, types %s" % (
            summary["models"], summary["totalGeometryElements"],
            ", ".join("%s %d" % (t["type"], t["count"]) for t in summary["types"][:4])))

        tree_reply = c.request(token, "exec", {"tool": "get_spatial_tree"})["result"]
        root = (tree_reply.get("models") or [{}])[0].get("tree") or {}
        check(root.get("type") == "IfcProject" and root.get("children"),
              "get_spatial_tree: %r" % tree_reply)

        def run(tool, args=None):
            params = {"tool": tool, "timeout_ms": 60000}
            if args is not None:
                params["args"] = args
            reply = c.request(token, "exec", params)
            check(reply.get("ok") is True, "%s: %r" % (tool, reply))
            return reply["result"]

        def tool_shares(name):
            shot = c.request(token, "exec", {"tool": "screenshot", "timeout_ms": 60000})
            check(shot.get("ok") is True and shot["result"].get("ok") is True, "screenshot: %r" %
                  {k: v for k, v in shot.items() if k != "result"})
            data = base64.b64decode(shot["result"]["imageBase64"], validate=True)
            width, height = png_size(data)
            path = os.path.join(shots or program.work, name)
            with open(path, "wb") as f:
                f.write(data)
            rgb = opened.pixels(path, (0, 0, width, height))
            blue = sum(1 for i in range(0, len(rgb), 3)
                       if rgb[i + 2] >= rgb[i] + 60 and rgb[i + 2] >= rgb[i + 1] + 60)
            _, pale, red = opened.shares(rgb)
            found = {"pale": pale, "red": red, "blue": blue / (width * height)}
            print("tool screenshot %s: %s" % (name, ", ".join(
                "%s %.4f" % kv for kv in sorted(found.items()))))
            return found

        def tool_shot(name):
            shot = c.request(token, "exec", {"tool": "screenshot", "timeout_ms": 60000})
            check(shot.get("ok") is True and shot["result"].get("ok") is True, "screenshot: %r" %
                  {k: v for k, v in shot.items() if k != "result"})
            data = base64.b64decode(shot["result"]["imageBase64"], validate=True)
            width, height = png_size(data)
            check(max(width, height) <= 1568 and shot["result"]["mimeType"] == "image/png",
                  "tool screenshot %dx%d" % (width, height))
            path = os.path.join(shots or program.work, name)
            with open(path, "wb") as f:
                f.write(data)
            _, _, red = opened.shares(opened.pixels(path, (0, 0, width, height)))
            print("tool screenshot %s: %dx%d, roof share %.4f" % (name, width, height, red))
            return red

        check(tool_shot("tool-screenshot.png") > 0.005, "no roof in the first screenshot")
        isolated = c.request(token, "exec", {"tool": "isolate_elements",
                                             "args": {"type": "IfcWallStandardCase"}})
        check(isolated.get("result") == {"isolated": 4}, "isolate_elements: %r" % isolated)
        # The isolation reaches the renderer through the hub, a frame or two later.
        viewer.wait_for(lambda: tool_shot("tool-isolated.png") == 0.0,
                        "the roof to go from the screenshot", timeout=30)

        cleared = run("clear_isolation")
        check(cleared == {"ok": True}, "clear_isolation: %r" % cleared)
        first = viewer.wait_for(lambda: (lambda f: f if f["red"] > 0.005 else None)(
            tool_shares("tool-cleared.png")), "the roof to come back", timeout=30)

        hidden = run("hide_elements", {"type": "IfcWallStandardCase"})
        check(hidden == {"hidden": 4}, "hide_elements: %r" % hidden)
        viewer.wait_for(lambda: tool_shares("tool-hidden.png")["pale"] < first["pale"] * 0.5,
                        "the walls to go from the screenshot", timeout=30)
        check(run("show_all") == {"ok": True}, "show_all")
        viewer.wait_for(lambda: tool_shares("tool-shown.png")["pale"] > first["pale"] * 0.8,
                        "the walls to come back", timeout=30)

        top = page(program, "top")
        try:
            colored = run("color_elements", {"color": "#2050ff", "type": "IfcWallStandardCase"})
            check(colored == {"colored": 4, "color": "#2050ff"}, "color_elements: %r" % colored)
            groups = viewer.wait_for(lambda: tree.hub(top, "colors.colorize"),
                                     "the colours in the hub", timeout=30)
            check(sorted(i for g in groups for i in g[1]) == [40, 221, 268, 281] and
                  [g[0] for g in groups] == [0x2050ff], "colors.colorize: %r" % groups)
            painted = viewer.wait_for(lambda: (lambda f: f if f["blue"] > 0.005 else None)(
                tool_shares("tool-colored.png")), "blue walls in the screenshot", timeout=30)
            xrayed = run("xray_elements", {"type": "IfcWallStandardCase"})
            check(xrayed == {"ok": True, "total": 4, "xrayed": 4}, "xray_elements: %r" % xrayed)
            viewer.wait_for(lambda: tool_shares("tool-xray.png")["blue"] < painted["blue"] * 0.8,
                            "see-through walls in the screenshot", timeout=30)
            check(run("clear_colors") == {"ok": True}, "clear_colors")
            check(run("clear_xray") == {"ok": True, "cleared": 4}, "clear_xray")
            viewer.wait_for(lambda: tool_shares("tool-plain.png")["blue"] < 0.001,
                            "the blue to go from the screenshot", timeout=30)

            # The house's storey has no name, so the plane goes by its axis: half way up the
            # scene is the top of the hill, below the house's floor.
            cut = run("set_section", {"axis": "down", "position": 50})
            check(cut == {"ok": True, "axis": "down", "position": 50, "flipped": False},
                  "set_section: %r" % cut)
            viewer.wait_for(lambda: tool_shares("tool-section.png")["red"] < 0.001,
                            "the roof to be cut away", timeout=30)
            check(run("clear_section") == {"ok": True}, "clear_section")
            viewer.wait_for(lambda: tool_shares("tool-unsectioned.png")["red"] > 0.005,
                            "the roof to come back after the section", timeout=30)
            # The south and north walls face each other across the house.
            measured = run("measure_distance", {"idA": 40, "idB": 221})
            check(measured.get("meters", 0) > 1 and
                  measured["distance"].endswith(" m (clear distance between bounding boxes)"),
                  "measure_distance: %r" % measured)
            print("measure_distance of the south and north walls: %s" % measured["distance"])

            selected = run("select_elements", {"type": "IfcWallStandardCase"})
            check(selected == {"selected": 4}, "select_elements: %r" % selected)
            chosen = viewer.wait_for(
                lambda: (lambda v: v if v and len(v.get("multi") or []) == 4 else None)(
                    tree.hub(top, "selection")), "the selection in the hub", timeout=30)
            print("select_elements: the hub's selection holds %s" % sorted(chosen["multi"]))
            tool_shares("tool-selected.png")
        finally:
            top.close()
        data_tools(c, token, program)

        before = tree.hub(page(program, "top"), "models")
        missing = c.request(token, "exec", {"tool": "open_file",
                                            "args": {"path": "/no/such/model.ifc"}})
        result = missing.get("result") or {}
        check(result.get("ok") is False and
              str(result.get("error", "")).startswith("Project not opened: "),
              "open_file on a missing path: %r" % missing)
        after = tree.hub(page(program, "top"), "models")
        check(len(after or []) == len(before or []) == 1, "models changed: %r" % (after,))
        print("open_file on a missing path: %s" % result["error"])

        # A path the client names is the user's own choice: a copy of the house opens beside it.
        copy = os.path.join(program.work, "second-house.ifc")
        shutil.copyfile(program_model(program), copy)
        added = c.request(token, "exec", {"tool": "open_file", "timeout_ms": 180000,
                                          "args": {"path": copy, "add": True}})
        result = added.get("result") or {}
        # The reply comes once the copy has loaded: both models are listed ready in it.
        check(result.get("ok") is True and [m.get("ready") for m in result.get("models", [])] ==
              [True, True], "open_file of a copy: %r" % added)
        check(len(tree.hub(page(program, "top"), "models") or []) == 2,
              "the second model is not in the hub")
        print("open_file of a copy: %s" % ", ".join(
            "%s (%s, %d entities)" % (m["name"], m.get("schema"), m.get("entities", 0))
            for m in result["models"]))
        counts = [m.get("entities") for m in result["models"]]
        check(counts[0] == counts[1] and counts[0] > summary["totalGeometryElements"],
              "entities of the two copies: %r" % counts)
        listed = run("list_models")["models"]
        check([m["path"] for m in listed] == [p["path"] for p in result["models"]],
              "list_models: %r" % listed)
        closed = run("close_model", {"name": "second-house.ifc"})
        check(closed.get("ok") is True and closed.get("closed") == "second-house.ifc",
              "close_model: %r" % closed)
        viewer.wait_for(lambda: len(tree.hub(page(program, "top"), "models") or []) == 1,
                        "the copy to close", timeout=60)
        print("close_model: the copy is closed")

        rounds = []
        for i in range(200):
            start = time.perf_counter()
            reply = c.request(token, "exec", {"tool": "get_selection"}, rid=i)
            rounds.append((time.perf_counter() - start) * 1000.0)
            check(reply["ok"] is True, "get_selection: %r" % reply)
        rounds.sort()
        print("automation_exec_get_selection_ms: median %.3f p95 %.3f" %
              (statistics.median(rounds), rounds[int(len(rounds) * 0.95) - 1]))
    finally:
        c.close()


def run_smoke(args):
    work = viewer.fresh_work(args.work)
    folder = os.path.join(work, "data", "Quovix")
    path = os.path.join(folder, "control.json")
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp, exist_ok=True)
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             env={"TMPDIR": tmp}, args=(os.path.abspath(args.model),))
    try:
        viewer.wait_for(lambda: os.path.isfile(path), "the control file", timeout=120)
        check(stat.S_IMODE(os.stat(folder).st_mode) == 0o700, "the folder is not 0700")
        check(stat.S_IMODE(os.stat(path).st_mode) == 0o600, "the file is not 0600")
        with open(path) as f:
            text = f.read()
        check(not text.endswith("\n"), "a newline after the closing brace")
        record = json.loads(text, object_pairs_hook=OrderedDict)
        check(list(record) == ["exe", "pid", "port", "protocol", "token", "version"],
              "control file members: %r" % list(record))
        check(re.fullmatch(r"[0-9a-f]{64}", record["token"]) is not None, "token %r" % record)
        check(record["pid"] == program.process.pid, "pid %r, not %d" % (record["pid"],
                                                                        program.process.pid))
        check(record["protocol"] == 1, "protocol %r" % record["protocol"])
        token, port = record["token"], record["port"]

        c = Connection(port)
        c.sock.sendall(b"{}\n")
        check(c.line() == UNAUTHORIZED, "the unauthorized reply differs")
        check(c.closed(), "the connection stays open after a wrong token")
        c.close()

        c = Connection(port)
        ping = c.request(token, "ping", rid=7)
        check(ping["id"] == 7 and ping["ok"] is True, "ping: %r" % ping)
        result = ping["result"]
        check(result["app"] == "Quovix" and result["pid"] == record["pid"] and
              result["protocol"] == 1 and result["version"] == record["version"],
              "ping result: %r" % result)
        if not result["ready"]:
            for method, params in (("commands", None), ("exec", {"tool": "get_selection"})):
                reply = c.request(token, method, params)
                check(reply["error"]["code"] == "not_ready", "%s: %r" % (method, reply))
        bad = c.request(token, "exec", {})
        check(bad["error"] == {"code": "bad_request", "message": "exec needs params.tool"},
              "exec without a tool: %r" % bad)
        c.send("{nope")
        reply = json.loads(c.line())
        check(reply["id"] is None and reply["error"]["code"] == "bad_request", "%r" % reply)
        c.send(json.dumps({"token": token, "method": "ping", "id": "a"}) + "\n" +
               json.dumps({"token": token, "method": "ping", "id": "b"}))
        check([json.loads(c.line())["id"], json.loads(c.line())["id"]] == ["a", "b"],
              "pipelined pings out of order")

        rounds = []
        for i in range(200):
            start = time.perf_counter()
            c.request(token, "ping", rid=i)
            rounds.append((time.perf_counter() - start) * 1000.0)
        rounds.sort()
        print("automation_ping_ms: median %.3f p95 %.3f" %
              (statistics.median(rounds), rounds[int(len(rounds) * 0.95) - 1]))
        c.close()
        screenshots(program, args.shots, tmp)
        tool_host(program, port, token, args.shots)
    finally:
        program.stop()
    check(program.process.returncode == 0, "exit status %r" % program.process.returncode)
    check(not os.path.exists(path), "the control file outlived the program")


if __name__ == "__main__":
    sys.exit(viewer.smoke_main(
        run_smoke, (("--model", {"required": True}), ("--shots", {"default": ""})),
        lambda args: None if os.path.isfile(args.model) else "no model " + args.model))
