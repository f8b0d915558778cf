// The labels and colour layers check page: the real renderer, camera and canvas tools over a
// grid of labelled boxes, the page's label settings and model list, the colour panel mounted
// beside the canvas with the page's colour sync, and hooks the check script and the label
// benchmark drive.

import { h, render } from 'preact';
import '../../src/styles.css';
import { labelSettings, DEFAULT_LABEL_SETTINGS } from '../../src/data/sync/labels';
import { startColorSync } from '../../src/data/sync/colors';
import { pageModels, type PageModel } from '../../src/data/sync/models';
import { EntityListStore } from '../../src/data/sync/store';
import { hubValue } from '../../src/platform/hub_keys';
import { ColorizePanel } from '../../src/panels/colorize/ColorizePanel';
import { CanvasTools } from '../../src/shell/host/canvas_tools';
import { startColorLayers } from '../../src/shell/host/saved_views';
import { Camera } from '../../src/viewer/camera/camera';
import type { Vec3 } from '../../src/viewer/math/vec3';
import { WebGpuRenderer } from '../../src/viewer/renderer/renderer';
import { createScene } from '../../src/viewer/renderer/scene';
import { clipBoxOption, clipBoxStore } from '../../src/viewer/section/clip_box_store';
import { boxMesh } from '../../tests/viewer_renderer_scene';

const WIDTH = 800;
const HEIGHT = 500;
/** The name of one box, which must show as these characters and never as markup. */
export const MARKUP_NAME = '<img src=x onerror="window.__pwned=1"><b>bold</b>';

const canvas = document.getElementById('view') as HTMLCanvasElement;
const frame = document.createElement('div');
frame.style.cssText = `position:relative;width:${WIDTH}px;height:${HEIGHT}px;display:inline-block`;
canvas.style.width = `${WIDTH}px`;
canvas.style.height = `${HEIGHT}px`;
canvas.replaceWith(frame);
frame.append(canvas);
const labelBox = document.createElement('div');
labelBox.className = 'canvas-label-layer';
frame.append(labelBox);
const side = document.createElement('div');
side.style.cssText = 'display:inline-block;vertical-align:top;width:300px;background:#fff';
document.body.append(side);

const scene = createScene();
const camera = new Camera();
const renderer = new WebGpuRenderer(canvas, { scene, camera });
renderer.resize(WIDTH, HEIGHT, 1);
camera.setAspect(WIDTH / HEIGHT);

const tools = new CanvasTools(() => []);
labelBox.append(tools.labelRoot);
const colors = startColorLayers({
  current: renderer,
  rebuilds: { value: 0 } as never,
  gpuReady: { value: true } as never,
  invalidate: () => {},
});
const stopSync = startColorSync();
void colors;
void stopSync;

const GREY: [number, number, number, number] = [0.62, 0.62, 0.62, 1];
let centres = new Map<number, Vec3>();

/** n × n boxes 1 m wide on a 2 m grid about the origin, ids 1 … n², named "W<id>". */
function layBoxes(n: number): void {
  renderer.clearScene();
  centres = new Map();
  const meshes = [];
  const entities = [];
  for (let k = 0; k < n * n; k++) {
    const id = k + 1;
    const c: Vec3 = [(k % n) * 2 - (n - 1), 0.5, Math.floor(k / n) * 2 - (n - 1)];
    centres.set(id, c);
    meshes.push(boxMesh(id, c, [1, 1, 1], GREY));
    entities.push({
      expressId: id,
      type: 'IfcWall',
      name: id === n * n ? MARKUP_NAME : `W${id}`,
      globalId: '',
      hasGeometry: true,
      attributes: { Name: id === n * n ? MARKUP_NAME : `W${id}`, Tag: id },
    });
  }
  renderer.addMeshes(meshes, false);
  const store = new EntityListStore('IFC4', entities);
  const model: PageModel = {
    id: 'm0',
    modelIndex: 0,
    name: 'grid.ifc',
    format: 'step',
    store,
    meshIds: new Set(store.geometryIds()),
    offset: 0,
    maxExpressId: n * n,
    reservedMaxExpressId: 0,
    sourcePath: '/grid.ifc',
    modelTag: '',
    nativeRevision: 0,
    fileSizeBytes: null,
    geometryComplete: true,
  };
  pageModels.value = [model];
}

function draw(): void {
  camera.update(Number.POSITIVE_INFINITY);
  tools.beforeFrame(performance.now());
  renderer.render({
    clearColor: [0.1, 0.1, 0.1, 1],
    clipBox: clipBoxOption(clipBoxStore.state.peek()),
  });
}

