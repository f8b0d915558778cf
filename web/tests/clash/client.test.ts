// The clash client: selectors, default severities, the reply readers' refusals, the rule runner's
// ids and exclusions, and the two roads to a session (desktop commands and the page's engine).

import { afterEach, describe, expect, test } from 'vitest';
import { readFileSync } from 'node:fs';
import {
  clashCandidates,
  computeExclusions,
  clashElement,
  nativeClashAvailable,
  NativeClashSession,
  prepareNativeClash,
  RUN_ABORTED,
  modelSource,
  sourcesOf,
  type ClashBackend,
  type RuleRequest,
} from '../../src/panels/clash/client';
import { defaultMatrix, defaultSeverity, matchesSelector } from '../../src/panels/clash/selectors';
import {
  readBoundsReply,
  readPrepareReply,
  readRunReply,
  readTrianglesReply,
} from '../../src/panels/clash/replies';
import {
  bindPageClashEngine,
  hasClashExports,
  preparePageClash,
} from '../../src/panels/clash/page_engine';
import { createWasiShim, WASI_MODULE } from '../../src/workers/wasi';
import { installPlacementKeeper, type ModelPlacement } from '../../src/data/model_placements';
import { installBridge, type FakeBridge } from '../fake_bridge';
import { haveRealModels, openNativeFixture } from '../house_fixture';
import { ENGINE_WASM_PATH, haveEngineModule } from '../workers_engine_fixtures';
import {
  boxTriangles,
  element,
  entities,
  pageModel,
  prepareReply,
  runReply,
} from './clash_fixture';
import type { ClashElement, ClashRule } from '../../src/panels/clash/types';

let bridge: FakeBridge | null = null;
afterEach(() => {
  bridge?.uninstall();
  bridge = null;
});

describe('selectors', () => {
  test.each([
    ['', 'IfcWall', true],
    ['*', 'IfcFooting', true],
    ['  ', 'IfcBeam', true],
    ['!IfcWall', 'IfcWall', false],
    ['!IfcWall', 'IfcSlab', true],
    ['!IfcWall', 'IfcWallStandardCase', true],
    ['IfcPipe*|!IfcPipeFitting', 'IfcPipeSegment', true],
    ['IfcPipe*|!IfcPipeFitting', 'IfcPipeFitting', false],
    ['IfcPipe*|!IfcPipeFitting', 'IfcDuctSegment', false],
    ['ifcwall', 'IfcWall', true],
    ['IFCWALL', 'ifcwall', true],
    ['IfcWall', 'IfcWallStandardCase', false],
    [' IfcBeam | IfcColumn ', 'IfcColumn', true],
    ['IfcBeam|IfcColumn', 'IfcSlab', false],
    ['!IfcWall|!IfcSlab', 'IfcSlab', false],
    ['!IfcWall|!IfcSlab', 'IfcDoor', true],
  ])('%j against %s is %s', (selector, cls, expected) => {
    expect(matchesSelector(cls, selector)).toBe(expected);
  });
});

describe('default severities', () => {
  test.each([
    ['IfcPipeSegment', 'IfcBeam', 'critical'],
    ['IfcBeam', 'IfcPipeSegment', 'critical'],
    ['IfcDuctSegment', 'IfcWall', 'major'],
    ['IfcDoor', 'IfcWindow', 'info'],
    // Matches both a minor and a major pair: the most severe wins.
    ['IfcCableSegment', 'IfcPipeSegment', 'minor'],
    ['IfcDuctSegment', 'IfcPipeSegment', 'major'],
    ['IfcFireSuppressionTerminal', 'IfcSlab', 'critical'],
  ])('%s vs %s is %s', (a, b, expected) => {
    expect(defaultSeverity(a, b)).toBe(expected);
  });

  test('the default matrix has a section per named discipline and a pair per built-in rule', () => {
    const m = defaultMatrix();
    expect(m.sections.map((s) => s.id).sort()).toEqual(
      ['sec-arch', 'sec-elec', 'sec-fire', 'sec-hvac', 'sec-mep', 'sec-str'].sort(),
    );
    expect(m.pairs).toContainEqual({ a: 'sec-mep', b: 'sec-str', severity: 'critical' });
    expect(m.pairs).toContainEqual({ a: 'sec-elec', b: 'sec-mep', severity: 'minor' });
    expect(m.pairs).toHaveLength(7);
  });
});

