#!/usr/bin/env python3
"""Writes an IFC4 model of many small boxes on one storey, for the dense label check.

N boxes (default 1,200) stand in a grid of C columns (default 40), each a 600 mm cube extruded
from a rectangle profile, 1,500 mm apart, as IfcBuildingElementProxy elements named "Box {k}"
with an ordinary placement each. Every box has a body of its own, so each is an element with
geometry that a label can name. Lengths are in millimetres.

    label_boxes.py OUT.ifc
    label_boxes.py --count 1200 --columns 40 OUT.ifc

The output is never committed; regenerate it where it is needed.
"""

import argparse
import sys

SIZE = 600.0
PITCH = 1500.0


def write_boxes(out, count, columns):
    records = []

    def add(text):
        records.append(text)
        return len(records)

    def guid(n):
        alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$"
        chars = []
        for _ in range(22):
            chars.append(alphabet[n % 64])
            n //= 64
        return "".join(reversed(chars))

    serial = [0]

    def next_guid():
        serial[0] += 1
        return guid(serial[0])

    origin = add("IFCCARTESIANPOINT((0.,0.,0.))")
    z_dir = add("IFCDIRECTION((0.,0.,1.))")
    world = add(f"IFCAXIS2PLACEMENT3D(#{origin},$,$)")
    context = add(f"IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#{world},$)")
    body = add(f"IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#{context},$,"
               ".MODEL_VIEW.,$)")
    length = add("IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.)")
    angle = add("IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.)")
    units = add(f"IFCUNITASSIGNMENT((#{length},#{angle}))")
    project = add(f"IFCPROJECT('{next_guid()}',$,'Label boxes',$,$,$,$,(#{context}),#{units})")
    site_place = add(f"IFCLOCALPLACEMENT($,#{world})")
    site = add(f"IFCSITE('{next_guid()}',$,'Site',$,$,#{site_place},$,$,.ELEMENT.,$,$,$,$,$)")
    building_place = add(f"IFCLOCALPLACEMENT(#{site_place},#{world})")
    building = add(f"IFCBUILDING('{next_guid()}',$,'Building',$,$,#{building_place},$,$,"
                   ".ELEMENT.,$,$,$)")
    storey_place = add(f"IFCLOCALPLACEMENT(#{building_place},#{world})")
    storey = add(f"IFCBUILDINGSTOREY('{next_guid()}',$,'Level 0',$,$,#{storey_place},$,$,"
                 ".ELEMENT.,0.)")
    add(f"IFCRELAGGREGATES('{next_guid()}',$,$,$,#{project},(#{site}))")
    add(f"IFCRELAGGREGATES('{next_guid()}',$,$,$,#{site},(#{building}))")
    add(f"IFCRELAGGREGATES('{next_guid()}',$,$,$,#{building},(#{storey}))")

    centre = add(f"IFCAXIS2PLACEMENT2D(#{add('IFCCARTESIANPOINT((0.,0.))')},$)")
    boxes = []
    for k in range(count):
        x = (k % columns) * PITCH
        y = (k // columns) * PITCH
        at = add(f"IFCCARTESIANPOINT(({x},{y},0.))")
        place = add(f"IFCLOCALPLACEMENT(#{storey_place},"
                    f"#{add(f'IFCAXIS2PLACEMENT3D(#{at},$,$)')})")
        profile = add(f"IFCRECTANGLEPROFILEDEF(.AREA.,'Box',#{centre},{SIZE},{SIZE})")
        solid = add(f"IFCEXTRUDEDAREASOLID(#{profile},#{world},#{z_dir},{SIZE})")
        rep = add(f"IFCSHAPEREPRESENTATION(#{body},'Body','SweptSolid',(#{solid}))")
        shape = add(f"IFCPRODUCTDEFINITIONSHAPE($,$,(#{rep}))")
        boxes.append(add(f"IFCBUILDINGELEMENTPROXY('{next_guid()}',$,'Box {k}',$,$,#{place},"
                         f"#{shape},$,.ELEMENT.)"))
    members = ",".join(f"#{b}" for b in boxes)
    add(f"IFCRELCONTAINEDINSPATIALSTRUCTURE('{next_guid()}',$,$,$,({members}),#{storey})")

    out.write("ISO-10303-21;\nHEADER;\n")
    out.write("FILE_DESCRIPTION(('ViewDefinition [ReferenceView]'),'2;1');\n")
    out.write(f"FILE_NAME('label-boxes-{count}.ifc','2026-01-01T00:00:00',(''),(''),"
              "'label_boxes.py','quovix','');\n")
    out.write("FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n")
    for i, text in enumerate(records, 1):
        out.write(f"#{i}={text};\n")
    out.write("ENDSEC;\nEND-ISO-10303-21;\n")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--count", type=int, default=1200)
    parser.add_argument("--columns", type=int, default=40)
    args = parser.parse_args(argv)
    if args.count < 1 or args.columns < 1:
        parser.error("--count and --columns must be at least 1")
    with open(args.out, "w", newline="\n") as out:
        write_boxes(out, args.count, args.columns)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
