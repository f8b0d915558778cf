import { afterEach, describe, expect, test, vi } from 'vitest';
import { parseRecordText } from '../src/data/entity_extractor';
import type { EntityTable, ModelStore, StepEntity } from '../src/data/model_store';
import { RelationshipType } from '../src/data/model_store';
import { RelationshipGraphBuilder } from '../src/data/relationship_graph';
import { CYCLE_VISIT_BUDGET, SpatialHierarchyBuilder } from '../src/data/spatial_hierarchy';
import { extractLengthUnitScale, modelUnitScales } from '../src/data/units';

const A = RelationshipType.Aggregates;
const C = RelationshipType.ContainsElements;

// A small model from STEP lines: every record gets a table row (name = attribute 2) and the
// aggregation, nesting and containment records become edges in file order.
function model(lines: string[]) {
  const records = new Map<number, StepEntity>();
  for (const line of lines) {
    const e = parseRecordText(line);
    if (!e) throw new Error(`bad line ${line}`);
    records.set(e.expressId, e);
  }
  const ids = [...records.keys()];
  const b = new RelationshipGraphBuilder();
  const list = (v: unknown) => (Array.isArray(v) ? (v as number[]) : [v as number]);
  for (const e of records.values()) {
    const [relating, related] =
      e.type === 'IFCRELCONTAINEDINSPATIALSTRUCTURE'
        ? [e.attributes[5], e.attributes[4]]
        : [e.attributes[4], e.attributes[5]];
    const kinds =
      e.type === 'IFCRELAGGREGATES'
        ? [A]
        : e.type === 'IFCRELNESTS'
          ? [A, RelationshipType.Nests]
          : e.type === 'IFCRELCONTAINEDINSPATIALSTRUCTURE'
            ? [C]
            : [];
    for (const kind of kinds)
      for (const to of list(related)) b.addEdge(relating as number, to, kind, e.expressId);
  }
  const text = (id: number, at: number) => {
    const v = records.get(id)?.attributes[at];
    return typeof v === 'string' ? v : '';
  };
  const entities: EntityTable = {
    count: ids.length,
    expressId: ids,
    getTypeName: (id) => records.get(id)?.type ?? '',
    getName: (id) => text(id, 2),
    getGlobalId: (id) => text(id, 0),
    getDescription: () => '',
    getObjectType: () => '',
    getExpressIdByGlobalId: () => -1,
    hasGeometry: () => false,
    isType: () => false,
  };
  const byType = (type: string) => ids.filter((id) => records.get(id)?.type === type.toUpperCase());
  return {
    entities,
    graph: b.build(),
    records: { getEntity: (id: number) => records.get(id) ?? null, getEntitiesByType: byType },
  };
}

const P = "#1=IFCPROJECT('p',$,'Project',$,$,$,$,$,$);";
const SITE = "#2=IFCSITE('s',$,'Site',$,$,$,$,$,.ELEMENT.,$,$,$,$,$);";
const BUILDING = "#3=IFCBUILDING('b',$,'Building',$,$,$,$,$,.ELEMENT.,$,$,$);";
const TOP = [
  P,
  SITE,
  BUILDING,
  "#90=IFCRELAGGREGATES('r',$,$,$,#1,(#2));",
  "#91=IFCRELAGGREGATES('r',$,$,$,#2,(#3));",
];

afterEach(() => {
  vi.restoreAllMocks();
});

function quiet() {
  return vi.spyOn(console, 'warn').mockImplementation(() => {});
}

