// The tables' engine over model stores: scopes, cells, sorting, groups with totals, pivots and
// chart series, and the matrix an export writes.

import { afterAll, beforeAll, describe, expect, test, vi } from 'vitest';
import { editStore } from '../src/data/edit_store';
import { RelationshipType, type PropertySet, type QuantitySet } from '../src/data/model_store';
import { readCells, targetElements, type ScopeInputs } from '../src/panels/tables/cells';
import {
  attrColumn,
  countColumn,
  defaultConfig,
  valueColumn,
  type TableColumn,
  type TableConfig,
} from '../src/panels/tables/config';
import {
  aggregate,
  chartData,
  chartFileName,
  compareCells,
  exportMatrix,
  groupRows,
  pivotTable,
  ROW_CAP,
  shownRows,
  sortedRows,
  type Cell,
  type TableData,
} from '../src/panels/tables/engine';
import { closeNativeModel } from '../src/data/native_reader/cache';
import { houseModel, nativeOpenHouse } from './filter_house';
import { installBridge } from './fake_bridge';
import { encodePropertyRows } from './native_reader_encode';
import { haveRealModels, openNativeFixture, type NativeFixture } from './house_fixture';
import { fixtureStore, type FixtureEdge, type FixtureEntity } from './model_fixture';
import { pageModel } from './page_model';

const NO_FILTER: ScopeInputs = {
  filterIds: null,
  filterRunning: false,
  savedFilters: [],
  geometry: {},
};

function data(columns: TableColumn[], rows: Cell[][]): TableData {
  return { columns, rows: rows.map((cells, i) => ({ id: i + 1, cells })) };
}

function config(over: Partial<TableConfig>): TableConfig {
  return { ...defaultConfig(), ...over };
}

const A = RelationshipType.Aggregates;
const C = RelationshipType.ContainsElements;

/** `perStorey[k]` walls on storey k, each with a NetVolume quantity of (index + 1) / 4. */
function storeyModel(perStorey: number[]) {
  const entities: FixtureEntity[] = [
    { id: 1, type: 'IfcProject', name: 'P' },
    { id: 2, type: 'IfcBuilding', name: 'B' },
  ];
  const edges: FixtureEdge[] = [{ from: 1, kind: A, rel: 9000, to: [2] }];
  const quantities: Record<number, QuantitySet[]> = {};
  let id = 100;
  let expected = 0;
  perStorey.forEach((count, k) => {
    const storey = 10 + k;
    entities.push({ id: storey, type: 'IfcBuildingStorey', name: `Level ${k}` });
    edges.push({ from: 2, kind: A, rel: 9100 + k, to: [storey] });
    const walls: number[] = [];
    for (let i = 0; i < count; i++) {
      const wall = id++;
      walls.push(wall);
      entities.push({ id: wall, type: 'IfcWall', name: `W${wall}`, geometry: true });
      const volume = (wall - 99) / 4;
      expected += volume;
      quantities[wall] = [
        {
          name: 'Qto_WallBaseQuantities',
          type: 0,
          quantities: [{ name: 'NetVolume', value: volume, type: 2 }],
        } as unknown as QuantitySet,
      ];
    }
    edges.push({ from: storey, kind: C, rel: 9200 + k, to: walls });
  });
  const store = fixtureStore({ entities, edges, quantities });
  return {
    model: houseModel(store),
    expected,
    wallIds: entities.filter((e) => e.type === 'IfcWall').map((e) => e.id),
  };
}

describe('cell order', () => {
  test.each([
    ['W2', 'W10', -1],
    ['W10', 'W2', 1],
    [2, 10, -1],
    ['', 'a', 1],
    [null, 3, 1],
    [null, '', 0],
    ['a', null, -1],
  ] as [Cell, Cell, number][])('%j against %j', (a, b, sign) => {
    expect(Math.sign(compareCells(a, b))).toBe(sign);
  });

  test('ascending and descending sorts keep empties last; W2 before W10', () => {
    const name = attrColumn('Name');
    const d = data([name], [['W10'], [''], ['W2'], [null], ['W1']]);
    const asc = sortedRows(d, config({ columns: [name], sortColId: name.id }));
    expect(asc.map((r) => r.cells[0])).toEqual(['W1', 'W2', 'W10', '', null]);
    const desc = sortedRows(d, config({ columns: [name], sortColId: name.id, sortDir: 'desc' }));
    expect(desc.map((r) => r.cells[0])).toEqual(['W10', 'W2', 'W1', '', null]);
  });
});

