import { describe, expect, test, vi } from 'vitest';
import { signal } from '@preact/signals';
import { distance, type Vec3 } from '../src/viewer/math/vec3';
import type { ProjectionMode } from '../src/viewer/types';
import { personBody } from '../src/viewer/walk/body';
import { BodyProbe, solidCaster } from '../src/viewer/walk/probe';
import { availableTypes, WalkSession, type WalkCamera } from '../src/viewer/walk/session';
import { passThroughTest, sanitizeWalkSettings } from '../src/viewer/walk/settings';
import { findSpawn } from '../src/viewer/walk/spawn';
import { BoxWorld } from './walk_world';

/** A closed house, 10 × 10 m inside, 3 m high, with 0.2 m walls, floor and roof. */
function house(): BoxWorld {
  const w = new BoxWorld();
  w.add('IfcSlab', [-0.2, -0.2, -0.2], [10.2, 0, 10.2]);
  w.add('IfcRoof', [-0.2, 3, -0.2], [10.2, 3.2, 10.2]);
  w.add('IfcWall', [-0.2, 0, -0.2], [0, 3, 10.2]);
  w.add('IfcWall', [10, 0, -0.2], [10.2, 3, 10.2]);
  w.add('IfcWall', [0, 0, -0.2], [10, 3, 0]);
  w.add('IfcWall', [0, 0, 10], [10, 3, 10.2]);
  return w;
}

const settings = sanitizeWalkSettings({ mode: 'walk' });
const body = personBody(settings);

function probeOf(w: BoxWorld) {
  return new BodyProbe(solidCaster(w.cast, w.typeOf, passThroughTest(settings.passThroughTypes)));
}

describe('spawning', () => {
  test('from outside, looking at a wall, the person stands on the floor inside', () => {
    const w = house();
    const s = findSpawn(probeOf(w), body, 0.25, [-20, 1.6, 5], [1, 0, 0], w.bounds());
    expect(s.kind).toBe('view-target');
    expect(s.feet[1]).toBeCloseTo(0, 6);
    for (const k of [0, 2]) {
      expect(s.feet[k]).toBeGreaterThan(0.3);
      expect(s.feet[k]).toBeLessThan(9.7);
    }
  });

  test('inside, the person stands on the floor below the camera', () => {
    const w = house();
    const s = findSpawn(probeOf(w), body, 0.25, [5, 2.5, 5], [0, 0, -1], w.bounds());
    expect(s).toEqual({ feet: [5, 0, 5], kind: 'floor-below', groundPlane: -0.2 });
  });

  test('a spot too close to a wall moves the person away from it', () => {
    const w = house();
    const s = findSpawn(probeOf(w), body, 0.25, [0.1, 2.5, 5], [0, 0, -1], w.bounds());
    expect(s.kind).toBe('floor-below');
    expect(s.feet[0]).toBeGreaterThanOrEqual(0.3);
  });

  test('without geometry: free, or the ground plane', () => {
    const empty = new BoxWorld();
    expect(findSpawn(probeOf(empty), body, 0.25, [0, 10, 0], [0, 0, -1], null)).toEqual({
      feet: [0, 10 - body.standEye, 0],
      kind: 'free',
      groundPlane: 10 - body.standEye,
    });
    const bounds = { min: { x: -1, y: -2, z: -1 }, max: { x: 1, y: 1, z: 1 } };
    const s = findSpawn(probeOf(empty), body, 0.25, [30, 10, 0], [1, 0, 0], bounds);
    expect(s).toEqual({ feet: [30, -2, 0], kind: 'ground-plane', groundPlane: -2 });
  });
});

class FakeCamera implements WalkCamera {
  position: Vec3 = [5, 2, 8];
  target: Vec3 = [5, 2, 0];
  fov = Math.PI / 4;
  mode: ProjectionMode = 'perspective';
  getPosition = () => this.position;
  getTarget = () => this.target;
  getUp = (): Vec3 => [0, 1, 0];
  getFOV = () => this.fov;
  getProjectionMode = () => this.mode;
  setPose(p: Vec3, t: Vec3): void {
    this.position = p;
    this.target = t;
  }
  setFOV(f: number): void {
    this.fov = f;
  }
}

