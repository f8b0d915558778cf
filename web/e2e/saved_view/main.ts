// The saved-view check page: the real renderer, camera, section and clip box stores and page
// stores on three boxes, with the web viewer's saved-view host and colour paint over them, and
// hooks the check script drives.

import { signal } from '@preact/signals';
import { hubValue } from '../../src/platform/hub_keys';
import { Camera } from '../../src/viewer/camera/camera';
import { clipBoxOption, ClipBoxStore } from '../../src/viewer/section/clip_box_store';
import type { Vec3 } from '../../src/viewer/math/vec3';
import { buildOverlay } from '../../src/viewer/measure/overlay_model';
import { MeasureStore } from '../../src/viewer/measure/store';
import { unitSystemFor } from '../../src/viewer/measure/units';
import { WebGpuRenderer } from '../../src/viewer/renderer/renderer';
import { createScene } from '../../src/viewer/renderer/scene';
import { pageDeps } from '../../src/viewer/saved_view/native_page';
import { bakedOverlay, canvasSnapshot } from '../../src/viewer/saved_view/snapshot';
import { webSavedViewHost } from '../../src/viewer/saved_view/web_host';
import { sectionPlaneOption, SectionStore } from '../../src/viewer/section/section_store';
import type { BcfViewpoint } from '../../src/data/bcf';
import { isolatedIds, isolationGroups } from '../../src/data/stores/isolation';
import { hiddenStore } from '../../src/data/stores/hidden';
import { selectedIds, selection, selectionStore } from '../../src/data/stores/selection';
import { measureLinesOf, startColorLayers, VIEW_COLORS_KEY } from '../../src/shell/host/saved_views';
import type { RenderOptions } from '../../src/viewer/types';
import { boxMesh } from '../../tests/viewer_renderer_scene';

const canvas = document.getElementById('view') as HTMLCanvasElement;
const scene = createScene();
const camera = new Camera();
const renderer = new WebGpuRenderer(canvas, { scene, camera });
let size = { width: 480, height: 360 };
const section = new SectionStore();
const measures = new MeasureStore();
const clip = new ClipBoxStore();
const colors = startColorLayers({
  current: renderer,
  rebuilds: signal(0),
  gpuReady: signal(true),
  invalidate: () => {},
});

const GUIDS = new Map<number, string>([
  [101, '0PinkBoxD91DvhOpYZbhzG'],
  [102, '0GreenBoxD91DvhOpYZbhz'],
  [103, '0BlueBoxGD91DvhOpYZbhz'],
]);
const IDS = new Map([...GUIDS].map(([id, g]) => [g, id]));
const page = pageDeps();

function resize(width: number, height: number): void {
  size = { width, height };
  canvas.style.width = `${width}px`;
  canvas.style.height = `${height}px`;
  renderer.resize(width, height, 1);
  camera.setAspect(width / height);
}

const overlay = () =>
  buildOverlay(
    measures.state.peek(),
    {
      project: (p) => {
        const s = camera.projectToScreen(p, size.width, size.height);
        return s ? [s.x, s.y] : null;
      },
      eye: camera.getPosition(),
      orthographic: camera.getProjectionMode() === 'orthographic',
      halfHeight: camera.getOrthoSize(),
      system: unitSystemFor(1),
    },
    null,
  );

const frameOptions = (): RenderOptions => ({
  clearColor: [0.1, 0.1, 0.1, 1],
  sectionPlane: sectionPlaneOption(section.state.peek(), renderer.getModelBounds()),
  isolatedIds: isolatedIds.peek(),
  hiddenIds: new Set(hiddenStore.userHiddenIds()),
  clipBox: clipBoxOption(clip.state.peek()),
});

const draw = (): void => {
  camera.update(Number.POSITIVE_INFINITY);
  renderer.render(frameOptions());
};

const host = webSavedViewHost({
  camera: () => camera,
  viewport: () => size,
  modelBounds: () => renderer.getModelBounds(),
  section,
  clip,
  colors: () => colors.paint.colors(),
  measureLines: () => measureLinesOf(overlay()),
  async snapshot() {
    draw();
    const png = await renderer.captureScreenshot();
    return png ? canvasSnapshot(png, bakedOverlay(overlay()), size.width) : undefined;
  },
  measure: {
    saved: () => measures.saved(),
    restore: () => {},
  },
  page: {
    state: () => ({
      selected: selectedIds(selection.peek()),
      hidden: hiddenStore.userHiddenIds(),
      isolated: isolatedIds.peek(),
    }),
    guidOf: (id) => GUIDS.get(id) ?? '',
    idOf: (g) => IDS.get(g) ?? null,
    applyComponents: page.applyComponents,
    clearLayers: page.clearLayers,
  },
  animate: () => false,
  requestRender: () => {},
});

