import { describe, expect, test } from 'vitest';
import { RelationshipType as R } from '../src/data/model_store';
import { materialInfoOf, RELATION_SCAN_LIMIT } from '../src/panels/properties/associations';
import { buildElement, type SelectedElement } from '../src/panels/properties/element';
import { formatQuantity } from '../src/panels/properties/format';
import { headerFields, viewDefinitionOf } from '../src/panels/properties/file_card';
import { summarise } from '../src/panels/properties/multi';
import { fixtureStore, type FixtureEntity } from './model_fixture';
import {
  editsWith,
  issue044,
  MINI_PROJECT_SCALES,
  miniProject,
  openHouse,
} from './properties_fixture';
import { editStore } from '../src/data/edit_store';

const OFFSET = 1000;

function quantityTexts(el: SelectedElement): Record<string, string> {
  const out: Record<string, string> = {};
  for (const g of el.quantities)
    for (const q of g.quantities) out[q.name] = formatQuantity(q.value, q.type, 'en');
  return out;
}

describe('the selected element', () => {
  test('IfcOpenHouse south wall: identity, unnamed storey and its brick layer', () => {
    const el = buildElement(
      { modelId: 'm0', offset: OFFSET, store: openHouse(), expressId: 40 },
      editStore,
    );
    expect(el).toMatchObject({
      id: 1040,
      name: 'South wall',
      class: 'IfcWallStandardCase',
      guid: '3g46_woBL6sugXeY5_WP6n',
      predefined: 'STANDARD',
      storey: 'Storey #38',
      zone: 'Undefined',
      schema: 'IFC4',
      worldZ: 0,
      worldE: null,
    });
    expect(el.material.kind).toBe('layers');
    expect(el.material.setName).toBe('Wall');
    expect(el.material.rows).toEqual([
      { label: '', labelKey: 'properties.layerN', n: 1, value: 'Brick · 360 mm' },
    ]);
  });

  test('the schema names place Tag and PredefinedType when they are known', () => {
    const names = [
      'GlobalId',
      'OwnerHistory',
      'Name',
      'Description',
      'ObjectType',
      'ObjectPlacement',
      'Representation',
      'Tag',
      'PredefinedType',
    ];
    const store = openHouse({
      entities: [
        {
          id: 50,
          type: 'IfcWall',
          name: 'W',
          attrs: ['g', 5, 'W', null, null, 1, 2, 'T-50', '.PARTITIONING.'],
        },
      ],
    });
    const el = buildElement(
      { modelId: 'm', offset: 0, store, expressId: 50, attributeNames: names },
      editStore,
    );
    expect(el.tag).toBe('T-50');
    expect(el.predefined).toBe('PARTITIONING');
  });

  test('an element outside every storey, and an unknown class', () => {
    const store = fixtureStore({
      entities: [
        { id: 1, type: 'IfcProject' },
        { id: 7, type: '' },
      ],
    });
    const el = buildElement({ modelId: 'm', offset: 0, store, expressId: 7 }, editStore);
    expect(el.storey).toBe('Unknown Storey');
    expect(el.class).toBe('Unknown');
    expect(el.worldZ).toBeNull();
  });

  test('ISSUE_044 wall #280: property and quantity values in metres', () => {
    const el = buildElement(
      { modelId: 'm', offset: 0, store: issue044(), expressId: 280 },
      editStore,
    );
    expect(el.props).toEqual({ Pset_WallCommon: { LoadBearing: 'false' } });
    expect(quantityTexts(el)).toEqual({
      Length: '1.302 m',
      Height: '2.24 m',
      NetSideArea: '2.916 m²',
      NetVolume: '0.249 m³',
    });
  });

  test('Mini Project member #152: millimetre lengths, declared square metres', () => {
    const store = miniProject();
    const el = buildElement(
      { modelId: 'm', offset: 0, store, expressId: 152, scales: MINI_PROJECT_SCALES },
      editStore,
    );
    expect(quantityTexts(el)).toMatchObject({
      Length: '0.23 m',
      GrossSurfaceArea: '0.066 m²',
      NetWeight: '3.312 kg',
    });
    // Without the declared units the area would follow the millimetre length unit.
    const fallback = buildElement({ modelId: 'm', offset: 0, store, expressId: 152 }, editStore);
    expect(quantityTexts(fallback).GrossSurfaceArea).toBe('0 m²');
    expect(quantityTexts(fallback).Length).toBe('0.23 m');
  });

  test('on-demand readers win over the tables', () => {
    const store = {
      ...issue044(),
      getProperties: () => [{ name: 'Own', properties: [{ name: 'A', value: 1, type: 2 }] }],
      getQuantities: () => [],
    };
    const el = buildElement({ modelId: 'm', offset: 0, store, expressId: 280 }, editStore);
    expect(el.props).toEqual({ Own: { A: '1' } });
    expect(el.quantities).toEqual([]);
  });

  test('edit overrides come first', () => {
    const edits = editsWith({
      attributeOverride: (id, attr) =>
        id === 1040 && attr === 'Name'
          ? 'Renamed'
          : attr === 'PredefinedType'
            ? '.USERDEFINED.'
            : null,
      entityTypeOverride: (id) => (id === 1040 ? 'IfcWall' : null),
      propertiesFor: () => [{ name: 'Edited', properties: [{ name: 'X', value: 'y', type: 0 }] }],
      quantitiesFor: () => [{ name: 'Q', quantities: [{ name: 'L', value: 2.5, type: 0 }] }],
    });
    const el = buildElement(
      { modelId: 'm0', offset: OFFSET, store: openHouse(), expressId: 40 },
      edits,
    );
    expect(el.name).toBe('Renamed');
    expect(el.class).toBe('IfcWall');
    expect(el.predefined).toBe('USERDEFINED');
    expect(el.props).toEqual({ Edited: { X: 'y' } });
    // The edit store's quantities are already in SI.
    expect(quantityTexts(el)).toEqual({ L: '2.5 m' });
  });

  test('a created assembly has the assembly class, no schema, no storey, zeros', () => {
    const edits = editsWith({
      createdNode: (id) => (id === 1999 ? { name: 'Assembly', kind: 'assembly' } : null),
    });
    const el = buildElement(
      { modelId: 'm0', offset: OFFSET, store: openHouse(), expressId: 999 },
      edits,
    );
    expect(el).toMatchObject({
      class: 'IfcElementAssembly',
      schema: '',
      storey: 'Unknown Storey',
      name: 'Assembly',
      worldE: 0,
      worldN: 0,
      worldZ: 0,
    });
  });

  test('type object, assembly parent and the type attributes of a type', () => {
    const store = openHouse({
      entities: [
        {
          id: 60,
          type: 'IfcWallType',
          name: 'Brick wall',
          isType: true,
          attrs: [
            't',
            5,
            'Brick wall',
            null,
            null,
            null,
            null,
            'TAG',
            null,
            '.SOLIDWALL.',
            'extra',
            0.25,
            12,
          ],
        },
        { id: 61, type: 'IfcRelDefinesByType', attrs: ['r', 5, null, null, [40], 60] },
        { id: 70, type: 'IfcElementAssembly', name: 'Frame' },
        { id: 71, type: 'IfcRelAggregates', attrs: ['a', 5, null, null, 70, [40]] },
      ],
      edges: [
        { from: 60, kind: R.DefinesByType, rel: 61, to: [40] },
        { from: 70, kind: R.Aggregates, rel: 71, to: [40] },
      ],
    });
    const el = buildElement({ modelId: 'm', offset: 0, store, expressId: 40 }, editStore);
    expect(el.typeInfo).toEqual({ id: 60, name: 'Brick wall', class: 'IfcWallType' });
    expect(el.partOf).toEqual({ id: 70, name: 'Frame', class: 'IfcElementAssembly' });
    const names = [
      'GlobalId',
      'OwnerHistory',
      'Name',
      'Description',
      'ApplicableOccurrence',
      'HasPropertySets',
      'RepresentationMaps',
      'Tag',
      'ElementType',
      'PredefinedType',
      'Finish',
      'Thickness',
      'Ref',
    ];
    const type = buildElement(
      { modelId: 'm', offset: 0, store, expressId: 60, typeAttributeNames: names },
      editStore,
    );
    expect(type.isType).toBe(true);
    expect(type.typeAttributes.map(({ name, value }) => ({ name, value }))).toEqual([
      { name: 'Finish', value: 'extra' },
      { name: 'Thickness', value: '0.25' },
    ]);
  });

  test('a storey aggregating the element is not an assembly parent', () => {
    const store = openHouse({ edges: [{ from: 38, kind: R.Aggregates, rel: 93, to: [40] }] });
    expect(
      buildElement({ modelId: 'm', offset: 0, store, expressId: 40 }, editStore).partOf,
    ).toBeNull();
  });

  test('a facility part aggregating the element is not an assembly parent either', () => {
    const store = openHouse({
      entities: [{ id: 90, type: 'IfcFacilityPartCommon', name: 'Deck' }],
      edges: [{ from: 90, kind: R.Aggregates, rel: 93, to: [40] }],
    });
    expect(
      buildElement({ modelId: 'm', offset: 0, store, expressId: 40 }, editStore).partOf,
    ).toBeNull();
  });
});

