// What drawing markup costs per frame as the camera moves: 1,000 shapes of every kind (freehand
// strokes of 40 points, lines, arrows, rectangles, ellipses, clouds and notes) read from the
// markup document, projected and turned into screen paths; and the same with the SVG layer
// updated (jsdom's DOM, so only a rough figure for a browser). The frame is timed as the overlay
// builds it (packed points, one typed array, shapes off screen set aside) and, in the same run,
// point by point as the hit test projects (a small array per point, then the path text): the
// figure of the overlay before it built whole frames. A closer view leaves shapes off screen.
// Last, a line drawn while the camera stays: only the draft changes from one move to the next.
import { signal } from '@preact/signals';
import { test } from 'vitest';
import { Camera } from '../src/viewer/camera/camera';
import { AnnotationHistory } from '../src/viewer/measure/history';
import { MarkupFrameBuilder } from '../src/viewer/markup/frame';
import { MarkupOverlay, pathData } from '../src/viewer/markup/overlay';
import {
  arrowHead,
  isClosed,
  matrixProjection,
  matrixProjector,
  projectShapes,
} from '../src/viewer/markup/shapes';
import { MarkupStore } from '../src/viewer/markup/store';
import { draftLine, markupSketches } from './markup_scene';

function report(name: string, value: number, unit = ''): void {
  console.log(`${name}: ${unit ? `${value.toFixed(3)} ${unit}` : value}`);
}

test('markup projection benchmarks', () => {
  const camera = new Camera();
  camera.setAspect(16 / 9);
  camera.setPose([20, 30, 60], [0, 0, 0]);
  const items = markupSketches(1000);
  const cell = signal<unknown>({ enabled: true, tool: 'pen', items });
  const store = new MarkupStore(cell, new AnnotationHistory(), {
    read: () => null,
    write: () => {},
  });
  const projection = () =>
    matrixProjection(camera.getRelativeViewProjection(), camera.getPosition(), 1600, 900);
  const frames = 60;
  const builder = new MarkupFrameBuilder();
  const frameOnly = () => {
    let drawn = 0;
    let bytes = 0;
    const t0 = performance.now();
    for (let f = 0; f < frames; f++) {
      camera.orbit(0.01, 0);
      const frame = builder.build(store.doc.items, projection());
      drawn = frame.notes.length;
      for (const s of frame.shapes) {
        if (s.onScreen) drawn++;
        bytes += s.d.length;
      }
    }
    return { ms: (performance.now() - t0) / frames, drawn, bytes: bytes / frames };
  };
  const pointwise = () => {
    let points = 0;
    const t0 = performance.now();
    for (let f = 0; f < frames; f++) {
      camera.orbit(0.01, 0);
      const project = matrixProjector(
        camera.getRelativeViewProjection(),
        camera.getPosition(),
        1600,
        900,
      );
      for (const s of projectShapes(store.doc.items, project)) {
        points += s.path.length;
        const { item, path } = s;
        const h = item.kind === 'arrow' ? arrowHead(path[0]!, path[1]!, item.size) : null;
        if (h) pathData([path[0]!, h.shaftEnd]);
        else pathData(path, isClosed(item.kind));
      }
    }
    return { ms: (performance.now() - t0) / frames, points: points / frames };
  };
  frameOnly(); // warm-up
  pointwise();
  const p = frameOnly();
  const before = pointwise();
  camera.setPose([0, 12, 18], [0, 0, 0]);
  const near = frameOnly();
  camera.setPose([20, 30, 60], [0, 0, 0]);
  const root = document.createElement('div');
  const overlay = new MarkupOverlay(root, { store, projector: projection });
  overlay.draw();
  const t0 = performance.now();
  for (let f = 0; f < frames; f++) {
    camera.orbit(0.01, 0);
    overlay.draw();
  }
  const dom = (performance.now() - t0) / frames;
  // Drawing a line while the camera stays: each pointer move changes only the draft.
  const t1 = performance.now();
  for (let f = 0; f < frames; f++) {
    store.setDraft(draftLine(f));
    overlay.draw();
  }
  const drafting = (performance.now() - t1) / frames;
  report('markup_shapes', items.length);
  report('markup_shapes_drawn', p.drawn);
  report('markup_screen_points', Math.round(before.points));
  report('markup_path_chars', Math.round(p.bytes));
  report('markup_project_frame_ms', p.ms, 'ms');
  report('markup_project_pointwise_ms', before.ms, 'ms');
  report('markup_shapes_drawn_near', near.drawn);
  report('markup_project_frame_near_ms', near.ms, 'ms');
  report('markup_overlay_draw_jsdom_ms', dom, 'ms');
  report('markup_overlay_draft_still_jsdom_ms', drafting, 'ms');
});
