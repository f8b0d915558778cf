// The compare panel: refusals, the default models, a cancelled run keeping the previous result,
// accepting a suggestion, the colours of the result, and the report (name, formula guard, CSV
// read back by Python's csv module, JSON).

import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { ElementGeometry } from '../src/data/diff/build';
import { diffFingerprints, type DiffEntry, type DiffResult } from '../src/data/diff/diff';
import type { Fingerprint } from '../src/data/diff/fingerprint';
import type { GeometryProvider } from '../src/data/diff/geometry_provider';
import { ColumnarModelData } from '../src/data/parser/model_data';
import type { ModelFormat } from '../src/data/sync/store';
import {
  ComparePanel,
  listedEntries,
  MAX_ROWS,
  sharedClasses,
} from '../src/panels/compare/ComparePanel';
import { COLORS, CompareOverlay, overlayPlan, type Rgba } from '../src/panels/compare/overlay';
import { reportBaseName, reportCsv, reportJson, reportRows } from '../src/panels/compare/report';
import {
  CompareStore,
  EXCLUDED_KEY,
  MESSAGES,
  type CompareHost,
  type CompareModel,
} from '../src/panels/compare/store';
import { MM_PROJECT, stepFile, storeOf } from './data_parser_fixture';

const wall = (id: number, gid: string, name: string) =>
  `#${id}=IFCWALL('${gid}',$,'${name}',$,$,$,#30,$,.STANDARD.);`;

const BASE = [
  '#30=IFCPRODUCTDEFINITIONSHAPE($,$,());',
  wall(20, '1wKt3rtiPCYQ0PVRXTSpcl', 'Kept'),
  wall(21, '2O2Fr$t4X7Zf8NOew3FLOH', 'Renamed'),
  wall(22, '0Tif_$wI1FwAwq$OJt24I8', '=HYPERLINK(1)'),
  wall(23, '3hw7qrktPAl8j6w3qKhwKm', 'East'),
];
const HEAD = [
  '#30=IFCPRODUCTDEFINITIONSHAPE($,$,());',
  wall(20, '1wKt3rtiPCYQ0PVRXTSpcl', 'Kept'),
  wall(21, '2O2Fr$t4X7Zf8NOew3FLOH', 'Renamed later'),
  wall(23, '1EastWallReIdentifiedX', 'East'),
];

// The same box for an express id on both sides, so only keys and data differ.
const boxes = (ids: number[]): Map<number, ElementGeometry> =>
  new Map(
    ids.map((id) => [
      id,
      { geometryHash: `g${id}`, aabb: { min: [id, 0, 0], max: [id + 1, 1, 3] } },
    ]),
  );

async function compareModel(
  id: string,
  records: string[],
  offset: number,
  modelIndex: number,
  format: ModelFormat = 'step',
): Promise<CompareModel> {
  const data = new ColumnarModelData(await storeOf(stepFile([...MM_PROJECT, ...records])));
  return { id, name: `${id}.ifc`, format, modelIndex, offset, store: data };
}

const provider = (
  elementGeometry: GeometryProvider['elementGeometry'] = async (_, offset) =>
    boxes([20, 21, 22, 23]).size ? boxes([20, 21, 22, 23]) : new Map([[offset, {}]]),
): GeometryProvider => ({ elementGeometry });

const hostOf = (models: CompareModel[], geometry: GeometryProvider | null = provider()) => ({
  models: () => models,
  geometry: () => geometry,
});

let base: CompareModel;
let head: CompareModel;

beforeEach(async () => {
  window.localStorage.clear();
  base = await compareModel('house', BASE, 0, 0);
  head = await compareModel('house-rev', HEAD, 1000, 1);
});