describe('materials', () => {
  const base = (entities: FixtureEntity[], def: number) =>
    fixtureStore({
      entities: [
        { id: 1, type: 'IfcProject' },
        { id: 10, type: 'IfcWall' },
        { id: 20, type: 'IfcMaterial', attrs: ['Concrete', null, 'Structural'] },
        { id: 21, type: 'IfcMaterial', attrs: ['Steel', null, null] },
        ...entities,
        { id: 99, type: 'IfcRelAssociatesMaterial', attrs: ['r', null, null, null, [10], def] },
      ],
      edges: [{ from: def, kind: R.AssociatesMaterial, rel: 99, to: [10] }],
    });

  test('a single material shows Name and Category', () => {
    expect(materialInfoOf(base([], 20), 10, 1).rows).toEqual([
      { label: 'properties.materialName', value: 'Concrete' },
      { label: 'properties.materialCategory', value: 'Structural' },
    ]);
  });

  test('constituents, profiles and lists are numbered when unnamed', () => {
    const constituents = base(
      [
        { id: 30, type: 'IfcMaterialConstituent', attrs: ['Core', null, 20, null, null] },
        { id: 31, type: 'IfcMaterialConstituent', attrs: [null, null, null, null, 'Insulation'] },
        { id: 32, type: 'IfcMaterialConstituentSet', attrs: ['Mix', null, [30, 31]] },
      ],
      32,
    );
    expect(materialInfoOf(constituents, 10, 1)).toEqual({
      kind: 'constituents',
      setName: 'Mix',
      rows: [
        { label: 'Core', value: 'Concrete' },
        { label: '', labelKey: 'properties.constituentN', n: 2, value: 'Insulation' },
      ],
    });
    const profiles = base(
      [
        { id: 40, type: 'IfcMaterialProfile', attrs: [null, null, 21, 5, null, null] },
        { id: 41, type: 'IfcMaterialProfileSet', attrs: ['Beam', null, [40], null] },
        { id: 42, type: 'IfcMaterialProfileSetUsage', attrs: [41, null, null] },
      ],
      42,
    );
    expect(materialInfoOf(profiles, 10, 1).rows).toEqual([
      { label: '', labelKey: 'properties.profileN', n: 1, value: 'Steel' },
    ]);
    const list = base([{ id: 50, type: 'IfcMaterialList', attrs: [[20, 21]] }], 50);
    expect(materialInfoOf(list, 10, 1).rows.map((r) => [r.n, r.value])).toEqual([
      [1, 'Concrete'],
      [2, 'Steel'],
    ]);
  });

  test('no association, no material', () => {
    expect(materialInfoOf(openHouse(), 38, 0.001).kind).toBe('none');
  });
});

