// The automation tools: the catalogue and its lowered schemas, the executor's dispatch and
// refusals, the settle loop, name similarity, and the desktop tool host over the shell's bridge.

import { afterEach, describe, expect, it } from 'vitest';
import { RULE_DEPTH, TOOL_CATALOGUE, ruleSchema } from '../src/panels/assistant/catalogue';
import {
  NOT_AVAILABLE,
  SETTLE_INCOMPLETE,
  STAND_IN_SERVICES,
  executeTool,
  schemaFamily,
  selectorLabel,
  selectorRules,
  type DataLayer,
  type ToolServices,
} from '../src/panels/assistant/executor';
import { lowerSchema, type Json } from '../src/panels/assistant/schema';
import { confidentName, nameSimilarity } from '../src/panels/assistant/similarity';
import {
  REQUEST_EVENT,
  hostTools,
  installToolHost,
  type ExtraTool,
} from '../src/shell/automation/host';
import { NATIVE_EXTRAS, lengthUnitName } from '../src/shell/automation/native_host';
import { startWebToolHost, webOpenFile } from '../src/shell/automation/web_host';
import { installBridge, settle, type FakeBridge } from './fake_bridge';

const ORDER = [
  'get_model_summary',
  'open_ifc_url',
  'find_elements',
  'get_element_info',
  'get_selection',
  'get_spatial_tree',
  'mep_connections',
  'mep_open_ends',
  'get_relations',
  'list_materials',
  'get_ifc_schema',
  'compute_quantities',
  'validate_schema',
  'hide_elements',
  'show_elements',
  'show_all',
  'hide_selection',
  'isolate_selection',
  'isolate_elements',
  'clear_isolation',
  'select_elements',
  'measure_distance',
  'set_section',
  'clear_section',
  'colorize_by',
  'color_elements',
  'clear_colors',
  'reset_view',
  'build_schedule',
  'run_clash',
  'validate_ids',
  'screenshot',
  'save_view',
  'compare_models',
  'xray_elements',
  'clear_xray',
  'undo_edit',
  'fit_view',
  'set_camera_preset',
  'filter_elements',
  'aggregate_elements',
  'find_by_grid_axis',
  'set_property',
  'set_attribute',
  'retype_element',
  'delete_element',
  'create_ids',
  'export_model',
];

/** Every text value of a member named "type", at any depth. */
function typeTexts(value: Json, out: string[] = []): string[] {
  if (Array.isArray(value)) value.forEach((v) => typeTexts(v, out));
  else if (value !== null && typeof value === 'object')
    for (const [k, v] of Object.entries(value)) {
      if (k === 'type' && typeof v === 'string') out.push(v);
      else typeTexts(v, out);
    }
  return out;
}

function ruleDepth(schema: Json): number {
  const rules = (schema as { properties: { rules?: { items: Json } } }).properties.rules;
  return rules ? 1 + ruleDepth(rules.items) : 1;
}

function services(over: Partial<ToolServices>): ToolServices {
  return { ...STAND_IN_SERVICES, modelCount: () => 1, ...over };
}

describe('the tool catalogue', () => {
  it('has the 48 tools in order, each with an object schema', () => {
    expect(TOOL_CATALOGUE.map((t) => t.name)).toEqual(ORDER);
    for (const t of TOOL_CATALOGUE) {
      expect((t.parameters as { type: string }).type).toBe('OBJECT');
      expect(t.description.length).toBeGreaterThan(10);
    }
  });

  it('nests rules six levels deep and lowers type names at every depth', () => {
    expect(RULE_DEPTH).toBe(6);
    expect(ruleDepth(ruleSchema())).toBe(6);
    const filter = TOOL_CATALOGUE.find((t) => t.name === 'filter_elements')!;
    const upper = typeTexts(filter.parameters);
    expect(upper).toContain('OBJECT');
    const lowered = lowerSchema(filter.parameters);
    const texts = typeTexts(lowered);
    expect(texts.length).toBe(upper.length);
    expect(texts.every((t) => t === t.toLowerCase())).toBe(true);
    // A property that is itself named "type" (the selector's) is an object, not a type name.
    const hide = lowerSchema(
      TOOL_CATALOGUE.find((t) => t.name === 'hide_elements')!.parameters,
    ) as {
      properties: { type: { type: string; description: string } };
    };
    expect(hide.properties.type).toEqual({
      type: 'string',
      description: 'IFC class name, e.g. IfcWall, IfcDoor, IfcColumn',
    });
    expect(lowerSchema({ type: 'ARRAY', items: [{ type: 'NUMBER' }, 3, null] })).toEqual({
      type: 'array',
      items: [{ type: 'number' }, 3, null],
    });
  });
});

