// The automation tools that act on the view, through each desktop host's services: what every
// tool does to the shared stores the renderers follow (hidden, isolation, selection, X-ray,
// colours, the section plane), and the native host's model tools (list, close, open and wait).

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { executeTool, type ToolServices, type ToolViewer } from '../src/panels/assistant/executor';
import type { Json } from '../src/panels/assistant/schema';
import { hiddenStore } from '../src/data/stores/hidden';
import { isolationGroups } from '../src/data/stores/isolation';
import { selectedIds, selection, selectionStore } from '../src/data/stores/selection';
import { xrayStore } from '../src/data/stores/xray';
import { colorizeColors } from '../src/data/sync/colors';
import { registerElementGeometry } from '../src/data/sync/element_geometry';
import { pageModels, type PageModel } from '../src/data/sync/models';
import { colorize, resetColorize } from '../src/panels/colorize/state';
import { hubValue, resetHubKeys } from '../src/platform/hub_keys';
import {
  NATIVE_EXTRAS,
  NATIVE_SERVICES,
  listModels,
  openDone,
} from '../src/shell/automation/native_host';
import { clearDistance, floorHeight } from '../src/shell/automation/view_tools';
import {
  countRecordsInChunks,
  countStepRecords,
  recordCounts,
} from '../src/shell/automation/record_count';
import { existsSync, readFileSync } from 'node:fs';
import { REAL_MODELS } from './house_fixture';
import {
  webOpenFile,
  webServices,
  webViewer,
  type WebView,
} from '../src/shell/automation/web_host';
import { SectionStore } from '../src/viewer/section/section_store';
import { toolsOf } from '../src/shell/tools/tool_state';
import type { Box3 } from '../src/viewer/types';
import { houseModel, openHouse } from './filter_house';
import { installBridge, settle, type FakeBridge } from './fake_bridge';
import { modelRecord, pageModel } from './page_model';

const WALLS = [40, 221, 268, 281];
const ROOF = [189, 190];
const DOOR = 2441;
/** South and north walls: the names with "th wall". */
const NS = [40, 221];
const DRAWN = [...WALLS, ...ROOF, DOOR, 72];

function house(): PageModel {
  return houseModel(openHouse(), { meshIds: new Set(DRAWN), maxExpressId: 3000 });
}

const SCENE: Box3 = { min: { x: 0, y: -1, z: 0 }, max: { x: 10, y: 9, z: 8 } };
const webSection = new SectionStore();
const webView: WebView = {
  models: () => pageModels.peek(),
  modelBounds: () => SCENE,
  viewCommand: () => true,
  fitCamera: () => {},
  capture: async () => null,
  section: webSection,
};

/** The section as each host keeps it: the native tool state, the web page's plane. */
const HOSTS: [string, ToolServices, () => Json][] = [
  [
    'native',
    NATIVE_SERVICES,
    () => {
      const t = toolsOf(hubValue<unknown>('native.tools').value);
      return { on: t.sectionEnabled, axis: t.axis, position: t.position, flipped: t.flipped };
    },
  ],
  [
    'web',
    webServices(() => pageModels.peek(), webView),
    () => {
      const s = webSection.state.peek();
      return { on: s.enabled, axis: s.axis, position: s.position, flipped: s.flipped };
    },
  ],
];

const hidden = () => DRAWN.filter((id) => hiddenStore.isHidden(id));
const groups = () =>
  isolationGroups.peek().map((g) => [g.key, g.label, [...g.ids].sort((a, b) => a - b)]);
const colourOf = (id: number) => colorizeColors.peek().get(id)?.slice(0, 3);

let pageBridge: FakeBridge | null = null;

beforeEach(() => {
  pageModels.value = [house()];
  // The shell echoes the page's hub writes back, as the program does.
  pageBridge = installBridge(() => null, 'native-renderer-left');
});

afterEach(() => {
  pageBridge?.uninstall();
  pageBridge = null;
  pageModels.value = [];
  resetColorize();
  resetHubKeys();
  webSection.setEnabled(false);
});