describe('reply checks', () => {
  const bad = (magic: number, version = 2) => runReply([], magic, version);
  test.each([
    [
      'prepare',
      () => readPrepareReply(new Uint8Array(15)),
      'native clash: prepare response too short',
    ],
    ['bounds', () => readBoundsReply(new Uint8Array(4)), 'native clash: bounds response too short'],
    ['run', () => readRunReply(bad(0x51434c50)), 'native clash: bad run magic'],
    ['prepare', () => readPrepareReply(bad(0x51434c52)), 'native clash: bad prepare magic'],
    [
      'geometry',
      () => readTrianglesReply(bad(0x51434c47, 3)),
      'native clash: unsupported geometry protocol 3',
    ],
    ['run', () => readRunReply(bad(0x51434c52, 1)), 'native clash: unsupported run protocol 1'],
    // A header that promises more rows than the bytes hold.
    [
      'run',
      () => readRunReply(runReply([{ a: 0, b: 1 }]).slice(0, 40)),
      'native clash: run response too short',
    ],
  ])('%s: %s', (_name, read, message) => {
    expect(read).toThrow(message);
  });

  test('a run record reads its status, distance kind and boxes; unknown codes fall back', () => {
    const rows = readRunReply(
      runReply([
        { a: 0, b: 1, status: 2, distance: 0.25, point: [1, 2, 3], kind: 0 },
        { a: 1, b: 2, status: 7, kind: 9, min: [-1, -2, -3], max: [4, 5, 6] },
      ]),
    );
    expect(rows[0]).toMatchObject({
      a: 0,
      b: 1,
      status: 'touch',
      distanceKind: 'mesh',
      point: [1, 2, 3],
    });
    expect(rows[0]!.distance).toBeCloseTo(0.25);
    expect(rows[1]).toMatchObject({
      status: 'hard',
      distanceKind: 'estimate',
      min: [-1, -2, -3],
      max: [4, 5, 6],
    });
  });

  test('triangles come back per element in element order', () => {
    const v = new DataView(new ArrayBuffer(16 + 24 + 4 * (9 + 3 + 3 + 0)));
    [0x51434c47, 2, 2, 0].forEach((w, k) => v.setUint32(4 * k, w, true));
    [7, 9, 3, 8, 3, 0].forEach((w, k) => v.setUint32(16 + 4 * k, w, true));
    for (let k = 0; k < 12; k++) v.setFloat32(40 + 4 * k, k, true);
    [0, 1, 2].forEach((w, k) => v.setUint32(88 + 4 * k, w, true));
    const map = readTrianglesReply(new Uint8Array(v.buffer));
    expect([...map.get(7)!.positions]).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8]);
    expect([...map.get(7)!.indices]).toEqual([0, 1, 2]);
    expect([...map.get(8)!.positions]).toEqual([9, 10, 11]);
    expect(map.get(8)!.indices).toHaveLength(0);
  });
});

/** A backend that answers every rule with the records the test names per rule id. */
function scripted(
  byGroup: (r: RuleRequest) => Uint8Array,
): ClashBackend & { requests: RuleRequest[]; released: number[] } {
  const requests: RuleRequest[] = [];
  const released: number[] = [];
  return {
    requests,
    released,
    runRule: async (r) => {
      requests.push(r);
      return byGroup(r);
    },
    release: async (id) => {
      released.push(id);
    },
  };
}