describe('executeTool', () => {
  it('refuses unknown names and answers without a model as it should', async () => {
    expect(await executeTool('open_ifc_urlx', {}, {})).toEqual({
      error: 'Unknown tool: open_ifc_urlx',
    });
    expect(await executeTool('find_elements', { type: 'IfcWall' }, {})).toEqual({
      error: 'No model is loaded.',
    });
    const loading = services({
      modelCount: () => 0,
      lastUrlOpen: () => ({ state: 'loading', url: 'https://x/a.ifc' }),
    });
    expect(await executeTool('fit_view', {}, {}, loading)).toEqual({
      error: 'No model is loaded yet.',
      lastUrlOpen: { state: 'loading', url: 'https://x/a.ifc' },
    });
    // The tools that need no model run without one: the schema question in IFC4.
    const schema = (await executeTool(
      'get_ifc_schema',
      { entityType: 'IfcWall' },
      {},
      services({ modelCount: () => 0 }),
    )) as { schema?: string; name?: string };
    expect([schema.schema, schema.name]).toEqual(['IFC4', 'IfcWall']);
    expect(await executeTool('show_all', {}, {}, services({}))).toEqual({ error: NOT_AVAILABLE });
  });

  it('matches nothing with a blank selector', async () => {
    expect(selectorRules({ type: ' ', name: '', storey: '\t' })).toEqual([]);
    expect(selectorRules({ type: 'IfcWall', name: ' Door ', storey: 'L1' })).toEqual([
      { kind: 'ifcType', op: 'in', values: ['IfcWall'] },
      { kind: 'name', op: 'contains', value: 'Door' },
      { kind: 'storey', op: 'in', values: ['L1'] },
    ]);
    const cases: [string, string][] = [
      ['hide_elements', 'hidden'],
      ['show_elements', 'shown'],
      ['isolate_elements', 'isolated'],
      ['select_elements', 'selected'],
      ['xray_elements', 'xrayed'],
    ];
    for (const [tool, key] of cases)
      expect(await executeTool(tool, { type: '  ' }, {}, services({}))).toEqual({
        [key]: 0,
        note: 'Nothing matched the selector.',
      });
  });

  it('runs the viewer tools through the host viewer', async () => {
    const asked: string[] = [];
    const viewer = {
      fitView: () => void asked.push('fit'),
      cameraPreset: (v: string) => void asked.push('view ' + v),
      measureBetween: async (a: number, b: number) =>
        a === 1 ? { text: '2.500 m', meters: 2.5 } : b > 0 ? null : null,
      screenshot: async () => 'data:image/png;base64,iVBORw0K',
    };
    const s = services({});
    expect(await executeTool('fit_view', {}, viewer, s)).toEqual({ ok: true });
    expect(await executeTool('set_camera_preset', { view: 'top' }, viewer, s)).toEqual({
      ok: true,
    });
    expect(await executeTool('set_camera_preset', {}, viewer, s)).toEqual({
      error: 'view is required.',
    });
    expect(asked).toEqual(['fit', 'view top']);
    expect(await executeTool('measure_distance', { idA: 1, idB: 2 }, viewer, s)).toEqual({
      distance: '2.500 m',
      meters: 2.5,
    });
    expect(await executeTool('measure_distance', { idA: 3, idB: 2 }, viewer, s)).toEqual({
      error: 'One of the elements has no geometry to measure.',
    });
    expect(await executeTool('measure_distance', { idA: '1', idB: 2 }, viewer, s)).toEqual({
      error: 'idA and idB are required.',
    });
    expect(await executeTool('screenshot', {}, viewer, s)).toEqual({
      ok: true,
      imageBase64: 'iVBORw0K',
      mimeType: 'image/png',
      note: 'A screenshot of the current view is attached.',
    });
    expect(
      await executeTool('screenshot', {}, { screenshot: async () => 'data:;base64,AA' }, s),
    ).toMatchObject({ mimeType: 'image/jpeg', imageBase64: 'AA' });
    expect(await executeTool('screenshot', {}, { screenshot: async () => null }, s)).toEqual({
      error: 'The viewer is not ready to render a frame.',
    });
    expect(await executeTool('screenshot', {}, {}, s)).toEqual({
      error: 'This viewer cannot take screenshots.',
    });
  });

  it('authors an IDS document into the editor without a model', async () => {
    const loaded: Json[] = [];
    const s = services({ modelCount: () => 0, loadIds: (doc) => void loaded.push(doc) });
    const args = {
      title: 'Walls',
      validate: true,
      specifications: [
        {
          entity: 'IfcWall',
          requirements: [{ propertySet: 'Pset_WallCommon', baseName: 'IsExternal' }],
        },
      ],
    };
    expect(await executeTool('create_ids', args, {}, s)).toEqual({
      ok: true,
      specifications: 1,
      requirements: 1,
      validated: false,
      note: 'Loaded into the IDS editor. No model is loaded, so it was not validated.',
    });
    const doc = loaded[0] as {
      specifications: { id: string; ifcVersions: string[]; requirements: { id: string }[] }[];
    };
    expect(doc.specifications[0]).toMatchObject({
      id: 'spec-0',
      ifcVersions: ['IFC4'],
      requirements: [{ id: 'req-0-0' }],
    });
    expect(await executeTool('create_ids', { title: 'x', specifications: [] }, {}, s)).toEqual({
      error: 'No specifications provided.',
    });
    expect(await executeTool('create_ids', args, {}, services({ modelCount: () => 0 }))).toEqual({
      error: NOT_AVAILABLE,
    });
  });

  it('finds and acts on what the selector matches, labelled by it', async () => {
    const walls = Array.from({ length: 35 }, (_, i) => ({
      id: 100 + i,
      type: 'IfcWall',
      name: `W${i}`,
    }));
    const asked: Json[][] = [];
    const acted: [string, number[], string][] = [];
    const s = services({
      match: async (rules) => (
        asked.push(rules),
        (rules[0] as { values: string[] }).values[0] === 'IfcWall' ? walls : []
      ),
      act: (action, ids, label) => (
        acted.push([action, ids, label]),
        action === 'xray' ? { ok: true, total: ids.length } : action === 'hide' ? null : {}
      ),
    });
    const found = await executeTool('find_elements', { type: 'IfcWall' }, {}, s);
    expect(found.count).toBe(35);
    expect((found.sample as Json[]).length).toBe(30);
    expect((found.sample as Json[])[0]).toEqual({ id: 100, type: 'IfcWall', name: 'W0' });
    expect(asked[0]).toEqual([{ kind: 'ifcType', op: 'in', values: ['IfcWall'] }]);
    expect(await executeTool('isolate_elements', { type: 'IfcWall', storey: 'L1' }, {}, s)).toEqual(
      { isolated: 35 },
    );
    expect(acted[0]![0]).toBe('isolate');
    expect(acted[0]![1].length).toBe(35);
    expect(acted[0]![2]).toBe('IfcWall · L1');
    expect(await executeTool('xray_elements', { type: 'IfcWall' }, {}, s)).toEqual({
      ok: true,
      total: 35,
      xrayed: 35,
    });
    expect(await executeTool('hide_elements', { type: 'IfcWall' }, {}, s)).toEqual({
      error: NOT_AVAILABLE,
    });
    expect(await executeTool('select_elements', { type: 'IfcSlab' }, {}, s)).toEqual({
      selected: 0,
      note: 'Nothing matched the selector.',
    });
    expect(await executeTool('find_elements', { type: 'IfcSlab' }, {}, s)).toEqual({
      count: 0,
      sample: [],
    });
    const labels: [Record<string, Json>, string][] = [
      [{}, 'AI'],
      [{ type: 'IfcDoor' }, 'IfcDoor'],
      [{ name: 'Main' }, '"Main"'],
      [{ type: 'IfcDoor', name: ' Main ', storey: 'L2' }, 'IfcDoor · "Main" · L2'],
    ];
    for (const [args, label] of labels) expect(selectorLabel(args)).toBe(label);
  });

  it('names the length unit within 0.1 % of a known scale', () => {
    const cases: [number, string][] = [
      [1, 'm'],
      [0.001, 'mm'],
      [0.0010009, 'mm'],
      [0.0010011, 'm'],
      [0.01, 'cm'],
      [0.0254, 'in'],
      [0.3048, 'ft'],
      [0.5, 'm'],
    ];
    for (const [scale, unit] of cases)
      expect([scale, lengthUnitName(scale)]).toEqual([scale, unit]);
  });

  it('reduces schema names to the three families', () => {
    const cases: [string | undefined, string][] = [
      [undefined, 'IFC4'],
      ['IFC2X3', 'IFC2X3'],
      ['ifc2x3_tc1', 'IFC2X3'],
      ['IFC4X3_ADD2', 'IFC4X3'],
      ['IFC4', 'IFC4'],
      ['IFC4X1', 'IFC4'],
      ['junk', 'IFC4'],
    ];
    for (const [given, family] of cases) expect(schemaFamily(given)).toBe(family);
  });

  it('undoes as many edits as there are, up to the steps asked', async () => {
    const history = (undoable: number, redoable: number) => ({
      undo: () => (undoable > 0 ? (undoable--, true) : false),
      redo: () => (redoable > 0 ? (redoable--, true) : false),
    });
    const run = (args: Record<string, Json>, undoable: number, redoable = 0) =>
      executeTool('undo_edit', args, {}, services({ edits: history(undoable, redoable) }));
    expect(await run({ steps: 3 }, 1)).toEqual({ ok: true, undone: 1, requested: 3 });
    expect(await run({}, 4)).toEqual({ ok: true, undone: 1, requested: 1 });
    expect(await run({ steps: 2.7 }, 4)).toEqual({ ok: true, undone: 2, requested: 2 });
    expect(await run({ steps: -1 }, 4)).toEqual({ ok: true, undone: 1, requested: 1 });
    expect(await run({ steps: 2 }, 0)).toEqual({ error: 'Nothing to undo.' });
    expect(await run({ redo: true, steps: 5 }, 0, 2)).toEqual({
      ok: true,
      redone: 2,
      requested: 5,
    });
    expect(await run({ redo: true }, 3, 0)).toEqual({ error: 'Nothing to redo.' });
  });

  it('runs a data-reading tool again while it asked for more data, eight passes at most', async () => {
    const layerAsking = (times: number): { layer: DataLayer; ask: () => void } => {
      let asked = 0;
      return {
        layer: { idle: async () => {}, requests: () => asked },
        ask: () => {
          if (times > 0) (times--, asked++);
        },
      };
    };
    for (const [asks, runs] of [
      [0, 1],
      [2, 3],
      [7, 8],
    ] as const) {
      const { layer, ask } = layerAsking(asks);
      let count = 0;
      const s = services({
        dataLayers: () => [layer],
        tools: { find_elements: async () => (ask(), count++, { count }) },
      });
      expect(await executeTool('find_elements', { type: 'IfcWall' }, {}, s)).toEqual({
        count: runs,
      });
      expect(count).toBe(runs);
    }
    const { layer, ask } = layerAsking(100);
    const endless = services({
      dataLayers: () => [layer],
      tools: { get_selection: async () => (ask(), {}) },
    });
    await expect(executeTool('get_selection', {}, {}, endless)).rejects.toThrow(SETTLE_INCOMPLETE);
    expect(SETTLE_INCOMPLETE).toBe(
      'Native data read is incomplete after 8 passes. Retry the operation.',
    );
  });
});

