// What placing the web canvas's labels costs per view: the 50,000 candidates the overlay keeps
// at most, projected, cut and trimmed to the 350 nearest, with the camera's own projection per
// point and with the one made once per draw.
import { test } from 'vitest';
import { Camera } from '../src/viewer/camera/camera';
import { screenProjector } from '../src/viewer/labels/label_layer';
import { placeLabels, type LabelAnchor, type Vec3 } from '../src/viewer/labels/overlay';

function report(name: string, value: number, unit = ''): void {
  console.log(`${name}: ${unit ? `${value.toFixed(3)} ${unit}` : value}`);
}

test('label placing benchmarks', () => {
  const camera = new Camera();
  camera.setAspect(16 / 9);
  camera.setPose([150, 90, 180], [0, 0, 0]);
  const side = 224; // 50,176 anchors on a 1 m grid
  const anchors: LabelAnchor[] = Array.from({ length: side * side }, (_, i) => ({
    id: i + 1,
    centre: [(i % side) - side / 2, 1.5, Math.floor(i / side) - side / 2] as Vec3,
  }));
  const view = (project: (p: Vec3) => { x: number; y: number } | null) => ({
    width: 1600,
    height: 900,
    eye: camera.getPosition() as Vec3,
    project,
    cut: () => false,
  });
  const frames = 30;
  const run = (make: () => (p: Vec3) => { x: number; y: number } | null) => {
    let placed = 0;
    const t0 = performance.now();
    for (let f = 0; f < frames; f++) {
      camera.orbit(0.02, 0);
      placed = placeLabels(anchors, view(make())).length;
    }
    return { ms: (performance.now() - t0) / frames, placed };
  };
  run(() => (p) => camera.projectToScreen(p, 1600, 900)); // warm-up
  const perPoint = run(() => (p) => camera.projectToScreen(p, 1600, 900));
  const once = run(() =>
    screenProjector(camera.getRelativeViewProjection(), camera.getPosition(), 1600, 900),
  );
  report('labels_place_anchors', anchors.length);
  report('labels_place_drawn', once.placed);
  report('labels_place_camera_projection_ms', perPoint.ms, 'ms');
  report('labels_place_draw_projector_ms', once.ms, 'ms');
});
