// The tables' state: presets read from storage and files, the shared configuration between the
// side panel and the window, and exports whose data changed on the way.

import { afterEach, describe, expect, test } from 'vitest';
import { filterResult, EMPTY_FILTER_RESULT } from '../src/data/sync/filter_result';
import { pageModels } from '../src/data/sync/models';
import { resetHubKeys } from '../src/platform/hub_keys';
import { SHARED_STATE_EVENT, sharedState } from '../src/platform/shared_state';
import {
  attrColumn,
  defaultConfig,
  normaliseConfig,
  removeColumn,
  setAttrColumn,
  setGroupColumn,
  type TableConfig,
} from '../src/panels/tables/config';
import {
  normaliseSavedTable,
  readSavedTables,
  renameTable,
  SAVED_TABLES_KEY,
  tableFileName,
  type SavedTable,
} from '../src/panels/tables/presets';
import {
  applied,
  applyDraft,
  clearAll,
  draft,
  exportAs,
  exportMessage,
  importPresets,
  presets,
  renamePreset,
  savePreset,
  STALE_EXPORT,
  startTablesSync,
} from '../src/panels/tables/state';
import { houseModel } from './filter_house';
import { installBridge, settle, type FakeBridge } from './fake_bridge';
import { fixtureStore } from './model_fixture';

let bridge: FakeBridge | null = null;
const cleanups: (() => void)[] = [];

afterEach(() => {
  for (const c of cleanups.splice(0)) c();
  resetHubKeys();
  sharedState.reset();
  bridge?.uninstall();
  bridge = null;
  window.localStorage.clear();
  clearAll();
  presets.value = [];
  exportMessage.value = null;
  filterResult.value = EMPTY_FILTER_RESULT;
  pageModels.value = [];
});

const NAME = { id: 'c1', kind: 'attr', attr: 'Name', label: 'Name' };

describe('stored tables', () => {
  test('unknown column kinds and bad axes are dropped; viewMode "pivot" is the pivot layout', () => {
    const t = normaliseSavedTable({
      name: '  Walls ',
      viewMode: 'pivot',
      columns: [
        NAME,
        { id: 'c2', kind: 'formula', label: 'Bad' },
        { id: 'c3', kind: 'geometry', axis: 'Q', label: 'World Q' },
        { id: 'c4', kind: 'geometry', axis: 'Z', label: 'World Z' },
        { id: 5, kind: 'count', label: 'no text id' },
      ],
      groupByColumns: ['c1', 'c2'],
      pivot: { rowCol: 'c1', colCol: 'c2', valueCol: 'c4', agg: 'median' },
      chartType: 'radar',
    })!;
    expect(t.columns.map((c) => c.id)).toEqual(['c1', 'c4']);
    expect(t.layout).toBe('pivot');
    expect(t.name).toBe('Walls');
    expect(t.groupByColumns).toEqual(['c1']);
    expect(t.pivot).toMatchObject({ rowCol: 'c1', colCol: null, valueCol: 'c4', agg: 'sum' });
    expect(t.chartType).toBe('bar');
  });

  test.each([
    [{ columns: [] }],
    [{ columns: [{ id: 'x', kind: 'nope', label: 'X' }] }],
    ['text'],
    [null],
  ])('%j is no table', (raw) => {
    expect(normaliseSavedTable(raw)).toBeNull();
  });

  test('an older record keeps its single grouping and its chart view settings', () => {
    const c = normaliseConfig({
      columns: [NAME, { id: 'n', kind: 'count', label: 'Count' }],
      groupBy: 'c1',
      viewMode: 'chart',
      chartConfig: { categoryCol: 'c1', valueCol: 'n', agg: 'count', type: 'pie' },
    });
    expect(c.groupByColumns).toEqual(['c1']);
    expect(c.chart).toEqual({ categoryCol: 'c1', seriesCol: null, valueCol: 'n', agg: 'count' });
    expect(c.chartType).toBe('pie');
    expect(c.layout).toBe('list');
  });

  test('storage keeps the valid entries; names default to "Table"', () => {
    window.localStorage.setItem(
      SAVED_TABLES_KEY,
      JSON.stringify({ version: 1, tables: [{ id: 'a', columns: [NAME] }, { id: 'b' }] }),
    );
    expect(readSavedTables().map((t) => [t.id, t.name])).toEqual([['a', 'Table']]);
  });

  test('saving a taken name overwrites it; importing it adds " (imported)"', () => {
    draft.value = { ...defaultConfig(), columns: [attrColumn('Name')] };
    const first = savePreset('Walls')!;
    savePreset(' walls ');
    expect(presets.value.map((p) => [p.id, p.name])).toEqual([[first.id, 'walls']]);
    const result = importPresets(
      JSON.stringify({ version: 1, tables: [{ id: first.id, name: 'Walls', columns: [NAME] }] }),
    );
    expect(result).toEqual({ ok: true, added: 1 });
    expect(presets.value.map((p) => p.name)).toEqual(['walls', 'Walls (imported)']);
    expect(new Set(presets.value.map((p) => p.id)).size).toBe(2);
    const stored = JSON.parse(window.localStorage.getItem(SAVED_TABLES_KEY)!) as {
      version: number;
      tables: unknown[];
    };
    expect(stored.version).toBe(1);
    expect(stored.tables).toHaveLength(2);
  });

  test.each([
    ['{', { ok: false, error: 'invalidJson' }],
    ['{"x":1}', { ok: false, error: 'invalidShape' }],
    ['[{"columns":[]}]', { ok: true, added: 0 }],
  ])('import of %j answers %j', (text, answer) => {
    expect(importPresets(text)).toEqual(answer);
  });

  test.each([
    ['Walls by storey', 'Walls_by_storey.table.json'],
    ['', 'table.table.json'],
    ['../x', '.._x.table.json'],
  ])('preset %j is exported as %j', (name, file) => {
    expect(tableFileName(name)).toBe(file);
  });
});

