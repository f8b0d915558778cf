// The data tools over a page's models: one element's data and relations, the selection, the
// materials, the parts added to matched elements, grouping, and edits with their undo, on
// IfcOpenHouse's south wall (#40 with its brick layer under storey #38) and ISSUE_044's wall.

import { afterEach, describe, expect, it } from 'vitest';
import { PageEditStore } from '../src/data/edit/edit_store';
import { RelationshipType as R, type ModelStore } from '../src/data/model_store';
import { pageModels, type PageModel } from '../src/data/sync/models';
import { EntityListStore } from '../src/data/sync/store';
import {
  NO_ELEMENT,
  NO_TARGETS,
  SELECTION_LIMIT,
  type PageData,
} from '../src/panels/assistant/element_data';
import {
  NOT_AVAILABLE,
  STAND_IN_SERVICES,
  executeTool,
  type MatchedElement,
  type ToolServices,
} from '../src/panels/assistant/executor';
import type { Json } from '../src/panels/assistant/schema';
import { NO_PORTS } from '../src/panels/assistant/mep';
import { dataServices, pageDataLayers } from '../src/shell/automation/page_data';
import { issue044, openHouse } from './properties_fixture';
import { pageModel } from './page_model';

const OFFSET = 1000;
const cleanups: (() => void)[] = [];
afterEach(() => {
  for (const c of cleanups.splice(0)) c();
  pageModels.value = [];
});

// The south wall #40 carries two parts (#50, #51, a brick and a plaster layer); #41 is an opening
// in it filled by door #42; #43 is the wall's type; #44 a group; #45 a wall connected to it.
function house(): ModelStore {
  return openHouse({
    entities: [
      { id: 50, type: 'IfcBuildingElementPart', name: 'Brick layer', geometry: true },
      { id: 51, type: 'IfcBuildingElementPart', name: 'Plaster layer', geometry: true },
      { id: 41, type: 'IfcOpeningElement', name: 'Door opening' },
      { id: 42, type: 'IfcDoor', name: 'Front door', geometry: true },
      { id: 43, type: 'IfcWallType', name: 'Brick wall 360', isType: true },
      { id: 44, type: 'IfcGroup', name: 'Facade' },
      { id: 45, type: 'IfcWallStandardCase', name: 'East wall', geometry: true },
    ],
    edges: [
      { from: 40, kind: R.Aggregates, rel: 93, to: [50, 51] },
      { from: 40, kind: R.VoidsElement, rel: 94, to: [41] },
      { from: 41, kind: R.FillsElement, rel: 95, to: [42] },
      { from: 43, kind: R.DefinesByType, rel: 96, to: [40] },
      { from: 44, kind: R.AssignsToGroup, rel: 97, to: [40] },
      { from: 40, kind: R.ConnectsPathElements, rel: 98, to: [45] },
      { from: 38, kind: R.ContainsElements, rel: 99, to: [42, 45] },
    ],
  });
}

function modelOf(store: ModelStore, id = 'house', offset = OFFSET): PageModel {
  const data = new EntityListStore('IFC4', []);
  Object.assign(data, { modelStore: () => store });
  const meshIds = new Set<number>(
    Array.from(store.entities.expressId)
      .filter((e) => store.entities.hasGeometry(e))
      .map((e) => e + offset),
  );
  return pageModel({ id, name: `${id}.ifc`, offset, maxExpressId: 3000, store: data, meshIds });
}

function page(models: PageModel[] = [modelOf(house())], selected: number[] = []) {
  const edits = new PageEditStore({ models: () => models, notify: () => {} });
  cleanups.push(() => edits.dispose());
  const data: PageData = { models: () => models, edits, selected: () => selected };
  return { data, edits };
}

// Matches a selector by type, exactly, over the page's first model: enough for the edit targets.
function typeMatcher(data: PageData) {
  return async (rules: Json[]): Promise<MatchedElement[]> => {
    const type = (rules[0] as { values?: string[] }).values?.[0] ?? '';
    const model = data.models()[0]!;
    const store = (model.store as unknown as { modelStore(): ModelStore }).modelStore();
    return store
      .getEntitiesByType(type)
      .map((id) => ({ id: id + model.offset, type, name: store.entities.getName(id) }));
  };
}

function servicesOf(data: PageData, act?: ToolServices['act']): ToolServices {
  const match = typeMatcher(data);
  const d = dataServices(data, match);
  return {
    ...STAND_IN_SERVICES,
    ...d,
    modelCount: () => data.models().length,
    match,
    act: act ?? null,
    tools: { ...STAND_IN_SERVICES.tools, ...d.tools },
  };
}

