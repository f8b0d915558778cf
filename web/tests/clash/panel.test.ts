// The clash panel's store operations: persistence of settings and matrix, section rules, matrix
// runs (refusals, skipped sections, member pairs), the duplicate scan, focus and its clearing,
// and the contact region.

import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  NativeClashSession,
  type ClashBackend,
  type RuleRequest,
} from '../../src/panels/clash/client';
import { contactRegion, regionLines } from '../../src/panels/clash/contact';
import {
  clearFocus,
  focusBox,
  focusClash,
  selectSide,
  SIDE_A_COLOR,
  SIDE_B_COLOR,
  type FocusViewer,
} from '../../src/panels/clash/focus';
import { isTouching, visibleClashes } from '../../src/panels/clash/list';
import {
  createDefaultSections,
  createSection,
  deleteSection,
  setPairSeverity,
} from '../../src/panels/clash/matrix';
import {
  findDuplicates,
  runDuplicates,
  runMatrix,
  type Gathered,
  type RunHost,
} from '../../src/panels/clash/run';
import {
  loadMatrix,
  loadSettings,
  MATRIX_KEY,
  saveMatrix,
  saveSettings,
  SETTINGS_KEY,
} from '../../src/panels/clash/settings';
import { createClashStore, DEFAULT_SETTINGS } from '../../src/panels/clash/store';
import type { ClashElement, ClashRecord, Matrix, Section } from '../../src/panels/clash/types';
import { en } from '../../src/translations/en';
import { boxTriangles, element, entities, pageModel, runReply } from './clash_fixture';

beforeEach(() => window.localStorage.clear());
afterEach(() => window.localStorage.clear());

describe('settings persistence', () => {
  const stored = (settings: unknown) =>
    window.localStorage.setItem(SETTINGS_KEY, JSON.stringify({ schemaVersion: 1, settings }));

  test.each([
    ['a tolerance that is not a number', { tolerance: 'x' }, { tolerance: 0.002 }],
    ['a null tolerance', { tolerance: null }, { tolerance: 0.002 }],
    ['a clusterEpsilon of 100', { clusterEpsilon: 100 }, { clusterEpsilon: 50 }],
    ['a clusterEpsilon below its floor', { clusterEpsilon: 0 }, { clusterEpsilon: 0.01 }],
    ['a tolerance of 3', { tolerance: 3 }, { tolerance: 1 }],
    ['a negative clearance', { clearance: -1 }, { clearance: 0 }],
    ['an unknown mode', { mode: 'soft' }, { mode: 'hard' }],
    ['clearance mode', { mode: 'clearance' }, { mode: 'clearance' }],
    ['a text for a flag', { cropOnFocus: 'no' }, { cropOnFocus: true }],
    ['an unknown grouping', { groupBy: 'storey' }, { groupBy: 'severity' }],
  ])('%s', (_what, settings, expected) => {
    stored(settings);
    expect(loadSettings()).toEqual({ ...DEFAULT_SETTINGS, ...expected });
  });

  test('a tolerance of Infinity written as JSON reads as the default', () => {
    window.localStorage.setItem(SETTINGS_KEY, '{"schemaVersion":1,"settings":{"tolerance":1e999}}');
    expect(loadSettings().tolerance).toBe(0.002);
  });

  test('unreadable text gives every default; saved settings read back', () => {
    window.localStorage.setItem(SETTINGS_KEY, '{not json');
    expect(loadSettings()).toEqual(DEFAULT_SETTINGS);
    const mine = {
      ...DEFAULT_SETTINGS,
      tolerance: 0.01,
      reportTouch: true,
      groupBy: 'rule' as const,
    };
    expect(saveSettings(mine)).toEqual({ ok: true });
    expect(loadSettings()).toEqual(mine);
  });
});

function fullStorage(): Storage {
  const err = new Error('full');
  err.name = 'QuotaExceededError';
  return {
    length: 0,
    clear() {},
    key: () => null,
    getItem: () => null,
    removeItem() {},
    setItem() {
      throw err;
    },
  };
}

