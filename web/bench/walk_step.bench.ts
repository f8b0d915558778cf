// What one walking step costs: a person walking up a flight of stairs between two walls, the
// body meeting the boxes' triangles through the collision world (how walking runs), and for
// comparison through rings of rays on a plain loop over the boxes.
import { test } from 'vitest';
import { personBody } from '../src/viewer/walk/body';
import { WalkController } from '../src/viewer/walk/controller';
import type { FrameInput } from '../src/viewer/walk/input';
import { bodyWorld, CollisionWorld } from '../src/viewer/walk/collision_world';
import { BodyProbe, solidCaster } from '../src/viewer/walk/probe';
import { passThroughTest, sanitizeWalkSettings } from '../src/viewer/walk/settings';
import { BoxWorld } from '../tests/walk_world';

function report(name: string, value: number, unit: string): void {
  console.log(`${name}: ${value.toFixed(unit === 'ms' || unit === 'us' ? 2 : 1)} ${unit}`);
}

test('walk step benchmarks', () => {
  const w = new BoxWorld();
  w.add('IfcSlab', [-1, -0.2, -3], [20, 0, 3]);
  w.add('IfcWall', [-1, 0, -3.2], [20, 3, -3]);
  w.add('IfcWall', [-1, 0, 3], [20, 3, 3.2]);
  for (let i = 0; i < 12; i++)
    w.add('IfcStairFlight', [2 + i * 0.3, 0, -1], [20, 0.18 * (i + 1), 1]);
  const settings = sanitizeWalkSettings({ mode: 'walk' });
  const passes = passThroughTest(settings.passThroughTypes);
  const walker = (probe: BodyProbe) => {
    const c = new WalkController(probe, {
      body: personBody(settings),
      stepHeight: settings.stepHeight,
      physics: true,
    });
    c.resume([0, 0, 0], false, -0.2);
    return c;
  };
  const input: FrameInput = {
    forward: 1,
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
  const frames = 240;
  const steps = frames * 2;

  const world = new CollisionWorld(w.pieces());
  const c = walker(
    new BodyProbe(solidCaster(w.cast, w.typeOf, passes), bodyWorld(world, w.typeOf, passes)),
  );
  let t0 = performance.now();
  for (let i = 0; i < frames; i++) {
    world.tick();
    c.frame(1 / 60, input, [1, 0, 0], [0, 1, 0]);
  }
  let ms = performance.now() - t0;
  report('walk_stairs_step_time', (ms * 1000) / steps, 'us');
  report('walk_stairs_height_reached', c.feet()[1], 'm');
  report('walk_stairs_prepared_triangles', world.preparedTriangles, 'triangles');

  const rings = walker(new BodyProbe(solidCaster(w.cast, w.typeOf, passes)));
  w.casts = 0;
  t0 = performance.now();
  for (let i = 0; i < frames; i++) rings.frame(1 / 60, input, [1, 0, 0], [0, 1, 0]);
  ms = performance.now() - t0;
  report('walk_stairs_rays_casts_per_step', w.casts / steps, 'casts');
  report('walk_stairs_rays_step_time', (ms * 1000) / steps, 'us');
});