describe('refusals', () => {
  test.each<[string, () => Promise<CompareHost>, string, string, string]>([
    [
      'the same model twice',
      async () => hostOf([base, head]),
      'house',
      'house',
      MESSAGES.sameModel,
    ],
    ['no revision chosen', async () => hostOf([base, head]), 'house', '', MESSAGES.sameModel],
    [
      'an IFCX side',
      async () => hostOf([base, await compareModel('layers', HEAD, 1000, 1, 'ifcx')]),
      'house',
      'layers',
      MESSAGES.ifcx,
    ],
    [
      'a glTF side',
      async () => hostOf([base, await compareModel('scan', HEAD, 1000, 1, 'glb')]),
      'house',
      'scan',
      MESSAGES.noElements,
    ],
    [
      'no renderer yet',
      async () => hostOf([base, head], null),
      'house',
      'house-rev',
      MESSAGES.noRenderer,
    ],
  ])('%s', async (_, host, b, h, text) => {
    const store = new CompareStore();
    store.baseId.value = b;
    store.headId.value = h || null;
    await store.run(await host());
    expect(store.message.value).toBe(text);
    expect(store.outcome.value).toBeNull();
  });

  test('the IFCX refusal names what is missing', () => {
    expect(MESSAGES.ifcx).toContain('IFC5 (.ifcx) files have none');
  });
});

test('default models: the last two loaded, a later one becomes the revision', () => {
  const store = new CompareStore();
  store.syncModels([{ id: 'a' }]);
  expect([store.baseId.value, store.headId.value]).toEqual([null, null]);
  store.syncModels([{ id: 'a' }, { id: 'b' }, { id: 'c' }]);
  expect([store.baseId.value, store.headId.value]).toEqual(['b', 'c']);
  store.baseId.value = 'c';
  store.syncModels([{ id: 'a' }, { id: 'b' }, { id: 'c' }, { id: 'd' }]);
  expect([store.baseId.value, store.headId.value]).toEqual(['c', 'd']);
  store.baseId.value = 'd';
  store.syncModels([{ id: 'a' }, { id: 'b' }, { id: 'c' }, { id: 'd' }, { id: 'e' }]);
  expect(store.headId.value).toBe('e');
  expect(store.baseId.value).not.toBe('e');
});

async function finishedRun(): Promise<CompareStore> {
  const store = new CompareStore();
  store.syncModels([base, head]);
  await store.run(hostOf([base, head]));
  return store;
}

test('a run gives counts; a cancelled second run leaves the first result shown', async () => {
  const store = await finishedRun();
  const first = store.outcome.value!;
  expect(first.result.counts).toEqual({ added: 1, deleted: 2, modified: 1, unchanged: 1 });
  let release!: () => void;
  const held = new Promise<void>((r) => (release = r));
  const slow = provider(async (_, offset) => {
    await held;
    return boxes([20, 21, 22, 23].map((id) => id + offset * 0));
  });
  store.scope.value = 'data';
  const second = store.run(hostOf([base, head], slow));
  expect(store.running.value).toBe(true);
  store.cancel();
  release();
  await second;
  expect(store.outcome.value).toBe(first);
  expect(store.message.value).toBeNull();
  expect(store.running.value).toBe(false);
});

test('a failing run says so and keeps the previous result', async () => {
  const store = await finishedRun();
  const first = store.outcome.value;
  const errors: unknown[] = [];
  const original = console.error;
  console.error = (...args: unknown[]) => void errors.push(args);
  try {
    await store.run(
      hostOf(
        [base, head],
        provider(async () => {
          throw new Error('scene gone');
        }),
      ),
    );
  } finally {
    console.error = original;
  }
  expect(store.message.value).toBe(MESSAGES.failed);
  expect(store.outcome.value).toBe(first);
  expect(errors).toHaveLength(1);
});

test('accepting "same content" re-counts the pair as one; a dismissed offer goes', async () => {
  const store = await finishedRun();
  const offers = store.suggestions();
  expect(offers.map((s) => s.id)).toEqual(['c:3hw7qrktPAl8j6w3qKhwKm>1EastWallReIdentifiedX']);
  await store.accept(offers[0]!);
  expect(store.outcome.value!.result.counts).toEqual({
    added: 0,
    deleted: 1,
    modified: 1,
    unchanged: 2,
  });
  expect(store.aliases.value.get('1EastWallReIdentifiedX')).toBe('3hw7qrktPAl8j6w3qKhwKm');
  expect(store.suggestions()).toEqual([]);

  const again = await finishedRun();
  again.dismiss(again.suggestions()[0]!.id);
  expect(again.suggestions()).toEqual([]);
  expect(again.outcome.value!.result.counts.added).toBe(1);
});