const run = (services: ToolServices, name: string, args: { [key: string]: Json } = {}) =>
  executeTool(name, args, {}, services) as Promise<any>;

describe('reading one element', () => {
  it('gives the type, name, storey, properties and quantities in SI, or refuses the id', async () => {
    const { data } = page([modelOf(house()), modelOf(issue044(), 'issue044', 9000)]);
    const s = servicesOf(data);
    const wall = await run(s, 'get_element_info', { id: 1040 });
    expect(wall).toMatchObject({
      id: 1040,
      ifcType: 'IfcWallStandardCase',
      name: 'South wall',
      guid: '3g46_woBL6sugXeY5_WP6n',
      storey: '#38',
    });
    const issue = await run(s, 'get_element_info', { id: 9280 });
    expect(issue.storey).toBeNull();
    expect(issue.properties).toEqual([
      { set: 'Pset_WallCommon', name: 'LoadBearing', value: false },
      { set: 'Pset_WallCommon', name: 'Reference', value: '' },
    ]);
    expect(issue.quantities).toContainEqual({
      set: 'BaseQuantities',
      name: 'NetVolume',
      value: 0.249286723059,
    });
    for (const id of [7, 1999, 1040.5, -1] as Json[])
      expect(await run(s, 'get_element_info', { id }), String(id)).toEqual({ error: NO_ELEMENT });
    expect(await run(s, 'get_element_info', {})).toEqual({ error: NO_ELEMENT });
  });

  it('lists where it sits and what it relates to', async () => {
    const { data } = page();
    const s = servicesOf(data);
    const r = await run(s, 'get_relations', { id: 1040 });
    const ids = (list: { id: number }[]) => list.map((e) => e.id);
    expect(ids(r.path)).toEqual([1001, 1036, 1038]);
    expect(ids(r.container)).toEqual([1038]);
    expect(ids(r.parts)).toEqual([1050, 1051]);
    expect(ids(r.typeObject)).toEqual([1043]);
    expect(ids(r.groups)).toEqual([1044]);
    expect(ids(r.openings)).toEqual([1041]);
    expect(ids(r.fills)).toEqual([1042]);
    expect(ids(r.connections)).toEqual([1045]);
    // The materials themselves, without the name of the layer set around them.
    expect(r.materials).toEqual(['Brick']);
    expect(ids((await run(s, 'get_relations', { id: 1050 })).aggregatedInto)).toEqual([1040]);
    // The door names the opening it fills.
    expect(ids((await run(s, 'get_relations', { id: 1042 })).fills)).toEqual([1041]);
    expect(await run(s, 'get_relations', { id: 5 })).toEqual({ error: NO_ELEMENT });
  });
});

describe('the selection and the materials', () => {
  it('lists the first 50 selected elements and counts them all', async () => {
    const many = Array.from({ length: 60 }, (_, i) => 1040 + (i % 2) * 2);
    const cases: [number[], number, { id: number; type: string; name: string }[]][] = [
      [[], 0, []],
      [
        [1040, 1042],
        2,
        [
          { id: 1040, type: 'IfcWallStandardCase', name: 'South wall' },
          { id: 1042, type: 'IfcDoor', name: 'Front door' },
        ],
      ],
    ];
    for (const [selected, count, elements] of cases) {
      const { data } = page(undefined, selected);
      expect(await run(servicesOf(data), 'get_selection')).toEqual({ count, elements });
    }
    const { data } = page(undefined, many);
    const reply = await run(servicesOf(data), 'get_selection');
    expect(reply.count).toBe(60);
    expect(reply.elements).toHaveLength(SELECTION_LIMIT);
  });

  it('counts the elements of each material, most used first', async () => {
    const { data } = page();
    const reply = await run(servicesOf(data), 'list_materials');
    expect(reply.materials[0]).toMatchObject({
      name: 'Brick',
      ifcClass: 'IfcMaterialLayerSetUsage',
      elements: 1,
    });
    expect(reply.count).toBe(reply.materials.length);
  });
});

