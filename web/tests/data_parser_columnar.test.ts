// The page's store build over small STEP files: which records get rows and what they hold, the
// relationship edges, the on-demand maps, the selection relationship index, progress and logs.

import { afterEach, describe, expect, test, vi } from 'vitest';
import { RelationshipType } from '../src/data/model_store';
import { Categorizer, SANITY_FAILURE } from '../src/data/parser/categories';
import { propertyCatalogueOf } from '../src/data/parser/catalogue';
import { ColumnarModelData } from '../src/data/parser/model_data';
import { pickerData } from '../src/panels/filter/picker_data';
import type { PageModel } from '../src/data/sync/models';
import { loadSchemaInfo } from '../src/data/parser/columnar';
import type { SchemaInfo } from '../src/data/parser/schema_info';
import { MM_PROJECT, stepFile, storeOf } from './data_parser_fixture';

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.removeItem('IFC_DEBUG');
});

const quiet = () => vi.spyOn(console, 'warn').mockImplementation(() => {});

describe('categories', () => {
  test.each([
    ['IFCPROJECT', 'spatial'],
    ['IFCSPACE', 'spatial'],
    ['IFCBUILDINGSTOREY', 'spatial'],
    ['IFCWALL', 'geometry'],
    ['IFCWALLSTANDARDCASE', 'geometry'],
    ['IFCFLOWTERMINAL', 'geometry'],
    ['IFCAIRTERMINAL', 'geometry'],
    ['IFCRELAGGREGATES', 'hierarchy-rel'],
    ['IFCRELDEFINESBYTYPE', 'hierarchy-rel'],
    ['IFCRELDEFINESBYPROPERTIES', 'property-rel'],
    ['IFCPROPERTYSET', 'property-entity'],
    ['IFCQUANTITYLENGTH', 'property-entity'],
    ['IFCRELASSOCIATESMATERIAL', 'association-rel'],
    ['IFCWALLTYPE', 'type-object'],
    ['IFCDOORSTYLE', 'type-object'],
    ['IFCZONE', 'group'],
    ['IFCSIUNIT', 'relevant'],
    ['IFCMATERIAL', 'relevant'],
    ['IFCDISTRIBUTIONPORT', 'relevant'],
    ['IFCCARTESIANPOINT', 'skip'],
    ['IFCOWNERHISTORY', 'skip'],
    ['IFCNOTINANYSCHEMA', 'skip'],
  ])('%s is %s', async (type, category) => {
    const c = new Categorizer(await loadSchemaInfo(), 'IFC4');
    expect(c.categoryOf(type)).toBe(category);
  });

  test('a schema registry where IfcWall does not reach IfcRoot stops the build', () => {
    const broken = { chain: () => ['IFCWALL', 'IFCELEMENT'] } as unknown as SchemaInfo;
    const c = new Categorizer(broken, 'IFC4');
    expect(() => c.categoryOf('IFCWALL')).toThrow(SANITY_FAILURE);
  });
});

