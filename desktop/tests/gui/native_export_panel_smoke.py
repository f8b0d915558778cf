#!/usr/bin/env python3
"""The top bar's Export opens the export panel, and its Export IFC saves the model, on the real
program.

Run under its own X server and session bus (CTest does):
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
        python3 native_export_panel_smoke.py --program build/.../quovix-desktop \
        --work /tmp/export-panel --model ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc

On lavapipe, in the application layout, saves going to a folder of the work folder
(QUOVIX_NATIVE_SAVE_TEST=1, QUOVIX_SAVE_TEST_DIR):
1. Export in the top bar opens the export window: it holds the panel with its Export IFC
   button and not the stand-in text (panel.png).
2. After the East wall is deleted (with its opening and door), Export IFC writes <model>.ifc
   into the save folder, a STEP file without their GlobalIds, with no ".part" beside it, and
   the window says "Export saved: <path>" (saved.png).
3. Export .ifczip writes <model>.ifczip through the page's exporter: a ZIP archive holding
   <model>.ifc alone, a STEP file still without the deleted elements (read back with zipfile;
   zipped.png).
4. With a folder standing where the file would go, Export IFC shows "Could not save the export"
   with "The file could not be written to disk:", writes nothing, and the button stays usable.
5. Export USDA writes <model>.usda from the desktop's element triangles: one Elem_<id> prim
   with points and faces for every remaining wall, slab, member, plate, stair flight and
   railing with a shape in the file, none for the deleted elements or the openings (usda.png).
6. With the schema set to IFC5, Export IFC writes <model>.ifcx with geometry: a JSON document
   whose nodes carry a mesh for each of those elements (ifcx.png).
Without a Vulkan driver or without the model the smoke is skipped (exit status 77).
"""

import io
import json
import os
import re
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import first_hour_keys_smoke as keys  # noqa: E402  (app_layout_started, shot, wait_for)
import native_edit_delete_smoke as deleting  # noqa: E402  (edits, offset_of, EAST_WALL)
import native_navigation_smoke as navigation  # noqa: E402  (ok, xdotool)
import native_open_smoke as opened  # noqa: E402  (model_smoke_main, loaded)
import native_viewer_smoke as viewer  # noqa: E402  (Program, check, _page)

check = viewer.check
TOP_URL = "quovix://localhost/index.html?panel=top"
EXPORT_URL = "quovix://localhost/index.html?panel=export"
STAND_IN_TEXT = "This view is not available in this version yet."
# The East wall, its opening and its door: deleted together, so none is written.
DELETED_GLOBAL_IDS = [b"3hw7qrktPAl8j6w3qKhwKm", b"2tj6XC4fPEOAaGWGahOG04",
                      b"0Tif_$wI1FwAwq$OJt24I8"]


# An entity's id, class and its Representation slot (the seventh attribute of a product).
PRODUCT = re.compile(rb"^#(\d+)=(IFC\w+)\('[^']*',[^,]*,(?:\$|'[^']*'),(?:\$|'[^']*'),"
                     rb"(?:\$|'[^']*'),(?:\$|#\d+),(\$|#\d+)", re.M)
BUILT = {b"IFCWALLSTANDARDCASE", b"IFCWALL", b"IFCSLAB", b"IFCMEMBER", b"IFCPLATE",
         b"IFCSTAIRFLIGHT", b"IFCRAILING"}


def shaped_products(source):
    """Class name → ids of the file's products that carry a shape of their own."""
    out = {}
    for m in PRODUCT.finditer(source):
        if m.group(3) != b"$":
            out.setdefault(m.group(2), set()).add(int(m.group(1)))
    return out


def usda_elements(text):
    """Express id → (points written, face indices written) of each Elem_ prim."""
    out = {}
    for block in re.split(r'\n    def Xform "Elem_', text)[1:]:
        head = re.match(r"(\d+)", block)
        points = re.search(r"point3f\[\] points = \[([^\]]*)\]", block)
        faces = re.search(r"int\[\] faceVertexIndices = \[([^\]]*)\]", block)
        out[int(head.group(1))] = (bool(points and points.group(1).strip()),
                                   bool(faces and faces.group(1).strip()))
    return out


def body_text(page):
    return page.evaluate("document.body ? document.body.innerText : ''") or ""


def click(page, selector):
    clicked = page.evaluate(
        "(() => { const b = document.querySelector(%r); if (!b || b.disabled) return false;"
        " b.click(); return true; })()" % selector)
    check(clicked, "no usable %s" % selector)