describe('matrix persistence', () => {
  const section = (id: string, extra: Partial<Section> = {}): Section => ({
    id,
    name: `S ${id}`,
    source: 'types',
    selector: 'IfcWall',
    ...extra,
  });

  test('the matrix reads back with only the pairs that matter', () => {
    const m: Matrix = {
      sections: [
        section('a'),
        section('b', { source: 'model', modelId: 'm1', modelName: 'x.ifc' }),
      ],
      pairs: [
        { a: 'a', b: 'b', severity: 'major' },
        { a: 'a', b: 'a', severity: 'off' },
        { a: 'b', b: 'b', severity: 'off', tolerance: 0.01 },
      ],
    };
    expect(saveMatrix(m)).toEqual({ ok: true });
    expect(loadMatrix()).toEqual({ sections: m.sections, pairs: [m.pairs[0], m.pairs[2]] });
  });

  test('broken entries are dropped or mended on reading', () => {
    window.localStorage.setItem(
      MATRIX_KEY,
      JSON.stringify({
        schemaVersion: 1,
        sections: [
          section('a', { source: 'weird' as never }),
          { id: 'b', name: '   ', source: 'types', selector: '' },
          section('a'),
          section('c'),
        ],
        pairs: [
          { a: 'a', b: 'c', severity: 'huge' },
          { a: 'a', b: 'gone', severity: 'major' },
          { a: 'c', b: 'a', severity: 'minor' },
          { a: 'c', b: 'c', severity: 'info', mode: 'sideways', tolerance: 7 },
        ],
      }),
    );
    expect(loadMatrix()).toEqual({
      sections: [section('a'), section('c')],
      pairs: [
        { a: 'a', b: 'c', severity: 'off' },
        { a: 'c', b: 'c', severity: 'info' },
      ],
    });
  });

  test.each([
    ['61 sections', 61, null, { ok: false, reason: 'too_many', message: 'Max 60 sections.' }],
    ['60 sections', 60, null, { ok: true }],
    [
      'full storage',
      1,
      fullStorage(),
      { ok: false, reason: 'quota', message: 'Storage is full — the matrix was not saved.' },
    ],
  ])('%s', (_what, n, store, expected) => {
    const m: Matrix = {
      sections: Array.from({ length: n }, (_, i) => section(`s${i}`)),
      pairs: [],
    };
    expect(saveMatrix(m, store ?? window.localStorage)).toEqual(expected);
  });

  test('full storage for the settings has its own text', () => {
    expect(saveSettings(DEFAULT_SETTINGS, fullStorage())).toEqual({
      ok: false,
      reason: 'quota',
      message: 'Storage is full — settings were not saved.',
    });
  });
});

describe('editing the matrix', () => {
  test.each([
    [{ name: '  ', source: 'types' as const, selector: 'IfcWall' }, en.clash.sectionNameRequired],
    [{ name: 'Walls', source: 'types' as const, selector: ' ' }, en.clash.sectionEmpty],
    [{ name: 'M', source: 'model' as const }, en.clash.sectionNoModel],
    [{ name: 'F', source: 'filter' as const }, en.clash.sectionNoFilter],
    [{ name: 'T', source: 'tag' as const, tag: '' }, en.clash.sectionNoTag],
  ])('%j is refused', (draft, message) => {
    const store = createClashStore();
    expect(createSection(store, draft)).toEqual({ ok: false, message });
    expect(store.matrix.value.sections).toEqual([]);
  });

  test('the 61st section is refused with the save text; changes clear the result', () => {
    const store = createClashStore();
    for (let i = 0; i < 60; i++)
      expect(createSection(store, { name: `s${i}`, source: 'types', selector: 'IfcWall' }).ok).toBe(
        true,
      );
    expect(
      createSection(store, { name: 'one more', source: 'types', selector: 'IfcWall' }),
    ).toEqual({
      ok: false,
      message: 'Max 60 sections.',
    });
    store.result.value = {
      clashes: [],
      summary: {} as never,
      rulesRun: [],
      settings: { tolerance: 0, excludeVoidsAndHosts: true },
    };
    const [a, b] = store.matrix.value.sections;
    setPairSeverity(store, a!.id, b!.id, 'critical');
    expect(store.result.value).toBeNull();
    expect(loadMatrix().pairs).toEqual([{ a: a!.id, b: b!.id, severity: 'critical' }]);
    deleteSection(store, b!.id);
    expect(loadMatrix().pairs).toEqual([]);
    expect(store.matrix.value.sections).toHaveLength(59);
  });

  test('default sections add only names that are new, with their pairs', () => {
    const store = createClashStore();
    createSection(store, { name: 'hvac', source: 'types', selector: 'IfcFan' });
    createDefaultSections(store);
    const names = store.matrix.value.sections.map((s) => s.name);
    expect(names.filter((n) => n.toLowerCase() === 'hvac')).toEqual(['hvac']);
    expect(names).toContain('Mechanical / Plumbing');
    // Pairs naming the skipped built-in HVAC section are left out.
    expect(store.matrix.value.pairs.some((p) => p.a === 'sec-hvac' || p.b === 'sec-hvac')).toBe(
      false,
    );
    expect(store.matrix.value.pairs).toContainEqual({
      a: 'sec-mep',
      b: 'sec-str',
      severity: 'critical',
    });
  });
});