test('the ignore list offers the classes both chosen models have', async () => {
  const door = "#24=IFCDOOR('1hwEPyGUD1vwPpm508N9dQ',$,'D',$,$,$,#30,$,2100.,900.,.DOOR.,$,$);";
  const withDoor = await compareModel('with-door', [...BASE, door], 0, 0);
  const slab = "#25=IFCSLAB('0QtbD3Qaz5V8NIWO8hqoyF',$,'S',$,$,$,#30,$,.FLOOR.);";
  const withSlab = await compareModel('with-slab', [...HEAD, slab], 1000, 1);
  const store = new CompareStore();
  store.syncModels([withDoor, withSlab]);
  expect(sharedClasses(store, [withDoor, withSlab]).map((c) => c.toUpperCase())).toEqual([
    'IFCWALL',
  ]);
  store.headId.value = 'with-door';
  expect(sharedClasses(store, [withDoor, withSlab])).toEqual([]);
});

test('the ignore list takes the classes from the entity table, not whole records', async () => {
  const base = await compareModel('base-table', BASE, 0, 0);
  const head = await compareModel('head-table', HEAD, 1000, 1);
  const records = [vi.spyOn(base.store, 'entity'), vi.spyOn(head.store, 'entity')];
  const store = new CompareStore();
  store.syncModels([base, head]);
  expect(sharedClasses(store, [base, head]).map((c) => c.toUpperCase())).toEqual(['IFCWALL']);
  // A record decodes the name and GlobalId of each element; the list needs only the class.
  for (const r of records) expect(r).not.toHaveBeenCalled();
});

test('ignored classes are kept in local storage and leave the comparison', async () => {
  const store = new CompareStore();
  store.setExcluded(['IfcWall']);
  expect(JSON.parse(window.localStorage.getItem(EXCLUDED_KEY)!)).toEqual(['IfcWall']);
  expect(new CompareStore().excluded.value).toEqual(['IfcWall']);
  store.syncModels([base, head]);
  await store.run(hostOf([base, head]));
  expect(store.outcome.value!.result.entries).toEqual([]);
  window.localStorage.setItem(EXCLUDED_KEY, '{not json');
  expect(new CompareStore().excluded.value).toEqual([]);
});

// ---------------------------------------------------------------------------------------------
// Colours

const f = (key: string, globalId: number): Fingerprint => ({
  key,
  ifcType: 'IfcWall',
  dataHash: key,
  ref: { modelId: 'm', localId: globalId, globalId },
  name: key,
});

const entry = (state: DiffEntry['state'], b?: number, h?: number): DiffEntry => ({
  key: `k${b ?? h}`,
  ...(b !== undefined ? { base: f(`k${b}`, b) } : {}),
  ...(h !== undefined ? { head: f(`k${h}`, h) } : {}),
  state,
  changes: state === 'modified' ? ['data'] : [],
});

const resultOf = (entries: DiffEntry[]): DiffResult => ({
  scope: 'both',
  entries,
  counts: { added: 0, deleted: 0, modified: 0, unchanged: 0 },
  contentMatches: [],
  successors: [],
  splits: [],
  lacksGeometry: false,
});

test.each<[string, DiffEntry, boolean, [number, Rgba][], number[]]>([
  ['added: revision green', entry('added', undefined, 1005), false, [[1005, COLORS.added]], []],
  ['deleted: base red', entry('deleted', 5), false, [[5, COLORS.deleted]], []],
  [
    'modified: revision orange, base copy hidden',
    entry('modified', 6, 1006),
    false,
    [[1006, COLORS.modified]],
    [6],
  ],
  ['unchanged: both hidden', entry('unchanged', 7, 1007), false, [], [7, 1007]],
  ['unchanged, ghosted', entry('unchanged', 7, 1007), true, [[1007, COLORS.unchanged]], [7]],
])('%s', (_, e, ghost, colors, hidden) => {
  const plan = overlayPlan(resultOf([e]), ghost);
  expect([...plan.colors]).toEqual(colors);
  expect([...plan.hidden].sort()).toEqual(hidden.sort());
});

