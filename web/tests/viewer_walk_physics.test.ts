import { describe, expect, test } from 'vitest';
import type { Vec3 } from '../src/viewer/math/vec3';
import { personBody } from '../src/viewer/walk/body';
import { WalkController } from '../src/viewer/walk/controller';
import type { FrameInput } from '../src/viewer/walk/input';
import { bodyWorld, CollisionWorld } from '../src/viewer/walk/collision_world';
import { BodyProbe, solidCaster } from '../src/viewer/walk/probe';
import { passThroughTest, sanitizeWalkSettings } from '../src/viewer/walk/settings';
import { BoxWorld } from './walk_world';

const idle: FrameInput = {
  forward: 0,
  right: 0,
  speedFactor: 1,
  run: false,
  slow: false,
  jump: false,
  crouch: false,
  up: false,
  down: false,
  tap: false,
};
const forward: FrameInput = { ...idle, forward: 1 };
const LOOK_X: Vec3 = [1, 0, 0];
const UP: Vec3 = [0, 1, 0];

/** A floor from x −5 to 15, a slab of `riser` height from x = 2 on, walls of type `wallType`. */
function stairWorld(riser: number): BoxWorld {
  const w = new BoxWorld();
  w.add('IfcSlab', [-5, -0.2, -5], [15, 0, 5]);
  w.add('IfcStair', [2, 0, -5], [15, riser, 5]);
  return w;
}

function walker(
  world: BoxWorld,
  stepHeight = 0.25,
  physics = true,
  solid?: (id: number) => boolean,
) {
  const settings = sanitizeWalkSettings({ stepHeight, mode: physics ? 'walk' : 'fly' });
  const passes = passThroughTest(settings.passThroughTypes);
  const triangles = bodyWorld(new CollisionWorld(world.pieces()), world.typeOf, passes, solid);
  const probe = new BodyProbe(solidCaster(world.cast, world.typeOf, passes), triangles);
  const c = new WalkController(probe, { body: personBody(settings), stepHeight, physics });
  return c;
}

/** Runs `seconds` of frames of 1/60 s and returns the feet. */
function run(c: WalkController, input: FrameInput, seconds: number, dir: Vec3 = LOOK_X): Vec3 {
  for (let t = 0; t < seconds; t += 1 / 60) c.frame(1 / 60, input, dir, UP);
  return c.feet();
}

describe('walking over risers', () => {
  test.each([
    [0.2, 0.25, true],
    [0.3, 0.25, false],
    [0.3, 0.3, true],
    [0.3, 0.45, true],
    [0.45, 0.3, false],
  ])('a %s m riser with step height %s is climbed: %s', (riser, step, climbed) => {
    const world = stairWorld(riser);
    const c = walker(world, step);
    c.resume([0, 0, 0], false, -0.2);
    const feet = run(c, forward, 2.5);
    if (climbed) {
      expect(feet[0]).toBeGreaterThan(3);
      expect(feet[1]).toBeCloseTo(riser, 3);
    } else {
      expect(feet[0]).toBeLessThan(2 - 0.29);
      expect(feet[0]).toBeGreaterThan(1.5);
      expect(feet[1]).toBeCloseTo(0, 3);
    }
  });

  test('a flight of 0.18 m risers on 0.3 m treads is walked up at about walking speed', () => {
    const w = new BoxWorld();
    w.add('IfcSlab', [-5, -0.2, -5], [15, 0, 5]);
    for (let i = 0; i < 5; i++)
      w.add('IfcStairFlight', [2 + i * 0.3, 0, -1], [15, 0.18 * (i + 1), 1]);
    const c = walker(w);
    c.resume([0, 0, 0], false, -0.2);
    const feet = run(c, forward, 2);
    expect(feet[1]).toBeCloseTo(0.9, 3);
    expect(feet[0]).toBeGreaterThan(4);
    expect(feet[0]).toBeLessThan(6);
  });

  test('going back down a riser follows the floor', () => {
    const world = stairWorld(0.2);
    const c = walker(world);
    c.resume([4, 0.2, 0], false, -0.2);
    const feet = run(c, forward, 2, [-1, 0, 0]);
    expect(feet[0]).toBeLessThan(1);
    expect(feet[1]).toBeCloseTo(0, 3);
  });
});