describe('the spatial hierarchy', () => {
  test('nested parts follow their host, and a contained space is a child of its storey', () => {
    quiet();
    const m = model([
      ...TOP,
      "#4=IFCBUILDINGSTOREY('l',$,'Ground',$,$,$,$,$,.ELEMENT.,250.);",
      "#5=IFCSPACE('sp',$,'Kitchen',$,$,$,$,$,.ELEMENT.,.INTERNAL.,$);",
      "#10=IFCWALL('w',$,'Host',$,$,$,$,$,$);",
      "#11=IFCWALL('w2',$,'Nested',$,$,$,$,$,$);",
      "#12=IFCFURNITURE('f',$,'Table',$,$,$,$,$,$);",
      "#92=IFCRELAGGREGATES('r',$,$,$,#3,(#4));",
      "#93=IFCRELCONTAINEDINSPATIALSTRUCTURE('r',$,$,$,(#10,#5),#4);",
      "#94=IFCRELNESTS('r',$,$,$,#10,(#11));",
      "#95=IFCRELCONTAINEDINSPATIALSTRUCTURE('r',$,$,$,(#12),#5);",
    ]);
    const h = SpatialHierarchyBuilder.build(m.entities, m.graph, m.records, 0.001);
    expect(m.graph.getRelated(10, RelationshipType.Nests, 'forward')).toEqual([11]);
    expect(m.graph.getRelated(10, A, 'forward')).toEqual([11]);
    const storey = h.project.children[0]!.children[0]!.children[0]!;
    expect(storey.elements).toEqual([10]);
    expect(storey.children.map((n) => [n.expressId, n.name])).toEqual([[5, 'Kitchen']]);
    expect(storey.elevation).toBe(0.25);
    expect([...h.elementToStorey]).toEqual(
      expect.arrayContaining([
        [10, 4],
        [11, 4],
        [5, 4],
      ]),
    );
    expect(h.bySpace.get(5)).toEqual([12]);
    expect(h.getContainingSpace(12)).toBe(5);
    expect(h.getContainingSpace(10)).toBeNull();
    expect(h.elementToContainer.get(11)).toBe(4);
    expect(h.getPath(12).map((n) => n.expressId)).toEqual([1, 2, 3, 4, 5]);
    expect([...h.reachableSpatialNodes].sort()).toEqual([1, 2, 3, 4, 5]);
  });

  test('an element in two storeys is listed under both and belongs to the first', () => {
    quiet();
    const m = model([
      ...TOP,
      "#4=IFCBUILDINGSTOREY('l',$,'Ground',$,$,$,$,$,.ELEMENT.,0.);",
      "#5=IFCBUILDINGSTOREY('l2',$,'First',$,$,$,$,$,.ELEMENT.,3000.);",
      "#10=IFCCOLUMN('c',$,'Column',$,$,$,$,$,$);",
      "#92=IFCRELAGGREGATES('r',$,$,$,#3,(#5,#4));",
      "#93=IFCRELCONTAINEDINSPATIALSTRUCTURE('r',$,$,$,(#10),#4);",
      "#94=IFCRELCONTAINEDINSPATIALSTRUCTURE('r',$,$,$,(#10),#5);",
    ]);
    const h = SpatialHierarchyBuilder.build(m.entities, m.graph, m.records, 0.001);
    expect(h.byStorey.get(4)).toEqual([10]);
    expect(h.byStorey.get(5)).toEqual([10]);
    expect([...h.ambiguousStorey]).toEqual([10]);
    expect(h.elementToStorey.get(10)).toBe(4);
    expect(h.getStoreyByElevation(2.5)).toBe(5);
    expect(h.getStoreyByElevation(0.5)).toBe(4);
    expect(h.getStoreyByElevation(1.5)).toBeNull();
    expect(h.getStoreyByElevation(4.5)).toBeNull();
  });

  test('an aggregation cycle keeps the parent that does not close it', () => {
    const warn = quiet();
    const m = model([
      ...TOP,
      "#4=IFCBUILDINGSTOREY('a',$,'A',$,$,$,$,$,.ELEMENT.,$);",
      "#5=IFCSPACE('b',$,'B',$,$,$,$,$,.ELEMENT.,$,$);",
      "#92=IFCRELAGGREGATES('r',$,$,$,#5,(#4));",
      "#93=IFCRELAGGREGATES('r',$,$,$,#4,(#5));",
      "#94=IFCRELAGGREGATES('r',$,$,$,#3,(#4));",
    ]);
    const h = SpatialHierarchyBuilder.build(m.entities, m.graph, m.records, 1);
    const building = h.project.children[0]!.children[0]!;
    expect(building.children.map((n) => n.expressId)).toEqual([4]);
    expect(building.children[0]!.children.map((n) => n.expressId)).toEqual([5]);
    expect(warn).toHaveBeenCalledWith(
      '[SpatialHierarchy] Ignored 1 aggregation back-edge cycle(s): #4 kept parent #3, not #5 ' +
        '(each would have closed a cycle back through #4)',
    );
  });

  test('the cycle checks stop once their visit budget is spent', () => {
    const warn = quiet();
    // A chain of 2,100 proxies, each also aggregated by the building: every check walks the
    // rest of the chain, about 2.2 million visits in all.
    const lines = [...TOP];
    const n = 2100;
    for (let i = 0; i < n; i++)
      lines.push(`#${100 + i}=IFCBUILDINGELEMENTPROXY('x',$,$,$,$,$,$,$,$);`);
    for (let i = 0; i < n; i++) {
      lines.push(`#${10000 + i}=IFCRELAGGREGATES('r',$,$,$,#3,(#${100 + i}));`);
      if (i + 1 < n)
        lines.push(`#${20000 + i}=IFCRELAGGREGATES('r',$,$,$,#${100 + i},(#${101 + i}));`);
    }
    const m = model(lines);
    SpatialHierarchyBuilder.build(m.entities, m.graph, m.records, 1);
    const stopped = warn.mock.calls.filter((c) => String(c[0]).includes('checks stopped'));
    expect(stopped).toEqual([
      [
        `[SpatialHierarchy] Aggregation back-edge cycle checks stopped after ${CYCLE_VISIT_BUDGET} ` +
          'graph visits; remaining multi-parent children resolve to their first-declared ' +
          'IfcRelAggregates edge',
      ],
    ]);
  });

  test('a storey without an elevation takes the z of its own placement', () => {
    quiet();
    const m = model([
      ...TOP,
      "#4=IFCBUILDINGSTOREY('l',$,'',$,$,#40,$,'Level 1',.ELEMENT.,$);",
      "#6=IFCBUILDINGSTOREY('l',$,'Mezzanine',$,$,#43,$,'Long',.ELEMENT.,$);",
      '#40=IFCLOCALPLACEMENT($,#41);',
      '#41=IFCAXIS2PLACEMENT3D(#42,$,$);',
      '#42=IFCCARTESIANPOINT((0.,0.,3500.));',
      '#43=IFCLOCALPLACEMENT($,#44);',
      '#44=IFCAXIS2PLACEMENT2D(#45,$);',
      '#45=IFCCARTESIANPOINT((5.,5.));',
      "#92=IFCRELAGGREGATES('r',$,$,$,#3,(#4,#6));",
    ]);
    const h = SpatialHierarchyBuilder.build(m.entities, m.graph, m.records, 0.001);
    const [first, second] = h.project.children[0]!.children[0]!.children;
    expect(first).toMatchObject({ expressId: 4, name: 'Level 1', elevation: 3.5 });
    expect(first!.longName).toBeUndefined();
    expect(second).toMatchObject({ name: 'Mezzanine', longName: 'Long', elevation: 0 });

    const cached = SpatialHierarchyBuilder.buildFromCache(m.entities, m.graph)!;
    expect(cached.storeyElevations.size).toBe(0);
    expect(cached.project.children[0]!.children[0]!.children[0]!.name).toBe('');
  });

  test('warns without a project, a building or a storey', () => {
    const warn = quiet();
    const none = model(["#10=IFCWALL('w',$,'Wall',$,$,$,$,$,$);"]);
    expect(() => SpatialHierarchyBuilder.build(none.entities, none.graph, none.records, 1)).toThrow(
      'No IfcProject found in IFC file',
    );
    expect(SpatialHierarchyBuilder.buildFromCache(none.entities, none.graph)).toBeNull();
    expect(warn).toHaveBeenCalledWith('[SpatialHierarchyBuilder] No IfcProject found in IFC file');
    warn.mockClear();
    const bare = model([P]);
    SpatialHierarchyBuilder.build(bare.entities, bare.graph, bare.records, 1);
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      '[SpatialHierarchyBuilder] No storeys found in spatial hierarchy',
      '[SpatialHierarchyBuilder] No buildings found in spatial hierarchy',
    ]);
  });
});

