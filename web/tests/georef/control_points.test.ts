import { describe, expect, test } from 'vitest';
import {
  fitControlPoints,
  parseControlPoints,
  type ControlPoint,
} from '../../src/panels/georef/control_points';

const NONE_PARSED =
  "None of the pasted rows could be parsed — check the column count and decimal separator (must be '.').";

describe('pasted control points', () => {
  test.each([
    ['', [], 'No rows found in the pasted text.'],
    [
      'x\ty\tz\tE\tN\tH\n1\t2\t3\t4\t5\n1\t2\t3\t4\t5\t6',
      [{ line: 2, text: 'expected 6 values, got 5' }],
      null,
    ],
    [
      'x;y;z;E;N;H\n\n1;2;3;4;5\n1;2;3;4;5;6',
      [{ line: 3, text: 'expected 6 values, got 5' }],
      null,
    ],
    ['1 2 3 4 5 6\n1 2 abc 4 5 6', [{ line: 2, text: "'abc' is not a number" }], null],
    ['1,5;2,5;0;100,5;200;0\n3,5;2,5;0;102,5;200;0', [], NONE_PARSED],
  ])('%j', (text, issues, error) => {
    const parsed = parseControlPoints(text, 1);
    expect(parsed.error).toBe(error);
    if (issues.length > 0) expect(parsed.issues).toEqual(issues);
  });

  test('local coordinates are scaled to metres, targets are not', () => {
    const { points } = parseControlPoints('1000,2000,300,458000,5438000,110', 0.001);
    expect(points).toEqual([{ local: [1, 2, 0.3], target: [458000, 5438000, 110] }]);
  });
});

describe('control point fit', () => {
  const apply = (
    s: number,
    deg: number,
    e: number,
    n: number,
    h: number,
    l: [number, number, number],
  ): ControlPoint => {
    const t = (deg * Math.PI) / 180;
    return {
      local: l,
      target: [
        s * (Math.cos(t) * l[0] - Math.sin(t) * l[1]) + e,
        s * (Math.sin(t) * l[0] + Math.cos(t) * l[1]) + n,
        s * l[2] + h,
      ],
    };
  };

  test('four points recover rotation, scale and offsets', () => {
    const locals: [number, number, number][] = [
      [0, 0, 0],
      [50, 0, 3],
      [50, 40, 1],
      [-10, 35, 6],
    ];
    const points = locals.map((l) => apply(1.0002, 30, 458_657.3, 5_438_232.25, 113.7, l));
    const result = fitControlPoints(points, 0);
    expect(result.ok).toBe(true);
    if (!result.ok) return;
    const { fit } = result;
    expect(Math.abs(fit.scale - 1.0002)).toBeLessThan(1e-6);
    expect(Math.abs((fit.rotation * 180) / Math.PI - 30)).toBeLessThan(1e-6);
    expect(Math.abs(fit.easting - 458_657.3)).toBeLessThan(1e-6);
    expect(Math.abs(fit.northing - 5_438_232.25)).toBeLessThan(1e-6);
    expect(Math.abs(fit.height - 113.7)).toBeLessThan(1e-6);
    expect(fit.rmsXY).toBeLessThan(1e-6);
  });

  test('one point is a translation with the seed rotation', () => {
    const result = fitControlPoints([apply(1, 90, 100, 200, 5, [10, 0, 1])], 90);
    expect(result.ok).toBe(true);
    if (!result.ok) return;
    expect(result.fit.scale).toBe(1);
    expect(result.fit.rotation).toBeCloseTo(Math.PI / 2, 12);
    expect(result.fit.easting).toBeCloseTo(100, 9);
    expect(result.fit.northing).toBeCloseTo(200, 9);
    expect(result.fit.height).toBeCloseTo(5, 9);
    expect(result.fit.residuals).toEqual([]);
  });

  test.each([
    [
      'on one line',
      [
        [0, 0, 0],
        [10, 10, 0],
      ],
    ],
    [
      'coincident',
      [
        [5, 5, 0],
        [5, 5, 1],
        [5, 5, 2],
      ],
    ],
  ] as [string, [number, number, number][]][])('points %s are refused', (_l, locals) => {
    const points = locals.map((l) => apply(1, 0, 0, 0, 0, l));
    expect(fitControlPoints(points, 0)).toEqual({
      ok: false,
      error:
        'Points are coincident or all on a line — spread them across the site in two directions.',
    });
  });

  test('no points', () => {
    expect(fitControlPoints([], 0)).toEqual({ ok: false, error: 'No control points to solve.' });
  });
});
