// The schedule the automation tools build: its refusals, columns resolved against the property
// names, grouping by a column's label, the matrix reply, and the page's tables configuration it
// replaces. Over small stores and over IfcOpenHouse.

import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import type { QuantitySet } from '../src/data/model_store';
import { EMPTY_FILTER_RESULT, filterResult } from '../src/data/sync/filter_result';
import { pageModels, type PageModel } from '../src/data/sync/models';
import type { Json } from '../src/panels/assistant/schema';
import { resetHubKeys } from '../src/platform/hub_keys';
import { defaultConfig } from '../src/panels/tables/config';
import {
  buildSchedule,
  resolveKey,
  SCHEDULE_ROWS,
  type PropertySchema,
  type ScheduleHost,
} from '../src/panels/tables/schedule';
import { carriedValues, pageScheduleHost } from '../src/panels/tables/schedule_host';
import { applied, draft } from '../src/panels/tables/state';
import {
  executeTool,
  NOT_AVAILABLE,
  STAND_IN_SERVICES,
  type ToolServices,
} from '../src/panels/assistant/executor';
import { NATIVE_SERVICES } from '../src/shell/automation/native_host';
import { webPanelTools } from '../src/shell/automation/web_host';
import { NEEDS_TWO } from '../src/panels/compare/automation';
import { houseModel } from './filter_house';
import { haveRealModels, openNativeFixture, type NativeFixture } from './house_fixture';
import { fixtureStore, type FixtureEntity } from './model_fixture';
import { pageModel } from './page_model';

type Args = { [key: string]: Json };

/** `walls` walls named W1…, each with NetVolume = its number; one slab without quantities. */
function wallModel(walls: number): PageModel {
  const entities: FixtureEntity[] = [];
  const quantities: Record<number, QuantitySet[]> = {};
  for (let i = 1; i <= walls; i++) {
    entities.push({ id: i, type: 'IfcWall', name: `W${i}`, geometry: true });
    quantities[i] = [
      {
        name: 'Qto_WallBaseQuantities',
        type: 0,
        quantities: [{ name: 'NetVolume', value: i, type: 2 }],
      } as unknown as QuantitySet,
    ];
  }
  entities.push({ id: 5000, type: 'IfcSlab', name: 'S', geometry: true });
  return houseModel(fixtureStore({ entities, quantities }));
}

const SCHEMA: PropertySchema = {
  props: new Map([['Pset_WallCommon', new Set(['IsExternal', 'FireRating'])]]),
  quants: new Map([['Qto_WallBaseQuantities', new Set(['NetVolume', 'NetSideArea'])]]),
};

/** The page's host over `model`, with a fixed property schema and the panel opening counted. */
function host(model: PageModel, schema: PropertySchema = SCHEMA) {
  pageModels.value = [model];
  const opened = vi.fn();
  const h: ScheduleHost = {
    ...pageScheduleHost(opened),
    schema: () => schema,
    availableTypes: () => ['IfcWall', 'IfcSlab'],
  };
  return { h, opened };
}

afterEach(() => {
  resetHubKeys();
  window.localStorage.clear();
  pageModels.value = [];
  filterResult.value = EMPTY_FILTER_RESULT;
  draft.value = defaultConfig();
  applied.value = defaultConfig();
});