describe('name similarity', () => {
  it('scores containment, shared words and edits', () => {
    const cases: [string, string, number][] = [
      ['Volume', 'NetVolume', 73], // one inside the other: 60 + 20 x 6 / 9
      ['FireRatin', 'FireRating', 78],
      ['NetVolume', 'net_volume', 100], // case and separators do not count
      ['Volume', 'GrossVolume', 71],
      ['Volume', 'Volume brique', 70],
      ['FireRating', 'RatingFire', 50], // both words shared, the letters too far apart
      ['ThermalTransmittance', 'ThermalTransmitance', 48], // one edit in 20: 50 x 0.95
      ['Width', 'Height', 0], // neither a shared word nor close enough by edits
      ['', 'Width', 0],
    ];
    for (const [a, k, score] of cases) expect([a, k, nameSimilarity(a, k)]).toEqual([a, k, score]);
  });

  it('is confident only at 60 or more with no other name within 15 points', () => {
    const asked = 'Volume';
    const known = ['NetVolume', 'GrossVolume', 'Volume brique'];
    const scored = known.map((name) => ({ name, score: nameSimilarity(asked, name) }));
    expect(confidentName(scored)).toBeNull();
    expect(confidentName([{ name: 'NetVolume', score: 73 }])).toBe('NetVolume');
    expect(
      confidentName([
        { name: 'NetVolume', score: 73 },
        { name: 'Width', score: 57 },
      ]),
    ).toBe('NetVolume');
    expect(
      confidentName([
        { name: 'NetVolume', score: 73 },
        { name: 'Width', score: 58 },
      ]),
    ).toBeNull();
    expect(confidentName([{ name: 'NetVolume', score: 59 }])).toBeNull();
    // The same name in two sets is no rival.
    expect(
      confidentName([
        { name: 'NetVolume', score: 80 },
        { name: 'net_volume', score: 79 },
      ]),
    ).toBe('NetVolume');
    expect(confidentName([])).toBeNull();
  });
});