describe('aggregates', () => {
  test.each([
    ['first', ['', null, 'x', 'y'], 'x'],
    ['first', ['', null], ''],
    ['first', [], null],
    ['count', ['a', null, 2], 3],
    ['sum', [1, 'text', 2.5, null], 3.5],
    ['sum', ['a', 'b'], null],
    ['min', [4, -1, 'x'], -1],
    ['max', [4, -1], 4],
    ['avg', [1, 2, 'x', 6], 3],
  ] as const)('%s of %j is %j', (agg, values, expected) => {
    expect(aggregate(values as unknown as Cell[], agg)).toEqual(expected);
  });
});

describe('grouped layout', () => {
  test('a summed text column shows empty cells; the totals row counts groups and sums', () => {
    const type = attrColumn('Type');
    const name = { ...attrColumn('Name'), agg: 'sum' as const };
    const vol = { ...valueColumn('quantity', '', 'NetVolume'), agg: 'sum' as const };
    const count = countColumn();
    const d = data(
      [type, name, vol, count],
      [
        ['IfcWall', 'a', 1.5, 1],
        ['IfcSlab', 'b', 2, 1],
        ['IfcWall', 'c', 3, 1],
      ],
    );
    const g = groupRows(d, config({ columns: d.columns, groupByColumns: [type.id] }));
    expect(g.groups.map((x) => x.cells)).toEqual([
      ['IfcSlab', null, 2, 1],
      ['IfcWall', null, 4.5, 2],
    ]);
    expect(g.groups[1]!.ids).toEqual([1, 3]);
    expect(g.totals).toEqual(['TOTAL (2)', null, 6.5, 3]);
  });

  test('grouped by storey with a summed quantity: one row per storey, total equals all', async () => {
    const { model, expected, wallIds } = storeyModel([3, 5, 2]);
    const storey = attrColumn('Storey');
    const vol = {
      ...valueColumn('quantity', 'Qto_WallBaseQuantities', 'NetVolume'),
      agg: 'sum' as const,
    };
    const cfg = config({ columns: [storey, vol], groupByColumns: [storey.id], layout: 'grouped' });
    const d = await readCells(wallIds, cfg.columns, [model], {});
    const g = groupRows(d, cfg);
    expect(g.groups.map((x) => [x.cells[0], x.ids.length])).toEqual([
      ['Level 0', 3],
      ['Level 1', 5],
      ['Level 2', 2],
    ]);
    expect(g.totals[0]).toBe('TOTAL (3)');
    expect(g.totals[1]).toBeCloseTo(expected, 9);
    const perGroup = g.groups.reduce((s, x) => s + (x.cells[1] as number), 0);
    expect(perGroup).toBeCloseTo(expected, 9);
  });
});

describe('pivot and chart', () => {
  const storey = attrColumn('Storey');
  const type = attrColumn('Type');
  const vol = valueColumn('quantity', '', 'NetVolume');
  const name = attrColumn('Name');
  const d = data(
    [storey, type, vol, name],
    [
      ['L1', 'IfcWall', 2, 'a'],
      ['L1', 'IfcWall', 3, 'b'],
      ['L10', 'IfcSlab', 4, 'c'],
      ['L2', 'IfcWall', 1, 'd'],
      ['', 'IfcSlab', 5, 'e'],
    ],
  );

  test('cells aggregate their rows; empty keys read "(none)"; keys sort numeric-aware', () => {
    const cfg = config({
      columns: d.columns,
      layout: 'pivot',
      pivot: { ...defaultConfig().pivot, rowCol: storey.id, colCol: type.id, valueCol: vol.id },
    });
    const p = pivotTable(d, cfg)!;
    expect(p.rowKeys).toEqual(['(none)', 'L1', 'L2', 'L10']);
    expect(p.colKeys).toEqual(['IfcSlab', 'IfcWall']);
    expect(p.cells[1]!.map((c) => c.value)).toEqual([null, 5]);
    expect(p.cells[1]![1]!.ids).toEqual([1, 2]);
    expect(exportMatrix(d, cfg)).toEqual([
      ['Storey', 'IfcSlab', 'IfcWall', 'Total'],
      ['(none)', 5, null, 5],
      ['L1', null, 5, 5],
      ['L2', null, 1, 1],
      ['L10', 4, null, 4],
      ['Total', 9, 6, 15],
    ]);
  });

  test('a pivot of a text value summed shows empty cells', () => {
    const cfg = config({
      columns: d.columns,
      pivot: { ...defaultConfig().pivot, rowCol: storey.id, colCol: type.id, valueCol: name.id },
    });
    const p = pivotTable(d, cfg)!;
    expect(p.cells.flat().every((c) => c.value === null)).toBe(true);
    expect(p.grand.value).toBeNull();
  });

  test('chart series per category; single series without a series column', () => {
    const cfg = config({
      columns: d.columns,
      chart: { categoryCol: type.id, seriesCol: null, valueCol: vol.id, agg: 'sum' },
    });
    const single = chartData(d, cfg)!;
    expect(single.categories).toEqual(['IfcSlab', 'IfcWall']);
    expect(single.series.map((s) => s.values)).toEqual([[9, 6]]);
    const stacked = chartData(d, { ...cfg, chart: { ...cfg.chart, seriesCol: storey.id } })!;
    expect(stacked.series.map((s) => s.key)).toEqual(['(none)', 'L1', 'L2', 'L10']);
    expect(stacked.series[1]!.values).toEqual([0, 5]);
    expect(stacked.series[1]!.ids).toEqual([[], [1, 2]]);
  });

  test.each([
    ['Type', 'NetVolume', 'chart-Type-NetVolume'],
    ['Storey name', 'Area (m²)', 'chart-Storey_name-Area_m_'],
    ['a/b\\c', '../x', 'chart-a_b_c-.._x'],
  ])('chart of %j by %j is saved as %j', (cat, value, file) => {
    expect(chartFileName(cat, value)).toBe(file);
  });
});