describe('acting on matches and grouping', () => {
  it('isolates the matches with their parts and what they contain, counting the matches', async () => {
    const { data } = page();
    let acted: number[] = [];
    const s = servicesOf(data, (_action, ids) => {
      acted = ids;
      return {};
    });
    expect(await run(s, 'isolate_elements', { type: 'IfcWallStandardCase' })).toEqual({
      isolated: 2,
    });
    expect(acted.sort()).toEqual([1040, 1045, 1050, 1051]);
    expect(await run(s, 'isolate_elements', { type: 'IfcBuildingStorey' })).toEqual({
      isolated: 1,
    });
    expect(acted.sort()).toEqual([1038, 1040, 1042, 1045, 1050, 1051]);
  });

  it('groups the elements with geometry by storey and by material', async () => {
    const { data } = page();
    const s = servicesOf(data);
    const rows = async (groupBy: string) =>
      (await run(s, 'aggregate_elements', { groupBy })).rows.map(
        (r: { group: string; count: number }) => [r.group, r.count],
      );
    // Parts take the storey of the wall they belong to.
    expect(await rows('storey')).toEqual([['#38', 5]]);
    expect(await rows('material')).toEqual([
      ['(no material)', 4],
      ['Brick', 1],
    ]);
  });
});

describe('edits', () => {
  it('sets, retypes and deletes as one undo step each, and undoes what there is', async () => {
    const { data, edits } = page();
    const s = servicesOf(data);
    expect(
      await run(s, 'set_property', {
        type: 'IfcWallStandardCase',
        setName: 'Pset_WallCommon',
        propertyName: 'FireRating',
        value: 'REI90',
      }),
    ).toEqual({ changed: 2 });
    const fire = (id: number) =>
      edits
        .propertiesFor(id)
        ?.find((p) => p.name === 'Pset_WallCommon')
        ?.properties.find((p) => p.name === 'FireRating')?.value;
    expect([fire(1040), fire(1045)]).toEqual(['REI90', 'REI90']);
    expect(edits.undoDepth.peek()).toBe(1);
    expect(
      await run(s, 'set_attribute', { ids: [1040, 1040, 7], attribute: 'Name', value: 'S' }),
    ).toEqual({
      changed: 1,
    });
    expect(edits.nameOf(1040)).toBe('S');
    expect(await run(s, 'get_element_info', { id: 1040 })).toMatchObject({ name: 'S' });
    expect(await run(s, 'retype_element', { id: 1045, newType: 'IfcWall' })).toEqual({
      changed: 1,
      newType: 'IfcWall',
    });
    expect(await run(s, 'delete_element', { ids: [1042, 1999] })).toEqual({ deleted: 1, of: 2 });
    expect(await run(s, 'get_element_info', { id: 1042 })).toEqual({ error: NO_ELEMENT });
    expect(edits.undoDepth.peek()).toBe(4);
    expect(await run(s, 'undo_edit', { steps: 3 })).toEqual({ ok: true, undone: 3, requested: 3 });
    expect(edits.nameOf(1040)).toBeNull();
    expect(fire(1040)).toBe('REI90');
    expect(await run(s, 'undo_edit', { steps: 3 })).toEqual({ ok: true, undone: 1, requested: 3 });
    expect(fire(1040)).toBeUndefined();
    expect(await run(s, 'undo_edit', { redo: true })).toEqual({
      ok: true,
      redone: 1,
      requested: 1,
    });
    expect(fire(1045)).toBe('REI90');
  });

  it('refuses edits without what they need', async () => {
    const { data, edits } = page();
    const s = servicesOf(data);
    const cases: [string, { [key: string]: Json }, string][] = [
      [
        'set_property',
        { id: 1040, setName: 'P', propertyName: 'X' },
        'setName, propertyName and value are required.',
      ],
      ['set_property', { setName: 'P', propertyName: 'X', value: 'v' }, NO_TARGETS],
      [
        'set_property',
        { type: 'IfcBeam', setName: 'P', propertyName: 'X', value: 'v' },
        NO_TARGETS,
      ],
      [
        'set_attribute',
        { id: 1040, attribute: ' ', value: 'v' },
        'attribute and value are required.',
      ],
      ['retype_element', { id: 1040 }, 'newType is required.'],
      [
        'delete_element',
        { type: 'IfcWallStandardCase' },
        'Give id or ids (numeric, from find_elements).',
      ],
    ];
    for (const [tool, args, error] of cases)
      expect(await run(s, tool, args), tool).toEqual({ error });
    expect(edits.undoDepth.peek()).toBe(0);
    expect(await run(s, 'undo_edit', { steps: 3 })).toEqual({ error: 'Nothing to undo.' });
  });

  it('waits for each step to reach the shared history before counting it', async () => {
    // A native history: undo is asked for at once but the depth moves only once settled.
    const { data, edits } = page();
    let depth = 1;
    let pending = 0;
    const shared: PageData = {
      ...data,
      edits: {
        ...edits,
        undoDepth: { peek: () => depth } as never,
        undo: () => {
          pending++;
          return true;
        },
      } as never,
      settleEdits: async () => {
        depth = Math.max(0, depth - pending);
        pending = 0;
      },
    };
    expect(await run(servicesOf(shared), 'undo_edit', { steps: 3 })).toEqual({
      ok: true,
      undone: 1,
      requested: 3,
    });
  });
});