/** A host whose scene is a fixed list of elements, answering rules from a script. */
function sceneHost(
  elements: ClashElement[],
  answer: (r: RuleRequest, els: readonly ClashElement[]) => ReturnType<typeof runReply>,
  extra: Partial<RunHost> = {},
): RunHost & { requests: RuleRequest[] } {
  const requests: RuleRequest[] = [];
  const backend: ClashBackend = {
    runRule: async (r) => {
      requests.push(r);
      return answer(r, elements);
    },
    release: async () => {},
  };
  const gathered: Gathered = {
    elements,
    exclusions: new Set(),
    session: new NativeClashSession(1, elements, backend),
    native: false,
  };
  return {
    requests,
    models: () => [],
    originShift: () => null,
    prepareNative: async () => null,
    sceneGather: async () => ({
      ...gathered,
      session: new NativeClashSession(1, elements, backend),
    }),
    resolveFilter: async () => null,
    nextFrame: async () => {},
    ...extra,
  };
}

describe('matrix runs', () => {
  const els = [
    element('P1', 'IfcPipeSegment', [0, 0, 0], [1, 1, 1], 'm1', 11),
    element('W1', 'IfcWall', [0, 0, 0], [1, 1, 1], 'm1', 12),
    element('D1', 'IfcDoor', [0, 0, 0], [1, 1, 1], 'm1', 13),
  ];
  // Every pair of the request's groups clashes, 5 cm deep.
  const all = (r: RuleRequest) => {
    const b = r.groupB.length ? r.groupB : r.groupA;
    const recs = r.groupA.flatMap((a) =>
      b.filter((x) => x !== a).map((x) => ({ a, b: x, distance: -0.05 })),
    );
    return runReply(recs);
  };
  const withSections = (sections: Section[], pairs: Matrix['pairs']) => {
    const store = createClashStore();
    store.matrix.value = { sections, pairs };
    return store;
  };
  const types = (id: string, selector: string): Section => ({
    id,
    name: id,
    source: 'types',
    selector,
  });

  test.each([
    ['no sections', [], [], en.clash.noSections],
    [
      'no active pair',
      [types('p', 'IfcPipe*')],
      [{ a: 'p', b: 'p', severity: 'off' as const }],
      en.clash.noActivePairs,
    ],
  ])('%s is refused', async (_what, sections, pairs, message) => {
    const store = withSections(sections, pairs);
    const out = await runMatrix(store, sceneHost(els, all));
    expect(out.error).toBe(message);
    expect(store.error.value).toBe(message);
  });

  test('a gather without elements shows the no-geometry text', async () => {
    const store = withSections(
      [types('p', 'IfcPipe*'), types('w', 'IfcWall')],
      [{ a: 'p', b: 'w', severity: 'major' }],
    );
    const host = sceneHost(els, all, { sceneGather: async () => null });
    expect((await runMatrix(store, host)).error).toBe(en.clash.noGeometry);
  });

  test('a failing native gather falls back to the scene with a warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const store = withSections(
      [types('p', 'IfcPipe*'), types('w', 'IfcWall')],
      [{ a: 'p', b: 'w', severity: 'major' }],
    );
    const model = pageModel(entities([[1, 'IfcWall']]), {});
    const host = sceneHost(els, all, {
      models: () => [model],
      originShift: () => () => [0, 0, 0],
      prepareNative: async () => {
        throw new Error('file deleted');
      },
    });
    const out = await runMatrix(store, host);
    expect(warn.mock.calls[0]![0]).toBe('[clash] native gather failed — using the scene gather');
    expect(out.result!.clashes).toHaveLength(1);
    expect(store.matrix.value.pairs).toHaveLength(1);
  });

  test('a deleted file with no scene geometry: the warning, the no-geometry text, the matrix kept', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const matrix: Matrix = {
      sections: [types('p', 'IfcPipe*'), types('w', 'IfcWall')],
      pairs: [{ a: 'p', b: 'w', severity: 'major' }],
    };
    const store = withSections(matrix.sections, matrix.pairs);
    const model = pageModel(entities([[1, 'IfcWall']]), {});
    const host = sceneHost(els, all, {
      models: () => [model],
      originShift: () => () => [0, 0, 0],
      prepareNative: async () => {
        throw new Error('cannot open /models/m1.ifc');
      },
      sceneGather: async () => null,
    });
    expect((await runMatrix(store, host)).error).toBe(en.clash.noGeometry);
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      '[clash] native gather failed — using the scene gather',
    ]);
    expect(store.matrix.value).toEqual(matrix);
    expect(store.running.value).toBe(false);
  });

  test('a filter section that matches nothing skips its pairs and is named', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const store = withSections(
      [
        types('p', 'IfcPipe*'),
        types('w', 'IfcWall'),
        { id: 'f', name: 'Fire doors', source: 'filter', selector: '', filterId: 'flt' },
      ],
      [
        { a: 'p', b: 'w', severity: 'major' },
        { a: 'f', b: 'w', severity: 'critical' },
      ],
    );
    const host = sceneHost(els, all, {
      resolveFilter: async () => ({ name: 'Fire doors', refs: [999] }),
    });
    const out = await runMatrix(store, host);
    expect(out.result!.clashes.map((c) => [c.rule, c.a.key, c.b.key, c.severity])).toEqual([
      ['p|w', 'P1', 'W1', 'major'],
    ]);
    expect(store.notice.value).toBe('Skipped: Fire doors.');
    expect(host.requests).toHaveLength(1);
  });

  test('every pair unresolved gives the reasons', async () => {
    const store = withSections(
      [
        {
          id: 'm',
          name: 'Other model',
          source: 'model',
          selector: '',
          modelId: 'x',
          modelName: 'gone.ifc',
        },
        types('w', 'IfcWall'),
      ],
      [{ a: 'm', b: 'w', severity: 'major' }],
    );
    const out = await runMatrix(store, sceneHost(els, all));
    expect(out.error).toBe(
      `${en.clash.allPairsUnresolved} Other model — the model “gone.ifc” is not loaded`,
    );
  });

  test('a member section runs alone with side tags; the clashes keep their classes', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const store = withSections(
      [
        { id: 'f', name: 'Picked', source: 'filter', selector: '', filterId: 'x' },
        types('w', 'IfcWall|IfcDoor'),
      ],
      [{ a: 'f', b: 'w', severity: 'minor' }],
    );
    // The filter picks the pipe and the wall: the wall is on both sides ("AB").
    const host = sceneHost(els, all, {
      resolveFilter: async () => ({ name: 'Picked', refs: [11, 12] }),
    });
    const out = await runMatrix(store, host);
    expect(host.requests[0]).toMatchObject({ groupA: [0, 1], groupB: [1, 2] });
    // The wall on both sides meets the pipe once: one clash per pair of elements and rule.
    expect(out.result!.clashes.map((c) => [c.a.tag, c.b.tag])).toEqual([
      ['IfcPipeSegment', 'IfcDoor'],
      ['IfcPipeSegment', 'IfcWall'],
      ['IfcWall', 'IfcDoor'],
    ]);
    expect(out.result!.coverage).toEqual([
      {
        rule: 'f|w',
        countA: 2,
        countB: 2,
        keysA: ['P1', 'W1'],
        keysB: ['D1', 'W1'],
        memberA: true,
        memberB: false,
      },
    ]);
  });

  test('hard clashes no deeper than the tolerance are dropped, clearance ones kept', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const store = withSections(
      [types('p', 'IfcPipe*'), types('w', 'IfcWall|IfcDoor')],
      [{ a: 'p', b: 'w', severity: 'major' }],
    );
    const host = sceneHost(els, () =>
      runReply([
        { a: 0, b: 1, distance: -0.001 },
        { a: 0, b: 2, status: 1, distance: 0.02 },
      ]),
    );
    const out = await runMatrix(store, host);
    expect(out.result!.clashes.map((c) => c.b.key)).toEqual(['D1']);
  });
});