describe('scopes and large tables', () => {
  test('5,000 elements show 2,000 rows and export all of them under one header', async () => {
    const entities: FixtureEntity[] = [];
    for (let i = 1; i <= 5000; i++) entities.push({ id: i, type: 'IfcWall', name: `W${i}` });
    const model = houseModel(fixtureStore({ entities }));
    const cfg = config({ scope: 'type', scopeTypes: ['IfcWall'], columns: [attrColumn('Name')] });
    const targets = await targetElements(cfg, [model], NO_FILTER);
    expect(targets.pending).toBe(false);
    const d = await readCells(targets.pending ? [] : targets.ids, cfg.columns, [model], {});
    expect(d.rows).toHaveLength(5000);
    expect(shownRows(sortedRows(d, cfg))).toHaveLength(ROW_CAP);
    expect(exportMatrix(d, cfg)).toHaveLength(5001);
  });

  test('the live filter result is pending while it runs; deleted-free ids otherwise', async () => {
    const model = pageModel();
    const cfg = config({});
    expect(await targetElements(cfg, [model], { ...NO_FILTER, filterRunning: true })).toEqual({
      pending: true,
    });
    expect(await targetElements(cfg, [model], { ...NO_FILTER, filterIds: [5, 3] })).toEqual({
      pending: false,
      ids: [5, 3],
    });
  });

  test('a saved filter scope takes the saved filter result, not the live one', async () => {
    const model = houseModel(
      fixtureStore({
        entities: [
          { id: 1, type: 'IfcWall', name: 'Wall B' },
          { id: 2, type: 'IfcSlab', name: 'Slab' },
          { id: 3, type: 'IfcWall', name: 'Wall A' },
        ],
      }),
    );
    const saved = {
      id: 'walls',
      name: 'Walls',
      combinator: 'AND' as const,
      respectHierarchy: false,
      rules: [{ kind: 'name' as const, op: 'contains' as const, value: 'wall' }],
    };
    const inputs = { ...NO_FILTER, filterIds: [2], savedFilters: [saved] };
    const scoped = await targetElements(config({ savedFilterId: 'walls' }), [model], inputs);
    expect(scoped).toEqual({ pending: false, ids: [1, 3] });
    const gone = await targetElements(config({ savedFilterId: 'other' }), [model], inputs);
    expect(gone).toEqual({ pending: false, ids: [] });
  });

  test('number-like text columns read as numbers; mixed columns stay text', async () => {
    const model = houseModel(
      fixtureStore({
        entities: [
          { id: 1, type: 'IfcWall', name: '10', description: '2' },
          { id: 2, type: 'IfcWall', name: '9', description: 'x' },
        ],
      }),
    );
    const d = await readCells([1, 2], [attrColumn('Name'), attrColumn('Description')], [model], {});
    expect(d.rows.map((r) => r.cells)).toEqual([
      [10, '2'],
      [9, 'x'],
    ]);
  });
});

