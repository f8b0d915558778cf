import { describe, expect, test } from 'vitest';
import type { StepEntity } from '../src/data/model_store';
import { curvePoints, gridsFromRecords, placementMatrix } from '../src/data/native_reader/grids';
import { gridBuckets } from '../src/data/sync/grids';

function records(list: [number, string, unknown[]][]): (id: number) => StepEntity | null {
  const map = new Map(
    list.map(([expressId, type, attributes]) => [expressId, { expressId, type, attributes }]),
  );
  return (id) => map.get(id) ?? null;
}

// The grid check's fixture in metres: a lower grid whose axis A bends once, and an upper grid
// one metre up whose axis 1 is an indexed polycurve with one line segment through three points.
const FIXTURE = records([
  [10, 'IFCCARTESIANPOINT', [[0, 0, 0]]],
  [13, 'IFCAXIS2PLACEMENT3D', [10, null, null]],
  [20, 'IFCLOCALPLACEMENT', [null, 13]],
  [5000, 'IFCCARTESIANPOINT', [[0, 0, 0]]],
  [5001, 'IFCAXIS2PLACEMENT3D', [5000, null, null]],
  [5002, 'IFCLOCALPLACEMENT', [20, 5001]],
  [
    5010,
    'IFCCARTESIANPOINTLIST2D',
    [
      [
        [0, 0],
        [10, 0],
        [10, 20],
      ],
    ],
  ],
  [5011, 'IFCINDEXEDPOLYCURVE', [5010, null, '.F.']],
  [5012, 'IFCGRIDAXIS', ['A', 5011, '.T.']],
  [
    5013,
    'IFCGRID',
    ['g1', null, 'Reference grid', null, null, 5002, null, [5012], [5016], null, null],
  ],
  [
    5020,
    'IFCCARTESIANPOINTLIST3D',
    [
      [
        [0, 0, 1],
        [0, 10, 1],
        [0, 20, 1],
      ],
    ],
  ],
  [5021, 'IFCINDEXEDPOLYCURVE', [5020, [['IFCLINEINDEX', [1, 2, 3]]], '.F.']],
  [5022, 'IFCGRIDAXIS', ['1', 5021, '.T.']],
  [
    5023,
    'IFCGRID',
    ['g2', null, 'Upper reference grid', null, null, 5002, null, [5022], [5026], null, null],
  ],
  [
    5014,
    'IFCCARTESIANPOINTLIST2D',
    [
      [
        [0, 0],
        [0, 10],
      ],
    ],
  ],
  [5015, 'IFCINDEXEDPOLYCURVE', [5014, null, '.F.']],
  [5016, 'IFCGRIDAXIS', ['B', 5015, '.T.']],
  [
    5024,
    'IFCCARTESIANPOINTLIST3D',
    [
      [
        [0, 0, 1],
        [10, 0, 1],
      ],
    ],
  ],
  [5025, 'IFCINDEXEDPOLYCURVE', [5024, null, '.F.']],
  [5026, 'IFCGRIDAXIS', ['2', 5025, '.T.']],
]);

describe('grids read from records', () => {
  test('each grid is a level of three segments and four tags', () => {
    const grids = gridsFromRecords(FIXTURE, [5013, 5023]);
    expect(grids.map((g) => [g.name, g.elevation, g.axes.map((a) => a.tag)])).toEqual([
      ['Reference grid', 0, ['A', 'B']],
      ['Upper reference grid', 1, ['1', '2']],
    ]);
    expect(grids[0]!.axes[0]!.points).toEqual([
      [0, 0, 0],
      [10, 0, 0],
      [10, 20, 0],
    ]);
    const buckets = gridBuckets(grids, 1, '1/m');
    expect(buckets.map((b) => [b.key, b.lines.length, b.labels.length])).toEqual([
      ['1/m/0', 6, 4],
      ['1/m/1', 6, 4],
    ]);
    expect(buckets[0]!.labels.map((l) => [l.content, l.pos])).toEqual([
      ['A', [0, 0, 0]],
      ['A', [10, 20, 0]],
      ['B', [0, 0, 0]],
      ['B', [0, 10, 0]],
    ]);
  });

  test('the placement chain moves and turns the axes', () => {
    // Placed at (1, 2, 3) and turned a quarter about Z, inside a parent moved 10 along X.
    const get = records([
      [1, 'IFCCARTESIANPOINT', [[1, 2, 3]]],
      [2, 'IFCDIRECTION', [[0, 0, 1]]],
      [3, 'IFCDIRECTION', [[0, 1, 0]]],
      [4, 'IFCAXIS2PLACEMENT3D', [1, 2, 3]],
      [5, 'IFCCARTESIANPOINT', [[10, 0, 0]]],
      [6, 'IFCAXIS2PLACEMENT3D', [5, null, null]],
      [7, 'IFCLOCALPLACEMENT', [null, 6]],
      [8, 'IFCLOCALPLACEMENT', [7, 4]],
      [9, 'IFCCARTESIANPOINT', [[0, 0]]],
      [10, 'IFCCARTESIANPOINT', [[5, 0]]],
      [11, 'IFCPOLYLINE', [[9, 10]]],
      [12, 'IFCGRIDAXIS', ['X', 11, '.T.']],
      [13, 'IFCGRID', ['g', null, 'Turned', null, null, 8, null, [12], [], null, null]],
    ]);
    const [grid] = gridsFromRecords(get, [13]);
    const [from, to] = grid!.axes[0]!.points!;
    expect(from).toEqual([11, 2, 3]);
    expect(to![0]).toBeCloseTo(11);
    expect(to![1]).toBeCloseTo(7);
    expect(grid!.elevation).toBe(3);
  });

  test('unreadable axes are left out, and a placement cycle ends', () => {
    const get = records([
      [1, 'IFCLOCALPLACEMENT', [2, null]],
      [2, 'IFCLOCALPLACEMENT', [1, null]],
      [3, 'IFCTRIMMEDCURVE', []],
      [4, 'IFCGRIDAXIS', ['T', 3, '.T.']],
      [5, 'IFCINDEXEDPOLYCURVE', [6, [['IFCLINEINDEX', [1, 9]]], '.F.']],
      [
        6,
        'IFCCARTESIANPOINTLIST2D',
        [
          [
            [0, 0],
            [1, 0],
          ],
        ],
      ],
      [7, 'IFCGRIDAXIS', ['I', 5, '.T.']],
      [8, 'IFCGRID', ['g', null, 'Odd', null, null, 1, null, [4, 7, 99], [], null, null]],
    ]);
    expect(placementMatrix(get, 1)).toHaveLength(16);
    expect(curvePoints(get, 5)).toEqual([]); // an index past the list
    expect(gridsFromRecords(get, [8])[0]!.axes).toEqual([]);
    expect(gridsFromRecords(get, [4])).toEqual([]); // not a grid
  });
});