describe.each(HOSTS)('the %s host acting on the view', (_name, services, section) => {
  const run = (tool: string, args: { [key: string]: Json } = {}) =>
    executeTool(tool, args, {}, services);

  it('hides, shows, selects, isolates and X-rays through the shared stores', async () => {
    // Each step: the tool, its arguments, its reply, and the stores after it.
    const steps: [string, { [key: string]: Json }, Json, () => Json, Json][] = [
      ['hide_elements', { type: 'IfcWallStandardCase' }, { hidden: 4 }, hidden, WALLS],
      ['show_elements', { name: 'North' }, { shown: 1 }, hidden, [40, 268, 281]],
      ['show_all', {}, { ok: true }, hidden, []],
      ['select_elements', { name: 'th wall' }, { selected: 2 }, () => selectedIds(), NS],
      ['hide_selection', {}, { hidden: 2 }, hidden, NS],
      ['isolate_selection', {}, { isolated: 2 }, groups, [['ai-assistant', 'Selection (2)', NS]]],
      [
        'isolate_elements',
        { type: 'IfcDoor' },
        { isolated: 1 },
        groups,
        [['ai-assistant', 'IfcDoor', [DOOR]]],
      ],
      ['clear_isolation', {}, { ok: true }, groups, []],
      [
        'xray_elements',
        { name: 'th wall' },
        { ok: true, total: 2, xrayed: 2 },
        () => xrayStore.ids(),
        NS,
      ],
      // X-raying adds: the two walls stay see-through with the door.
      [
        'xray_elements',
        { type: 'IfcDoor' },
        { ok: true, total: 3, xrayed: 1 },
        () => xrayStore.ids().sort((a, b) => a - b),
        [...NS, DOOR],
      ],
      ['clear_xray', {}, { ok: true, cleared: 3 }, () => xrayStore.ids(), []],
      [
        'select_elements',
        { type: 'IfcBeam' },
        { selected: 0, note: 'Nothing matched the selector.' },
        () => selectedIds(),
        NS,
      ],
    ];
    for (const [tool, args, reply, read, after] of steps) {
      expect(await run(tool, args), tool).toEqual(reply);
      expect(read(), tool).toEqual(after);
    }
    // Selecting asks the viewer to frame what it selected.
    expect(selection.peek().frameSeq).toBe(1);
  });

  it('answers that nothing is selected without touching the view', async () => {
    selectionStore.clear();
    expect(await run('hide_selection')).toEqual({ hidden: 0, note: 'Nothing is selected.' });
    expect(await run('isolate_selection')).toEqual({ isolated: 0, note: 'Nothing is selected.' });
    expect(hidden()).toEqual([]);
    expect(groups()).toEqual([]);
  });

  it('paints everything, then a selector on top, a repeated label replacing its group', async () => {
    expect(await run('color_elements', { color: 'red' })).toEqual({ colored: 8, color: 'red' });
    expect(await run('color_elements', { color: '#00ff00', type: 'IfcDoor' })).toEqual({
      colored: 1,
      color: '#00ff00',
    });
    expect(colourOf(DOOR)).toEqual([0, 1, 0]);
    expect(colourOf(40)).toEqual([220 / 255, 40 / 255, 40 / 255]);
    expect(await run('color_elements', { color: '0,0,255', type: 'IfcDoor' })).toMatchObject({
      colored: 1,
    });
    expect(colorize.peek().legend.map((r) => r.label)).toEqual(['all', 'IfcDoor']);
    expect(colourOf(DOOR)).toEqual([0, 0, 1]);
    const rules = [{ kind: 'name', op: 'contains', value: 'wall' }];
    expect(await run('color_elements', { color: 'yellow', rules })).toMatchObject({ colored: 4 });
    expect(colorize.peek().legend.map((r) => r.label)).toEqual(['all', 'IfcDoor', 'query']);

    const refusals: [{ [key: string]: Json }, Json][] = [
      [{}, { error: 'color is required.' }],
      [
        { color: 'sunset' },
        { error: 'Could not parse colour "sunset". Use a name, #hex or r,g,b.' },
      ],
      [
        { color: 'red', type: 'IfcBeam' },
        { colored: 0, note: 'Nothing matched.' },
      ],
    ];
    for (const [args, reply] of refusals) expect(await run('color_elements', args)).toEqual(reply);

    expect(await run('clear_colors')).toEqual({ ok: true });
    expect(colorizeColors.peek().size).toBe(0);
  });

  it('colours by a value through the colour panel', async () => {
    expect(await run('colorize_by', { sourceKind: 'ifcType' })).toEqual({ ok: true });
    // One legend row per class drawn: walls, roof slabs, the door and the footing.
    expect(colorize.peek().legend.length).toBe(4);
    expect(colorizeColors.peek().size).toBe(DRAWN.length);
    // The four walls share one class, so one colour.
    expect(new Set(WALLS.map((id) => String(colourOf(id)))).size).toBe(1);
    expect(await run('colorize_by', {})).toEqual({ error: 'sourceKind is required.' });
    expect(await run('colorize_by', { sourceKind: 'property' })).toEqual({
      error: 'propertyName is required when sourceKind is "property".',
    });
  });

  it('places, clears and resets the section plane', async () => {
    const cases: [string, { [key: string]: Json }, Json, Json][] = [
      [
        'set_section',
        { axis: 'front', position: 30, flipped: true },
        { ok: true, axis: 'front', position: 30, flipped: true },
        { on: true, axis: 'front', position: 30, flipped: true },
      ],
      [
        'set_section',
        { position: 140 },
        { ok: true, axis: 'down', position: 100, flipped: false },
        { on: true, axis: 'down', position: 100, flipped: false },
      ],
      [
        'clear_section',
        {},
        { ok: true },
        { on: false, axis: 'down', position: 100, flipped: false },
      ],
    ];
    for (const [tool, args, reply, state] of cases) {
      expect(await run(tool, args)).toEqual(reply);
      await settle();
      expect(section()).toEqual(state);
    }

    await run('hide_elements', { type: 'IfcDoor' });
    await run('isolate_elements', { type: 'IfcWallStandardCase' });
    await run('color_elements', { color: 'red' });
    await run('set_section', { position: 20 });
    expect(await run('reset_view')).toEqual({ ok: true });
    await settle();
    expect([hidden(), groups(), colorizeColors.peek().size]).toEqual([[], [], 0]);
    expect((section() as { on: boolean }).on).toBe(false);
  });

  it('sums up the open model: schema, unit and the drawn elements by type', async () => {
    const summary = (await run('get_model_summary')) as {
      models: Json;
      totalGeometryElements: number;
      storeys: Json;
      types: { type: string; count: number }[];
    };
    // The fixture's store has no length unit of its own: metres.
    expect(summary.models).toEqual([{ name: house().name, schema: 'IFC4', lengthUnit: 'm' }]);
    expect(summary.storeys).toEqual(['Building Storey']);
    expect(summary.totalGeometryElements).toBe(DRAWN.length);
    expect(summary.types.find((t) => t.type === 'IfcWallStandardCase')?.count).toBe(4);
    pageModels.value = [];
    expect(await run('get_model_summary')).toEqual({ error: 'No model is loaded.' });
  });
});