function session(value: Record<string, unknown>, world = house(), onEnter = () => {}) {
  const camera = new FakeCamera();
  const sink = { value: { ...value } as unknown };
  let now = 0;
  const s = new WalkSession({
    onEnter,
    camera,
    cast: world.cast,
    typeOf: world.typeOf,
    scene: world,
    sceneBounds: world.bounds,
    requestRender: () => {},
    settings: sink,
    now: () => now,
  });
  const frames = (n: number) => {
    let more = false;
    for (let i = 0; i < n; i++) {
      now += 1000 / 60;
      more = s.tick(1000 / 60);
    }
    return more;
  };
  return { s, camera, sink, frames };
}

const stored = (sink: { value: unknown }) => sink.value as Record<string, unknown>;

describe('walk session', () => {
  test('walking starts at the camera, with the eye at the person’s eye height', () => {
    const { s, camera, sink, frames } = session({ active: true, mode: 'walk' });
    s.sync(sink.value);
    expect(s.active).toBe(true);
    expect(s.spawnKind).toBe('floor-below');
    expect(camera.fov).toBeCloseTo((75 * Math.PI) / 180, 12);
    expect(frames(60)).toBe(false);
    expect(camera.position[1]).toBeCloseTo(1.75 - 0.13, 3);
  });

  test('W walks forward and the view follows', () => {
    const { s, camera, sink, frames } = session({ active: true, mode: 'walk' });
    s.sync(sink.value);
    frames(10);
    const before = camera.position;
    expect(s.keyDown({ code: 'KeyW' })).toBe(true);
    expect(frames(30)).toBe(true);
    s.keyUp({ code: 'KeyW' });
    expect(camera.position[2]).toBeLessThan(before[2] - 0.5);
    expect(camera.position[1]).toBeCloseTo(before[1], 6);
  });

  test('Escape leaves walk mode for every view and gives the field of view back', () => {
    const { s, camera, sink } = session({ active: true, mode: 'walk' });
    s.sync(sink.value);
    expect(s.keyDown({ code: 'Escape' })).toBe(true);
    expect(s.active).toBe(false);
    expect(stored(sink).active).toBe(false);
    expect(camera.fov).toBeCloseTo(Math.PI / 4, 12);
    expect(s.keyDown({ code: 'KeyW' })).toBe(false);
  });

  test('an orthographic projection ends walking and refuses to start it', () => {
    const { s, camera, sink } = session({ active: true });
    s.sync(sink.value);
    s.projectionChanged('orthographic');
    expect(s.active).toBe(false);
    expect(stored(sink).active).toBe(false);
    camera.mode = 'orthographic';
    s.sync({ ...stored(sink), active: true });
    expect(s.active).toBe(false);
    expect(stored(sink).active).toBe(false);
  });

  test('F switches fly and walk; G switches collision only while flying', () => {
    const { s, sink } = session({ active: true, mode: 'fly' });
    s.sync(sink.value);
    s.keyDown({ code: 'KeyG' });
    expect(stored(sink).collision).toBe(true);
    s.keyDown({ code: 'KeyF' });
    expect(stored(sink).mode).toBe('walk');
    s.keyDown({ code: 'KeyG' });
    expect(stored(sink).collision).toBe(true);
    expect(s.feet).not.toBeNull();
  });

  test('flying without collision has no gravity and moves along the view', () => {
    const { s, camera, sink, frames } = session({ active: true, mode: 'fly' });
    s.sync(sink.value);
    const start = camera.position;
    expect(frames(60)).toBe(false);
    expect(distance(camera.position, start)).toBe(0);
    s.keyDown({ code: 'KeyE' });
    frames(30);
    s.keyUp({ code: 'KeyE' });
    expect(frames(1)).toBe(true);
    frames(60);
    expect(camera.position[1]).toBeGreaterThan(start[1]);
    expect(frames(1)).toBe(false);
  });

  test('a drag turns the view; blur lets go of every key', () => {
    const { s, camera, sink, frames } = session({ active: true, mode: 'walk' });
    s.sync(sink.value);
    frames(30);
    s.pointerDown(100, 100);
    expect(s.pointerMove(100 + 628.3, 100)).toBe(true);
    const dir = [camera.target[0] - camera.position[0], camera.target[2] - camera.position[2]];
    expect(dir[0]).toBeGreaterThan(0);
    expect(Math.abs(dir[1]!)).toBeLessThan(0.05 * Math.hypot(dir[0]!, dir[1]!));
    s.keyDown({ code: 'KeyW' });
    s.blur();
    const p = camera.position;
    frames(30);
    expect(distance(camera.position, p)).toBeLessThan(0.05);
  });

  test('following the setting starts and ends walking and switches other tools off', () => {
    const onEnter = vi.fn();
    const setting = signal<unknown>({ active: false, mode: 'walk' });
    const { s } = session({}, house(), onEnter);
    const stop = s.follow(() => setting.value);
    expect(s.active).toBe(false);
    setting.value = { active: true, mode: 'walk', thirdPersonDist: 2 };
    expect(s.active).toBe(true);
    expect(onEnter).toHaveBeenCalledTimes(1);
    expect(s.figure((p) => [p[0] * 10, -p[1] * 10])).not.toBeNull();
    setting.value = { active: false, mode: 'walk' };
    expect(s.active).toBe(false);
    expect(s.figure((p) => [p[0], p[1]])).toBeNull();
    stop();
  });

  test('in third-person view the camera stays this side of the wall behind', () => {
    const { s, camera, sink, frames } = session({ active: true, mode: 'walk', thirdPersonDist: 3 });
    s.sync(sink.value);
    frames(30);
    // The person stands at z = 8 looking along −z; the back wall's inner face is at z = 10.
    expect(camera.position[2]).toBeCloseTo(9.9, 3);
    s.sync({ ...stored(sink), thirdPersonDist: 1 });
    frames(2);
    expect(camera.position[2]).toBeCloseTo(9, 3);
  });

  test('a changed scene rebuilds the collision world the person walks in', () => {
    const w = house();
    const { s, camera, sink, frames } = session({ active: true, mode: 'walk' }, w);
    s.sync(sink.value);
    frames(10);
    const first = s.collisionWorld();
    expect(first).not.toBeNull();
    // A wall across the way, seen only by a world built after it came.
    w.add('IfcWall', [0, 0, 6.5], [10, 3, 6.7]);
    frames(30);
    expect(s.collisionWorld()).not.toBe(first);
    s.keyDown({ code: 'KeyW' });
    frames(120);
    expect(camera.position[2]).toBeGreaterThan(6.7 + 0.29);
    expect(camera.position[2]).toBeLessThan(7.2);
  });

  test('an unchanged scene keeps its collision world', () => {
    const { s, sink, frames } = session({ active: true, mode: 'walk' });
    s.sync(sink.value);
    const first = s.collisionWorld();
    frames(90);
    expect(s.collisionWorld()).toBe(first);
  });

  test('walking publishes the types of the scene', () => {
    const world = house();
    const types = { value: null as unknown };
    const s = new WalkSession({
      camera: new FakeCamera(),
      cast: world.cast,
      typeOf: world.typeOf,
      sceneBounds: world.bounds,
      requestRender: () => {},
      settings: { value: { active: true } },
      entityIds: () => world.boxes.map((b) => b.id),
      availableTypes: types,
    });
    s.sync();
    expect(types.value).toEqual(['IfcRoof', 'IfcSlab', 'IfcWall']);
  });

  test('the types present in the scene, once each', () => {
    const types: Record<number, string> = { 1: 'IfcWall', 2: 'IFCWALL', 3: 'IfcDoor' };
    expect(availableTypes([1, 2, 3, 4], (id) => types[id])).toEqual(['IfcDoor', 'IfcWall']);
  });
});
