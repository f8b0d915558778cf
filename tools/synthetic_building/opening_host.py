#!/usr/bin/env python3
"""Writes an IFC file with one wall holding N window openings, for timing the opening cut.

    opening_host.py --openings N OUT.ifc

The wall #400 is N x 1 x 3 m along x; its openings are 0.5 x 1.2 x 0.5 m boxes, one per metre,
extruded upwards (not along the wall's normal) and running through the wall's thickness; a
plain 1 x 1 x 3 m wall #401 stands beside it. Lengths are in metres.
"""
import argparse


def point(x, y, z):
    return f"IFCCARTESIANPOINT(({x:.6f},{y:.6f},{z:.6f}))"


def write_host(out, n):
    out.write("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
              "FILE_NAME('opening-host','',(''),(''),'','','');\nFILE_SCHEMA(('IFC4'));\n"
              "ENDSEC;\nDATA;\n")
    out.write("#1=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,0.0001,#3,$);\n"
              "#2=IFCCARTESIANPOINT((0.0,0.0,0.0));\n#3=IFCAXIS2PLACEMENT3D(#2,$,$);\n"
              "#5=IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#1,$,"
              ".MODEL_VIEW.,$);\n"
              "#100=IFCPROJECT('0$WU4A9R19$vKWO$AdOnKA',$,'P',$,$,$,$,(#1),#101);\n"
              "#101=IFCUNITASSIGNMENT((#102));\n#102=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
              "#306=IFCLOCALPLACEMENT($,#3);\n#315=IFCDIRECTION((0.0,0.0,1.0));\n")
    out.write(f"#200=IFCCARTESIANPOINT(({n / 2.0:.6f},0.5));\n#201=IFCAXIS2PLACEMENT2D(#200,$);\n"
              f"#202=IFCRECTANGLEPROFILEDEF(.AREA.,$,#201,{n}.,1.);\n"
              "#203=IFCEXTRUDEDAREASOLID(#202,$,#315,3.);\n"
              "#204=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#203));\n"
              "#205=IFCPRODUCTDEFINITIONSHAPE($,$,(#204));\n"
              "#400=IFCWALL('wall',$,$,$,$,#306,#205,$,$);\n"
              "#206=IFCCARTESIANPOINT((0.5,0.5));\n#207=IFCAXIS2PLACEMENT2D(#206,$);\n"
              "#208=IFCRECTANGLEPROFILEDEF(.AREA.,$,#207,1.,1.);\n"
              "#209=IFCEXTRUDEDAREASOLID(#208,$,#315,3.);\n"
              "#210=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#209));\n"
              "#211=IFCPRODUCTDEFINITIONSHAPE($,$,(#210));\n"
              f"#212=IFCLOCALPLACEMENT($,#213);\n#213=IFCAXIS2PLACEMENT3D(#214,$,$);\n"
              f"#214={point(-5, 0, 0)};\n"
              "#401=IFCWALL('plain',$,$,$,$,#212,#211,$,$);\n"
              "#220=IFCCARTESIANPOINT((0.25,0.6));\n#221=IFCAXIS2PLACEMENT2D(#220,$);\n"
              "#222=IFCRECTANGLEPROFILEDEF(.AREA.,$,#221,0.5,1.2);\n"
              "#223=IFCEXTRUDEDAREASOLID(#222,$,#315,0.5);\n"
              "#224=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#223));\n"
              "#225=IFCPRODUCTDEFINITIONSHAPE($,$,(#224));\n")
    for i in range(n):
        base = 1000 + 4 * i
        out.write(f"#{base}={point(i + 0.25, -0.1, 1.25)};\n"
                  f"#{base + 1}=IFCLOCALPLACEMENT($,#{100000 + i});\n"
                  f"#{100000 + i}=IFCAXIS2PLACEMENT3D(#{base},$,$);\n"
                  f"#{base + 2}=IFCOPENINGELEMENT('o{base}',$,$,$,$,#{base + 1},#225,$,"
                  ".OPENING.);\n"
                  f"#{base + 3}=IFCRELVOIDSELEMENT('r{base}',$,$,$,#400,#{base + 2});\n")
    out.write("ENDSEC;\nEND-ISO-10303-21;\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--openings", type=int, default=500)
    parser.add_argument("out")
    args = parser.parse_args()
    with open(args.out, "w", encoding="ascii", newline="\n") as out:
        write_host(out, args.openings)


if __name__ == "__main__":
    main()