describe('the storey section', () => {
  it('takes the most frequent wall floor, then columns, then anything, the lower on a tie', () => {
    const cases: [{ type: string; minY: number }[], number | null][] = [
      [
        [
          { type: 'IfcWallStandardCase', minY: 3.004 },
          { type: 'IfcWall', minY: 3.0 },
          { type: 'IfcWall', minY: 2.5 },
          { type: 'IfcSlab', minY: 2.8 },
        ],
        3,
      ],
      [
        [
          { type: 'IFCCOLUMN', minY: 1.2 },
          { type: 'IfcSlab', minY: 0.9 },
        ],
        1.2,
      ],
      [[{ type: 'IfcSlab', minY: 0.9 }], 0.9],
      [
        [
          { type: 'IfcWall', minY: 2 },
          { type: 'IfcWall', minY: 1 },
        ],
        1,
      ],
      [[], null],
    ];
    for (const [elements, floor] of cases) expect(floorHeight(elements)).toBe(floor);
  });

  it('cuts a storey at a height above its floor, as a share of the scene height', async () => {
    const boxes = new Map<number, { min: [number, number, number]; max: [number, number, number] }>(
      WALLS.map((id) => [id, { min: [0, 0.3, 0], max: [1, 3, 1] }]),
    );
    const stop = registerElementGeometry({ boundsOf: (gid) => boxes.get(gid) ?? null });
    try {
      const services = webServices(() => pageModels.peek(), webView);
      const run = (args: { [key: string]: Json }) => executeTool('set_section', args, {}, services);
      // Scene height −1 … 9: a cut at 0.3 + 1.2 lies 25 % up.
      expect(await run({ storey: 'building storey' })).toEqual({
        ok: true,
        axis: 'down',
        storey: 'Building Storey',
        cutHeightAboveFloor: 1.2,
        position: 25,
        flipped: false,
      });
      expect(webSection.state.peek()).toMatchObject({ enabled: true, axis: 'down', position: 25 });
      expect(await run({ storey: 'Storey', heightAbove: 2.2, flipped: true })).toMatchObject({
        position: 35,
        flipped: true,
      });
      expect(await run({ storey: 'Attic' })).toEqual({
        error: 'No storey named "Attic". Storeys: Building Storey',
      });
      boxes.clear();
      expect(await run({ storey: 'Building Storey' })).toEqual({
        error: 'Storey "Building Storey" has no elements with geometry.',
      });
      const flat = webServices(() => pageModels.peek(), { ...webView, modelBounds: () => null });
      expect(await executeTool('set_section', { storey: 'x' }, {}, flat)).toEqual({
        error: 'The 3D scene is not ready.',
      });
    } finally {
      stop();
    }
  });
});