def export_once(page, kind="ifc"):
    """Clicks an export button and waits until the run has ended; the window's text then."""
    click(page, '[data-export="%s"]' % kind)
    return keys.wait_for(
        lambda: (lambda t: t if ("Export saved:" in t or "Could not save" in t
                                 or "Export failed" in t) else None)(body_text(page)),
        "the export to end", timeout=60)


def run_smoke(args):
    work = viewer.fresh_work(os.path.join(os.path.abspath(args.work), "panel"))
    saves = os.path.join(work, "saves")
    os.makedirs(saves)
    model = os.path.abspath(args.model)
    program = viewer.Program(args.program, work, viewer.mode_smoke.free_port(),
                             env={"QUOVIX_NATIVE_LAYOUT": None,
                                  "QUOVIX_NATIVE_SAVE_TEST": "1",
                                  "QUOVIX_SAVE_TEST_DIR": saves},
                             args=(model,))
    top = panel = None
    try:
        keys.app_layout_started(program)
        keys.wait_for(viewer.viewer_window, "the viewer window", timeout=viewer.START_TIMEOUT)
        keys.wait_for(lambda: opened.loaded(program, 1), "the model to load",
                      timeout=opened.LOAD_TIMEOUT)
        top = keys.wait_for(lambda: viewer._page(program, TOP_URL), "the top bar's page")

        # The East wall is deleted as a user does it: selected, Delete, Enter.
        _, ox, oy = viewer.viewer_window()
        x, y, width, height = keys.VIEWPORT
        navigation.xdotool("mousemove", str(ox + x + width // 2), str(oy + y + height // 2))
        wall = deleting.offset_of(top) + deleting.EAST_WALL
        navigation.ok(top.call("shared_state_set", {"key": "selection", "value": {
            "selectedId": wall, "multi": [], "groupIds": [], "frameSeq": 1,
            "selectedFileModelId": None}}), "shared_state_set")
        keys.wait_for(lambda: (keys.hub_value(top, "selection") or {}).get("selectedId") == wall,
                      "the wall selected")
        keys.press("Delete")
        keys.wait_for(lambda: deleting.edits(top).get("request"), "the deletion request")
        confirm = keys.wait_for(lambda: viewer._page(program, deleting.CONFIRM_URL),
                                "the confirmation surface")
        keys.wait_for(lambda: "Elements:" in body_text(confirm), "the confirmation's text")
        confirm.close()
        keys.press("Return")
        keys.wait_for(lambda: len(deleting.edits(top).get("deleted") or []) == 3,
                      "the deletion of the wall, its opening and its door")
        with open(model, "rb") as f:
            source = f.read()
        check(all(g in source for g in DELETED_GLOBAL_IDS), "the model lacks the wall's ids")

        # 1. Export in the top bar shows the panel.
        click(top, "[data-top-export]")
        panel = keys.wait_for(lambda: viewer._page(program, EXPORT_URL), "the export window")
        keys.wait_for(lambda: panel.evaluate(
            "!!document.querySelector('[data-export-panel] [data-export=\"ifc\"]')"),
            "the export panel", timeout=60)
        text = body_text(panel)
        check(STAND_IN_TEXT not in text, "the export window shows its stand-in: %r" % text)
        keys.shot(work, "panel.png")
        print("panel: %r" % text.splitlines()[:6])

        # 2. Export IFC saves the model.
        ended = export_once(panel)
        name = os.path.splitext(os.path.basename(model))[0] + ".ifc"
        target = os.path.join(saves, name)
        check("Export saved: %s" % target in ended, "not saved to %s: %r" % (target, ended))
        with open(target, "rb") as f:
            head = f.read(13)
        check(head == b"ISO-10303-21;", "not a STEP file: %r" % head)
        with open(target, "rb") as f:
            written = f.read()
        left = [g.decode() for g in DELETED_GLOBAL_IDS if g in written]
        check(not left, "the deleted elements were written: %s" % left)
        check(b"IFCWALL" in written, "no wall left in the export")
        check(not [n for n in os.listdir(saves) if n.endswith(".part")], "a .part is left")
        keys.shot(work, "saved.png")
        print("saved: %s, %d bytes" % (target, os.path.getsize(target)))

        # 3. IFCZIP goes through the page's exporter, which reads the file from the desktop.
        ended = export_once(panel, "ifczip")
        zipped = os.path.join(saves, os.path.splitext(name)[0] + ".ifczip")
        check("Export saved: %s" % zipped in ended, "not saved to %s: %r" % (zipped, ended))
        with zipfile.ZipFile(io.BytesIO(open(zipped, "rb").read())) as archive:
            check(archive.namelist() == [name], "the archive holds %r" % archive.namelist())
            check(archive.getinfo(name).compress_type == zipfile.ZIP_DEFLATED, "not deflated")
            inner = archive.read(name)
        check(inner.startswith(b"ISO-10303-21;"), "the archived file is not STEP")
        left = [g.decode() for g in DELETED_GLOBAL_IDS if g in inner]
        check(not left, "the deleted elements were zipped: %s" % left)
        check(b"IFCWALL" in inner, "no wall left in the archive")
        keys.shot(work, "zipped.png")
        print("zipped: %s, %d bytes holding %d" % (zipped, os.path.getsize(zipped), len(inner)))
        os.remove(zipped)

        # 4. A target that cannot be written: a folder stands where the file would go.
        os.remove(target)
        os.mkdir(target)
        ended = export_once(panel)
        check("Could not save the export" in ended and
              "The file could not be written to disk:" in ended,
              "no save failure shown: %r" % ended)
        keys.shot(work, "failed.png")
        check(os.listdir(saves) == [name] and os.path.isdir(target),
              "the failed export left files: %r" % os.listdir(saves))
        check(panel.evaluate(
            "!document.querySelector('[data-export=\"ifc\"]').disabled"), "the button stays off")
        print("unwritable: %r" % [l for l in ended.splitlines() if l.strip()][-4:])

        # 5. USDA from the desktop's triangles: a mesh per remaining element with a shape.
        ended = export_once(panel, "usda")
        usda = os.path.join(saves, os.path.splitext(name)[0] + ".usda")
        check("Export saved: %s" % usda in ended, "not saved to %s: %r" % (usda, ended))
        with open(usda, encoding="utf-8") as f:
            written = usda_elements(f.read())
        offset = deleting.offset_of(top)
        products = shaped_products(source)
        deleted = {int(m.group(1)) for m in PRODUCT.finditer(source)
                   if any(b"'%s'" % g in m.group(0) for g in DELETED_GLOBAL_IDS)}
        check(len(deleted) == 3, "the deleted elements not found in the file: %r" % deleted)
        wanted = {i for c in BUILT for i in products.get(c, set())} - deleted
        missing = sorted(i for i in wanted if i + offset not in written)
        check(not missing, "elements with a shape have no mesh: %r" % missing)
        empty = sorted(i - offset for i, (p, f) in written.items() if not (p and f))
        check(not empty, "meshes without points or faces: %r" % empty)
        unwanted = deleted | products.get(b"IFCOPENINGELEMENT", set())
        extra = sorted(i for i in unwanted if i + offset in written)
        check(not extra, "deleted elements or openings were written: %r" % extra)
        keys.shot(work, "usda.png")
        print("usda: %s, %d meshes, %d building elements" % (usda, len(written), len(wanted)))

        # 6. IFC5 with geometry goes through the same gatherer.
        check(panel.evaluate(
            "(() => { const s = document.querySelector('[data-export-schema]'); if (!s) return false;"
            " s.value = 'IFC5'; s.dispatchEvent(new Event('change', { bubbles: true }));"
            " return true; })()"), "no schema choice")
        ended = export_once(panel)
        ifcx = os.path.join(saves, os.path.splitext(name)[0] + ".ifcx")
        check("Export saved: %s" % ifcx in ended, "not saved to %s: %r" % (ifcx, ended))
        with open(ifcx, encoding="utf-8") as f:
            nodes = json.load(f)["data"]
        meshed = sum(1 for n in nodes if "usd::usdgeom::mesh" in (n.get("attributes") or {}))
        check(meshed >= len(wanted), "%d meshes in the IFC5 file for %d elements" %
              (meshed, len(wanted)))
        keys.shot(work, "ifcx.png")
        print("ifcx: %s, %d nodes, %d with a mesh" % (ifcx, len(nodes), meshed))
        check(program.alive(), "the program ended")
    finally:
        for p in (top, panel):
            if p is not None:
                p.close()
        program.stop()


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)
    sys.exit(opened.model_smoke_main(run_smoke))