test('a native clash with a flat engine box is measured on the fetched triangles', async () => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  const pipe = element('P', 'IfcPipeSegment', [2, -1, 1], [2.25, 6.5, 1.25], 'm1', 1);
  const wall = element('W', 'IfcWall', [0, 0, 0], [10, 0.25, 3], 'm1', 2);
  const flat = () =>
    runReply([{ a: 0, b: 1, distance: -0.25, min: [2.25, 0.25, 1.25], max: [2.25, 0.25, 1.25] }]);
  const run = async (fetch: boolean) => {
    const els = [{ ...pipe }, { ...wall }];
    const host = sceneHost(els, flat, {
      ...(fetch
        ? {
            fetchTriangles: async (list: readonly ClashElement[]) => {
              for (const e of list) Object.assign(e, boxTriangles(e.bounds.min, e.bounds.max));
            },
          }
        : {}),
    });
    const base = host.sceneGather;
    host.sceneGather = async (o) => ({ ...(await base(o))!, native: true });
    const store = createClashStore();
    store.matrix.value = {
      sections: [
        { id: 'p', name: 'p', source: 'types', selector: 'IfcPipeSegment' },
        { id: 'w', name: 'w', source: 'types', selector: 'IfcWall' },
      ],
      pairs: [{ a: 'p', b: 'w', severity: 'major' }],
    };
    return (await runMatrix(store, host)).result!.clashes;
  };
  const measured = await run(true);
  expect(measured).toHaveLength(1);
  expect(measured[0]!.contactDepth).toBeCloseTo(0.25, 5);
  // Without triangles the flat box is all there is: shallower than the depth floor.
  expect(await run(false)).toEqual([]);
});