describe('the viewers measuring', () => {
  it('gives the clear distance between boxes as the gaps on every axis', () => {
    const box = (min: number[], max: number[]) => ({ min, max });
    const cases: [ReturnType<typeof box>, ReturnType<typeof box>, number][] = [
      [box([0, 0, 0], [1, 1, 1]), box([4, 0, 0], [5, 1, 1]), 3],
      [box([4, 0, 0], [5, 1, 1]), box([0, 0, 0], [1, 1, 1]), 3],
      [box([0, 0, 0], [1, 1, 1]), box([4, 5, 0], [6, 6, 1]), 5],
      [box([0, 0, 0], [2, 2, 2]), box([1, 1, 1], [3, 3, 3]), 0],
    ];
    for (const [a, b, d] of cases) expect(clearDistance(a, b)).toBeCloseTo(d, 9);
  });

  it('measures the web viewer between box centres, and takes its fit and presets', async () => {
    const boxes = new Map<number, { min: [number, number, number]; max: [number, number, number] }>(
      [
        [40, { min: [0, 0, 0], max: [2, 2, 2] }],
        [221, { min: [3, 4, 0], max: [5, 6, 2] }],
      ],
    );
    const stop = registerElementGeometry({ boundsOf: (gid) => boxes.get(gid) ?? null });
    const asked: string[] = [];
    const drawn: number[][][] = [];
    let scale = 1;
    const viewer: ToolViewer = webViewer({
      ...webView,
      viewCommand: (id) => (asked.push(id), id !== 'fitAll'),
      fitCamera: () => void asked.push('own fit'),
      drawDistance: (a, b) => void drawn.push([a, b]),
      lengthUnitScale: () => scale,
    });
    try {
      const services = webServices(() => pageModels.peek(), webView);
      expect(
        await executeTool('measure_distance', { idA: 40, idB: 221 }, viewer, services),
      ).toEqual({ distance: '5,000.0 mm', meters: 5 });
      // Drawn between the centres; a model in feet reads in feet and inches.
      expect(drawn).toEqual([
        [
          [1, 1, 1],
          [4, 5, 1],
        ],
      ]);
      scale = 0.3048;
      const feet = await executeTool('measure_distance', { idA: 40, idB: 221 }, viewer, services);
      expect(feet).toEqual({ distance: `16'-4 7/8"`, meters: 5 });
      expect(await executeTool('measure_distance', { idA: 40, idB: 9 }, viewer, services)).toEqual({
        error: 'One of the elements has no geometry to measure.',
      });
      await executeTool('fit_view', {}, viewer, services);
      await executeTool('set_camera_preset', { view: 'left' }, viewer, services);
      expect(asked).toEqual(['fitAll', 'own fit', 'viewLeft']);
      expect(viewer.modelBounds?.()).toEqual({ min: [0, -1, 0], max: [10, 9, 8] });
    } finally {
      stop();
    }
  });

  it('hands the drawn frame over as a PNG data URL', async () => {
    const png = new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], { type: 'image/png' });
    const viewer = webViewer({ ...webView, capture: async () => png });
    const services = webServices(() => pageModels.peek(), webView);
    expect(await executeTool('screenshot', {}, viewer, services)).toMatchObject({
      ok: true,
      mimeType: 'image/png',
      imageBase64: 'iVBORw==',
    });
  });
});