describe('the hosts', () => {
  it('no longer stand in for the data tools', async () => {
    const { data } = page();
    for (const name of ['get_element_info', 'get_selection', 'set_property', 'delete_element'])
      expect(STAND_IN_SERVICES.tools[name], name).toBeUndefined();
    // Without a host the executor still answers them as not available.
    const bare = { ...STAND_IN_SERVICES, modelCount: () => 1 };
    expect(await run(bare, 'get_selection')).toEqual({ error: NOT_AVAILABLE });
    expect(await run(servicesOf(data), 'get_selection')).toEqual({ count: 0, elements: [] });
  });

  it('hands the settle loop the native caches of the page models', () => {
    const cache = { closed: false, requests: 3, idle: async () => {} };
    const closed = { ...cache, closed: true };
    const store = (c: object) =>
      Object.assign(new EntityListStore('IFC4', []), { __nativeEntityCache: c });
    // Some native models carry it on their store rather than on the page data.
    const onStore = { ...cache, requests: 7 };
    const viaStore = Object.assign(new EntityListStore('IFC4', []), {
      modelStore: () => ({ __nativeEntityCache: onStore }) as never,
    });
    pageModels.value = [
      pageModel({ id: 'a', store: store(cache) }),
      pageModel({ id: 'b', store: store(closed) }),
      pageModel({ id: 'c' }),
      pageModel({ id: 'd', store: viaStore }),
    ];
    const layers = pageDataLayers();
    expect(layers).toHaveLength(2);
    cache.requests = 5;
    expect(layers.map((l) => l.requests())).toEqual([5, 7]);
  });
});

describe('the schema and the grid axis', () => {
  it('describes a class and a property set in the asked schema, or the first model’s', async () => {
    const { data } = page([modelOf(openHouse({ schema: 'IFC2X3' }))]);
    const s = servicesOf(data);
    const wall = await run(s, 'get_ifc_schema', { entityType: 'ifcwall' });
    expect(wall).toMatchObject({ schema: 'IFC2X3', name: 'IfcWall', abstract: false });
    expect(wall.inheritance.slice(0, 3)).toEqual(['IfcWall', 'IfcBuildingElement', 'IfcElement']);
    expect(wall.attributes.slice(0, 4)).toEqual([
      'GlobalId',
      'OwnerHistory',
      'Name',
      'Description',
    ]);
    expect(wall.typeEntity).toBe('IfcWallType');
    const four = await run(s, 'get_ifc_schema', { entityType: 'IfcWall', schema: 'IFC4' });
    expect(four.schema).toBe('IFC4');
    expect(four.predefinedTypes).toContain('SHEAR');
    const cases: [{ [key: string]: Json }, string][] = [
      [
        { entityType: 'IfcNoSuchThing', schema: 'IFC4' },
        'Unknown IFC class in IFC4: IfcNoSuchThing',
      ],
      [
        { propertySet: 'Pset_Nothing', schema: 'IFC4X3' },
        'Unknown property set in IFC4X3: Pset_Nothing',
      ],
      [{}, 'Pass entityType (an IFC class) or propertySet.'],
    ];
    for (const [args, error] of cases)
      expect(await run(s, 'get_ifc_schema', args)).toEqual({ error });
  });

  it('lists, hides or isolates what the viewer finds on an axis', async () => {
    const { data } = page();
    const acted: [string, number[], string][] = [];
    const s = servicesOf(data, (action, ids, label) => (acted.push([action, ids, label]), {}));
    const viewer = {
      elementsNearGridAxis: async (axis: string) => (axis === 'A' ? [1040, 1045] : []),
    };
    const axis = (args: { [key: string]: Json }) =>
      executeTool('find_by_grid_axis', args, viewer, s) as Promise<any>;
    expect(await axis({ axis: 'A' })).toEqual({
      count: 2,
      sample: [
        { id: 1040, type: 'IfcWallStandardCase', name: 'South wall' },
        { id: 1045, type: 'IfcWallStandardCase', name: 'East wall' },
      ],
    });
    expect(await axis({ axis: 'A', action: 'hide' })).toEqual({ hidden: 2 });
    expect(await axis({ axis: 'A', action: 'zoom' })).toEqual({ isolated: 2 });
    expect(acted).toEqual([
      ['hide', [1040, 1045], 'Axis A'],
      ['isolate', [1040, 1045], 'Axis A'],
    ]);
    expect((await axis({ axis: '3' })).note).toBe(
      'No elements found on grid axis "3". The model may have no IfcGrid, or the tag differs.',
    );
    expect(await axis({ axis: ' ' })).toEqual({ error: 'axis is required (e.g. "3").' });
  });
});

