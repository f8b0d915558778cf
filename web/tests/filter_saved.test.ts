import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { FilterRule } from '../src/data/filter/rules';
import {
  SAVED_FILTERS_KEY,
  currentFilterId,
  deleteFilter,
  exportAllFilters,
  exportFileName,
  exportFilter,
  hasFilterName,
  importFilters,
  loadSavedFilters,
  newFilterId,
  rejectedFilters,
  saveFilter,
  savedFilters,
} from '../src/data/filter/saved_filters';
import { installBridge, type FakeBridge } from './fake_bridge';

const WALLS: FilterRule[] = [{ kind: 'ifcType', values: ['IfcWall'], op: 'in' }];

let bridge: FakeBridge | null = null;

beforeEach(() => {
  window.localStorage.clear();
  savedFilters.value = [];
  currentFilterId.value = null;
});

afterEach(() => {
  bridge?.uninstall();
  bridge = null;
  vi.restoreAllMocks();
});

const stored = () => JSON.parse(window.localStorage.getItem(SAVED_FILTERS_KEY) ?? 'null');

describe('saved filters in local storage', () => {
  test('saving trims the name, defaults it and stores version 2', () => {
    const a = saveFilter('  Walls  ', 'AND', WALLS, true);
    const b = saveFilter('   ', 'OR', WALLS, false);
    expect(a.name).toBe('Walls');
    expect(b.name).toBe('Filter');
    expect(currentFilterId.value).toBe(b.id);
    expect(stored()).toEqual({ version: 2, filters: [a, b] });
    expect(hasFilterName('walls')).toBe(true);
    saveFilter('Walls 2', 'AND', WALLS, true, a.id);
    expect(savedFilters.value.map((f) => f.name)).toEqual(['Walls 2', 'Filter']);
    expect(currentFilterId.value).toBe(a.id);
    deleteFilter(a.id);
    expect(currentFilterId.value).toBeNull();
    expect(stored().filters.map((f: { name: string }) => f.name)).toEqual(['Filter']);
  });

  test('empty or invalid rules are not saved', () => {
    expect(() => saveFilter('x', 'AND', [], true)).toThrow('Invalid filter rule');
    const bad = [{ kind: 'quantity', quantityName: 'A', op: 'eq', value: NaN }] as FilterRule[];
    expect(() => saveFilter('x', 'AND', bad, true)).toThrow('Invalid filter rule');
    expect(window.localStorage.getItem(SAVED_FILTERS_KEY)).toBeNull();
  });

  test('ids are UUIDs, or "f_" + time + "_" + random text without them', () => {
    expect(newFilterId()).toMatch(/^[0-9a-f-]{36}$/);
    vi.stubGlobal('crypto', {});
    try {
      expect(newFilterId()).toMatch(/^f_\d+_[0-9a-z]+$/);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  test('malformed entries are skipped with one warning; defaults fill what is missing', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    window.localStorage.setItem(
      SAVED_FILTERS_KEY,
      JSON.stringify({
        version: 2,
        filters: [
          { id: 'a', name: ' Doors ', rules: [{ kind: 'ifcType', values: ['IfcDoor'], op: 'in' }] },
          { id: 'b', name: 'Empty', rules: [] },
          { id: 'c', name: 'Bad', rules: [{ kind: 'name', op: 'contains', value: 3 }] },
          'nonsense',
          { id: 'd', rules: WALLS, combinator: 'XOR' },
        ],
      }),
    );
    const filters = loadSavedFilters();
    expect(filters).toEqual([
      {
        id: 'a',
        name: 'Doors',
        combinator: 'AND',
        rules: expect.any(Array),
        respectHierarchy: true,
      },
    ]);
    expect(rejectedFilters.value).toBe(4);
    expect(warn).toHaveBeenCalledWith(
      '[saved-filters] 4 stored filter(s) were malformed and skipped',
    );
  });

  test('unreadable storage and a failing write are logged, and the page keeps working', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    window.localStorage.setItem(SAVED_FILTERS_KEY, '{not json');
    expect(loadSavedFilters()).toEqual([]);
    expect(warn.mock.calls.map((c) => c[0])).toContain('[saved-filters] could not read storage:');
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    saveFilter('Walls', 'AND', WALLS, true);
    expect(savedFilters.value).toHaveLength(1);
    expect(warn.mock.calls.map((c) => c[0])).toContain('[saved-filters] could not write storage:');
  });
});

describe('export and import', () => {
  test.each([
    ['Walls', 'Walls.filter.json'],
    ['Ground floor / walls?', 'Ground_floor_walls_.filter.json'],
    ['a.b-c_d', 'a.b-c_d.filter.json'],
    ['', 'filter.filter.json'],
  ])('%j is exported as %j', (name, file) => {
    expect(exportFileName(name)).toBe(file);
  });

  test('files go through the front end file save, pretty-printed', async () => {
    const saved: { name: string; text: string }[] = [];
    bridge = installBridge((cmd, args, headers) => {
      if (cmd !== 'save_to_downloads') return null;
      saved.push({
        name: decodeURIComponent(headers?.['x-filename'] ?? ''),
        text: new TextDecoder().decode(args as Uint8Array),
      });
      return '/home/u/Downloads/x';
    });
    const a = saveFilter('South / North', 'AND', WALLS, true);
    saveFilter('Doors', 'OR', WALLS, false);
    expect(await exportFilter(a)).toBe('/home/u/Downloads/x');
    await exportAllFilters();
    expect(saved.map((s) => s.name)).toEqual(['South_North.filter.json', 'filters.json']);
    expect(saved[0]!.text).toBe(JSON.stringify({ version: 2, filters: [a] }, null, 2));
    expect(JSON.parse(saved[1]!.text).filters).toHaveLength(2);
  });

  test('import takes a list or {filters}, gives new ids and marks names already used', () => {
    const own = saveFilter('Walls', 'AND', WALLS, true);
    const entry = { id: own.id, name: 'Walls', rules: WALLS };
    expect(importFilters(JSON.stringify([entry, { name: 'x', rules: [] }]))).toEqual({
      ok: true,
      added: 1,
      rejected: 1,
    });
    expect(
      importFilters(JSON.stringify({ version: 2, filters: [{ name: 'Roofs', rules: WALLS }] })),
    ).toEqual({ ok: true, added: 1, rejected: 0 });
    const names = savedFilters.value.map((f) => f.name);
    expect(names).toEqual(['Walls', 'Walls (imported)', 'Roofs']);
    const ids = new Set(savedFilters.value.map((f) => f.id));
    expect(ids.size).toBe(3);
    expect(stored().filters).toHaveLength(3);
  });

  test.each([
    ['{', 'invalidJson'],
    ['42', 'invalidShape'],
    ['{"filters": 3}', 'invalidShape'],
  ])('%j fails with %s', (text, error) => {
    expect(importFilters(text)).toEqual({ ok: false, error });
  });

  test('an imported regex the guard refuses rejects that filter and logs the refusal', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const rules = [{ kind: 'name', op: 'contains', value: '(a+)+', regex: true }];
    expect(importFilters(JSON.stringify([{ name: 'Danger', rules }]))).toEqual({
      ok: true,
      added: 0,
      rejected: 1,
    });
    expect(warn).toHaveBeenCalledWith(
      'unsafe regex pattern rejected (catastrophic-backtracking shape): "(a+)+"',
    );
  });
});