describe('refusals', () => {
  test.each<[string, Args, () => void, Json]>([
    ['no columns', { columns: [] }, () => {}, 'columns is required (at least one).'],
    [
      'a filter scope with no filter result',
      { columns: [{ attr: 'Name' }], scope: 'filter' },
      () => {},
      'scope "filter" was asked for, but no filter result is active.',
    ],
    [
      'an empty filter result',
      { columns: [{ attr: 'Name' }], scope: 'filter' },
      () => (filterResult.value = { ids: [], running: false, error: null }),
      'scope "filter" was asked for, but no filter result is active.',
    ],
    [
      'a group column that is not one',
      { columns: [{ attr: 'Name' }], groupBy: 'Storey' },
      () => {},
      'groupBy "Storey" is not one of the columns.',
    ],
  ])('%s', async (_, args, arrange, error) => {
    const { h, opened } = host(wallModel(3));
    arrange();
    const reply = await buildSchedule(args, h);
    expect(reply.error).toBe(error);
    expect(opened).not.toHaveBeenCalled();
    expect(applied.value.columns).toEqual([]);
  });

  test('no types anywhere', async () => {
    const { h } = host(wallModel(1));
    const reply = await buildSchedule(
      { columns: [{ attr: 'Name' }] },
      { ...h, availableTypes: () => [] },
    );
    expect(reply).toEqual({ error: 'No IFC types to build a schedule over.' });
  });

  test('no known column: the unknown ones, their similar keys and the hint', async () => {
    const { h } = host(wallModel(3));
    const reply = await buildSchedule(
      { columns: [{ attr: 'Colour' }, { set: 'Qto', name: 'NetVolumne' }, 42] },
      h,
    );
    expect(reply.error).toBe('None of the requested columns exist in this model.');
    expect(reply.unknownColumns).toEqual(['Colour', 'Qto.NetVolumne', '42']);
    // A misspelt NetVolume in another set is too far to use, but it is offered; NetSideArea,
    // which no wall carries, is not.
    expect(reply.similarKeys).toEqual([
      {
        asked: 'Qto.NetVolumne',
        similar: [{ key: 'Qto_WallBaseQuantities.NetVolume', elements: 3, kind: 'quantity' }],
      },
    ]);
    expect(reply.hint).toMatch(/^Attributes: Name, Type, GlobalId/);
  });
});

describe('a schedule', () => {
  test('walls by name with their volume, summed per type, grouped by the label', async () => {
    const { h, opened } = host(wallModel(3));
    const reply = await buildSchedule(
      {
        types: ['IfcWall', 'IfcSlab'],
        columns: [
          { attr: 'Type' },
          { set: 'Qto_WallBaseQuantities', name: 'NetVolume', agg: 'sum' },
        ],
        groupBy: 'type',
      },
      h,
    );
    expect(reply).toMatchObject({
      ok: true,
      columns: ['Type', 'NetVolume'],
      rowCount: 3,
      scope: '2 IFC type(s)',
    });
    expect(reply.rows).toEqual([
      ['IfcSlab', null],
      ['IfcWall', 6],
      ['TOTAL (2)', 6],
    ]);
    expect(reply.truncated).toBeUndefined();
    expect(reply.unknownColumns).toBeUndefined();
    // The panel (and through the hub key, the other view) shows the same configuration.
    expect(opened).toHaveBeenCalledTimes(1);
    expect(applied.value).toEqual(draft.value);
    expect(applied.value.scopeTypes).toEqual(['IFCWALL', 'IFCSLAB']);
    expect(applied.value.layout).toBe('grouped');
    expect(applied.value.groupByColumns).toEqual([applied.value.columns[0]!.id]);
    expect(applied.value.columns.map((c) => [c.kind, c.agg ?? null])).toEqual([
      ['attr', null],
      ['quantity', 'sum'],
    ]);
  });

  test('a name without its set resolves to the one carried key', async () => {
    const { h } = host(wallModel(4));
    const reply = await buildSchedule(
      { types: ['IfcWall'], columns: [{ attr: 'Name' }, { name: 'Net Volume' }] },
      h,
    );
    expect(reply.resolvedColumns).toEqual([
      { asked: 'Net Volume', used: 'Qto_WallBaseQuantities.NetVolume' },
    ]);
    expect(applied.value.columns[1]).toMatchObject({
      kind: 'quantity',
      set: 'Qto_WallBaseQuantities',
      name: 'NetVolume',
    });
    expect((reply.rows as Json[][]).map((r) => r[1])).toEqual([1, 2, 3, 4]);
  });

  test('the filter scope takes the live filter result; long schedules are truncated', async () => {
    const { h } = host(wallModel(SCHEDULE_ROWS + 5));
    filterResult.value = {
      ids: Array.from({ length: SCHEDULE_ROWS + 5 }, (_, i) => i + 1),
      running: false,
      error: null,
    };
    const reply = await buildSchedule({ scope: 'filter', columns: [{ attr: 'Name' }] }, h);
    expect(reply.scope).toBe('current filter result');
    expect(reply.rowCount).toBe(SCHEDULE_ROWS + 5);
    expect((reply.rows as Json[]).length).toBe(SCHEDULE_ROWS);
    expect(reply.truncated).toEqual({ shown: SCHEDULE_ROWS, of: SCHEDULE_ROWS + 5 });
    expect(applied.value.scope).toBe('filter');
  });
});