describe('walls and pass-through types', () => {
  test.each([
    ['IfcWall', false],
    ['IfcDoor', true],
    ['IFCSPACE', true],
    ['IfcOpeningElement', true],
  ])('a %s across the path lets the person through: %s', (type, passes) => {
    const w = new BoxWorld();
    w.add('IfcSlab', [-5, -0.2, -5], [15, 0, 5]);
    w.add(type, [2, 0, -5], [2.2, 2.5, 5]);
    const c = walker(w);
    c.resume([0, 0, 0], false, -0.2);
    const feet = run(c, forward, 2);
    if (passes) expect(feet[0]).toBeGreaterThan(3);
    else {
      expect(feet[0]).toBeLessThanOrEqual(2 - 0.29);
      expect(feet[0]).toBeGreaterThan(1.5);
    }
  });

  test.each([
    ['a 2 cm bar across the path at knee height', [3, 0.4, -5], [3.1, 0.42, 5]],
    ['a 2 cm bar at chest height', [3, 1.0, -5], [3.1, 1.02, 5]],
  ] as [string, Vec3, Vec3][])('%s stops the person', (_, min, max) => {
    const w = new BoxWorld();
    w.add('IfcSlab', [-5, -0.2, -5], [15, 0, 5]);
    w.add('IfcRailing', min, max);
    const c = walker(w);
    c.resume([0, 0, 0], false, -0.2);
    const feet = run(c, forward, 2);
    expect(feet[0]).toBeLessThanOrEqual(3 - 0.29);
    expect(feet[0]).toBeGreaterThan(2.5);
    expect(feet[1]).toBeCloseTo(0, 3);
  });

  test('a wall stops the person while shown, and is walked through once hidden', () => {
    const w = new BoxWorld();
    w.add('IfcSlab', [-5, -0.2, -5], [15, 0, 5]);
    const wall = w.add('IfcWall', [3, 0, -5], [3.2, 3, 5]);
    const hidden = new Set<number>();
    const c = walker(w, 0.25, true, (id) => !hidden.has(id));
    c.resume([0, 0, 0], false, -0.2);
    expect(run(c, forward, 2)[0]).toBeLessThanOrEqual(3 - 0.29);
    hidden.add(wall);
    expect(run(c, forward, 2)[0]).toBeGreaterThan(3.2);
  });

  test('a thin post between two directions of a ring of rays is met', () => {
    const w = new BoxWorld();
    w.add('IfcSlab', [-5, -0.2, -5], [15, 0, 5]);
    w.add('IfcColumn', [2, 0, 0.1], [2.02, 2.5, 0.12]);
    const c = walker(w);
    c.resume([0, 0, 0], false, -0.2);
    const feet = run(c, forward, 2);
    // The post pushes the body aside or stops it: it never comes inside the radius.
    const d = Math.hypot(
      Math.max(2 - feet[0], 0, feet[0] - 2.02),
      Math.max(0.1 - feet[2], 0, feet[2] - 0.12),
    );
    expect(d).toBeGreaterThan(0.29);
  });

  test('a wall met at an angle is slid along, not stuck to', () => {
    const w = new BoxWorld();
    w.add('IfcSlab', [-5, -0.2, -5], [15, 0, 15]);
    w.add('IfcWall', [2, 0, -5], [2.2, 2.5, 15]);
    const c = walker(w);
    c.resume([0, 0, 0], false, -0.2);
    const feet = run(c, forward, 2, [Math.SQRT1_2, 0, Math.SQRT1_2]);
    expect(feet[0]).toBeLessThan(2 - 0.29);
    expect(feet[2]).toBeGreaterThan(2);
  });
});