describe('running rules', () => {
  const els: ClashElement[] = [
    element('P1', 'IfcPipeSegment'),
    element('W1', 'IfcWall'),
    element('B1', 'IfcBeam'),
    element('F1', 'IfcPipeFitting'),
  ];
  const rule = (id: string, a: string, b?: string, extra: Partial<ClashRule> = {}): ClashRule => ({
    id,
    a,
    ...(b !== undefined ? { b } : {}),
    mode: 'hard',
    ...extra,
  });

  test('one pair found by two rules gives two clashes; twice by one rule, one', async () => {
    const backend = scripted(() =>
      runReply([
        { a: 0, b: 1 },
        { a: 1, b: 0 },
        { a: 0, b: 1 },
      ]),
    );
    const s = new NativeClashSession(3, els, backend);
    const r = await s.run(els, [
      rule('r1', 'IfcPipe*', 'IfcWall'),
      rule('r2', 'IfcPipeSegment', 'IfcWall'),
    ]);
    expect(r.clashes.map((c) => c.id)).toEqual(['r1 m1 P1 m1 W1', 'r2 m1 P1 m1 W1']);
    expect(r.summary).toMatchObject({
      total: 2,
      byRule: { r1: 1, r2: 1 },
      byTypePair: { 'IfcPipeSegment vs IfcWall': 2 },
    });
    expect(r.rulesRun).toEqual(['r1', 'r2']);
  });

  test('groups, modes and defaults reach the engine as the rule says', async () => {
    const backend = scripted(() => runReply([]));
    const s = new NativeClashSession(9, els, backend);
    await s.run(
      els,
      [
        rule('pipes', 'IfcPipe*|!IfcPipeFitting', 'IfcWall|IfcBeam', {
          mode: 'clearance',
          clearance: 0.05,
        }),
        rule('self', 'IfcWall', undefined, { tolerance: 0.01, reportTouch: true }),
        rule('none', 'IfcDoor', 'IfcWall'),
      ],
      { tolerance: 0.003 },
    );
    expect(backend.requests).toEqual([
      {
        sessionId: 9,
        groupA: [0],
        groupB: [1, 2],
        mode: 1,
        tolerance: 0.003,
        clearance: 0.05,
        reportTouch: false,
      },
      {
        sessionId: 9,
        groupA: [1],
        groupB: [],
        mode: 0,
        tolerance: 0.01,
        clearance: 0,
        reportTouch: true,
      },
    ]);
  });

  test('records naming a missing row or the same element twice are skipped; severity falls back', async () => {
    const twin = [...els, { ...element('P1', 'IfcPipeSegment') }];
    const backend = scripted(() =>
      runReply([
        { a: 0, b: 9 },
        { a: 0, b: 4 },
        { a: 0, b: 2 },
        { a: 3, b: 1 },
      ]),
    );
    const s = new NativeClashSession(1, twin, backend);
    const r = await s.run(twin, [
      rule('all', '*'),
      rule('x', 'IfcWall', undefined, { severity: 'minor' }),
    ]);
    const all = r.clashes.filter((c) => c.rule === 'all');
    expect(all.map((c) => [c.id, c.severity])).toEqual([
      ['all m1 F1 m1 W1', 'major'],
      ['all m1 B1 m1 P1', 'critical'],
    ]);
    expect(r.clashes.filter((c) => c.rule === 'x').every((c) => c.severity === 'minor')).toBe(true);
  });

  test('an aborted signal stops the run with an AbortError', async () => {
    const ctl = new AbortController();
    const backend = scripted(() => {
      ctl.abort();
      return runReply([{ a: 0, b: 1 }]);
    });
    const s = new NativeClashSession(1, els, backend);
    const err = await s.run(els, [rule('r', '*')], { signal: ctl.signal }).catch((e: Error) => e);
    expect(err).toMatchObject({ name: 'AbortError', message: RUN_ABORTED });
  });

  test('dispose releases the session once and ignores a failing release', async () => {
    const backend = scripted(() => runReply([]));
    backend.release = async (id) => {
      backend.released.push(id);
      throw new Error('gone');
    };
    const s = new NativeClashSession(4, els, backend);
    s.dispose();
    s.dispose();
    await Promise.resolve();
    expect(backend.released).toEqual([4]);
  });
});

