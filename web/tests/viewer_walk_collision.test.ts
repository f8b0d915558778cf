import { describe, expect, test } from 'vitest';
import type { Vec3 } from '../src/viewer/math/vec3';
import { CollisionWorld, MAX_PREPARED_TRIANGLES } from '../src/viewer/walk/collision_world';
import { BoxWorld } from './walk_world';

const none = () => false;

/** Five 1 m cubes 10 m apart along x, ids 1 to 5, twelve triangles each. */
function row(): BoxWorld {
  const w = new BoxWorld();
  for (let i = 0; i < 5; i++) w.add('IfcWall', [i * 10, 0, 0], [i * 10 + 1, 1, 1]);
  return w;
}

/** Touches the cube with id `id` of `row()`. */
function touch(world: CollisionWorld, id: number): number {
  const x = (id - 1) * 10 + 0.5;
  return world.gather([x - 0.6, 0, 0], [x + 0.6, 1, 1], none).expressIds.length;
}

function ticks(world: CollisionWorld, n: number): void {
  for (let i = 0; i < n; i++) world.tick();
}

describe('prepared triangles', () => {
  test('an element is prepared on first contact only', () => {
    const world = new CollisionWorld(row().pieces());
    expect(world.preparedTriangles).toBe(0);
    expect(touch(world, 2)).toBe(12);
    expect(world.preparedElements()).toEqual([2]);
    expect(world.preparedTriangles).toBe(12);
  });

  test('over the limit, idle elements go least recently used first, down to 75 %', () => {
    const world = new CollisionWorld(row().pieces(), { maxTriangles: 48, idleTicks: 2 });
    touch(world, 1);
    ticks(world, 3);
    touch(world, 2);
    ticks(world, 3);
    touch(world, 3);
    touch(world, 4);
    world.tick();
    expect(world.preparedTriangles).toBe(48);
    touch(world, 5);
    // 60 > 48: elements 1 and 2 (idle longest) go, leaving 36 = 75 % of 48; 3 and 4 were used
    // one tick ago and stay.
    expect(world.preparedElements()).toEqual([3, 4, 5]);
    expect(world.preparedTriangles).toBe(36);
    // A dropped element is prepared again when met.
    expect(touch(world, 1)).toBeGreaterThan(0);
    expect(world.preparedElements()).toContain(1);
  });

  test('elements in use are kept even over the limit', () => {
    const world = new CollisionWorld(row().pieces(), { maxTriangles: 24, idleTicks: 5 });
    for (let id = 1; id <= 5; id++) touch(world, id);
    ticks(world, 2);
    expect(world.preparedTriangles).toBe(60);
    ticks(world, 4);
    expect(world.preparedTriangles).toBeLessThanOrEqual(18);
  });

  test('the default limit is four million triangles', () => {
    expect(MAX_PREPARED_TRIANGLES).toBe(4_000_000);
  });
});

describe('queries', () => {
  test.each([
    ['just outside a face, within the padding', [1.0005, 0.5, 0.5] as Vec3, 1],
    ['a metre away', [2, 0.5, 0.5] as Vec3, 0],
  ])('a point %s meets the element: %s', (_, p, met) => {
    const w = new BoxWorld();
    w.add('IfcWall', [0, 0, 0], [1, 1, 1]);
    const world = new CollisionWorld(w.pieces());
    const ids = new Set(world.gather(p, p, none).expressIds);
    expect(ids.size).toBe(met);
  });

  test('skipped elements give no triangles and are not prepared', () => {
    const world = new CollisionWorld(row().pieces());
    const set = world.gather([-1, -1, -1], [50, 2, 2], (id) => id !== 3);
    expect(new Set(set.expressIds)).toEqual(new Set([3]));
    expect(world.preparedElements()).toEqual([3]);
  });

  test('far from the origin, placed pieces still meet the body', () => {
    const w = new BoxWorld();
    w.add('IfcWall', [500_000, 0, 200_000], [500_000.2, 3, 200_010]);
    const world = new CollisionWorld(w.pieces());
    const walls = world.wallContacts([499_999.85, 0, 200_005], 0.01, 1.7, 0.3, none, 0.7);
    expect(walls.length).toBeGreaterThan(0);
    expect(walls[0]!.distance).toBeCloseTo(0.15, 2);
    expect(walls[0]!.normal[0]).toBeCloseTo(-1, 6);
  });

  test('the body casts meet the nearest triangle with its normal toward the ray', () => {
    const w = new BoxWorld();
    w.add('IfcSlab', [-5, -0.2, -5], [5, 0, 5]);
    w.add('IfcSlab', [-5, 0.5, -5], [5, 0.7, 5]);
    const cast = new CollisionWorld(w.pieces()).caster(none);
    const hit = cast([0, 2, 0], [0, -1, 0], 5);
    expect(hit?.distance).toBeCloseTo(1.3, 6);
    expect(hit?.normal[1]).toBeCloseTo(1, 6);
    expect(cast([0, 2, 0], [0, -1, 0], 1)).toBeNull();
  });
});