describe('units', () => {
  const units = (list: string, ...extra: string[]) =>
    model([
      `#1=IFCPROJECT('p',$,'Project',$,$,$,$,$,#9);`,
      `#9=IFCUNITASSIGNMENT((${list}));`,
      ...extra,
    ]);

  test.each([
    ['millimetres', '#20=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);', 0.001],
    ['metres', '#20=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);', 1],
    ['feet by name', "#20=IFCCONVERSIONBASEDUNIT(#30,.LENGTHUNIT.,'FOOT',#31);", 0.3048],
  ])('%s are declared', (_case, line, scale) => {
    const m = units('#20', line);
    expect(extractLengthUnitScale(m.records, {})).toEqual({ scale, source: 'declared' });
  });

  test('a conversion factor counts with the prefix of its unit', () => {
    const m = units(
      '#20',
      "#20=IFCCONVERSIONBASEDUNIT(#30,.LENGTHUNIT.,'survey',#31);",
      '#31=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(2.5),#32);',
      '#32=IFCSIUNIT(*,.LENGTHUNIT.,.CENTI.,.METRE.);',
    );
    expect(extractLengthUnitScale(m.records, {}).scale).toBeCloseTo(0.025, 12);
  });

  test('without a project the scale is 1, with one warning per index', () => {
    const warn = quiet();
    const m = model(["#10=IFCWALL('w',$,'Wall',$,$,$,$,$,$);"]);
    const key = {};
    const expected = { scale: 1, source: 'default', reason: 'No IFCPROJECT found' };
    expect(extractLengthUnitScale(m.records, key)).toEqual(expected);
    expect(extractLengthUnitScale(m.records, key)).toEqual(expected);
    expect(warn.mock.calls).toEqual([
      ['[UnitExtractor] No IFCPROJECT found, defaulting to meters (unconfirmed — see issue #2104)'],
    ]);
  });

  test.each([
    [
      'no length unit',
      units('#21', '#21=IFCSIUNIT(*,.AREAUNIT.,$,.SQUARE_METRE.);'),
      'No LENGTHUNIT found in IFCUNITASSIGNMENT',
    ],
    [
      'a foreign prefix',
      units('#20', '#20=IFCSIUNIT(*,.LENGTHUNIT.,.HUGE.,.METRE.);'),
      'Unrecognized SI prefix "HUGE"',
    ],
    [
      'no unit assignment',
      model(["#1=IFCPROJECT('p',$,'P',$,$,$,$,$,$);"]),
      'No UnitsInContext reference',
    ],
  ])('%s gives the default', (_case, m, reason) => {
    quiet();
    expect(extractLengthUnitScale(m.records, {})).toEqual({ scale: 1, source: 'default', reason });
  });

  test('area and volume follow the length unit unless the file declares them', () => {
    const store = (m: ReturnType<typeof model>, length: number) =>
      ({ ...m.records, lengthUnitScale: length }) as unknown as ModelStore;
    const mm = units('#20', '#20=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);');
    const own = modelUnitScales(store(mm, 0.001));
    expect(own.area).toBeCloseTo(1e-6, 15);
    expect(own.volume).toBeCloseTo(1e-9, 18);
    const declared = units(
      '#20,#21,#22,#23,#24',
      '#20=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);',
      '#21=IFCSIUNIT(*,.AREAUNIT.,$,.SQUARE_METRE.);',
      '#22=IFCSIUNIT(*,.VOLUMEUNIT.,.CENTI.,.CUBIC_METRE.);',
      '#23=IFCSIUNIT(*,.MASSUNIT.,$,.GRAM.);',
      "#24=IFCCONVERSIONBASEDUNIT(#30,.TIMEUNIT.,'hour',#31);",
      '#31=IFCMEASUREWITHUNIT(IFCTIMEMEASURE(3600.),#32);',
      '#32=IFCSIUNIT(*,.TIMEUNIT.,$,.SECOND.);',
    );
    const scales = modelUnitScales(store(declared, 0.001));
    expect(scales.length).toBe(0.001);
    expect(scales.area).toBe(1);
    expect(scales.volume).toBeCloseTo(1e-6, 15);
    expect(scales.mass).toBe(0.001);
    expect(scales.time).toBe(3600);
  });
});