const MODEL = stepFile([
  ...MM_PROJECT,
  "#10=IFCSITE('2kZtyzTGj5pBvkPiovnHTM',$,'Site',$,$,$,$,$,.ELEMENT.,$,$,$,$,$);",
  "#11=IFCBUILDING('1Lj6xqbbz0gOHbeyCtbmOa',$,'Building',$,$,$,$,$,.ELEMENT.,$,$,$);",
  "#12=IFCBUILDINGSTOREY('0QtbD3Qaz5V8NIWO8hqoyF',$,'Ground',$,$,$,$,$,.ELEMENT.,1500.);",
  "#13=IFCRELAGGREGATES('3NdqTNqsT0RBfm2ve8S6K5',$,$,$,#1,(#10));",
  "#14=IFCRELAGGREGATES('1YU8yP1cj3JvGNgl8xLmIs',$,$,$,#10,(#11));",
  "#15=IFCRELAGGREGATES('2ZlTl_ctr7afJ6oHBqY2qP',$,$,$,#11,(#12));",
  "#20=IFCWALL('1wKt3rtiPCYQ0PVRXTSpcl',$,'Mur d''\\X2\\00E9\\X0\\t\\X2\\00E9\\X0\\',$,'Mur',$,#30,$,$);",
  "#21=IFCWALL('3Wx8x3mKv9DuAfaE3pGLr3',$,$,'North',$,$,$,$,$);",
  "#22=IFCWALL('0sCKXwMbX1$hgwPHZpJ6Pa',$,'Inner',$,$,$,#30,$,$);",
  "#23=IFCWALL('1_Fz4m/*x*/Kx9D4AfaE3pGLr3',$,/* was 'A' */'Nested',$,$,$,$,$,$);",
  '#30=IFCPRODUCTDEFINITIONSHAPE($,$,());',
  "#31=IFCWALLTYPE('2YYyTHPEn6kPYtkmAYrpD_',$,'Type W',$,$,(#60),$,$,$,.STANDARD.);",
  "#32=IFCRELCONTAINEDINSPATIALSTRUCTURE('0iqvQyKdPEf8F9m4DxIiT9',$,$,$,(#20,#21,#22,#23),#12);",
  "#33=IFCRELDEFINESBYTYPE('1uJcVBpHz4MQyfMaJYBGjm',$,$,$,(#20,#21),#31);",
  "#34=IFCRELNESTS('3ON3djnUz2T8KmYBGvVVw9',$,$,$,#20,(#22));",
  "#40=IFCRELASSOCIATESMATERIAL('1jM2_pPqz0AAuNAn$u3ewx',$,$,$,(#20),#71);",
  "#41=IFCRELDEFINESBYPROPERTIES('2lh8v1Kbj8dvsf3o2GaVsl',$,$,$,(#20,#31),#60);",
  "#42=IFCRELDEFINESBYPROPERTIES('0X2_BW5_r4cvkVxg2xMTX1',$,$,$,(#21),(#60,#61,#60));",
  "#43=IFCRELASSOCIATESCLASSIFICATION('1x4kJ2r9b6YOQsJ1rUc8vG',$,$,$,(#20,#21),#80);",
  "#50=IFCZONE('2nSLHPlEr3Eh3Un0n1KAj2',$,$,$,$,'Zone A');",
  "#51=IFCRELASSIGNSTOGROUPBYFACTOR('3Tkt0sU6H3nwBqg0JpQn3X',$,$,$,(#20),$,#50,0.5);",
  "#60=IFCPROPERTYSET('3Z$kE9ro55MhJaTbnKqT7y',$,'Pset_WallCommon',$,(#62,#63));",
  "#61=IFCELEMENTQUANTITY('2o8iRJHxj1Yf7OPvVVOvuY',$,'Qto_WallBaseQuantities',$,$,(#64));",
  "#62=IFCPROPERTYSINGLEVALUE('IsExternal',$,IFCBOOLEAN(.T.),$);",
  "#63=IFCPROPERTYSINGLEVALUE('FireRating',$,IFCLABEL('REI 90'),$);",
  "#64=IFCQUANTITYLENGTH('Length',$,$,4200.,$);",
  "#70=IFCRELASSOCIATESMATERIAL('0yG6S2mFn4tR9JXb0lRZ2_',$,$,$,(#20),#72);",
  "#71=IFCMATERIAL('Concrete',$,$);",
  "#72=IFCMATERIAL('Plaster',$,$);",
  "#80=IFCCLASSIFICATIONREFERENCE($,'21.22',$,$,$,$);",
  "#90=IFCRELASSOCIATESMATERIAL('0qw8mMG2f1ZPiRIcwzV0gx',$,$,$,(#20),#73);",
  "#73=IFCMATERIAL('Brick',$,$);",
]);