describe('elements and the desktop session', () => {
  const store = entities([
    [1, 'IfcWall'],
    [2, 'IfcSpace'],
    [3, 'IfcOpeningElement'],
    [4, 'IfcPipeSegment'],
    [5, 'IfcAnnotation'],
    [6, 'IfcSpatialZone'],
  ]);

  test('openings, spaces, zones and annotations are not clash elements', () => {
    expect(clashCandidates(pageModel(store, { offset: 100 }))).toEqual([1, 4]);
  });

  test('native clash needs a loaded model and a path for every model', () => {
    const a = pageModel(store, { id: 'a' });
    expect(nativeClashAvailable([])).toBe(false);
    expect(nativeClashAvailable([a])).toBe(true);
    expect(nativeClashAvailable([a, pageModel(store, { id: 'b', sourcePath: '' })])).toBe(false);
  });

  test('prepare sends the candidates with origin shifts and names rows by model', async () => {
    bridge = installBridge((cmd) =>
      cmd === 'native_clash_prepare'
        ? prepareReply(12, [
            { model: 1, id: 4, min: [1, 2, 3], max: [4, 5, 6] },
            { model: 0, id: 1 },
          ])
        : null,
    );
    const a = pageModel(store, { id: 'a', offset: 0 });
    const b = pageModel(store, { id: 'b', offset: 1000, index: 1 });
    const p = await prepareNativeClash([a, b], (m) => (m.id === 'b' ? [10, 0, -5] : [0, 0, 0]));
    expect(bridge.calls.find((c) => c.cmd === 'native_clash_prepare')!.args).toEqual({
      models: [
        { path: '/models/a.ifc', originShift: [0, 0, 0], include: [1, 4] },
        { path: '/models/b.ifc', originShift: [10, 0, -5], include: [1, 4] },
      ],
    });
    expect(p!.missing).toBe(2);
    expect(p!.session.sessionId).toBe(12);
    expect(p!.elements.map((e) => [e.model, e.key, e.ref, e.tag])).toEqual([
      ['b', 'G4', 1004, 'IfcPipeSegment'],
      ['a', 'G1', 1, 'IfcWall'],
    ]);
    expect(p!.elements[0]!.bounds).toEqual({ min: [1, 2, 3], max: [4, 5, 6] });
  });

  test('a row naming an unknown model index rejects the prepare and releases the session', async () => {
    bridge = installBridge((cmd) =>
      cmd === 'native_clash_prepare' ? prepareReply(5, [{ model: 5, id: 1 }]) : null,
    );
    const models = [pageModel(store, { id: 'a' }), pageModel(store, { id: 'b', index: 1 })];
    await expect(prepareNativeClash(models, () => [0, 0, 0])).rejects.toThrow(
      'native clash: row 0 names unknown model index 5',
    );
    expect(bridge.calls.some((c) => c.cmd === 'native_clash_release')).toBe(true);
  });

  test('no session is made when no model has a candidate', async () => {
    bridge = installBridge(() => prepareReply(1, []));
    const empty = entities([[2, 'IfcSpace']]);
    expect(await prepareNativeClash([pageModel(empty, {})], () => [0, 0, 0])).toBeNull();
    expect(bridge.calls.filter((c) => c.cmd === 'native_clash_prepare')).toHaveLength(0);
  });
});

describe('the models a clash run meshes', () => {
  const store = entities([
    [1, 'IfcWall'],
    [4, 'IfcPipeSegment'],
  ]);
  const moved: ModelPlacement = { tx: 2, ty: 0, tz: -1, rx: 0, ry: 0, rz: 90, lengthUnitScale: 1 };
  const unmoved: ModelPlacement = {
    tx: 0,
    ty: 0,
    tz: 0,
    rx: 0,
    ry: 0,
    rz: 0,
    lengthUnitScale: 0.001,
  };
  const a = pageModel(store, { id: 'a' });
  const b = pageModel(store, { id: 'b', index: 1, offset: 1000 });
  const shift = (m: { id: string }): [number, number, number] =>
    m.id === 'b' ? [10, 0, -5] : [0, 0, 0];

  test.each([
    { name: 'placed', placed: moved, expected: moved },
    { name: 'unplaced', placed: null, expected: undefined },
    { name: 'identity', placed: unmoved, expected: undefined },
    {
      name: 'placed in millimetres',
      placed: { ...moved, lengthUnitScale: 0.001 },
      expected: { ...moved, lengthUnitScale: 0.001 },
    },
  ])('a $name model', ({ placed, expected }) => {
    const sources = sourcesOf([a, b], shift, {
      placementOf: (m) => (m.id === 'b' ? placed : null),
    })!;
    expect(sources).toHaveLength(2);
    expect('placement' in sources[0]!).toBe(false);
    expect(sources[1]).toEqual({
      path: '/models/b.ifc',
      originShift: [10, 0, -5],
      include: [1, 4],
      ...(expected ? { placement: expected } : {}),
    });
    expect('placement' in sources[1]!).toBe(expected !== undefined);
    // A copy: a later move of the model does not reach a run already sent.
    if (expected) expect(sources[1]!.placement).not.toBe(placed);
  });

  test("by default each model is placed as the page's keeper places it", async () => {
    const end = installPlacementKeeper({
      get: (id) => (id === 'a' ? moved : null),
      set: async () => {},
    });
    try {
      bridge = installBridge((cmd) =>
        cmd === 'native_clash_prepare' ? prepareReply(3, []) : null,
      );
      await prepareNativeClash([a, b], shift);
      const sent = bridge.calls.find((c) => c.cmd === 'native_clash_prepare')!.args as {
        models: { placement?: ModelPlacement }[];
      };
      expect(sent.models.map((m) => m.placement ?? null)).toEqual([moved, null]);
      // The triangles drawn for a clash ask for the same placement.
      expect(modelSource(a, [0, 0, 0], [1]).placement).toEqual(moved);
      expect(modelSource(b, [0, 0, 0], [1])).toEqual({
        path: '/models/b.ifc',
        originShift: [0, 0, 0],
        include: [1],
      });
    } finally {
      end();
    }
  });
});