describe('documents, approvals and classifications', () => {
  test('IFC4: a reference filled from its information, through the type too; deleted relations skipped', () => {
    const store = openHouse({
      entities: [
        { id: 60, type: 'IfcWallType', isType: true },
        { id: 61, type: 'IfcRelDefinesByType', attrs: ['r', 5, null, null, [40], 60] },
        {
          id: 300,
          type: 'IfcDocumentInformation',
          attrs: [
            'D-1',
            'Spec',
            'Wall spec',
            'https://x.org/spec',
            'Construction',
            'Build',
            null,
            'B',
          ],
        },
        {
          id: 301,
          type: 'IfcDocumentReference',
          attrs: ['file:///x.desktop', null, 'Run me', null, 300],
        },
        { id: 302, type: 'IfcRelAssociatesDocument', attrs: ['d', 5, null, null, [40], 301] },
        {
          id: 303,
          type: 'IfcDocumentReference',
          attrs: ['https://x.org/type', 'T-1', null, null, null],
        },
        { id: 304, type: 'IfcRelAssociatesDocument', attrs: ['d', 5, null, null, [60], 303] },
        { id: 305, type: 'IfcDocumentReference', attrs: [null, null, null, 'no name', null] },
        { id: 306, type: 'IfcRelAssociatesDocument', attrs: ['d', 5, null, null, [40], 305] },
        { id: 307, type: 'IfcRelAssociatesDocument', attrs: ['d', 5, null, null, [40], 303] },
        {
          id: 400,
          type: 'IfcApproval',
          attrs: ['A-1', null, 'Checked', '2024-01-01', 'Approved', 'Final', 'none'],
        },
        { id: 401, type: 'IfcRelAssociatesApproval', attrs: ['a', 5, null, null, [40], 400] },
      ],
      edges: [{ from: 60, kind: R.DefinesByType, rel: 61, to: [40] }],
    });
    const edits = editsWith({ isDeleted: (id) => id === 307 });
    const el = buildElement({ modelId: 'm', offset: 0, store, expressId: 40 }, edits);
    expect(
      el.documents.map((d) => [
        d.documentId,
        d.viaType,
        d.name,
        d.location,
        d.identification,
        d.revision,
      ]),
    ).toEqual([
      [301, false, 'Run me', 'file:///x.desktop', 'D-1', 'B'],
      [303, true, '', 'https://x.org/type', 'T-1', ''],
    ]);
    expect(el.documents[0]).toMatchObject({
      description: 'Wall spec',
      purpose: 'Construction',
      intendedUse: 'Build',
    });
    expect(el.approvals).toEqual([
      expect.objectContaining({
        identifier: 'A-1',
        description: 'Checked',
        status: 'Approved',
        level: 'Final',
        time: '2024-01-01',
        viaType: false,
      }),
    ]);
  });

  test('IFC2X3: the information is the one listing the reference, and has no location', () => {
    const store = fixtureStore({
      schema: 'IFC2X3',
      entities: [
        { id: 1, type: 'IfcProject' },
        { id: 10, type: 'IfcWall' },
        { id: 20, type: 'IfcDocumentReference', attrs: ['plans/a.pdf', 'R-7', 'Plan A'] },
        {
          id: 21,
          type: 'IfcDocumentInformation',
          attrs: ['D-9', 'Plans', 'All plans', [20], 'Tender', null, null, 'C'],
        },
        { id: 22, type: 'IfcRelAssociatesDocument', attrs: ['d', null, null, null, [10], 20] },
        {
          id: 23,
          type: 'IfcApproval',
          attrs: ['Looked at', 30, 'Pending', 'L1', 'q', null, 'AP-2'],
        },
        { id: 24, type: 'IfcRelAssociatesApproval', attrs: ['a', null, null, null, [10], 23] },
      ],
    });
    const el = buildElement({ modelId: 'm', offset: 0, store, expressId: 10 }, editStore);
    expect(el.documents).toEqual([
      expect.objectContaining({
        location: 'plans/a.pdf',
        identification: 'R-7',
        name: 'Plan A',
        description: 'All plans',
        purpose: 'Tender',
        revision: 'C',
      }),
    ]);
    expect(el.approvals[0]).toMatchObject({
      identifier: 'AP-2',
      name: '',
      description: 'Looked at',
      status: 'Pending',
      level: 'L1',
    });
  });

  test('in a large model only the relationships the graph links are read', () => {
    const rels = Array.from({ length: RELATION_SCAN_LIMIT + 1 }, (_, i) => ({
      id: 10_000 + i,
      type: 'IfcRelAssociatesClassification',
      attrs: ['c', 5, null, null, [40 + 1 + i], 600],
    }));
    rels[7]!.attrs = ['c', 5, null, null, [40], 600];
    const store = openHouse({
      entities: [
        { id: 600, type: 'IfcClassification', attrs: ['src', null, null, 'OmniClass', null, null] },
        ...rels,
      ],
      edges: [{ from: 600, kind: R.AssociatesClassification, rel: 10_007, to: [40] }],
    });
    const read: number[] = [];
    const counted = { ...store, getEntity: (id: number) => (read.push(id), store.getEntity(id)) };
    const el = buildElement({ modelId: 'm', offset: 0, store: counted, expressId: 40 }, editStore);
    expect(el.classifications.map((c) => c.system)).toEqual(['OmniClass']);
    expect(read.filter((id) => id >= 10_000)).toEqual([10_007]);
  });

  test('a classification reference names its system and its path', () => {
    const store = openHouse({
      entities: [
        {
          id: 500,
          type: 'IfcClassification',
          attrs: ['csi', '2020', null, 'Uniclass', 'UK', 'https://uniclass', null],
        },
        {
          id: 501,
          type: 'IfcClassificationReference',
          attrs: [null, 'EF', 'Elements', 500, null, null],
        },
        {
          id: 502,
          type: 'IfcClassificationReference',
          attrs: [null, 'EF_25', 'Walls', 501, null, null],
        },
        {
          id: 503,
          type: 'IfcClassificationReference',
          attrs: [
            'https://x/EF_25_10',
            'EF_25_10',
            'Wall structure',
            502,
            'Structure of walls',
            null,
          ],
        },
        { id: 504, type: 'IfcRelAssociatesClassification', attrs: ['c', 5, null, null, [40], 503] },
      ],
    });
    const el = buildElement({ modelId: 'm', offset: 0, store, expressId: 40 }, editStore);
    expect(el.classifications).toEqual([
      {
        system: 'Uniclass',
        identification: 'EF_25_10',
        name: 'Wall structure',
        description: 'Structure of walls',
        location: 'https://x/EF_25_10',
        path: ['EF', 'EF_25', 'EF_25_10'],
      },
    ]);
  });
});

