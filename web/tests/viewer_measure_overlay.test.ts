import { describe, expect, test } from 'vitest';
import {
  boltChain,
  boltDimensionOffset,
  faceDimensionOffset,
} from '../src/viewer/measure/geometry';
import { pickOwner, planeMarkerHalfSide, type PickShape } from '../src/viewer/measure/overlay_pick';

const SHAPES: PickShape[] = [
  { kind: 'segment', owner: 'c0', a: [0, 0], b: [100, 0] },
  { kind: 'label', owner: 'c1', at: [200, 88] },
  { kind: 'arc', owner: 'c2', center: [300, 300], radius: 30 },
  { kind: 'area', owner: 'f0', at: [500, 500] },
  { kind: 'boxEdge', owner: 'x0', a: [600, 0], b: [600, 100] },
  { kind: 'boxLabel', owner: 'x0', at: [800, 800] },
];

describe('picking measurements', () => {
  test.each([
    [[50, 7], 'c0'],
    [[50, 9], null],
    [[200, 100 + 17], 'c1'],
    [[200, 100 + 19], null],
    [[330, 307], 'c2'],
    [[300, 300], null],
    [[500, 519], 'f0'],
    [[606, 50], 'x0'],
    [[823, 800], 'x0'],
    [[825, 800], null],
  ] as const)('a click at %j picks %s', (p, owner) => {
    expect(pickOwner(p, SHAPES)).toBe(owner);
  });

  test('the nearer of two shapes wins', () => {
    const shapes: PickShape[] = [
      { kind: 'segment', owner: 'c0', a: [0, 0], b: [100, 0] },
      { kind: 'segment', owner: 'c1', a: [0, 6], b: [100, 6] },
    ];
    expect(pickOwner([50, 4], shapes)).toBe('c1');
    expect(pickOwner([50, 2], shapes)).toBe('c0');
  });
});

describe('overlay sizes', () => {
  test.each([
    [{ orthographic: true, halfHeight: 10 } as const, 0.6],
    [{ orthographic: true, halfHeight: 0.01 } as const, 0.0133],
    [{ orthographic: false, distance: 10 } as const, 0.267],
    [{ orthographic: false, distance: 0.1 } as const, 0.0133],
  ])('plane marker half side for %j is %s', (view, half) => {
    expect(planeMarkerHalfSide(view)).toBeCloseTo(half, 9);
  });

  test('face dimensions sit 4 % of the diagonal plus 8 mm out', () => {
    expect(
      faceDimensionOffset([
        [0, 0, 0],
        [3, 0, 0],
        [3, 0, 4],
        [0, 0, 4],
      ]),
    ).toBeCloseTo(0.208, 9);
  });

  test('bolt dimension offset uses 0.2 for a single centre', () => {
    expect(boltDimensionOffset([[1, 1]])).toBeCloseTo(0.043, 9);
    expect(
      boltDimensionOffset([
        [0, 0],
        [0.3, 0.4],
      ]),
    ).toBeCloseTo(0.5 * 0.14 + 0.015, 9);
  });

  test('a bolt chain runs from the extent start through each cluster to the extent end', () => {
    expect(boltChain([0.1, 0.2], [0, 0.3])).toEqual([0, 0.1, 0.2, 0.3]);
    expect(boltChain([0.1, 0.2], null)).toEqual([0.1, 0.2]);
    expect(boltChain([], [0, 1])).toEqual([]);
  });
});
