// What the camera costs per frame: the matrix the renderer draws with, and the screen
// projection labels and tool markers run for many points each frame.
import { test } from 'vitest';
import { Camera } from '../src/viewer/camera/camera';
import type { Vec3 } from '../src/viewer/math/vec3';

function report(name: string, value: number, unit = ''): void {
  console.log(`${name}: ${unit ? `${value.toFixed(3)} ${unit}` : value}`);
}

function time(fn: () => void): number {
  const t0 = performance.now();
  fn();
  return performance.now() - t0;
}

test('camera benchmarks', () => {
  const camera = new Camera();
  camera.setAspect(16 / 9);
  camera.setPose([120, 80, 140], [0, 0, 0]);
  const points: Vec3[] = Array.from({ length: 100_000 }, (_, i) => [
    (i % 100) - 50,
    ((i / 100) % 100) - 50,
    (i / 10_000) * 10 - 50,
  ]);

  const frames = 10_000;
  const vpMs = time(() => {
    for (let i = 0; i < frames; i++) {
      camera.orbit(0.1, 0);
      camera.getRelativeViewProjection();
    }
  });
  report('camera_orbit_and_matrix_us', (vpMs * 1000) / frames, 'us');

  let seen = 0;
  const projectMs = time(() => {
    for (const p of points) if (camera.projectToScreen(p, 1920, 1080)) seen++;
  });
  report('camera_project_100k_points_ms', projectMs, 'ms');
  report('camera_project_visible_points', seen);
});