describe('the native host models', () => {
  let bridge: FakeBridge | null = null;
  afterEach(() => {
    bridge?.uninstall();
    bridge = null;
  });
  const extra = (name: string) => NATIVE_EXTRAS.find((e) => e.name === name)!;

  it('lists the hub records with what the page has loaded of each', () => {
    const records = [
      modelRecord('house', { name: 'house.ifc', fileSizeMb: 1.23456, tag: '' }),
      modelRecord('big', { name: 'big.ifc', path: '/m/big.ifc', fileSizeMb: 20, tag: 'ARC' }),
    ];
    const loaded = [{ ...house(), id: 'house', modelTag: 'STR' }];
    expect(listModels(records, loaded, new Map([['house', 2885]]))).toEqual([
      {
        id: 'house',
        name: 'house.ifc',
        path: '/m/house.ifc',
        sizeMB: 1.23,
        tag: 'STR',
        schema: 'IFC4',
        entities: 2885,
        ready: true,
      },
      { id: 'big', name: 'big.ifc', path: '/m/big.ifc', sizeMB: 20, tag: 'ARC', ready: false },
    ]);
  });

  const HOUSE_FILE = `${REAL_MODELS}/IfcOpenHouse_IFC4.ifc`;
  it.skipIf(!existsSync(HOUSE_FILE))(
    'counts the records of the file, not the entity index the page has filled so far',
    async () => {
      const path = HOUSE_FILE;
      const bytes = new Uint8Array(readFileSync(path));
      pageBridge?.uninstall();
      bridge = installBridge((cmd, args) => {
        const a = args as { offset: number; len: number };
        if (cmd === 'ifc_file_size') return bytes.byteLength;
        if (cmd === 'read_ifc_chunk') return bytes.slice(a.offset, a.offset + a.len);
        return null;
      });
      hubValue<unknown>('models').value = [modelRecord('house', { path: '/m/house.ifc' })];
      const store = openHouse();
      pageModels.value = [
        houseModel(store, { id: 'house', sourcePath: '/m/house.ifc', nativeRevision: 7 }),
      ];
      const listed = (await extra('list_models').run({})) as { models: { entities: number }[] };
      // The index holds only what was fetched (here the fixture's rows); the file has 2,885.
      expect([listed.models[0]!.entities, store.entityIndex.byId.size < 2885]).toEqual([
        2885,
        true,
      ]);
      const reads = bridge.calls.filter((c) => c.cmd === 'read_ifc_chunk').length;
      await extra('list_models').run({});
      expect(bridge.calls.filter((c) => c.cmd === 'read_ifc_chunk').length).toBe(reads);
    },
  );

  it('counts records by the page scan rules, once per revision, again after a failed read', async () => {
    const enc = (t: string) => new TextEncoder().encode(t);
    // Text that looks like records inside a string and a comment is no record.
    const step = enc(
      "ISO-10303-21;\nHEADER;FILE_SCHEMA(('IFC4'));ENDSEC;\nDATA;\n" +
        "#1=IFCPERSON($,'a;#9=IFCX();',$);\n/* #7=IFCWALL(); */\n#2=IFCCARTESIANPOINT((0.,1.));\n" +
        '#3 = IFCDIRECTION((1.,0.,0.));\nENDSEC;\nEND-ISO-10303-21;\n',
    );
    expect(countStepRecords(step)).toBe(3);
    let reads = 0;
    let fail = true;
    const reader = {
      size: async () => step.byteLength,
      chunk: async (_path: string, at: number, len: number) => {
        reads++;
        if (fail) throw new Error('gone');
        return step.slice(at, at + len);
      },
    };
    const model = pageModel({ id: 'r', sourcePath: '/m/r.ifc' });
    expect(await recordCounts([model], reader)).toEqual(new Map());
    fail = false;
    expect(await recordCounts([model], reader)).toEqual(new Map([['r', 3]]));
    expect(await recordCounts([model], reader)).toEqual(new Map([['r', 3]]));
    expect(reads).toBe(2);
    await recordCounts([{ ...model, nativeRevision: 1 }], reader);
    expect(reads).toBe(3);
    // A model of another format is counted by its own index, without reading any file.
    const ifcx = { ...house(), id: 'x', format: 'ifcx' as const };
    expect(await recordCounts([ifcx], reader)).toEqual(
      new Map([['x', openHouse().entityIndex.byId.size]]),
    );
    expect(reads).toBe(3);
  });

  it('counts a file read in chunks of any size as the whole file', async () => {
    const enc = (t: string) => new TextEncoder().encode(t);
    const head =
      "ISO-10303-21;\r\nHEADER;FILE_NAME('x;#1=A();','',(''),(''),'','','');ENDSEC;\r\nDATA;\r\n";
    // Each file: its text and the records the whole-file scan keeps.
    const files: [string, string, number][] = [
      ['plain', head + '#1=IFCA();\r\n#22=IFCB(#1,(1.,2.));\r\n#333=IFCC($);\r\nENDSEC;', 3],
      ['strings and comments', head + "#1=IFCA('it''s;#2=B();');/* #3=C(); */#4=IFCD(/*;*/1);", 2],
      ['a long record', head + `#5=IFCE('${'x;'.repeat(400)}');#6=IFCF();`, 2],
      ['a comment never closed', head + '#1=IFCA();#2=IFCB(); /* #3=IFCC();', 2],
      ['no data', head, 0],
    ];
    const sizes = [1, 2, 3, 7, 16, 61, 4096];
    const got = await Promise.all(
      files.map(async ([name, text]) => {
        const bytes = enc(text);
        const read = async (at: number, len: number) => bytes.slice(at, at + len);
        const chunked = await Promise.all(
          sizes.map((size) => countRecordsInChunks(bytes.byteLength, read, size)),
        );
        return [name, countStepRecords(bytes), chunked];
      }),
    );
    expect(got).toEqual(files.map(([name, , n]) => [name, n, sizes.map(() => n)]));
    if (existsSync(HOUSE_FILE)) {
      const house = new Uint8Array(readFileSync(HOUSE_FILE));
      const read = async (at: number, len: number) => house.slice(at, at + len);
      expect(await countRecordsInChunks(house.byteLength, read, 997)).toBe(2885);
    }
    // A short read is a file that changed under the count.
    await expect(countRecordsInChunks(10, async () => new Uint8Array(3), 4)).rejects.toThrow();
  });

  it('is done opening once every asked path is a loaded model or a setup file', () => {
    const records = [modelRecord('a', { path: '/M/A.ifc' })];
    const loadedA = [pageModel({ id: 'a' })];
    const cases: [string[], typeof loadedA, boolean][] = [
      [['/m/a.ifc'], loadedA, true],
      [['/m/a.ifc'], [], false],
      [['/m/a.ifc', '/m/b.ifc'], loadedA, false],
      [['/m/setup.JSON'], loadedA, true],
    ];
    for (const [asked, loaded, done] of cases) expect(openDone(asked, records, loaded)).toBe(done);
  });

  it('closes a model by id or name and refuses an unknown one', async () => {
    pageBridge?.uninstall();
    bridge = installBridge(() => null);
    hubValue<unknown>('models').value = [
      modelRecord('house', { name: 'House.ifc' }),
      modelRecord('other', { name: 'other.ifc' }),
    ];
    const close = extra('close_model');
    expect(await close.run({ name: 'house.IFC' })).toMatchObject({ ok: true, closed: 'House.ifc' });
    expect(await close.run({ id: 'other' })).toMatchObject({ ok: true, closed: 'other.ifc' });
    expect(await close.run({ name: 'nope' })).toEqual({
      error: 'No such model. Call list_models.',
    });
    expect(bridge.calls.filter((c) => c.cmd === 'native_remove_model').map((c) => c.args)).toEqual([
      { id: 'house' },
      { id: 'other' },
    ]);
  });

  it('open_file waits for the load, and stops at once when the queue refused the file', async () => {
    pageBridge?.uninstall();
    bridge = installBridge((cmd, args) => {
      if (cmd !== 'native_open_paths') return null;
      const paths = (args as { paths: string[] }).paths;
      if (paths[0] === '/m/bad.ifc')
        return { queued: 0, problems: ['/m/bad.ifc: not an IFC file'] };
      // The record comes at once; the page loads the model a little later.
      hubValue<unknown>('models').value = [modelRecord('late', { path: paths[0]! })];
      setTimeout(() => (pageModels.value = [pageModel({ id: 'late', name: 'late.ifc' })]), 300);
      return { queued: 1, problems: [] };
    });
    const open = extra('open_file');
    const done = await open.run({ path: '/m/late.ifc' });
    expect(done).toMatchObject({ ok: true, models: [{ id: 'late', ready: true }] });

    // A refused file answers at once, not after the default wait of five minutes.
    const refused = await open.run({ path: '/m/bad.ifc' });
    expect(refused).toMatchObject({
      ok: false,
      note: 'Still loading (or the file could not be opened). Call list_models later.',
      problems: ['/m/bad.ifc: not an IFC file'],
    });

    pageModels.value = [];
    expect(await open.run({ path: '/m/later.ifc', waitSeconds: 0 })).toMatchObject({ ok: false });
  });
});