function blobToBase64(blob: Blob): Promise<string> {
  return blob.arrayBuffer().then((buf) => {
    let s = '';
    const bytes = new Uint8Array(buf);
    for (let i = 0; i < bytes.length; i += 0x8000)
      s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(s);
  });
}

interface Hooks {
  ready: Promise<string>;
  reset(width: number, height: number): void;
  camera(eye: Vec3, target: Vec3): void;
  section(custom: Vec3 | null, position: number): void;
  filter(ids: number[]): void;
  select(ids: number[]): void;
  measureXyz(a: Vec3, b: Vec3): void;
  /** Sets the clip box (Y up), or turns it off. */
  clip(box: { min: Vec3; max: Vec3 } | null): void;
  /** Paints colour groups [0xRRGGBB, ids, alpha] as another panel would. */
  paint(groups: unknown): void;
  /** The capture, its snapshot apart from the viewpoint. */
  capture(): Promise<{ viewpoint: BcfViewpoint; snapshot: string | null }>;
  restore(viewpoint: BcfViewpoint, title: string): Promise<void>;
  state(): unknown;
  /** The canvas as it now is, PNG in base64. */
  frame(): Promise<string | null>;
  project(p: Vec3): { x: number; y: number } | null;
}

declare global {
  interface Window {
    __savedView: Hooks;
  }
}

window.__savedView = {
  ready: renderer.init().then(
    () => {
      renderer.addMeshes([boxMesh(101, [-3, 0, 0], [2, 2, 2], [0.75, 0.15, 0.55, 1])], false);
      renderer.addMeshes([boxMesh(102, [0, 0, 0], [2, 2, 2], [0.2, 0.75, 0.25, 1])], false);
      renderer.addMeshes([boxMesh(103, [3, 0, 0], [2, 2, 2], [0.2, 0.35, 0.9, 1])], false);
      return 'ok';
    },
    (e: unknown) => String(e instanceof Error ? e.message : e),
  ),
  reset(width, height) {
    resize(width, height);
    camera.setProjectionMode('perspective');
    camera.setPose([0, 5, 12], [0, 0, 0]);
    section.setAxis('down');
    section.setEnabled(false);
    measures.restoreState({ chains: [], faces: [], bolts: [] });
    clip.disable();
    page.applyComponents({ colors: null, hide: [], isolate: null, select: [] }, 'View');
  },
  camera: (eye, target) => camera.setPose(eye, target),
  section(custom, position) {
    if (custom) section.setCustom(custom);
    section.setPosition(position);
    section.setEnabled(true);
  },
  filter: (ids) =>
    page.applyComponents({ colors: null, hide: [], isolate: ids, select: [] }, 'Filter'),
  select: (ids) => selectionStore.selectMany(ids),
  clip: (box) => (box ? clip.show(box) : clip.disable()),
  paint: (groups) => void (hubValue<unknown>(VIEW_COLORS_KEY).value = groups),
  measureXyz(a, b) {
    measures.restoreState({ chains: [{ type: 'xyz', pts: [a, b] }], faces: [], bolts: [] });
  },
  async capture() {
    const { viewpoint } = await host.capture();
    const { snapshot = null, ...rest } = viewpoint;
    return { viewpoint: rest, snapshot };
  },
  restore: (viewpoint, title) => host.restore({ title, viewpoint }),
  state: () => ({
    section: section.state.peek(),
    eye: camera.getPosition(),
    target: camera.getTarget(),
    groups: isolationGroups.peek(),
    selected: selectedIds(selection.peek()),
    clip: clip.state.peek().enabled ? clip.box() : null,
    painted: colors.paint.colors(),
  }),
  async frame() {
    draw();
    const blob = await renderer.captureScreenshot();
    return blob ? blobToBase64(blob) : null;
  },
  project: (p) => camera.projectToScreen(p, size.width, size.height),
};