describe('the desktop tool host', () => {
  let bridge: FakeBridge | null = null;
  let stop: (() => void) | null = null;
  afterEach(() => {
    stop?.();
    stop = null;
    bridge?.uninstall();
    bridge = null;
  });

  const replies = (b: FakeBridge) =>
    b.calls.filter((c) => c.cmd === 'automation_reply').map((c) => c.args);
  const registered = (b: FakeBridge) =>
    (
      b.calls.find((c) => c.cmd === 'automation_host_register')!.args as {
        tools: { name: string; inputSchema: Json }[];
      }
    ).tools;

  it('registers 52 tools in native mode and 48 in the web viewer, never open_ifc_url', async () => {
    bridge = installBridge(() => null, 'native-renderer-left');
    stop = await installToolHost({}, NATIVE_EXTRAS);
    const native = registered(bridge).map((t) => t.name);
    expect(native.length).toBe(52);
    expect(native).not.toContain('open_ifc_url');
    expect(native.slice(-5)).toEqual([
      'open_file',
      'list_models',
      'close_model',
      'get_camera',
      'set_camera',
    ]);
    expect(typeTexts(registered(bridge)[0]!.inputSchema)).toEqual(['object']);

    const webOpen: ExtraTool = {
      name: 'open_file',
      description: 'Open a model.',
      parameters: { type: 'object' },
      run: async () => ({ ok: true }),
    };
    const web = hostTools([webOpen]).map((t) => t.name);
    expect(web.length).toBe(48);
    expect(web).toContain('open_file');
    expect(web).not.toContain('open_ifc_url');
  });

  it('answers requests in order, refusals as results and unknown tools as failures', async () => {
    bridge = installBridge(() => null, 'native-renderer-left');
    let release: () => void = () => {};
    const slow: ExtraTool = {
      name: 'get_camera',
      description: 'slow',
      parameters: { type: 'object' },
      run: () => new Promise((resolve) => (release = () => resolve({ pose: 1 }))),
    };
    const failing: ExtraTool = {
      name: 'set_camera',
      description: 'throws',
      parameters: { type: 'object' },
      run: async () => {
        throw new Error('camera gone');
      },
    };
    stop = await installToolHost({}, [slow, failing]);
    bridge.emit(REQUEST_EVENT, { id: 1, tool: 'get_camera', args: {} });
    bridge.emit(REQUEST_EVENT, { id: 2, tool: 'open_ifc_url', args: { url: 'https://x' } });
    bridge.emit(REQUEST_EVENT, { id: 3, tool: 'find_elements' });
    bridge.emit(REQUEST_EVENT, { id: 4, tool: 'set_camera' });
    await settle();
    expect(replies(bridge)).toEqual([]); // the first is still running, the rest wait behind it
    release();
    await settle();
    expect(replies(bridge)).toEqual([
      { id: 1, ok: true, result: { pose: 1 } },
      { id: 2, ok: false, error: 'Unknown tool: open_ifc_url' },
      { id: 3, ok: true, result: { error: 'No model is loaded.' } },
      { id: 4, ok: false, error: 'camera gone' },
    ]);
  });

  it('keeps one listener when installed twice and stops listening when stopped', async () => {
    bridge = installBridge(() => null, 'native-renderer-left');
    const first = await installToolHost({});
    stop = await installToolHost({});
    expect(bridge.listeners(REQUEST_EVENT)).toBe(1);
    first(); // an old stop no longer touches the new host
    expect(bridge.listeners(REQUEST_EVENT)).toBe(1);
    stop();
    expect(bridge.listeners(REQUEST_EVENT)).toBe(0);
  });

  it('installs the web viewer host with its own open_file, 48 tools', async () => {
    bridge = installBridge(() => null, 'main');
    const models = [{ id: 'm1', name: 'house.ifc' }];
    stop = startWebToolHost(() => models);
    await settle();
    const names = registered(bridge).map((t) => t.name);
    expect(names.length).toBe(48);
    expect(names).toContain('open_file');
    expect(names).not.toContain('open_ifc_url');
    const opened: string[][] = [];
    window.__quovixOpenPaths = (paths: string[]) => void opened.push(paths);
    try {
      const tool = webOpenFile(() => models);
      expect(await tool.run({ paths: ['/a.ifc', ' ', 3], path: '/b.ifc' })).toEqual({
        ok: true,
        models: [{ id: 'm1', name: 'house.ifc' }],
      });
      expect(opened).toEqual([['/a.ifc', '/b.ifc']]);
      expect(await tool.run({ path: '  ' })).toEqual({ error: 'Pass path or paths.' });
      delete window.__quovixOpenPaths;
      expect(await tool.run({ path: '/a.ifc' })).toEqual({
        error: 'The viewer is not ready to open files.',
      });
    } finally {
      delete window.__quovixOpenPaths;
    }
  });

  it('open_file posts the open failure and answers that nothing loaded', async () => {
    bridge = installBridge(
      (cmd) => (cmd === 'native_open_paths' ? Promise.reject('No such file: /no/such.ifc') : null),
      'native-renderer-left',
    );
    stop = await installToolHost({}, NATIVE_EXTRAS);
    bridge.emit(REQUEST_EVENT, { id: 9, tool: 'open_file', args: { path: ' /no/such.ifc ' } });
    bridge.emit(REQUEST_EVENT, { id: 10, tool: 'open_file', args: {} });
    await settle();
    const open = bridge.calls.find((c) => c.cmd === 'native_open_paths');
    expect(open?.args).toEqual({ paths: ['/no/such.ifc'], add: false, hiddenPaths: [] });
    const [failed, none] = replies(bridge) as { result: Record<string, Json> }[];
    expect(failed!.result.ok).toBe(false);
    expect(failed!.result.error).toBe('Project not opened: No such file: /no/such.ifc');
    expect(none!.result).toEqual({ error: 'Pass path or paths.' });
  });
});