describe('duplicate scan', () => {
  const box = (key: string, min: [number, number, number], max: [number, number, number]) =>
    element(key, 'IfcColumn', min, max);

  test.each([
    ['two copies in one place', [0, 0, 0], 'major'],
    ['a copy shifted by 5 mm', [0.005, 0, 0], 'minor'],
    ['a copy shifted by 2 cm', [0.02, 0, 0], null],
  ] as const)('%s', (_what, shift, severity) => {
    const a = box('A', [0, 0, 0], [0.3, 0.3, 3]);
    const b = box(
      'B',
      [shift[0], shift[1], shift[2]],
      [0.3 + shift[0], 0.3 + shift[1], 3 + shift[2]],
    );
    const far = box('C', [5, 5, 0], [5.3, 5.3, 3]);
    const found = findDuplicates([a, b, far], new Set());
    expect(found.map((c) => c.severity)).toEqual(severity ? [severity] : []);
    if (severity)
      expect(found[0]).toMatchObject({
        rule: 'duplicates',
        status: 'hard',
        distanceKind: 'estimate',
      });
  });

  test('an exact box match with different volumes is only minor', () => {
    const a = box('A', [0, 0, 0], [1, 1, 1]);
    const b = box('B', [0, 0, 0], [1, 1, 1]);
    const measure = (e: ClashElement) => ({ area: 6, volume: e.key === 'A' ? 1 : 0.5 });
    expect(findDuplicates([a, b], new Set(), measure).map((c) => c.severity)).toEqual(['minor']);
  });

  test('the scan publishes one clash per pair with the box centre as its point', async () => {
    const els = [box('A', [0, 0, 0], [1, 1, 1]), box('B', [0, 0, 0], [1, 1, 1])];
    const store = createClashStore();
    const host = sceneHost(els, () => runReply([]));
    const out = await runDuplicates(store, host);
    expect(out.result!.clashes).toHaveLength(1);
    expect(out.result!.clashes[0]!.point).toEqual([0.5, 0.5, 0.5]);
    expect(out.result!.clashes[0]!.distance).toBe(-1);
    expect(store.ruleNames.value).toEqual({ duplicates: 'Duplicate / overlapping' });
  });
});

function clash(extra: Partial<ClashRecord> = {}): ClashRecord {
  return {
    id: 'r m1 A m1 B',
    a: { key: 'A', ref: 1, model: 'm1', tag: 'IfcPipeSegment', name: 'a' },
    b: { key: 'B', ref: 2, model: 'm1', tag: 'IfcWall', name: 'b' },
    rule: 'r',
    status: 'hard',
    distance: -0.1,
    distanceKind: 'estimate',
    point: [1, 1, 1],
    bounds: { min: [0, 0, 0], max: [2, 1, 0.5] },
    severity: 'major',
    ...extra,
  };
}