describe('the web viewer open_file', () => {
  afterEach(() => {
    delete window.__quovixOpenPaths;
  });

  it('answers once the open is over, with the models then open or the failure it showed', async () => {
    let busy = false;
    let problem: unknown = null;
    let open: { id: string; name: string }[] = [{ id: 'm1', name: 'old.ifc' }];
    const asked: string[][] = [];
    window.__quovixOpenPaths = (paths: string[]) => {
      asked.push(paths);
      busy = true;
      setTimeout(() => {
        busy = false;
        if (paths[0]!.endsWith('bad.ifc'))
          problem = { kind: 'generic', message: 'bad.ifc: not IFC' };
        else open = [{ id: 'm2', name: 'house.ifc' }];
      }, 300);
    };
    const tool = webOpenFile(() => open, {
      ...webView,
      busy: () => busy,
      openProblem: () => problem,
    });
    expect(await tool.run({ path: '/m/house.ifc' })).toEqual({
      ok: true,
      models: [{ id: 'm2', name: 'house.ifc' }],
    });
    expect(await tool.run({ path: '/m/bad.ifc' })).toEqual({
      ok: false,
      error: 'bad.ifc: not IFC',
      models: [{ id: 'm2', name: 'house.ifc' }],
    });
    // A failure shown before this open is not this open's.
    expect(await tool.run({ path: '/m/house.ifc' })).toMatchObject({ ok: true });
    expect(asked).toEqual([['/m/house.ifc'], ['/m/bad.ifc'], ['/m/house.ifc']]);
  });
});