describe('multi-selection summary', () => {
  const el = (over: Partial<SelectedElement>): SelectedElement =>
    ({
      id: 1,
      class: 'IfcWall',
      name: 'A',
      description: '',
      tag: '',
      predefined: '',
      props: {},
      ...over,
    }) as SelectedElement;

  test('shared values stay; differing ones are null', () => {
    const s = summarise(
      [
        el({ id: 1, name: 'A', props: { P: { Fire: 'REI 60', Load: 'true' }, Q: { X: '1' } } }),
        el({ id: 2, name: 'B', props: { P: { Fire: 'REI 60', Load: 'false' } } }),
      ],
      'types',
    );
    expect(s).toMatchObject({
      count: 2,
      classLabel: 'IfcWall',
      sameClass: true,
      sharedClass: 'IfcWall',
    });
    expect(s.attrs).toEqual({ name: null, description: '', tag: '', predefined: '' });
    expect(s.props).toEqual({ P: { Fire: 'REI 60' } });
  });

  test('nothing shared: no props; several classes are counted', () => {
    const s = summarise(
      [
        el({ props: { P: { A: '1' } } }),
        el({ id: 2, class: 'IfcSlab', props: { P: { A: '2' } } }),
        el({ id: 3, class: 'IfcDoor' }),
      ],
      'types',
    );
    expect(s.props).toEqual({});
    expect(s).toMatchObject({ classLabel: '3 types', sameClass: false, sharedClass: null });
  });
});

describe('file card header', () => {
  test('the header fields, with the view definition out of the description', () => {
    expect(
      viewDefinitionOf(['ViewDefinition [CoordinationView_V2.0, QuantityTakeOffAddOnView]']),
    ).toBe('CoordinationView_V2.0, QuantityTakeOffAddOnView');
    expect(
      headerFields({
        description: ['ViewDefinition [ReferenceView]'],
        implementationLevel: '2;1',
        name: 'house.ifc',
        timeStamp: '2024-01-01T00:00:00',
        author: ['A', ''],
        organization: ['O1', 'O2'],
        preprocessorVersion: 'pre 1',
        originatingSystem: 'Authoring 3',
        authorization: 'none',
        schemaIdentifiers: ['IFC4'],
      }),
    ).toEqual({
      application: 'Authoring 3',
      preprocessor: 'pre 1',
      author: 'A',
      organization: 'O1, O2',
      timeStamp: '2024-01-01T00:00:00',
      authorization: 'none',
      viewDefinition: 'ReferenceView',
    });
    expect(headerFields(null)).toBeNull();
  });
});