describe('gravity, crouching and flying', () => {
  test('a person above the floor falls onto it and settles', () => {
    const w = stairWorld(0.2);
    const c = walker(w);
    c.resume([0, 3, 0], false, -0.2);
    expect(c.isSettled()).toBe(false);
    run(c, idle, 2);
    expect(c.feet()[1]).toBeCloseTo(0, 6);
    expect(c.isSettled()).toBe(true);
  });

  test('flying with collision ignores gravity but still meets walls', () => {
    const w = new BoxWorld();
    w.add('IfcSlab', [-5, -0.2, -5], [15, 0, 5]);
    w.add('IfcWall', [2, 0, -5], [2.2, 5, 5]);
    const c = walker(w, 0.25, false);
    c.resume([0, 3, 0], false, -0.2);
    expect(run(c, idle, 1)[1]).toBeCloseTo(3, 9);
    const feet = run(c, forward, 2);
    expect(feet[1]).toBeCloseTo(3, 9);
    expect(feet[0]).toBeLessThan(2);
  });

  test('standing up under a 1.5 m ceiling keeps the person crouched', () => {
    const w = new BoxWorld();
    w.add('IfcSlab', [-5, -0.2, -5], [15, 0, 5]);
    w.add('IfcSlab', [-5, 1.5, -5], [15, 1.7, 5]);
    const c = walker(w);
    c.resume([0, 0, 0], true, -0.2);
    run(c, idle, 0.5);
    expect(c.state.crouching).toBe(true);
    const moved = run(c, forward, 1);
    expect(moved[0]).toBeGreaterThan(0.5);
    expect(c.state.crouching).toBe(true);
  });

  test('standing up where there is room', () => {
    const w = stairWorld(0.2);
    const c = walker(w);
    c.resume([0, 0, 0], true, -0.2);
    run(c, idle, 1);
    expect(c.state.crouching).toBe(false);
  });

  test('a jump leaves the floor and lands again', () => {
    const w = stairWorld(0.2);
    const c = walker(w);
    c.resume([0, 0, 0], false, -0.2);
    run(c, idle, 0.1);
    c.queueJump();
    let highest = 0;
    for (let i = 0; i < 90; i++) {
      c.frame(1 / 60, idle, LOOK_X, UP);
      highest = Math.max(highest, c.feet()[1]);
    }
    // v² / 2g = 4.6² / 24 ≈ 0.88 m
    expect(highest).toBeGreaterThan(0.8);
    expect(highest).toBeLessThan(0.95);
    expect(c.feet()[1]).toBeCloseTo(0, 6);
  });

  test('E climbs a wall in front at 1.6 m/s; moving lets go of it', () => {
    const w = new BoxWorld();
    w.add('IfcSlab', [-5, -0.2, -5], [15, 0, 5]);
    w.add('IfcWall', [0.35, 0, -5], [0.6, 6, 5]);
    const c = walker(w);
    c.resume([0, 0, 0], false, -0.2);
    run(c, idle, 0.1);
    const climbing = run(c, { ...idle, up: true }, 0.5);
    expect(c.state.climbing).toBe(true);
    expect(climbing[1]).toBeGreaterThan(0.7);
    expect(climbing[1]).toBeLessThan(0.85);
    run(c, { ...idle, right: 1 }, 1);
    expect(c.state.climbing).toBe(false);
    expect(c.feet()[1]).toBeCloseTo(0, 6);
  });

  test('the feet never go below the ground plane', () => {
    const c = walker(new BoxWorld());
    c.resume([0, 5, 0], false, 1);
    run(c, idle, 3);
    expect(c.feet()[1]).toBe(1);
  });

  test('a long frame runs at most 12 physics steps', () => {
    const w = stairWorld(0.2);
    const c = walker(w);
    c.resume([0, 0, 0], false, -0.2);
    run(c, idle, 0.1);
    c.frame(5, forward, LOOK_X, UP);
    // 12 steps of 1/120 s from rest cannot carry the person more than 0.25 m.
    expect(c.feet()[0]).toBeLessThan(0.25);
  });
});