describe('the store of a small model', () => {
  test('rows come by category, then file order, with names, ids and flags', async () => {
    const store = await storeOf(MODEL);
    const t = store.entities;
    const ids = Array.from(t.expressId);
    // spatial, geometry, type objects, relationships, relevant records, groups.
    expect(ids.slice(0, 4)).toEqual([1, 10, 11, 12]);
    expect(ids.slice(4, 8)).toEqual([20, 21, 22, 23]);
    expect(ids[8]).toBe(31);
    expect(ids.indexOf(13)).toBeGreaterThan(8);
    expect(ids[ids.length - 1]).toBe(50);
    expect(ids).not.toContain(60);
    expect(ids).not.toContain(41);
    expect(ids).not.toContain(40);
    expect(ids).not.toContain(7);
    expect(store.entityCount).toBe(39);
    expect(store.sourceKind).toBe('step');
    expect(store.schemaVersion).toBe('IFC4');

    expect(t.getName(20)).toBe("Mur d'été");
    expect(t.getGlobalId(20)).toBe('1wKt3rtiPCYQ0PVRXTSpcl');
    expect(t.getName(21)).toBe('');
    expect(t.getDescription(21)).toBe('North');
    expect(t.getObjectType(20)).toBe('Mur');
    // A comment in the record: read whole, the comment gone.
    expect(t.getName(23)).toBe('Nested');
    expect(t.getGlobalId(23)).toBe('1_Fz4m/*x*/Kx9D4AfaE3pGLr3');
    expect(t.getName(12)).toBe('Ground');
    expect(t.getName(50)).toBe('Zone A');
    expect(t.getTypeName(20)).toBe('IfcWall');
    expect(t.getTypeName(12)).toBe('IfcBuildingStorey');
    expect(t.getExpressIdByGlobalId('3Wx8x3mKv9DuAfaE3pGLr3')).toBe(21);
    expect([20, 21, 22].map((id) => t.hasGeometry(id))).toEqual([true, false, true]);
    expect([31, 20].map((id) => t.isType(id))).toEqual([true, false]);
    expect(store.entityIndex.byType.get('IFCWALL')).toEqual([20, 21, 22, 23]);
    expect(store.getEntitiesByType('ifcmaterial')).toEqual([71, 72, 73]);
  });

  test('a nested wall is both an aggregated and a nested part', async () => {
    const store = await storeOf(MODEL);
    const edges = store.relationships.getRelationshipsBetween(20, 22);
    expect(edges.map((e) => [e.type, e.relationshipId])).toEqual([
      [RelationshipType.Aggregates, 34],
      [RelationshipType.Nests, 34],
    ]);
  });

  test('a group assignment by factor is an assignment to the group and one by factor', async () => {
    const store = await storeOf(MODEL);
    const kinds = store.relationships.getRelationshipsBetween(50, 20).map((e) => e.type);
    expect(kinds).toEqual([
      RelationshipType.AssignsToGroup,
      RelationshipType.AssignsToGroupByFactor,
    ]);
  });

  test('materials follow the ids of the relationships that assign them', async () => {
    const store = await storeOf(MODEL);
    // #40 → 71, #70 → 72, #90 → 73, in that order though #90 comes last in the file.
    expect(store.onDemandMaterialMap.get(20)).toEqual([71, 72, 73]);
    const materialOf = stepFile([
      ...MM_PROJECT,
      "#20=IFCWALL('1wKt3rtiPCYQ0PVRXTSpcl',$,'W',$,$,$,$,$,$);",
      "#90=IFCRELASSOCIATESMATERIAL('0qw8mMG2f1ZPiRIcwzV0gx',$,$,$,(#20),#91);",
      "#40=IFCRELASSOCIATESMATERIAL('1jM2_pPqz0AAuNAn$u3ewx',$,$,$,(#20),#41);",
      "#41=IFCMATERIAL('Forty',$,$);",
      "#91=IFCMATERIAL('Ninety',$,$);",
    ]);
    quiet();
    const small = await storeOf(materialOf);
    expect(small.onDemandMaterialMap.get(20)).toEqual([41, 91]);
    expect(
      small.relationships.inverse
        .getEdges(20, RelationshipType.AssociatesMaterial)
        .map((e) => e.target),
    ).toEqual([91, 41]);
  });

  test('property and quantity sets are indexed once each and read on demand', async () => {
    const store = await storeOf(MODEL);
    expect(store.onDemandPropertyMap.get(20)).toEqual([60]);
    expect(store.onDemandPropertyMap.get(21)).toEqual([60]);
    expect(store.onDemandQuantityMap.get(21)).toEqual([61]);
    expect(store.onDemandPropertyMap.get(31)).toEqual([60]);
    expect(
      store.relationships.forward.getTargets(60, RelationshipType.DefinesByProperties),
    ).toEqual([20, 31, 21]);
    expect(store.properties.getForEntity(20)).toEqual([]);
    const sets = store.getProperties(20);
    expect(sets.map((s) => s.name)).toEqual(['Pset_WallCommon']);
    expect(sets[0]?.properties.map((p) => [p.name, p.value])).toEqual([
      ['IsExternal', true],
      ['FireRating', 'REI 90'],
    ]);
    expect(store.getQuantities(21)[0]?.quantities).toEqual([
      { name: 'Length', value: 4200, type: 0 },
    ]);
    expect(store.onDemandClassificationMap.get(21)).toEqual([80]);
  });

  test('the selection relationship index counts type and definition rows', async () => {
    const store = await storeOf(MODEL);
    const index = store.selectionRelationshipIndex;
    expect(index.typeRows).toBe(3);
    // #33: 2 × 1, #41: 2 × 1, #42: 1 × 2.
    expect(index.typeReferences).toBe(6);
    expect(index.typeDefinitions.get(31)).toEqual([41]);
    expect(index.unverifiedTypeRows).toEqual([]);
    expect(index.missing).toEqual([]);
  });

  test('progress runs through the phases in order', async () => {
    const seen: string[] = [];
    await storeOf(MODEL, { onProgress: (p) => seen.push(`${p.phase} ${p.percent}`) });
    expect(seen).toEqual([
      'scanning 0',
      'scanning 100',
      'building 0',
      'parsing entities 10',
      'parsing geometry names 12',
      'parsing relationships 20',
      'building entities 30',
      'extracting units 85',
      'building hierarchy 90',
      'parsing property refs 92',
      'parsing associations 95',
      'complete 100',
    ]);
  });

  test('debug lines print only with IFC_DEBUG', async () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    await storeOf(MODEL);
    expect(debug).not.toHaveBeenCalled();
    localStorage.setItem('IFC_DEBUG', 'true');
    await storeOf(MODEL);
    const lines = debug.mock.calls.map((c) => String(c[0]));
    expect(lines.some((l) => l.startsWith('[ColumnarParser] categories: '))).toBe(true);
  });
});