test('a new plan undoes the colours and hiding of the previous one', async () => {
  const colors = new Map<number, Rgba | null>();
  const hidden = new Set<number>();
  const overlay = new CompareOverlay(() => ({
    setColor: (id, c) => colors.set(id, c),
    hide: (ids) => ids.forEach((id) => hidden.add(id)),
    show: (ids) => ids.forEach((id) => hidden.delete(id)),
    requestRender: () => {},
  }));
  await overlay.apply(
    overlayPlan(resultOf([entry('modified', 6, 1006), entry('deleted', 5)]), false),
  );
  expect(hidden).toEqual(new Set([6]));
  await overlay.apply(overlayPlan(resultOf([entry('added', undefined, 1009)]), false));
  expect(colors.get(1006)).toBeNull();
  expect(colors.get(5)).toBeNull();
  expect(colors.get(1009)).toEqual(COLORS.added);
  expect(hidden.size).toBe(0);
  await overlay.apply(null);
  expect(colors.get(1009)).toBeNull();
});

// ---------------------------------------------------------------------------------------------
// The list and the report

test('the list orders added, modified, deleted, filters by a count, and stops at its cap', () => {
  const entries = [
    entry('deleted', 1),
    entry('unchanged', 2, 1002),
    entry('modified', 3, 1003),
    entry('added', undefined, 1004),
  ];
  expect(listedEntries(entries, null).map((e) => e.state)).toEqual([
    'added',
    'modified',
    'deleted',
  ]);
  expect(listedEntries(entries, 'unchanged').map((e) => e.state)).toEqual(['unchanged']);
  const many = Array.from({ length: MAX_ROWS + 5 }, (_, i) => entry('added', undefined, i));
  expect(listedEntries(many, null)).toHaveLength(MAX_ROWS);
});

test('the report is named after both models and the local time', () => {
  const at = new Date(2026, 2, 7, 9, 5, 3);
  expect(reportBaseName('house.ifc', 'house-rev.ifc', at)).toBe(
    'compare-house.ifc-vs-house-rev.ifc-2026-03-07-09-05-03',
  );
  expect(reportBaseName('../a/b', 'c', at)).toBe('compare-.._a_b-vs-c-2026-03-07-09-05-03');
});

