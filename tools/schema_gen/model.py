"""Builds the type enumerations of the five schemas and of their union, and checks them.

Every count and pinned row the tables must reproduce is checked here; any mismatch stops the
generator, so a changed schema file can never slip into the committed tables unnoticed.
"""

import zlib
from dataclasses import dataclass

import express

# Release label, SCHEMA name in the file, C++ namespace of the enumeration.
RELEASES = [
    ("IFC2X3", "IFC2X3", "ifc2x3"),
    ("IFC4", "IFC4", "ifc4"),
    ("IFC4X1", "IFC4X1", "ifc4x1"),
    ("IFC4X2", "IFC4X2", "ifc4x2"),
    ("IFC4X3", "IFC4X3_ADD2", None),
]
OLDER = ["IFC2X3", "IFC4", "IFC4X1", "IFC4X2"]
EXPORTER_STRATUM_ALIASES = ["IFCSOLIDSTRATUM", "IFCVOIDSTRATUM", "IFCWATERSTRATUM"]


class CheckError(Exception):
    pass


@dataclass
class Enumeration:
    """One type enumeration: names in variant order and the tables indexed by variant number."""
    label: str
    names: list[str]            # EXPRESS names
    parents: list[int | None]
    abstract: list[bool]
    attribute_names: list[list[str]]
    attribute_flags: list[list[int]]

    @property
    def upper(self) -> list[str]:
        return [n.upper() for n in self.names]

    def index(self, name: str) -> int:
        return self.upper.index(name.upper())

    def chain(self, i: int) -> list[int]:
        out = [i]
        while self.parents[out[-1]] is not None:
            out.append(self.parents[out[-1]])
        return out


def _flatten(schema: express.Schema, name: str, deriver: express.FlagDeriver):
    entity = schema.entities[name]
    if entity.parent is None:
        names, flags = [], []
    else:
        names, flags = _flatten(schema, entity.parent, deriver)
        names, flags = list(names), list(flags)
    for attribute in entity.attributes:
        names.append(attribute.name)
        flags.append(deriver.flag(attribute))
    return names, flags


def release_enumeration(label: str, schema: express.Schema) -> Enumeration:
    names = sorted(schema.entities)
    position = {n: i for i, n in enumerate(names)}
    deriver = express.FlagDeriver(schema)
    parents, abstract, attr_names, attr_flags = [], [], [], []
    for n in names:
        entity = schema.entities[n]
        if entity.parent is not None and entity.parent not in position:
            raise CheckError(f"{label}: {n} has an undeclared supertype {entity.parent}")
        parents.append(None if entity.parent is None else position[entity.parent])
        abstract.append(entity.abstract)
        a, f = _flatten(schema, n, deriver)
        attr_names.append(a)
        attr_flags.append(f)
    return Enumeration(label, names, parents, abstract, attr_names, attr_flags)


def union_enumeration(releases: dict[str, Enumeration]) -> Enumeration:
    """IFC4X3 types first (in EXPRESS-name order, so they form `ALL`), then the older-only types.

    Each type takes its supertype and abstractness from IFC4X3 when IFC4X3 declares it, else
    from the newest release that does; only IFC4X3 types carry attribute lists.
    """
    latest = releases["IFC4X3"]
    newest_first = [releases[r] for r in reversed(OLDER)]
    older_only: dict[str, tuple[str, Enumeration]] = {}
    latest_upper = set(latest.upper)
    for enum in newest_first:
        for name in enum.names:
            key = name.upper()
            if key not in latest_upper and key not in older_only:
                older_only[key] = (name, enum)
    names = list(latest.names) + sorted(n for n, _ in older_only.values())
    position = {n.upper(): i for i, n in enumerate(names)}
    parents, abstract, attr_names, attr_flags = [], [], [], []
    for i, name in enumerate(names):
        source = latest if i < len(latest.names) else older_only[name.upper()][1]
        j = source.index(name)
        p = source.parents[j]
        parents.append(None if p is None else position[source.names[p].upper()])
        abstract.append(source.abstract[j])
        if source is latest:
            attr_names.append(latest.attribute_names[j])
            attr_flags.append(latest.attribute_flags[j])
        else:
            attr_names.append([])
            attr_flags.append([])
    return Enumeration("union", names, parents, abstract, attr_names, attr_flags)