describe('a natively opened model', () => {
  test('property and quantity columns read the model-wide rows, fetched once per column', async () => {
    const row = (id: number, name: string, value: string, quantity?: number) => ({
      id,
      set: 900,
      quantity: quantity !== undefined,
      kind: quantity === undefined ? 3 : 2,
      number: quantity ?? 0,
      setName: quantity === undefined ? 'Pset_WallCommon' : 'BaseQuantities',
      name,
      value,
    });
    const bridge = installBridge((cmd, args) => {
      if (cmd !== 'native_property_rows') return null;
      const name = (args as { name: string }).name;
      return encodePropertyRows(
        name === 'NetVolume'
          ? [row(40, 'NetVolume', '2.5', 2.5), row(221, 'NetVolume', '0.5', 0.5)]
          : [row(40, 'FireRating', 'EI60'), row(268, 'FireRating', 'EI90')],
      );
    });
    const house = nativeOpenHouse('/m/tables-house.ifc');
    try {
      const columns = [
        attrColumn('Name'),
        valueColumn('quantity', '', 'NetVolume'),
        valueColumn('prop', 'Pset_WallCommon', 'FireRating'),
        // A quantity column never takes a property row of the same name.
        valueColumn('quantity', '', 'FireRating'),
      ];
      const d = await readCells([40, 221, 268, 281], columns, [house.model], {});
      expect(d.rows.map((r) => r.cells)).toEqual([
        ['South wall', 2.5, 'EI60', null],
        ['North wall', 0.5, null, null],
        ['East wall', null, 'EI90', null],
        ['West wall', null, null, null],
      ]);
      const fetched = bridge.calls.filter((c) => c.cmd === 'native_property_rows');
      expect(fetched.map((c) => (c.args as { name: string }).name)).toEqual([
        'NetVolume',
        'FireRating',
        'FireRating',
      ]);
    } finally {
      closeNativeModel(house.model.store);
      bridge.uninstall();
    }
  });
});

describe('edited elements', () => {
  test('an edited element reads its edited name and sets, not the model-wide rows', async () => {
    const bridge = installBridge((cmd) =>
      cmd === 'native_property_rows'
        ? encodePropertyRows([
            {
              id: 40,
              set: 900,
              quantity: false,
              kind: 3,
              number: 0,
              setName: 'Pset_WallCommon',
              name: 'FireRating',
              value: 'EI60',
            },
          ])
        : null,
    );
    const house = nativeOpenHouse('/m/tables-edited.ifc');
    const spies = [
      vi.spyOn(editStore, 'modifiedGlobalIds').mockReturnValue([40]),
      vi
        .spyOn(editStore, 'attributeOverride')
        .mockImplementation((gid, attr) => (gid === 40 && attr === 'Name' ? 'Edited wall' : null)),
      vi.spyOn(editStore, 'propertiesFor').mockImplementation((gid) =>
        gid === 40
          ? [
              {
                name: 'Pset_WallCommon',
                properties: [{ name: 'FireRating', value: 'REI120', type: 0 }],
              } as unknown as PropertySet,
            ]
          : null,
      ),
    ];
    try {
      const columns = [attrColumn('Name'), valueColumn('prop', '', 'FireRating')];
      const d = await readCells([40, 221], columns, [house.model], {});
      expect(d.rows.map((r) => r.cells)).toEqual([
        ['Edited wall', 'REI120'],
        ['North wall', null],
      ]);
    } finally {
      for (const s of spies) s.mockRestore();
      closeNativeModel(house.model.store);
      bridge.uninstall();
    }
  });
});

describe.skipIf(!haveRealModels)('the sample house', () => {
  let house: NativeFixture | null = null;
  beforeAll(async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    house = await openNativeFixture('IfcOpenHouse_IFC4');
  });
  afterAll(() => house?.close());

  test('members, plates and walls grouped by type: 20, 5 and 4, then "TOTAL (3)" with 29', async () => {
    const model = pageModel({ id: 'house', store: house!.data, maxExpressId: 1_000_000 });
    const type = attrColumn('Type');
    const count = countColumn();
    const cfg = config({
      scope: 'type',
      scopeTypes: ['IfcMember', 'IfcPlate', 'IfcWallStandardCase'],
      columns: [type, count],
      groupByColumns: [type.id],
      layout: 'grouped',
    });
    const targets = await targetElements(cfg, [model], NO_FILTER);
    const d = await readCells(targets.pending ? [] : targets.ids, cfg.columns, [model], {});
    const matrix = exportMatrix(d, cfg);
    expect(matrix.slice(1).map((r) => r[1])).toEqual([20, 5, 4, 29]);
    expect(matrix.at(-1)![0]).toBe('TOTAL (3)');
    expect(matrix.slice(1, 4).map((r) => String(r[0]).toUpperCase())).toEqual([
      'IFCMEMBER',
      'IFCPLATE',
      'IFCWALLSTANDARDCASE',
    ]);
  });
});