describe('report files', () => {
  let dir = '';
  afterEach(() => {
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('CSV: byte-order mark, formula text guarded, read back whole by Python csv', async () => {
    const store = await finishedRun();
    const o = store.outcome.value!;
    const meta = { baseModel: o.base.name, headModel: o.head.name, excludedTypes: [] };
    const csv = reportCsv(reportRows(o.result, meta));
    expect(csv.startsWith('\uFEFFglobalId,name,ifcType,state,change,model\r\n')).toBe(true);
    dir = mkdtempSync(join(tmpdir(), 'quovix-compare-'));
    const file = join(dir, 'report.csv');
    writeFileSync(file, csv, 'utf8');
    const read = spawnSync(
      'python3',
      [
        '-c',
        'import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1], encoding="utf-8-sig", newline="")))))',
        file,
      ],
      { encoding: 'utf8' },
    );
    expect(read.status, read.stderr).toBe(0);
    const rows = JSON.parse(read.stdout) as string[][];
    expect(rows).toEqual([
      ['globalId', 'name', 'ifcType', 'state', 'change', 'model'],
      ['2O2Fr$t4X7Zf8NOew3FLOH', 'Renamed later', 'IfcWall', 'modified', 'data', 'house-rev.ifc'],
      ['0Tif_$wI1FwAwq$OJt24I8', "'=HYPERLINK(1)", 'IfcWall', 'deleted', 'deleted', 'house.ifc'],
      ['3hw7qrktPAl8j6w3qKhwKm', 'East', 'IfcWall', 'deleted', 'deleted', 'house.ifc'],
      ['1EastWallReIdentifiedX', 'East', 'IfcWall', 'added', 'added', 'house-rev.ifc'],
    ]);
  });

  test('JSON: the counts, the scope and the rows, pretty-printed', async () => {
    const store = await finishedRun();
    const o = store.outcome.value!;
    const meta = { baseModel: o.base.name, headModel: o.head.name, excludedTypes: ['IfcSpace'] };
    const rows = reportRows(o.result, meta);
    const text = reportJson(o.result, meta, rows, new Date(Date.UTC(2026, 0, 2, 3, 4, 5)));
    expect(text).toContain('\n  "baseModel": "house.ifc",');
    expect(JSON.parse(text)).toEqual({
      baseModel: 'house.ifc',
      headModel: 'house-rev.ifc',
      scope: 'both',
      excludedTypes: ['IfcSpace'],
      counts: o.result.counts,
      generatedAt: '2026-01-02T03:04:05.000Z',
      rows,
    });
    // The JSON keeps names as they are: no spreadsheet reads it.
    expect(rows.find((r) => r.globalId === '0Tif_$wI1FwAwq$OJt24I8')!.name).toBe('=HYPERLINK(1)');
  });
});

// ---------------------------------------------------------------------------------------------
// The panel

test('the panel shows counts, offers the re-identified wall and re-counts on Accept', async () => {
  const store = await finishedRun();
  const el = document.createElement('div');
  document.body.append(el);
  const exports: string[] = [];
  const view = () => (
    <ComparePanel
      store={store}
      models={[base, head]}
      run={() => {}}
      cancel={() => {}}
      clear={() => {}}
      exportReport={(kind) => exports.push(kind)}
    />
  );
  try {
    act(() => render(view(), el));
    const count = (s: string) =>
      el.querySelector(`[data-compare-count="${s}"] .compare-count-n`)!.textContent;
    expect([count('added'), count('modified'), count('deleted')]).toEqual(['1', '1', '2']);
    const offer = el.querySelector('[data-compare-suggestion]')!;
    expect(offer.querySelector('.compare-suggestion-kind')!.textContent).toBe('same content');
    // Names from the model show as text, never as markup.
    const names = [...el.querySelectorAll('.compare-row-name')].map((n) => n.textContent);
    expect(names).toEqual(['East', 'Renamed later', '=HYPERLINK(1)', 'East']);
    act(() => offer.querySelector<HTMLElement>('[data-compare-accept]')!.click());
    await vi.waitFor(() => expect(store.outcome.value!.result.counts.added).toBe(0));
    act(() => render(view(), el));
    expect([count('added'), count('deleted'), count('unchanged')]).toEqual(['0', '1', '2']);
    act(() => el.querySelector<HTMLElement>('[data-compare-count="deleted"]')!.click());
    act(() => render(view(), el));
    expect(
      [...el.querySelectorAll('[data-compare-row]')].map((r) => r.getAttribute('data-compare-row')),
    ).toEqual(['deleted']);
    act(() => el.querySelector<HTMLElement>('[data-compare-export="csv"]')!.click());
    expect(exports).toEqual(['csv']);
    expect((el.querySelector('[data-compare-pick="base"]') as HTMLSelectElement).value).toBe(
      'house',
    );
  } finally {
    render(null, el);
    el.remove();
  }
});

test('diffing the panel models directly agrees with the store', async () => {
  const store = await finishedRun();
  const o = store.outcome.value!;
  expect(diffFingerprints(o.baseFps, o.headFps, { scope: 'both' }).counts).toEqual(o.result.counts);
});

test('a plan that supersedes a running one ends with its own state; only differences are applied', async () => {
  const colors = new Map<number, Rgba | null>();
  const hidden = new Set<number>();
  let calls = 0;
  const overlay = new CompareOverlay(() => ({
    setColor: (id, c) => {
      calls++;
      colors.set(id, c);
    },
    hide: (ids) => ids.forEach((id) => hidden.add(id)),
    show: (ids) => ids.forEach((id) => hidden.delete(id)),
    requestRender: () => {},
  }));
  // Ten thousand unchanged pairs: hidden in several chunks, each after a turn of the page.
  const many = Array.from({ length: 10_000 }, (_, i) => entry('unchanged', i, 100_000 + i));
  const first = resultOf([...many, entry('deleted', 50_000)]);
  let release!: () => void;
  const turn = () => new Promise<void>((r) => (release = r));
  const running = overlay.apply(overlayPlan(first, false), turn);
  // The first chunk is applied, then the page's turn: a newer plan takes over.
  const second = resultOf([entry('added', undefined, 200_001), entry('deleted', 50_000)]);
  const newer = overlay.apply(overlayPlan(second, false));
  release();
  await running;
  await newer;
  expect(hidden.size).toBe(0);
  expect([...colors].filter(([, c]) => c !== null)).toEqual([
    [50_000, COLORS.deleted],
    [200_001, COLORS.added],
  ]);
  calls = 0;
  await overlay.apply(overlayPlan(second, false));
  expect(calls).toBe(0);
});
