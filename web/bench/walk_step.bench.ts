// What one walking step asks of the scene's ray caster, and how long the physics takes around
// it: a person walking up a flight of stairs in a closed room of boxes. The caster here is a
// plain loop over the boxes, so the time is the controller's own plus a cheap cast; the casts
// per step say what a real scene's caster must answer.
import { test } from 'vitest';
import { personBody } from '../src/viewer/walk/body';
import { WalkController } from '../src/viewer/walk/controller';
import type { FrameInput } from '../src/viewer/walk/input';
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
  const probe = new BodyProbe(
    solidCaster(w.cast, w.typeOf, passThroughTest(settings.passThroughTypes)),
  );
  const c = new WalkController(probe, {
    body: personBody(settings),
    stepHeight: settings.stepHeight,
    physics: true,
  });
  c.resume([0, 0, 0], false, -0.2);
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
  w.casts = 0;
  const t0 = performance.now();
  for (let i = 0; i < frames; i++) c.frame(1 / 60, input, [1, 0, 0], [0, 1, 0]);
  const ms = performance.now() - t0;
  const steps = frames * 2;
  report('walk_stairs_casts_per_step', w.casts / steps, 'casts');
  report('walk_stairs_step_time', (ms * 1000) / steps, 'us');
  report('walk_stairs_height_reached', c.feet()[1], 'm');
});
