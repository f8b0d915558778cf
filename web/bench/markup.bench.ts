// What drawing markup costs per frame as the camera moves: 1,000 shapes of every kind (freehand
// strokes of 40 points, lines, arrows, rectangles, ellipses, clouds and notes) read from the
// markup document, projected and turned into screen paths; and the same with the SVG layer
// updated (jsdom's DOM, so only a rough figure for a browser).
import { signal } from '@preact/signals';
import { test } from 'vitest';
import { Camera } from '../src/viewer/camera/camera';
import { AnnotationHistory } from '../src/viewer/measure/history';
import type { Vec3 } from '../src/viewer/math/vec3';
import { MarkupOverlay, shapeGeometry } from '../src/viewer/markup/overlay';
import { matrixProjector, projectShapes } from '../src/viewer/markup/shapes';
import { DRAW_TOOLS, MarkupStore, type MarkupItem } from '../src/viewer/markup/store';

function report(name: string, value: number, unit = ''): void {
  console.log(`${name}: ${unit ? `${value.toFixed(3)} ${unit}` : value}`);
}

function shapes(count: number): MarkupItem[] {
  const out: MarkupItem[] = [];
  for (let i = 0; i < count; i++) {
    const kind = DRAW_TOOLS[i % DRAW_TOOLS.length]!;
    const x = (i % 40) * 2 - 40;
    const z = Math.floor(i / 40) * 2 - 25;
    const corners: Vec3[] = [
      [x, 1, z],
      [x + 1.5, 1, z],
      [x + 1.5, 2.2, z],
      [x, 2.2, z],
    ];
    const pts: Vec3[] =
      kind === 'pen'
        ? Array.from({ length: 40 }, (_, k) => [x + k * 0.04, 1 + Math.sin(k / 4) * 0.3, z] as Vec3)
        : kind === 'line' || kind === 'arrow'
          ? [corners[0]!, corners[2]!]
          : kind === 'text'
            ? [corners[0]!]
            : corners;
    out.push({
      id: `s${i}`,
      kind,
      color: '#e03131',
      size: 'm',
      pts,
      normal: [0, 0, 1],
      ...(kind === 'cloud' ? { arc: 0.2 } : {}),
      ...(kind === 'text' ? { text: `Note ${i}\nsecond line` } : {}),
    });
  }
  return out;
}

test('markup projection benchmarks', () => {
  const camera = new Camera();
  camera.setAspect(16 / 9);
  camera.setPose([20, 30, 60], [0, 0, 0]);
  const items = shapes(1000);
  const cell = signal<unknown>({ enabled: true, tool: 'pen', items });
  const store = new MarkupStore(cell, new AnnotationHistory(), {
    read: () => null,
    write: () => {},
  });
  // The projection made once per frame, as the canvas makes it.
  const projector = () =>
    matrixProjector(camera.getRelativeViewProjection(), camera.getPosition(), 1600, 900);
  const frames = 60;
  const projectOnly = () => {
    let drawn = 0;
    let points = 0;
    const t0 = performance.now();
    for (let f = 0; f < frames; f++) {
      camera.orbit(0.01, 0);
      const projected = projectShapes(store.doc.items, projector());
      for (const s of projected) {
        points += s.path.length;
        shapeGeometry(s);
      }
      drawn = projected.length;
    }
    return { ms: (performance.now() - t0) / frames, drawn, points: points / frames };
  };
  projectOnly(); // warm-up
  const p = projectOnly();
  const root = document.createElement('div');
  const overlay = new MarkupOverlay(root, { store, projector });
  overlay.draw();
  const t0 = performance.now();
  for (let f = 0; f < frames; f++) {
    camera.orbit(0.01, 0);
    overlay.draw();
  }
  const dom = (performance.now() - t0) / frames;
  report('markup_shapes', items.length);
  report('markup_shapes_drawn', p.drawn);
  report('markup_screen_points', Math.round(p.points));
  report('markup_project_frame_ms', p.ms, 'ms');
  report('markup_overlay_draw_jsdom_ms', dom, 'ms');
});