function blobToBase64(blob: Blob): Promise<string> {
  return blob.arrayBuffer().then((buf) => {
    let s = '';
    const bytes = new Uint8Array(buf);
    for (let i = 0; i < bytes.length; i += 0x8000)
      s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(s);
  });
}

const nextFrame = () => new Promise((r) => requestAnimationFrame(() => r(null)));

interface Hooks {
  ready: Promise<string>;
  layBoxes(n: number): void;
  camera(eye: Vec3, target: Vec3): void;
  /** Turns the labels on for the walls with these value names, or off. */
  labels(on: boolean, properties?: string, background?: boolean): void;
  /** Waits until `count` labels are drawn (or the time-out), then gives what is drawn. */
  drawn(
    count: number,
    timeoutMs?: number,
  ): Promise<{ id: number; x: number; y: number; text: string }[]>;
  /** Every box's centre with its projection on the canvas (null behind the camera). */
  anchors(): { id: number; centre: Vec3; at: { x: number; y: number } | null }[];
  eye(): Vec3;
  clip(box: { min: Vec3; max: Vec3 } | null): void;
  draw(): void;
  /** The canvas as it now is, PNG in base64. */
  frame(): Promise<string | null>;
  colorKey(): unknown;
  /** The colour the renderer holds for an element over its own, if any. */
  entityColor(id: number): unknown;
  /**
   * `frames` frames orbiting the camera, labels as they are: per frame the ms of placing the
   * overlays, and of the whole frame until the page's next animation frame (layout included).
   */
  orbit(frames: number): Promise<{ place: number[]; frame: number[] }>;
  pwned(): boolean;
}

declare global {
  interface Window {
    __labels: Hooks;
    __pwned?: number;
  }
}

window.__labels = {
  ready: renderer.init().then(
    () => {
      tools.attach(canvas, renderer, {
        requestRender: () => {},
        modelBounds: () => renderer.getModelBounds(),
      });
      render(h(ColorizePanel, {}), side);
      return 'ok';
    },
    (e: unknown) => String(e instanceof Error ? e.message : e),
  ),
  layBoxes,
  camera(eye, target) {
    camera.setPose(eye, target);
    draw();
  },
  labels(on, properties = 'Name', background = true) {
    labelSettings.value = {
      ...DEFAULT_LABEL_SETTINGS,
      enabled: on,
      types: ['IfcWall'],
      properties,
      backgroundEnabled: background,
    };
  },
  async drawn(count, timeoutMs = 20_000) {
    const start = performance.now();
    const read = () =>
      [...tools.labelRoot.querySelectorAll<HTMLElement>('.element-label')].map((el) => {
        const r = el.getBoundingClientRect();
        const f = canvas.getBoundingClientRect();
        return {
          id: Number(el.dataset.labelId),
          x: r.left + r.width / 2 - f.left,
          y: r.top + r.height / 2 - f.top,
          text: [...el.children].map((c) => c.textContent ?? '').join('\n'),
        };
      });
    while (read().length !== count && performance.now() - start < timeoutMs) await nextFrame();
    return read();
  },
  anchors: () =>
    [...centres].map(([id, centre]) => ({
      id,
      centre,
      at: camera.projectToScreen(centre, WIDTH, HEIGHT),
    })),
  eye: () => camera.getPosition(),
  clip(box) {
    if (box) clipBoxStore.show(box);
    else clipBoxStore.disable();
    draw();
  },
  draw,
  async frame() {
    draw();
    const blob = await renderer.captureScreenshot();
    return blob ? blobToBase64(blob) : null;
  },
  colorKey: () => hubValue<unknown>('colors.colorize').value,
  entityColor: (id) => renderer.entityColor(id),
  async orbit(frames) {
    const place: number[] = [];
    const whole: number[] = [];
    const target = camera.getTarget();
    const eye = camera.getPosition();
    const r = Math.hypot(eye[0] - target[0], eye[2] - target[2]);
    await nextFrame();
    for (let i = 0; i < frames; i++) {
      const a = (i / frames) * Math.PI * 2;
      camera.setPose([target[0] + r * Math.sin(a), eye[1], target[2] + r * Math.cos(a)], target);
      const t0 = performance.now();
      camera.update(Number.POSITIVE_INFINITY);
      tools.beforeFrame(t0);
      const t1 = performance.now();
      renderer.render({ clearColor: [0.1, 0.1, 0.1, 1] });
      await nextFrame();
      place.push(t1 - t0);
      whole.push(performance.now() - t0);
    }
    camera.setPose(eye, target);
    draw();
    return { place, frame: whole };
  },
  pwned: () => window.__pwned !== undefined,
};
