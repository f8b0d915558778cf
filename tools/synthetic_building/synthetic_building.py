#!/usr/bin/env python3
"""Writes a synthetic IFC4 building for scaling benchmarks and tests.

S storeys of W walls each. Every wall is an extruded rectangle (IfcExtrudedAreaSolid over an
IfcRectangleProfileDef) with one opening (IfcOpeningElement, IfcRelVoidsElement; by default the
window's width x height extruded through the wall along its normal) filled by a
window (IfcRelFillsElement) whose body is a mapped item of one representation map shared by all
windows. Walls and windows carry a property set each. Every wall's solid is styled by one of four
surface styles and every storey's walls share a brick material whose style is given by a
material definition representation; the window body is styled as translucent glass. Lengths are
in millimetres.

    synthetic_building.py --storeys S --walls W OUT.ifc
    synthetic_building.py --target-mb 20 OUT.ifc      (W = 50, S chosen for the size)
    synthetic_building.py --storeys S --no-windows OUT.ifc   (the openings stay empty)
    synthetic_building.py --vertical-openings ...   (openings extruded upwards, not through the wall)

The output is never committed; regenerate it where it is needed.
"""

import argparse
import sys

WALL_LENGTH = 5000.0
WALL_THICKNESS = 200.0
STOREY_HEIGHT = 3000.0
WINDOW = (1200.0, 1500.0)  # width, height
SILL = 900.0


class Writer:
    def __init__(self, out):
        self.out = out
        self.next_id = 1
        self.guid_counter = 0

    def add(self, text):
        i = self.next_id
        self.next_id += 1
        self.out.write(f"#{i}={text};\n")
        return i

    def guid(self):
        # 22 characters of the GlobalId alphabet, unique per record.
        alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$"
        n = self.guid_counter
        self.guid_counter += 1
        chars = []
        for _ in range(22):
            chars.append(alphabet[n % 64])
            n //= 64
        return "".join(reversed(chars))


def ref_list(ids):
    return "(" + ",".join(f"#{i}" for i in ids) + ")"