describe('renaming a saved table', () => {
  const saved = (id: string, name: string): SavedTable => ({
    ...defaultConfig(),
    columns: [attrColumn('Name')],
    id,
    name,
  });
  const list = [saved('a', 'Walls'), saved('b', 'Slabs')];
  test.each<[string, string, string, string[] | 'empty' | 'duplicate']>([
    ['a new name, trimmed', 'a', '  Walls by storey ', ['Walls by storey', 'Slabs']],
    ['its own name in another case', 'a', 'WALLS', ['WALLS', 'Slabs']],
    ['an empty name', 'a', '   ', 'empty'],
    ["another's name, in any case", 'a', ' slabs', 'duplicate'],
  ])('%s', (_, id, name, expected) => {
    const result = renameTable(list, id, name);
    if (typeof expected === 'string') expect(result).toEqual({ refused: expected });
    else expect('list' in result && result.list.map((p) => p.name)).toEqual(expected);
  });

  test('a refused name changes nothing and says why; an accepted one is stored', () => {
    draft.value = { ...defaultConfig(), columns: [attrColumn('Name')] };
    const walls = savePreset('Walls')!;
    savePreset('Slabs');
    const before = window.localStorage.getItem(SAVED_TABLES_KEY);
    expect(renamePreset(walls.id, '')).toBe('Enter a name for the table.');
    expect(renamePreset(walls.id, 'SLABS')).toBe('A saved table named "SLABS" already exists.');
    expect(presets.value.map((p) => p.name)).toEqual(['Walls', 'Slabs']);
    expect(window.localStorage.getItem(SAVED_TABLES_KEY)).toBe(before);
    expect(renamePreset(walls.id, 'Walls per storey')).toBeNull();
    expect(readSavedTables().map((p) => [p.id, p.name])).toEqual([
      [walls.id, 'Walls per storey'],
      [presets.value[1]!.id, 'Slabs'],
    ]);
  });
});