describe('records the byte-level readers refuse', () => {
  const ODD = stepFile([
    ...MM_PROJECT,
    "#20=IFCWALL('1wKt3rtiPCYQ0PVRXTSpcl',$,'W',$,$,$,$,$,$);",
    "#31=IFCWALLTYPE('2YYyTHPEn6kPYtkmAYrpD_',$,'T',$,$,$,$,$,$,.STANDARD.);",
    // The relating type written as a one-item list: not one reference.
    "#33=IFCRELDEFINESBYTYPE('1uJcVBpHz4MQyfMaJYBGjm',$,$,$,(#20),(#31));",
    // A definition that is not a set.
    "#41=IFCRELDEFINESBYPROPERTIES('2lh8v1Kbj8dvsf3o2GaVsl',$,$,$,(#20),#45);",
    "#45=IFCDOORLININGPROPERTIES('3Z$kE9ro55MhJaTbnKqT7y',$,'Lining',$,$,$,$,$,$,$,$,$,$,$,$,$,$);",
    // Relating material as a list: an association that cannot be read.
    "#50=IFCRELASSOCIATESMATERIAL('1jM2_pPqz0AAuNAn$u3ewx',$,$,$,(#20),(#51,#52));",
    "#51=IFCMATERIAL('A',$,$);",
    "#52=IFCMATERIAL('B',$,$);",
    // Unreadable at byte level, and refused whole: the parser takes no comment before "=".
    "#35 /* moved */ =IFCRELDEFINESBYTYPE('2uJcVBpHz4MQyfMaJYBGjm',$,$,$,(#21),(#31));",
    // Aggregation with a trailing attribute the type does not have: yields no edge.
    "#60=IFCRELAGGREGATES('0qw8mMG2f1ZPiRIcwzV0gx',$,$,$,#1,(#20),#5);",
  ]);

  test('go to the repair passes, which read them whole', async () => {
    const warn = quiet();
    const store = await storeOf(ODD);
    const index = store.selectionRelationshipIndex;
    expect(index.unverifiedTypeRows).toEqual([33, 35, 41]);
    expect(index.missing).toEqual([33, 35, 50]);
    expect(index.typeRefusals.get(35)).toBe('#35 is not a readable STEP record');
    expect(index.exceptionalSubjects.get(20)).toEqual([33, 50]);
    expect(index.exceptionalDefinitionTargets.get(45)).toEqual([41]);
    // #33 read whole: 1 × 1; #41: 1 × 1.
    expect(index.typeExceptionalReferences).toBe(2);
    // Refused whole, #35 cannot be indexed by subject either: the consumer retries it.
    expect(index.retryTypeRows).toEqual([35]);
    expect(warn).toHaveBeenCalledWith(
      '[parser] Exceptional relationship indexing requires a retry',
      {
        id: 35,
      },
    );
    expect(store.relationships.inverse.getTargets(20, RelationshipType.DefinesByType)).toEqual([]);
    expect(store.relationships.inverse.getTargets(20, RelationshipType.Aggregates)).toEqual([]);
    expect(store.onDemandMaterialMap.has(20)).toBe(false);
    expect(store.onDemandPropertyMap.has(20)).toBe(false);
  });
});