def write_building(out, storeys, walls, windows=True, vertical_openings=False):
    out.write("ISO-10303-21;\nHEADER;\n")
    out.write("FILE_DESCRIPTION(('ViewDefinition [ReferenceView]'),'2;1');\n")
    out.write(f"FILE_NAME('synthetic-{storeys}x{walls}.ifc','2026-01-01T00:00:00',(''),(''),"
              "'synthetic_building.py','quovix','');\n")
    out.write("FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n")
    w = Writer(out)
    origin = w.add("IFCCARTESIANPOINT((0.,0.,0.))")
    z_dir = w.add("IFCDIRECTION((0.,0.,1.))")
    x_dir = w.add("IFCDIRECTION((1.,0.,0.))")
    world = w.add(f"IFCAXIS2PLACEMENT3D(#{origin},$,$)")
    context = w.add(f"IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#{world},$)")
    body = w.add(f"IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#{context},$,"
                 ".MODEL_VIEW.,$)")
    length = w.add("IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.)")
    angle = w.add("IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.)")
    units = w.add(f"IFCUNITASSIGNMENT((#{length},#{angle}))")
    project = w.add(f"IFCPROJECT('{w.guid()}',$,'Synthetic',$,$,$,$,(#{context}),#{units})")
    site_place = w.add(f"IFCLOCALPLACEMENT($,#{world})")
    site = w.add(f"IFCSITE('{w.guid()}',$,'Site',$,$,#{site_place},$,$,.ELEMENT.,$,$,$,$,$)")
    bldg_place = w.add(f"IFCLOCALPLACEMENT(#{site_place},#{world})")
    building = w.add(f"IFCBUILDING('{w.guid()}',$,'Building',$,$,#{bldg_place},$,$,.ELEMENT.,"
                     "$,$,$)")
    w.add(f"IFCRELAGGREGATES('{w.guid()}',$,$,$,#{project},(#{site}))")
    w.add(f"IFCRELAGGREGATES('{w.guid()}',$,$,$,#{site},(#{building}))")

    # The window body shared by every window: a box in the window's own frame.
    win_profile_place = w.add("IFCAXIS2PLACEMENT2D(#%d,$)" % w.add(
        f"IFCCARTESIANPOINT(({WINDOW[0] / 2},{WALL_THICKNESS / 4}))"))
    win_profile = w.add(f"IFCRECTANGLEPROFILEDEF(.AREA.,'Window',#{win_profile_place},"
                        f"{WINDOW[0]},{WALL_THICKNESS / 2})")
    win_solid = w.add(f"IFCEXTRUDEDAREASOLID(#{win_profile},#{world},#{z_dir},{WINDOW[1]})")
    win_rep = w.add(f"IFCSHAPEREPRESENTATION(#{body},'Body','SweptSolid',(#{win_solid}))")
    win_map = w.add(f"IFCREPRESENTATIONMAP(#{world},#{win_rep})")

    def surface_style(name, rgb, transparency="$"):
        colour = w.add(f"IFCCOLOURRGB($,{rgb[0]},{rgb[1]},{rgb[2]})")
        rendering = w.add(f"IFCSURFACESTYLERENDERING(#{colour},{transparency},$,$,$,$,$,$,.FLAT.)")
        return w.add(f"IFCSURFACESTYLE('{name}',.BOTH.,(#{rendering}))")

    wall_styles = [surface_style(f"Plaster {k}", rgb) for k, rgb in
                   enumerate([(0.85, 0.8, 0.7), (0.7, 0.75, 0.8), (0.8, 0.7, 0.7), (0.75, 0.8, 0.7)])]
    glass = surface_style("Glass", (0.6, 0.75, 0.85), 0.7)
    w.add(f"IFCSTYLEDITEM(#{win_solid},(#{glass}),$)")
    brick = w.add("IFCMATERIAL('Brick',$,$)")
    brick_style = w.add(f"IFCSTYLEDITEM($,(#{surface_style('Brick', (0.6, 0.3, 0.2))}),$)")
    brick_rep = w.add(f"IFCSTYLEDREPRESENTATION(#{context},$,$,(#{brick_style}))")
    w.add(f"IFCMATERIALDEFINITIONREPRESENTATION($,$,(#{brick_rep}),#{brick})")
    win_operator = w.add(f"IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#{origin},1.,$)")
    # The frame of an opening profile standing in the wall's xz plane: x stays x, the profile's
    # y is world z, and the extrusion runs along -y from 10 mm beyond the wall's far face.
    through = 0
    if not vertical_openings:
        back = w.add(f"IFCCARTESIANPOINT((0.,{WALL_THICKNESS + 10},0.))")
        minus_y = w.add("IFCDIRECTION((0.,-1.,0.))")
        through = w.add(f"IFCAXIS2PLACEMENT3D(#{back},#{minus_y},#{x_dir})")

    storey_ids = []
    for s in range(storeys):
        elevation = s * STOREY_HEIGHT
        sp = w.add(f"IFCCARTESIANPOINT((0.,0.,{elevation}))")
        storey_place = w.add(f"IFCLOCALPLACEMENT(#{bldg_place},#%d)" %
                             w.add(f"IFCAXIS2PLACEMENT3D(#{sp},$,$)"))
        storey = w.add(f"IFCBUILDINGSTOREY('{w.guid()}',$,'Level {s}',$,$,#{storey_place},$,$,"
                       f".ELEMENT.,{elevation})")
        storey_ids.append(storey)
        contained = []
        storey_walls = []
        for i in range(walls):
            # Walls in a row along x, each on its own 5.2 m pitch.
            x = i * (WALL_LENGTH + 200.0)
            wp = w.add(f"IFCCARTESIANPOINT(({x},0.,0.))")
            wall_place = w.add(f"IFCLOCALPLACEMENT(#{storey_place},#%d)" %
                               w.add(f"IFCAXIS2PLACEMENT3D(#{wp},#{z_dir},#{x_dir})"))
            pp = w.add(f"IFCCARTESIANPOINT(({WALL_LENGTH / 2},{WALL_THICKNESS / 2}))")
            profile = w.add(f"IFCRECTANGLEPROFILEDEF(.AREA.,'Wall',#%d,{WALL_LENGTH},"
                            f"{WALL_THICKNESS})" % w.add(f"IFCAXIS2PLACEMENT2D(#{pp},$)"))
            solid = w.add(f"IFCEXTRUDEDAREASOLID(#{profile},#{world},#{z_dir},{STOREY_HEIGHT})")
            rep = w.add(f"IFCSHAPEREPRESENTATION(#{body},'Body','SweptSolid',(#{solid}))")
            shape = w.add(f"IFCPRODUCTDEFINITIONSHAPE($,$,(#{rep}))")
            w.add(f"IFCSTYLEDITEM(#{solid},(#{wall_styles[i % len(wall_styles)]}),$)")
            wall = w.add(f"IFCWALL('{w.guid()}',$,'Wall {s}-{i}',$,$,#{wall_place},#{shape},$,"
                         ".STANDARD.)")
            # The opening through the wall, centred along it.
            ox = (WALL_LENGTH - WINDOW[0]) / 2
            op = w.add(f"IFCCARTESIANPOINT(({ox},0.,{SILL}))")
            open_place = w.add(f"IFCLOCALPLACEMENT(#{wall_place},#%d)" %
                               w.add(f"IFCAXIS2PLACEMENT3D(#{op},$,$)"))
            if vertical_openings:
                # A box of window width x (thickness + 20 mm) extruded upwards by its height.
                opp = w.add(f"IFCCARTESIANPOINT(({WINDOW[0] / 2},{WALL_THICKNESS / 2}))")
                open_profile = w.add(f"IFCRECTANGLEPROFILEDEF(.AREA.,$,#%d,{WINDOW[0]},"
                                     f"{WALL_THICKNESS + 20})" %
                                     w.add(f"IFCAXIS2PLACEMENT2D(#{opp},$)"))
                open_solid = w.add(f"IFCEXTRUDEDAREASOLID(#{open_profile},#{world},#{z_dir},"
                                   f"{WINDOW[1]})")
            else:
                # The window's width x height extruded through the thickness along the wall's
                # normal, 10 mm beyond each face, as exporters write openings.
                opp = w.add(f"IFCCARTESIANPOINT(({WINDOW[0] / 2},{WINDOW[1] / 2}))")
                open_profile = w.add(f"IFCRECTANGLEPROFILEDEF(.AREA.,$,#%d,{WINDOW[0]},"
                                     f"{WINDOW[1]})" % w.add(f"IFCAXIS2PLACEMENT2D(#{opp},$)"))
                open_solid = w.add(f"IFCEXTRUDEDAREASOLID(#{open_profile},#{through},#{z_dir},"
                                   f"{WALL_THICKNESS + 20})")
            open_rep = w.add(f"IFCSHAPEREPRESENTATION(#{body},'Body','SweptSolid',"
                             f"(#{open_solid}))")
            opening = w.add(f"IFCOPENINGELEMENT('{w.guid()}',$,$,$,$,#{open_place},"
                            f"#%d,$,.OPENING.)" % w.add(
                                f"IFCPRODUCTDEFINITIONSHAPE($,$,(#{open_rep}))"))
            w.add(f"IFCRELVOIDSELEMENT('{w.guid()}',$,$,$,#{wall},#{opening})")
            if windows:
                # The window in the opening, meshed from the shared map.
                win_place = w.add(f"IFCLOCALPLACEMENT(#{open_place},#{world})")
                mapped = w.add(f"IFCMAPPEDITEM(#{win_map},#{win_operator})")
                win_shape_rep = w.add(f"IFCSHAPEREPRESENTATION(#{body},'Body','MappedRepresentation',"
                                      f"(#{mapped}))")
                window = w.add(f"IFCWINDOW('{w.guid()}',$,'Window {s}-{i}',$,$,#{win_place},"
                               f"#%d,$,{WINDOW[1]},{WINDOW[0]},.WINDOW.,.SINGLE_PANEL.,$)" %
                               w.add(f"IFCPRODUCTDEFINITIONSHAPE($,$,(#{win_shape_rep}))"))
                w.add(f"IFCRELFILLSELEMENT('{w.guid()}',$,$,$,#{opening},#{window})")
            # Property sets.
            p1 = w.add("IFCPROPERTYSINGLEVALUE('IsExternal',$,IFCBOOLEAN(.T.),$)")
            p2 = w.add("IFCPROPERTYSINGLEVALUE('LoadBearing',$,IFCBOOLEAN(.F.),$)")
            p3 = w.add(f"IFCPROPERTYSINGLEVALUE('Reference',$,IFCIDENTIFIER('W-{s}-{i}'),$)")
            wall_pset = w.add(f"IFCPROPERTYSET('{w.guid()}',$,'Pset_WallCommon',$,"
                              f"(#{p1},#{p2},#{p3}))")
            w.add(f"IFCRELDEFINESBYPROPERTIES('{w.guid()}',$,$,$,(#{wall}),#{wall_pset})")
            contained.append(wall)
            if windows:
                p4 = w.add("IFCPROPERTYSINGLEVALUE('ThermalTransmittance',$,"
                           "IFCTHERMALTRANSMITTANCEMEASURE(1.1),$)")
                win_pset = w.add(f"IFCPROPERTYSET('{w.guid()}',$,'Pset_WindowCommon',$,(#{p4}))")
                w.add(f"IFCRELDEFINESBYPROPERTIES('{w.guid()}',$,$,$,(#{window}),#{win_pset})")
                contained.append(window)
            storey_walls.append(wall)
        w.add(f"IFCRELASSOCIATESMATERIAL('{w.guid()}',$,$,$,{ref_list(storey_walls)},#{brick})")
        w.add(f"IFCRELCONTAINEDINSPATIALSTRUCTURE('{w.guid()}',$,$,$,{ref_list(contained)},"
              f"#{storey})")
    w.add(f"IFCRELAGGREGATES('{w.guid()}',$,$,$,#{building},{ref_list(storey_ids)})")
    out.write("ENDSEC;\nEND-ISO-10303-21;\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--storeys", type=int)
    parser.add_argument("--walls", type=int, default=50)
    parser.add_argument("--target-mb", type=float)
    parser.add_argument("--no-windows", action="store_true",
                        help="leave the openings empty: no windows, no mapped items")
    parser.add_argument("--vertical-openings", action="store_true",
                        help="write each opening as a box extruded upwards by the window's height "
                             "instead of through the wall's thickness")
    args = parser.parse_args()
    storeys = args.storeys
    if storeys is None:
        if args.target_mb is None:
            parser.error("give --storeys or --target-mb")
        # About 2.1 KB per wall with its opening, window and property sets.
        storeys = max(1, round(args.target_mb * 1e6 / (2100 * args.walls)))
    with open(args.out, "w", encoding="ascii", newline="\n") as out:
        write_building(out, storeys, args.walls, not args.no_windows, args.vertical_openings)
    print(f"storeys: {storeys}\nwalls_per_storey: {args.walls}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