function recordingViewer(loaded = new Set([1, 2])) {
  const calls: [string, unknown][] = [];
  let clip: unknown = 'earlier clip';
  const viewer: FocusViewer = {
    resolves: (ref) => loaded.has(ref),
    clearSelection: () => calls.push(['clearSelection', null]),
    setColors: (c) => calls.push(['colors', c ? [...c] : null]),
    overlay: (l) => calls.push(['overlay', l]),
    ghostExcept: (ids) => calls.push(['ghost', ids]),
    isolate: (ids) => calls.push(['isolate', ids]),
    clipState: () => clip,
    restoreClip: (s) => {
      clip = s;
      calls.push(['restoreClip', s]);
    },
    crop: (box, margin) => {
      clip = { box, margin };
      calls.push(['crop', { box, margin }]);
    },
    frame: (box) => calls.push(['frame', box]),
    setPivot: (p) => calls.push(['pivot', p]),
    nextFrame: (run) => run(),
  };
  const last = (name: string) => calls.filter((c) => c[0] === name).at(-1)?.[1];
  return { viewer, calls, last };
}

describe('focus', () => {
  test.each([
    ['a small box grows by 0.5', { min: [0, 0, 0], max: [0.2, 0.1, 0.3] }, 0.5],
    ['a long box grows by 0.6 × its length', { min: [0, 0, 0], max: [4, 0.1, 0.3] }, 2.4],
  ] as const)('%s', (_what, b, g) => {
    const out = focusBox({ min: [...b.min], max: [...b.max] });
    out.min.forEach((v, k) => expect(v).toBeCloseTo(b.min[k]! - g, 9));
    out.max.forEach((v, k) => expect(v).toBeCloseTo(b.max[k]! + g, 9));
  });

  test('focus colours both sides, ghosts the rest, crops and frames the grown box', () => {
    const store = createClashStore();
    const { viewer, last } = recordingViewer();
    expect(focusClash(store, viewer, clash())).toBe(true);
    expect(last('colors')).toEqual([
      [1, SIDE_A_COLOR],
      [2, SIDE_B_COLOR],
    ]);
    expect(SIDE_A_COLOR).toEqual([1, 0.5, 0.05, 1]);
    expect(SIDE_B_COLOR).toEqual([0, 0.82, 1, 1]);
    expect(last('ghost')).toEqual([1, 2]);
    const grown = focusBox(clash().bounds);
    expect(last('crop')).toEqual({ box: grown, margin: 1 });
    expect(last('frame')).toEqual(grown);
    expect(last('pivot')).toEqual([1, 1, 1]);
    // No triangles: the clash box is the overlay.
    expect(last('overlay')).toEqual(clash().bounds);
    expect(store.selectedId.value).toBe(clash().id);
  });

  test('clearing restores the clip state from before the first focus', () => {
    const store = createClashStore();
    const { viewer, last } = recordingViewer();
    focusClash(store, viewer, clash());
    focusClash(store, viewer, clash({ id: 'other', bounds: { min: [5, 5, 5], max: [6, 6, 6] } }));
    clearFocus(store, viewer);
    expect(last('restoreClip')).toBe('earlier clip');
    expect(last('colors')).toBeNull();
    expect(last('overlay')).toBeNull();
    expect(last('ghost')).toBeNull();
    expect(last('pivot')).toBeNull();
    expect(store.selectedId.value).toBeNull();
  });

  test('isolate mode isolates the pair; a clash whose elements are gone does nothing', () => {
    const store = createClashStore();
    store.focusMode.value = 'isolate';
    const { viewer, last, calls } = recordingViewer();
    focusClash(store, viewer, clash());
    expect(last('isolate')).toEqual([1, 2]);
    const gone = recordingViewer(new Set());
    expect(focusClash(store, gone.viewer, clash())).toBe(false);
    expect(gone.calls).toEqual([]);
    expect(calls.length).toBeGreaterThan(0);
  });

  test('one side is selected only while its element is loaded', () => {
    const picked: number[] = [];
    const { viewer } = recordingViewer(new Set([2]));
    viewer.select = (ref) => picked.push(ref);
    expect(selectSide(viewer, clash(), 'a')).toBe(false);
    expect(selectSide(viewer, clash(), 'b')).toBe(true);
    expect(picked).toEqual([2]);
  });

  test('with triangles the contact region becomes the overlay lines', () => {
    const store = createClashStore();
    const { viewer, last } = recordingViewer();
    const a = {
      ...element('A', 'IfcPipeSegment'),
      ref: 1,
      ...boxTriangles([0.4, 0.4, -1], [0.6, 0.6, 1]),
    };
    const b = { ...element('B', 'IfcWall'), ref: 2, ...boxTriangles([0, 0, -0.1], [1, 1, 0.1]) };
    focusClash(
      store,
      viewer,
      clash(),
      new Map([
        [1, a],
        [2, b],
      ]),
    );
    const lines = last('overlay') as number[][];
    expect(Array.isArray(lines)).toBe(true);
    expect(lines.length % 2).toBe(0);
    for (const p of lines) expect(Math.abs(Math.abs(p[2]!) - 0.1)).toBeLessThan(1e-6);
  });
});