describe('a file without a project', () => {
  test('loads without a hierarchy and says why', async () => {
    const warn = quiet();
    const store = await storeOf(
      stepFile(["#20=IFCWALL('1wKt3rtiPCYQ0PVRXTSpcl',$,'W',$,$,$,$,$,$);"]),
    );
    expect(store.spatialHierarchy).toBeNull();
    expect(store.entities.getName(20)).toBe('W');
    const lines = warn.mock.calls.map((c) => String(c[0]));
    expect(lines).toContain('[ColumnarParser] Failed to build spatial hierarchy:');
    expect(lines).toContain('[SpatialHierarchyBuilder] No IfcProject found in IFC file');
  });

  test('takes the schema from the first bytes when the header names none', async () => {
    quiet();
    const text = stepFile(
      ["#20=IFCWALL('1wKt3rtiPCYQ0PVRXTSpcl',$,'W',$,$,$,$,$,$);"],
      'X',
    ).replace(
      "FILE_DESCRIPTION(('ViewDefinition [CoordinationView]'),",
      "FILE_DESCRIPTION(('exported as IFC2X3 data'),",
    );
    expect((await storeOf(text)).schemaVersion).toBe('IFC2X3');
  });
});

describe('the filter catalogue of a page-parsed model', () => {
  test('lists every set’s property and quantity names, the type objects’ sets included', async () => {
    const withTypeSet = MODEL.replace(
      "#31=IFCWALLTYPE('2YYyTHPEn6kPYtkmAYrpD_',$,'Type W',$,$,(#60),$,$,$,.STANDARD.);",
      "#31=IFCWALLTYPE('2YYyTHPEn6kPYtkmAYrpD_',$,'Type W',$,$,(#65),$,$,$,.STANDARD.);\n" +
        "#65=IFCPROPERTYSET('1Z$kE9ro55MhJaTbnKqT7y',$,'Pset_Type',$,(#63));",
    );
    const store = await storeOf(withTypeSet);
    const catalogue = propertyCatalogueOf(store);
    expect(catalogue.props).toEqual(
      new Map([
        ['Pset_WallCommon', new Set(['IsExternal', 'FireRating'])],
        ['Pset_Type', new Set(['FireRating'])],
      ]),
    );
    expect(catalogue.quants).toEqual(new Map([['Qto_WallBaseQuantities', new Set(['Length'])]]));
    expect(propertyCatalogueOf(store)).toBe(catalogue);
  });

  test('is what the rule editor offers for such a model', async () => {
    const store = await storeOf(MODEL);
    const model = { store: new ColumnarModelData(store) } as unknown as PageModel;
    const picked = pickerData([model], { classes: [], storeys: [] });
    expect(picked.propertySets.get('Pset_WallCommon')).toEqual(
      new Set(['IsExternal', 'FireRating']),
    );
    expect(picked.quantitySets.get('Qto_WallBaseQuantities')).toEqual(new Set(['Length']));
  });
});