describe('the distribution network', () => {
  // Pump #10 → pipe #20 → pipe #30 (its far port #32 open), ports nested in IFC4 style with
  // FlowDirection at position 7; #40 and #50 are joined by undirected ports, #41 of #40 open.
  const port = (id: number, direction: string | null) => ({
    id,
    type: 'IfcDistributionPort',
    attrs: [`P${id}`, null, null, null, null, null, null, direction],
  });
  function network(): ModelStore {
    return openHouse({
      entities: [
        { id: 10, type: 'IfcPump', name: 'Pump', geometry: true },
        { id: 20, type: 'IfcPipeSegment', name: 'Pipe 1', geometry: true },
        { id: 30, type: 'IfcPipeSegment', name: 'Pipe 2', geometry: true },
        port(11, '.SOURCE.'),
        port(21, '.SINK.'),
        port(22, '.SOURCE.'),
        port(31, '.SINK.'),
        port(32, '.SOURCE.'),
        { id: 60, type: 'IfcDuctSegment', name: 'Duct A', geometry: true },
        { id: 70, type: 'IfcDuctSegment', name: 'Duct B', geometry: true },
        port(61, '.SOURCEANDSINK.'),
        port(62, null),
        port(71, null),
      ],
      edges: [
        { from: 10, kind: R.Nests, rel: 100, to: [11] },
        { from: 20, kind: R.Nests, rel: 101, to: [21, 22] },
        { from: 30, kind: R.Nests, rel: 102, to: [31, 32] },
        { from: 11, kind: R.ConnectsPorts, rel: 103, to: [21] },
        { from: 22, kind: R.ConnectsPorts, rel: 104, to: [31] },
        // IFC2X3 style: the port relates itself to its element.
        { from: 61, kind: R.ConnectsPortToElement, rel: 105, to: [60] },
        { from: 62, kind: R.ConnectsPortToElement, rel: 106, to: [60] },
        { from: 71, kind: R.ConnectsPortToElement, rel: 107, to: [70] },
        { from: 61, kind: R.ConnectsPorts, rel: 108, to: [71] },
      ],
    });
  }

  it('follows the ports down and up the flow, and counts the open ends', async () => {
    const { data } = page([modelOf(network())]);
    const s = servicesOf(data);
    const pipe = await run(s, 'mep_connections', { id: 1020 });
    expect(pipe).toEqual({
      id: 1020,
      ifcType: 'IfcPipeSegment',
      connected: [
        { id: 1010, type: 'IfcPump', name: 'Pump', flow: 'up' },
        { id: 1030, type: 'IfcPipeSegment', name: 'Pipe 2', flow: 'down' },
      ],
      networkSize: 2,
      downstreamCount: 1,
      upstreamCount: 1,
      openPorts: 0,
      networkOpenPorts: 1,
    });
    const pump = await run(s, 'mep_connections', { id: 1010 });
    expect([pump.downstreamCount, pump.upstreamCount]).toEqual([2, 0]);
    const duct = await run(s, 'mep_connections', { id: 1060 });
    expect(duct).toMatchObject({
      connected: [{ id: 1070, flow: 'undirected' }],
      networkSize: 1,
      downstreamCount: 1,
      upstreamCount: 1,
      openPorts: 1,
      note: 'The ports here carry no usable FlowDirection, so the connections are undirected — downstream and upstream cover the same set.',
    });
    expect(await run(s, 'mep_connections', { id: 1040 })).toEqual({
      id: 1040,
      connected: [],
      note: NO_PORTS,
    });
    expect(await run(s, 'mep_open_ends')).toEqual({
      openEnds: [
        { id: 1030, type: 'IfcPipeSegment', name: 'Pipe 2', openPorts: 1 },
        { id: 1060, type: 'IfcDuctSegment', name: 'Duct A', openPorts: 1 },
      ],
      total: 2,
    });
    const { data: plain } = page();
    expect(await run(servicesOf(plain), 'mep_open_ends')).toEqual({
      openEnds: [],
      note: 'Every port in the loaded model(s) has a partner.',
    });
  });
});