describe('key resolution', () => {
  const model = wallModel(2);
  const values = (id: number) => {
    pageModels.value = [model];
    return carriedValues(id);
  };
  test.each<[string, string, string, boolean, string | null]>([
    ['an exact name', 'NetVolume', '', true, 'NetVolume'],
    ['spacing and case', 'net volume', '', true, 'NetVolume'],
    ['the right set given', 'NetVolume', 'Qto_WallBaseQuantities', true, 'NetVolume'],
    ['a name no element carries', 'FireRating', '', false, null],
    ['a misspelling, too far to use', 'NetVolumne', '', false, 'NetVolume'],
    ['nothing like it', 'Colour', '', false, null],
  ])('%s', (_, asked, set, confident, best) => {
    const r = resolveKey(asked, set, [1, 2], SCHEMA, values);
    expect(r.confident).toBe(confident);
    expect(r.confident ? r.best?.name : r.best && r.best.elements > 0 ? r.best.name : null).toBe(
      best,
    );
  });

  test('an empty name is never confident', () => {
    expect(resolveKey('  ', '', [1], SCHEMA, () => ({ properties: [], quantities: [] }))).toEqual({
      confident: false,
      best: null,
      candidates: [],
    });
  });
});

describe('the hosts', () => {
  const web: ToolServices = {
    ...STAND_IN_SERVICES,
    modelCount: () => pageModels.value.length,
    tools: { ...STAND_IN_SERVICES.tools, ...webPanelTools(() => null) },
  };
  test.each<[string, ToolServices]>([
    ['the web viewer', web],
    ['the native layout', NATIVE_SERVICES],
  ])('%s runs both tools', async (_, services) => {
    pageModels.value = [wallModel(2)];
    const schedule = await executeTool(
      'build_schedule',
      { types: ['IfcWall'], columns: [{ attr: 'Name' }] },
      {},
      services,
    );
    expect(schedule).toMatchObject({ ok: true, rows: [['W1'], ['W2']], rowCount: 2 });
    expect(await executeTool('compare_models', {}, {}, services)).toEqual({
      error: NEEDS_TWO,
      loaded: ['a.ifc'],
    });
  });

  test('no stand-in is left for them; a host without them still answers', async () => {
    expect(Object.keys(STAND_IN_SERVICES.tools)).not.toContain('build_schedule');
    expect(Object.keys(STAND_IN_SERVICES.tools)).not.toContain('compare_models');
    const bare = { ...STAND_IN_SERVICES, modelCount: () => 1 };
    expect(await executeTool('compare_models', {}, {}, bare)).toEqual({ error: NOT_AVAILABLE });
  });
});

describe.skipIf(!haveRealModels)('the sample house', () => {
  let house: NativeFixture | null = null;
  beforeAll(async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    house = await openNativeFixture('IfcOpenHouse_IFC4');
  });
  afterAll(() => house?.close());

  test('members, plates and walls counted by type: 20, 5 and 4, then "TOTAL (3)"', async () => {
    const model = pageModel({ id: 'house', store: house!.data, maxExpressId: 1_000_000 });
    const { h } = host(model);
    const reply = await buildSchedule(
      {
        types: ['IfcMember', 'IfcPlate', 'IfcWallStandardCase'],
        columns: [{ attr: 'Type' }, { attr: 'GlobalId', agg: 'count' }],
        groupBy: 'Type',
      },
      h,
    );
    expect(reply.ok).toBe(true);
    const rows = reply.rows as Json[][];
    // A counted attribute column is no count column: its totals cell stays empty.
    expect(rows.map((r) => r[1])).toEqual([20, 5, 4, null]);
    expect(rows.at(-1)![0]).toBe('TOTAL (3)');
    expect(reply.rowCount).toBe(4);
  });
});