describe('grouping by several columns', () => {
  const [a, b, c] = [attrColumn('Type'), attrColumn('Storey'), attrColumn('Name')];
  const base: TableConfig = { ...defaultConfig(), columns: [a, b, c] };
  const grouped = (ids: string[]) => ({ ...base, groupByColumns: ids });
  test.each<[string, string[], number, string | null, string[]]>([
    ['appended', [a.id], 1, b.id, [a.id, b.id]],
    ['past the end is appended', [a.id], 5, b.id, [a.id, b.id]],
    ['swapped in place', [a.id, b.id], 0, c.id, [c.id, b.id]],
    ['placed again: moved', [a.id, b.id], 2, a.id, [b.id, a.id]],
    ['placed where it is', [a.id, b.id], 1, b.id, [a.id, b.id]],
    ['removed', [a.id, b.id, c.id], 1, null, [a.id, c.id]],
    ['an unknown column: nothing', [a.id], 1, 'nope', [a.id]],
  ])('%s', (_, before, at, id, after) => {
    expect(setGroupColumn(grouped(before), at, id).groupByColumns).toEqual(after);
  });

  test('removing a column drops it from the grouping; storage keeps the order', () => {
    expect(removeColumn(grouped([a.id, b.id, c.id]), b.id).groupByColumns).toEqual([a.id, c.id]);
    expect(normaliseConfig(grouped([c.id, a.id])).groupByColumns).toEqual([c.id, a.id]);
  });

  test('an attribute shown twice goes in one step; showing one already there adds nothing', () => {
    const twice: TableConfig = {
      ...grouped([b.id, a.id]),
      columns: [a, b, c, attrColumn('Storey')],
      sortColId: b.id,
    };
    const off = setAttrColumn(twice, 'Storey', false);
    expect(off.columns.map((x) => x.attr)).toEqual(['Type', 'Name']);
    expect(off.groupByColumns).toEqual([a.id]);
    expect(off.sortColId).toBeNull();
    expect(setAttrColumn(base, 'Name', true)).toBe(base);
    expect(setAttrColumn(base, 'Tag', false)).toEqual(base);
    expect(setAttrColumn(base, 'Tag', true).columns.map((x) => x.attr)).toEqual([
      'Type',
      'Storey',
      'Name',
      'Tag',
    ]);
  });
});

function configWrites(): unknown[] {
  return (bridge?.calls ?? [])
    .filter(
      (c) => c.cmd === 'shared_state_set' && (c.args as { key: string }).key === 'tables.config',
    )
    .map((c) => (c.args as { value: unknown }).value);
}

describe('the shared configuration', () => {
  test('each local change is written once; a received value is taken and not echoed', async () => {
    bridge = installBridge((cmd) => (cmd === 'shared_state_snapshot' ? {} : null), 'side');
    cleanups.push(startTablesSync());
    await settle();
    expect(configWrites()).toEqual([]);

    draft.value = { ...defaultConfig(), columns: [attrColumn('Name')] };
    await settle();
    applyDraft();
    await settle();
    expect(configWrites()).toHaveLength(2);
    expect((configWrites()[1] as { applied: TableConfig }).applied.columns).toHaveLength(1);

    const fromWindow = {
      draft: { ...defaultConfig(), columns: [NAME], layout: 'grouped', groupByColumns: ['c1'] },
      applied: { ...defaultConfig(), columns: [NAME] },
    };
    bridge.emit(SHARED_STATE_EVENT, {
      key: 'tables.config',
      rev: 7,
      origin: 'window',
      value: fromWindow,
    });
    await settle();
    expect(draft.value.layout).toBe('grouped');
    expect(applied.value.columns.map((c) => c.id)).toEqual(['c1']);
    expect(configWrites()).toHaveLength(2);
  });

  test('a view that starts after the other takes its value and writes nothing', async () => {
    const shared = {
      draft: { ...defaultConfig(), columns: [NAME] },
      applied: { ...defaultConfig(), columns: [NAME], layout: 'pivot' },
    };
    bridge = installBridge(
      (cmd) =>
        cmd === 'shared_state_snapshot' ? { 'tables.config': { rev: 3, value: shared } } : null,
      'window',
    );
    cleanups.push(startTablesSync());
    await settle();
    expect(applied.value.layout).toBe('pivot');
    expect(draft.value.columns).toHaveLength(1);
    expect(configWrites()).toEqual([]);
  });
});

describe('exports', () => {
  test('a filter change during the export gives the message and writes no file', async () => {
    bridge = installBridge(() => null);
    const model = houseModel(fixtureStore({ entities: [{ id: 1, type: 'IfcWall', name: 'W1' }] }));
    pageModels.value = [model];
    filterResult.value = { ids: [1], running: false, error: null };
    applied.value = { ...defaultConfig(), columns: [attrColumn('Name')] };
    expect(await exportAs('csv')).toBeNull(); // the fake shell answers the save with no path
    const saved = bridge.calls.filter((c) => c.cmd === 'save_to_downloads');
    expect(saved.map((c) => decodeURIComponent(c.headers!['x-filename']!))).toEqual(['table.csv']);
    expect(saved[0]!.bodyBytes).toBe('\uFEFFName\r\nW1\r\n'.length + 2);
    expect(exportMessage.value).toBeNull();

    const running = exportAs('csv');
    // The filter result changes while the export reads its cells.
    filterResult.value = { ids: [], running: false, error: null };
    expect(await running).toBeNull();
    expect(exportMessage.value).toBe(STALE_EXPORT);
    expect(bridge.calls.filter((c) => c.cmd === 'save_to_downloads')).toHaveLength(1);
  });
});