describe('contact region', () => {
  test('a pipe through a slab meets it in two square outlines of crossing lines', () => {
    const pipe = boxTriangles([0.4, 0.4, -1], [0.6, 0.6, 1]);
    const slab = boxTriangles([0, 0, -0.1], [1, 1, 0.1]);
    const r = contactRegion(pipe, slab);
    expect(r.segments.length).toBeGreaterThan(0);
    expect(r.box!.min[0]).toBeCloseTo(0.4, 6);
    expect(r.box!.max[0]).toBeCloseTo(0.6, 6);
    expect(r.box!.min[2]).toBeCloseTo(-0.1, 6);
    expect(r.box!.max[2]).toBeCloseTo(0.1, 6);
  });

  test('two boxes resting face to face give a coplanar outline', () => {
    const r = contactRegion(
      boxTriangles([0, 0, 0], [1, 1, 1]),
      boxTriangles([0.25, 0.25, 1], [0.75, 0.75, 2]),
    );
    expect(r.outlines.length).toBeGreaterThan(0);
    for (const p of r.outlines) expect(p[2]).toBeCloseTo(1, 9);
    expect(r.box!.min[0]).toBeCloseTo(0.25, 6);
    expect(r.box!.max[1]).toBeCloseTo(0.75, 6);
  });

  test.each([
    ['1 mm apart, within the 2 mm floor', 0.001, 0, true],
    ['3 mm apart', 0.003, 0, false],
    ['3 mm apart with a 5 mm tolerance', 0.003, 0.005, true],
  ])('%s', (_what, gap, tolerance, meets) => {
    const r = contactRegion(
      boxTriangles([0, 0, 0], [1, 1, 1]),
      boxTriangles([0, 0, 1 + gap], [1, 1, 2]),
      tolerance,
    );
    expect(r.box !== null).toBe(meets);
  });

  test('a lone touching corner draws a small cross', () => {
    const r = contactRegion(boxTriangles([0, 0, 0], [1, 1, 1]), boxTriangles([1, 1, 1], [2, 2, 2]));
    expect(r.segments).toEqual([]);
    expect(r.points.length).toBeGreaterThan(0);
    const lines = regionLines({ ...r, outlines: [] });
    expect(lines.length).toBeGreaterThan(0);
    expect(lines.length % 6).toBe(0);
  });
});

describe('the visible list', () => {
  const c = (
    id: string,
    severity: ClashRecord['severity'],
    distance: number,
    status: ClashRecord['status'] = 'hard',
  ) => clash({ id, severity, distance, status });

  test.each([
    ['severity', ['c2', 'c1', 'm1', 't1']],
    ['depth', ['c2', 'm1', 'c1', 't1']],
    ['distance', ['c2', 'm1', 'c1', 't1']],
  ] as const)('sorted by %s', (order, ids) => {
    const list = [
      c('t1', 'info', 0.3, 'clearance'),
      c('m1', 'major', -0.2),
      c('c1', 'critical', -0.1),
      c('c2', 'critical', -0.5),
    ];
    const out = visibleClashes(list, { order, hideTouching: false, statuses: new Set(['open']) });
    expect(out.map((x) => x.id)).toEqual(ids);
  });

  test('touching clashes are hidden on request', () => {
    expect(isTouching(c('a', 'major', -0.00005))).toBe(true);
    expect(isTouching(c('a', 'major', -0.05))).toBe(false);
    expect(isTouching(c('a', 'major', 0, 'touch'))).toBe(true);
    const out = visibleClashes([c('a', 'major', -0.00005), c('b', 'major', -0.05)], {
      order: 'severity',
      hideTouching: true,
      statuses: new Set(['open']),
    });
    expect(out.map((x) => x.id)).toEqual(['b']);
  });
});