def type_id(upper_name: str) -> int:
    return zlib.crc32(upper_name.encode())


def classify(union: Enumeration, latest_count: int) -> list[tuple[bool, bool]]:
    """(has geometry, representation-less spatial container) of every IFC4X3 type."""
    product = union.index("IfcProduct")
    spatial = union.index("IfcSpatialElement")
    out = []
    for i in range(latest_count):
        chain = union.chain(i)
        is_product = product in chain
        non_geometric = spatial in chain
        out.append((is_product and not non_geometric, is_product and non_geometric))
    return out


def _expect(what: str, got, want) -> None:
    if got != want:
        raise CheckError(f"{what}: got {got!r}, expected {want!r}")


def _flags(text: str) -> list[int]:
    return [int(b, 16) for b in text.split()]


def check(releases: dict[str, Enumeration], union: Enumeration) -> None:
    latest = releases["IFC4X3"]
    counts = {"IFC2X3": 653, "IFC4": 776, "IFC4X1": 801, "IFC4X2": 816, "IFC4X3": 876}
    for label, count in counts.items():
        _expect(f"{label} entity count", len(releases[label].names), count)
    _expect("union name count", len(union.names), 1021)

    # Membership split of the union names over the five releases.
    members = {label: set(e.upper) for label, e in releases.items()}
    order = ["IFC2X3", "IFC4", "IFC4X1", "IFC4X2", "IFC4X3"]
    split: dict[tuple[str, ...], int] = {}
    for name in union.upper:
        key = tuple(r for r in order if name in members[r])
        split[key] = split.get(key, 0) + 1
    _expect("membership split", split, {
        tuple(order): 533,
        ("IFC4", "IFC4X1", "IFC4X2", "IFC4X3"): 227,
        ("IFC4X3",): 91,
        ("IFC4X2", "IFC4X3"): 15,
        ("IFC4X1", "IFC4X2", "IFC4X3"): 10,
        ("IFC2X3",): 114,
        ("IFC2X3", "IFC4", "IFC4X1", "IFC4X2"): 6,
        ("IFC4", "IFC4X1", "IFC4X2"): 10,
        ("IFC4X1", "IFC4X2"): 15,
    })
    outside = {n for n in union.names if n.upper() not in members["IFC4X3"]}
    named_outside = {
        "IfcBuildingElement", "IfcBuildingElementType", "IfcDoorStyle", "IfcWindowStyle",
        "IfcPresentationStyleAssignment", "IfcProxy", "IfcBeamStandardCase",
        "IfcColumnStandardCase", "IfcDoorStandardCase", "IfcMemberStandardCase",
        "IfcOpeningStandardCase", "IfcPlateStandardCase", "IfcSlabElementedCase",
        "IfcSlabStandardCase", "IfcWallElementedCase", "IfcWindowStandardCase",
        "IfcAlignment2DHorizontal", "IfcAlignment2DHorizontalSegment", "IfcAlignment2DSegment",
        "IfcAlignment2DVerSegCircularArc", "IfcAlignment2DVerSegLine",
        "IfcAlignment2DVerSegParabolicArc", "IfcAlignment2DVertical",
        "IfcAlignment2DVerticalSegment", "IfcAlignmentCurve", "IfcCircularArcSegment2D",
        "IfcCurveSegment2D", "IfcDistanceExpression", "IfcLineSegment2D",
        "IfcOrientationExpression", "IfcTransitionCurveSegment2D"}
    if not named_outside <= outside:
        raise CheckError(f"names expected outside IFC4X3: {sorted(named_outside - outside)}")
    for n in ("IfcMapConversionScaled", "IfcGeographicCRS", "IfcWellKnownText", "IfcQuantityNumber"):
        if n not in latest.names:
            raise CheckError(f"IFC4X3 edition lacks {n}")

    # Name forms and lengths.
    lengths = sorted(len(n) for n in union.names)
    _expect("shortest names", [n for n in union.upper if len(n) == lengths[0]], ["IFCFAN"])
    _expect("second shortest length", lengths[1], 7)
    _expect("longest names", sorted(n for n in union.upper if len(n) == lengths[-1]),
            ["IFCCARTESIANTRANSFORMATIONOPERATOR2DNONUNIFORM",
             "IFCCARTESIANTRANSFORMATIONOPERATOR3DNONUNIFORM"])
    for name in union.names:
        if not name.startswith("Ifc") or not name.isascii() or not name.isalnum():
            raise CheckError(f"unexpected name form {name!r}")
    for label, enum in releases.items():
        for name in enum.names:
            u = name.upper()
            if union.names[union.index(u)] != name and label == "IFC4X3":
                raise CheckError(f"union spelling of {name} differs from IFC4X3")
    ids = [type_id(n) for n in union.upper]
    _expect("distinct type ids", len(set(ids)), 1021)
    if 0 in ids or 0xFFFFFFFF in ids:
        raise CheckError("a type id is 0 or 2^32 - 1")
    _expect("id of IFCWALL", type_id("IFCWALL"), 0x8E89F962)
    _expect("ALL ends", (union.names[0], union.names[875]), ("IfcActionRequest", "IfcZone"))
    if union.index("IfcBSplineCurve") > union.index("IfcBeam"):
        raise CheckError("ALL must list IfcBSplineCurve before IfcBeam")

    # Hierarchy.
    def chain_len(enum):
        return max(len(enum.chain(i)) - 1 for i in range(len(enum.names)))
    hierarchy = {"union": (union, 84, 142), "IFC2X3": (releases["IFC2X3"], 101, 97),
                 "IFC4": (releases["IFC4"], 59, 123), "IFC4X1": (releases["IFC4X1"], 59, 130),
                 "IFC4X2": (releases["IFC4X2"], 59, 129)}
    for label, (enum, roots, abstract) in hierarchy.items():
        _expect(f"{label} roots", sum(p is None for p in enum.parents), roots)
        _expect(f"{label} abstract types", sum(enum.abstract), abstract)
        _expect(f"{label} longest chain", chain_len(enum), 8)
    _expect("IFC4X3 roots in union", sum(p is None for p in union.parents[:876]), 61)
    _expect("older-only abstract union types",
            sorted(union.names[i] for i in range(876, 1021) if union.abstract[i]),
            ["IfcAlignment2DSegment", "IfcAlignment2DVerticalSegment", "IfcAnnotationOccurrence",
             "IfcBuildingElement", "IfcBuildingElementComponent", "IfcBuildingElementType",
             "IfcCurveSegment2D", "IfcEdgeFeature", "IfcPreDefinedSymbol"])

    def parent_name(enum, name):
        p = enum.parents[enum.index(name)]
        return None if p is None else enum.names[p]
    differing = {}
    abstract_disagreements = set()
    for label in OLDER:
        enum = releases[label]
        n = 0
        for name in enum.names:
            if name.upper() in members["IFC4X3"]:
                if parent_name(enum, name) != parent_name(union, name):
                    n += 1
            elif parent_name(enum, name) != parent_name(union, name):
                raise CheckError(f"{label}: older-only {name} disagrees with its union parent")
            if enum.abstract[enum.index(name)] != union.abstract[union.index(name)]:
                abstract_disagreements.add((name, label))
        differing[label] = n
    _expect("union parents differing from older tables", differing,
            {"IFC2X3": 96, "IFC4": 51, "IFC4X1": 48, "IFC4X2": 50})
    _expect("abstractness disagreements", sorted(abstract_disagreements), sorted([
        ("IfcFacilityPart", "IFC4X2"), ("IfcProductRepresentation", "IFC2X3"),
        ("IfcRepresentation", "IFC2X3"), ("IfcRepresentationContext", "IFC2X3"),
        ("IfcBoundedSurface", "IFC2X3"), ("IfcRelAssociates", "IFC2X3"),
        ("IfcProfileDef", "IFC2X3"), ("IfcProfileProperties", "IFC2X3"),
        ("IfcAppliedValue", "IFC2X3"), ("IfcMaterialProperties", "IFC2X3"),
        ("IfcLinearPositioningElement", "IFC4X1")]))
    for name, want in [("IfcWall", "IfcBuiltElement"), ("IfcBuilding", "IfcFacility"),
                       ("IfcBuildingStorey", "IfcSpatialStructureElement"),
                       ("IfcSpatialStructureElement", "IfcSpatialElement"),
                       ("IfcProject", "IfcContext"), ("IfcSpaceHeaterType", "IfcFlowTerminalType"),
                       ("IfcBuildingElementPart", "IfcElementComponent"),
                       ("IfcBuildingElement", "IfcElement"),
                       ("IfcBuildingElementComponent", "IfcBuildingElement")]:
        _expect(f"union parent of {name}", parent_name(union, name), want)
    for name, label, want in [("IfcBuilding", "IFC4X1", "IfcSpatialStructureElement"),
                              ("IfcBuilding", "IFC4X2", "IfcFacility"),
                              ("IfcBuildingStorey", "IFC4X2", "IfcFacilityPart"),
                              ("IfcSpatialStructureElement", "IFC2X3", "IfcProduct"),
                              ("IfcProject", "IFC2X3", "IfcObject"),
                              ("IfcSpaceHeaterType", "IFC2X3", "IfcEnergyConversionDeviceType"),
                              ("IfcBuildingElementPart", "IFC2X3", "IfcBuildingElementComponent"),
                              ("IfcWall", "IFC4X2", "IfcBuildingElement")]:
        _expect(f"{label} parent of {name}", parent_name(releases[label], name), want)
    chain = [union.names[i] for i in union.chain(union.index("IfcSpaceHeater"))]
    _expect("IfcSpaceHeater chain", chain, [
        "IfcSpaceHeater", "IfcFlowTerminal", "IfcDistributionFlowElement",
        "IfcDistributionElement", "IfcElement", "IfcProduct", "IfcObject",
        "IfcObjectDefinition", "IfcRoot"])

    # Attribute lists.
    attr_counts = {"union": (union, 856, 6004, 21), "IFC2X3": (releases["IFC2X3"], 639, 4014, 27),
                   "IFC4": (releases["IFC4"], 755, 5264, 21),
                   "IFC4X1": (releases["IFC4X1"], 780, 5390, 21),
                   "IFC4X2": (releases["IFC4X2"], 796, 5531, 21)}
    for label, (enum, with_attrs, entries, longest) in attr_counts.items():
        _expect(f"{label} types with attributes", sum(bool(a) for a in enum.attribute_names), with_attrs)
        _expect(f"{label} attribute entries", sum(len(a) for a in enum.attribute_names), entries)
        _expect(f"{label} longest list", max(len(a) for a in enum.attribute_names), longest)
        for i in range(len(enum.names)):
            p = enum.parents[i]
            if p is None or (enum is union and i >= 876):
                continue
            if enum.attribute_names[i][: len(enum.attribute_names[p])] != enum.attribute_names[p]:
                raise CheckError(f"{label}: {enum.names[i]} does not extend its supertype's list")
            if enum.attribute_flags[i][: len(enum.attribute_flags[p])] != enum.attribute_flags[p]:
                raise CheckError(f"{label}: {enum.names[i]} flags do not extend its supertype's")
        for name in enum.attribute_names:
            for a in name:
                if not a.isascii():
                    raise CheckError(f"{label}: non-ASCII attribute name {a!r}")
    _expect("longest union list", union.names[max(range(1021), key=lambda i: len(union.attribute_names[i]))],
            "IfcTaskTimeRecurring")
    allowed = {0x00, 0x20, 0x11, 0x31, 0x12, 0x32, 0x03, 0x23, 0x04, 0x24, 0x05, 0x25, 0x06, 0x26,
               0x07, 0x27, 0x08, 0x09, 0x29, 0x19, 0x39}
    for label, (enum, *_rest) in attr_counts.items():
        used = {f for flags in enum.attribute_flags for f in flags}
        if not used <= allowed:
            raise CheckError(f"{label}: unexpected flag bytes {sorted(hex(b) for b in used - allowed)}")

    twenty = ["IfcRepresentationItem", "IfcGeometricRepresentationItem",
              "IfcTopologicalRepresentationItem", "IfcSolidModel", "IfcCurve", "IfcBoundedCurve",
              "IfcSurface", "IfcBoundedSurface", "IfcPropertyAbstraction", "IfcMaterialDefinition",
              "IfcMaterialUsageDefinition", "IfcPresentationItem", "IfcCartesianPointList",
              "IfcConnectionGeometry", "IfcExternalInformation", "IfcLoop", "IfcPoint",
              "IfcPreDefinedProperties", "IfcTessellatedItem", "IfcVertex"]
    ifc2x3_empty = ["IfcRepresentationItem", "IfcGeometricRepresentationItem",
                    "IfcTopologicalRepresentationItem", "IfcSolidModel", "IfcCurve",
                    "IfcBoundedCurve", "IfcSurface", "IfcBoundedSurface", "IfcObjectPlacement",
                    "IfcConnectionGeometry", "IfcLoop", "IfcPoint", "IfcTextureCoordinate",
                    "IfcVertex"]
    for label, want in [("IFC4X3", twenty), ("IFC4", twenty + ["IfcObjectPlacement"]),
                        ("IFC4X1", twenty + ["IfcObjectPlacement"]), ("IFC4X2", twenty),
                        ("IFC2X3", ifc2x3_empty)]:
        enum = releases[label]
        got = sorted(enum.names[i] for i in range(len(enum.names)) if not enum.attribute_names[i])
        _expect(f"{label} types without attributes", got, sorted(want))

    def row(label, type_name):
        enum = union if label == "IFC4X3" else releases[label]
        i = enum.index(type_name)
        return enum.attribute_names[i], enum.attribute_flags[i]

    def expect_row(labels, type_name, names, flags):
        for label in labels:
            got_names, got_flags = row(label, type_name)
            if names is not None:
                _expect(f"{label} {type_name} names", got_names, names)
            _expect(f"{label} {type_name} flags", got_flags, _flags(flags))

    def expect_slot(labels, type_name, attribute, flag):
        for label in labels:
            got_names, got_flags = row(label, type_name)
            _expect(f"{label} {type_name}.{attribute}", got_flags[got_names.index(attribute)], flag)

    root = ["GlobalId", "OwnerHistory", "Name", "Description"]
    element = root + ["ObjectType", "ObjectPlacement", "Representation", "Tag"]
    modern = ["IFC4", "IFC4X1", "IFC4X2", "IFC4X3"]
    expect_row(modern, "IfcRoot", root, "05 20 25 25")
    expect_row(["IFC2X3"], "IfcRoot", root, "05 00 25 25")
    expect_row(modern, "IfcWall", element + ["PredefinedType"], "05 20 25 25 25 20 20 25 26")
    expect_row(["IFC2X3"], "IfcWall", element, "05 00 25 25 25 20 20 25")
    owner = ["OwningUser", "OwningApplication", "State", "ChangeAction", "LastModifiedDate",
             "LastModifyingUser", "LastModifyingApplication", "CreationDate"]
    expect_row(modern, "IfcOwnerHistory", owner, "00 00 26 26 24 20 20 04")
    expect_row(["IFC2X3"], "IfcOwnerHistory", owner, "00 00 26 06 24 20 20 04")
    site = root + ["ObjectType", "ObjectPlacement", "Representation", "LongName",
                   "CompositionType", "RefLatitude", "RefLongitude", "RefElevation",
                   "LandTitleNumber", "SiteAddress"]
    expect_row(modern, "IfcSite", site, "05 20 25 25 25 20 20 25 26 32 32 23 25 20")
    expect_row(["IFC2X3"], "IfcSite", site, "05 00 25 25 25 20 20 25 06 32 32 23 25 20")
    expect_row(["IFC4X3"], "IfcPropertySingleValue",
               ["Name", "Specification", "NominalValue", "Unit"], "05 25 39 20")
    expect_row(OLDER, "IfcPropertySingleValue",
               ["Name", "Description", "NominalValue", "Unit"], "05 25 39 20")
    rel = root + ["RelatedObjects", "RelatingPropertyDefinition"]
    expect_row(modern, "IfcRelDefinesByProperties", rel, "05 20 25 25 11 19")
    expect_row(["IFC2X3"], "IfcRelDefinesByProperties", rel, "05 00 25 25 11 00")
    expect_slot(["IFC2X3"], "IfcAppliedValue", "AppliedValue", 0x29)
    expect_slot(modern, "IfcAppliedValue", "AppliedValue", 0x39)
    expect_slot(["IFC2X3"], "IfcBlobTexture", "RasterCode", 0x07)
    expect_slot(modern, "IfcBlobTexture", "RasterCode", 0x08)
    expect_slot(["IFC2X3"], "IfcPresentationLayerWithStyle", "LayerStyles", 0x12)
    expect_slot(modern, "IfcPresentationLayerWithStyle", "LayerStyles", 0x11)
    expect_slot(OLDER, "IfcQuantityCount", "CountValue", 0x03)
    expect_slot(["IFC4X3"], "IfcQuantityCount", "CountValue", 0x04)
    expect_slot(OLDER, "IfcReinforcementBarProperties", "BarCount", 0x23)
    expect_slot(["IFC4X3"], "IfcReinforcementBarProperties", "BarCount", 0x24)
    expect_slot(OLDER, "IfcRelAssigns", "RelatedObjectsType", 0x26)
    expect_slot(["IFC4X3"], "IfcRelAssigns", "RelatedObjectsType", 0x27)
    expect_slot(OLDER, "IfcRelAssignsToGroup", "RelatedObjectsType", 0x26)
    expect_slot(["IFC4X3"], "IfcRelAssignsToGroup", "RelatedObjectsType", 0x27)
    expect_row(["IFC2X3", "IFC4", "IFC4X1"], "IfcGridPlacement",
               ["PlacementLocation", "PlacementRefDirection"], "00 20")
    expect_row(["IFC4X2", "IFC4X3"], "IfcGridPlacement",
               ["PlacementRelTo", "PlacementLocation", "PlacementRefDirection"], "20 00 20")
    expect_row(modern, "IfcIndexedPolyCurve", ["Points", "Segments", "SelfIntersect"], "00 32 27")
    expect_row(["IFC4X3"], "IfcDerivedUnit", ["Elements", "UnitType", "UserDefinedType", "Name"],
               "11 06 25 25")
    expect_row(OLDER, "IfcDerivedUnit", ["Elements", "UnitType", "UserDefinedType"], "11 06 25")
    for type_name, flag in [("IfcBSplineCurve", 0x11), ("IfcBSplineSurface", 0x12)]:
        declared = [r for r in order if type_name.upper() in members[r]]
        if len(declared) < 4:
            raise CheckError(f"{type_name} is declared only by {declared}")
        expect_slot(declared, type_name, "ControlPointsList", flag)
    for name in ("IfcCartesianPointList2D", "IfcCartesianPointList3D"):
        expect_row(["IFC4"], name, ["CoordList"], "12")
        expect_row(["IFC4X1", "IFC4X2", "IFC4X3"], name, ["CoordList", "TagList"], "12 32")
    for label in OLDER + ["IFC4X3"]:
        names, flags = row(label, "IfcGeometricRepresentationSubContext")
        _expect(f"{label} sub-context length", len(names), 10)
        _expect(f"{label} sub-context head", flags[:6], _flags("25 25 04 23 00 20"))
    expect_slot(modern, "IfcGrid", "UAxes", 0x11)
    expect_slot(modern, "IfcGrid", "WAxes", 0x31)

    # Classification of the IFC4X3 types.
    flags = classify(union, 876)
    _expect("types with geometry", sum(g for g, _ in flags) + len(EXPORTER_STRATUM_ALIASES), 197)
    _expect("representation-less spatial containers",
            sorted(union.names[i] for i, (_, s) in enumerate(flags) if s), sorted([
                "IfcSpatialElement", "IfcSpatialStructureElement", "IfcSpatialZone",
                "IfcExternalSpatialStructureElement", "IfcExternalSpatialElement", "IfcSite",
                "IfcBuilding", "IfcBuildingStorey", "IfcSpace", "IfcFacility", "IfcFacilityPart",
                "IfcFacilityPartCommon", "IfcBridge", "IfcBridgePart", "IfcMarineFacility",
                "IfcMarinePart", "IfcRailway", "IfcRailwayPart", "IfcRoad", "IfcRoadPart"]))
    for alias in EXPORTER_STRATUM_ALIASES:
        if alias in union.upper:
            raise CheckError(f"exporter stratum alias {alias} is a declared type")