describe.skipIf(!haveRealModels)('exclusions of the sample house', () => {
  test('the door in the East wall’s opening is dropped with exclusions on, kept off', async () => {
    const house = await openNativeFixture('IfcOpenHouse_IFC4');
    try {
      const model = pageModel(house.data, {
        id: 'house',
        meshIds: [268, 2441, 2380, 2543, 2549, 40],
      });
      // The opening has geometry in the file but is never a clash element.
      expect(clashCandidates(model)).toEqual([40, 268, 2441, 2543, 2549]);
      const els = clashCandidates(model).map((id) => clashElement(model, id, [0, 0, 0], [1, 1, 1]));
      const exclusions = computeExclusions([model], els);
      const at = (id: number) => els.findIndex((e) => e.ref === id);
      const backend = scripted(() =>
        runReply([
          { a: at(2441), b: at(268) },
          { a: at(2441), b: at(40) },
          // Two parts of one window's aggregate.
          { a: at(2543), b: at(2549) },
        ]),
      );
      const s = new NativeClashSession(1, els, backend);
      const rules: ClashRule[] = [{ id: 'r', a: '*', mode: 'hard' }];
      const on = await s.run(els, rules, { exclusions });
      const off = await s.run(els, rules, { exclusions, excludeVoidsAndHosts: false });
      const names = (r: typeof on) => r.clashes.map((c) => [c.a.name, c.b.name].sort().join(' / '));
      expect(els[at(268)]!.name).toBe('East wall');
      expect(names(on)).toHaveLength(1);
      expect(names(on)).not.toContain([els[at(2441)]!.name, 'East wall'].sort().join(' / '));
      expect(names(off)).toHaveLength(3);
      expect(names(off)).toContain([els[at(2441)]!.name, 'East wall'].sort().join(' / '));
    } finally {
      house.close();
    }
  });
});

describe.skipIf(!haveEngineModule)('the page engine', () => {
  async function engine() {
    const wasi = createWasiShim({ log: () => {} });
    const { instance } = (await WebAssembly.instantiate(readFileSync(ENGINE_WASM_PATH), {
      [WASI_MODULE]: wasi.imports,
    })) as unknown as { instance: WebAssembly.Instance };
    const e = instance.exports as unknown as { memory: WebAssembly.Memory; _initialize(): void };
    wasi.bind(e.memory);
    e._initialize();
    if (!hasClashExports(e)) throw new Error('engine without clash entry points');
    return bindPageClashEngine(e);
  }

  test('a pipe through a wall clashes; a box beside it does not', async () => {
    const mk = (
      key: string,
      tag: string,
      min: [number, number, number],
      max: [number, number, number],
    ) => {
      const el = element(key, tag, min, max);
      const t = boxTriangles(min, max);
      return { ...el, positions: t.positions, indices: t.indices };
    };
    const items = [
      { modelIndex: 0, expressId: 10, element: mk('wall', 'IfcWall', [0, 0, 0], [4, 3, 0.2]) },
      {
        modelIndex: 0,
        expressId: 11,
        element: mk('pipe', 'IfcPipeSegment', [1, 1, -1], [1.2, 1.2, 1]),
      },
      {
        modelIndex: 0,
        expressId: 12,
        element: mk('far', 'IfcPipeSegment', [9, 1, -1], [9.2, 1.2, 1]),
      },
    ];
    const s = preparePageClash(await engine(), items)!;
    const r = await s.run(s.elements, [
      { id: 'pw', a: 'IfcPipeSegment', b: 'IfcWall', mode: 'hard' },
    ]);
    expect(r.clashes.map((c) => [c.a.key, c.b.key, c.status])).toEqual([['pipe', 'wall', 'hard']]);
    const c = r.clashes[0]!;
    expect(c.bounds.min[2]).toBeCloseTo(0, 4);
    expect(c.bounds.max[2]).toBeCloseTo(0.2, 4);
    s.dispose();
  });
});
