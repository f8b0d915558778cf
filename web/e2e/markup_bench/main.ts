// The markup benchmark's page: 1,000 sketches of every kind (as bench/markup.bench.ts lays them)
// in the real SVG layer over a 1600 × 900 view, so the figures include what the browser does
// with the path text. `window.__markup.run(frames)` orbits the camera and returns, per frame,
// the frame's paths alone, the overlay's whole redraw, the style and layout it leaves, and a
// redraw under a still camera while one line is being drawn.

import { Camera } from '../../src/viewer/camera/camera';
import { AnnotationHistory } from '../../src/viewer/measure/history';
import { MarkupFrameBuilder } from '../../src/viewer/markup/frame';
import { MarkupOverlay } from '../../src/viewer/markup/overlay';
import { matrixProjection } from '../../src/viewer/markup/shapes';
import { MarkupStore } from '../../src/viewer/markup/store';
import { draftLine, markupSketches } from '../../bench/markup_scene';

const WIDTH = 1600;
const HEIGHT = 900;

function run(frames: number) {
  const camera = new Camera();
  camera.setAspect(WIDTH / HEIGHT);
  camera.setPose([20, 30, 60], [0, 0, 0]);
  const cell = { value: { enabled: true, tool: 'line', items: markupSketches(1000) } as unknown };
  const store = new MarkupStore(cell, new AnnotationHistory(), {
    read: () => null,
    write: () => {},
  });
  const root = document.createElement('div');
  root.style.cssText = `position:absolute;left:0;top:0;width:${WIDTH}px;height:${HEIGHT}px;overflow:hidden`;
  document.body.replaceChildren(root);
  const projection = () =>
    matrixProjection(camera.getRelativeViewProjection(), camera.getPosition(), WIDTH, HEIGHT);
  const overlay = new MarkupOverlay(root, { store, projector: projection });
  const svg = root.querySelector('svg')!;
  svg.setAttribute('width', String(WIDTH));
  svg.setAttribute('height', String(HEIGHT));
  const settle = () => {
    // Reading sizes makes the browser apply the styles and lay the layer out now.
    root.getBoundingClientRect();
    void document.body.offsetHeight;
  };
  overlay.draw();
  settle();

  const builder = new MarkupFrameBuilder();
  let t = performance.now();
  for (let f = 0; f < frames; f++) {
    camera.orbit(0.01, 0);
    builder.build(store.doc.items, projection());
  }
  const frame = (performance.now() - t) / frames;

  let draw = 0;
  let layout = 0;
  for (let f = 0; f < frames; f++) {
    camera.orbit(0.01, 0);
    const t0 = performance.now();
    overlay.draw();
    const t1 = performance.now();
    settle();
    draw += t1 - t0;
    layout += performance.now() - t1;
  }

  t = performance.now();
  for (let f = 0; f < frames; f++) {
    store.setDraft(draftLine(f));
    overlay.draw();
    settle();
  }
  const drafting = (performance.now() - t) / frames;
  return { frame, draw: draw / frames, layout: layout / frames, drafting };
}

(window as unknown as { __markup: unknown }).__markup = { run };
