// The renderer's browser check page: a few coloured boxes, a fixed camera, and hooks the check
// script drives (render with options, pick, capture, project).

import { WebGpuRenderer } from '../../src/viewer/renderer/renderer';
import type { Vec3 } from '../../src/viewer/math/vec3';
import type { MeshData, RenderOptions } from '../../src/viewer/types';
import { FixedCamera, TestScene, boxMesh } from '../../tests/viewer_renderer_scene';

interface Hooks {
  ready: Promise<string>;
  load(kind: string): void;
  frame(options: RenderOptions): { frames: number; skipped: number; drawCalls: number };
  pick(x: number, y: number): Promise<unknown>;
  project(p: Vec3): { x: number; y: number } | null;
  capture(options: RenderOptions): Promise<string | null>;
  stats(): unknown;
  bench(triangles: number, frames: number): Promise<{ triangles: number; ms: number }>;
  camera(eye: Vec3, target: Vec3): void;
}

declare global {
  interface Window {
    __renderer: Hooks;
  }
}

const canvas = document.getElementById('view') as HTMLCanvasElement;
const scene = new TestScene();
const camera = new FixedCamera([0, 5, 12], [0, 0, 0]);
const renderer = new WebGpuRenderer(canvas, { scene, camera });
renderer.resize(480, 360, 1);

const scenes: Record<string, () => MeshData[]> = {
  boxes: () => [
    boxMesh(101, [-3, 0, 0], [2, 2, 2], [0.85, 0.2, 0.15, 1]),
    boxMesh(102, [0, 0, 0], [2, 2, 2], [0.2, 0.75, 0.25, 1]),
    boxMesh(103, [3, 0, 0], [2, 2, 2], [0.2, 0.35, 0.9, 1]),
    boxMesh(104, [0, -1.25, 0], [12, 0.5, 6], [0.7, 0.7, 0.68, 1]),
  ],
  // The same boxes 1e6 m from the world origin: relative-to-eye drawing keeps them exact.
  far: () => [
    boxMesh(101, [-3, 0, 0], [2, 2, 2], [0.85, 0.2, 0.15, 1], [1e6, 0, -1e6]),
    boxMesh(102, [0, 0, 0], [2, 2, 2], [0.2, 0.75, 0.25, 1], [1e6, 0, -1e6]),
    boxMesh(103, [3, 0, 0], [2, 2, 2], [0.2, 0.35, 0.9, 1], [1e6, 0, -1e6]),
  ],
};

function blobToBase64(blob: Blob): Promise<string> {
  return blob.arrayBuffer().then((buf) => {
    let s = '';
    const bytes = new Uint8Array(buf);
    for (let i = 0; i < bytes.length; i += 0x8000)
      s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(s);
  });
}

function gridMesh(id: number, n: number, z: number): MeshData {
  // n × n quads on a wavy sheet: 2 n² triangles.
  const positions = new Float32Array((n + 1) * (n + 1) * 3);
  const normals = new Float32Array(positions.length);
  const indices = new Uint32Array(n * n * 6);
  for (let j = 0; j <= n; j++) {
    for (let i = 0; i <= n; i++) {
      const k = (j * (n + 1) + i) * 3;
      const x = (i / n) * 10 - 5;
      const y = (j / n) * 10 - 5;
      positions[k] = x;
      positions[k + 1] = 0.3 * Math.sin(x * 2) * Math.cos(y * 2);
      positions[k + 2] = y + z;
      normals[k + 1] = 1;
    }
  }
  let t = 0;
  for (let j = 0; j < n; j++) {
    for (let i = 0; i < n; i++) {
      const a = j * (n + 1) + i;
      indices.set([a, a + 1, a + n + 2, a, a + n + 2, a + n + 1], t);
      t += 6;
    }
  }
  return { expressId: id, positions, normals, indices, color: [0.6, 0.62, 0.65, 1] };
}

window.__renderer = {
  ready: renderer.init().then(
    () => 'ok',
    (e: unknown) => String(e instanceof Error ? e.message : e),
  ),
  load(kind) {
    renderer.clearScene();
    renderer.addMeshes(scenes[kind]!(), false);
    if (kind === 'far') camera.setPose([1e6, 5, -1e6 + 12], [1e6, 0, -1e6]);
    else camera.setPose([0, 5, 12], [0, 0, 0]);
  },
  frame(options) {
    renderer.render(options);
    const s = renderer.getFrameStats();
    return { frames: s.frames, skipped: s.skippedFrames, drawCalls: s.drawCalls };
  },
  pick: (x, y) => renderer.pick(x, y),
  project: (p) => camera.projectToScreen(p, 480, 360),
  async capture(options) {
    renderer.render(options);
    const blob = await renderer.captureScreenshot();
    return blob ? blobToBase64(blob) : null;
  },
  stats: () => renderer.getFrameStats(),
  async bench(triangles, frames) {
    renderer.clearScene();
    const perMesh = 20_000;
    const meshes: MeshData[] = [];
    const n = Math.round(Math.sqrt(perMesh / 2));
    for (let made = 0, id = 1; made < triangles; made += 2 * n * n, id++)
      meshes.push(gridMesh(id, n, (id % 10) * 0.01));
    renderer.addMeshes(meshes, false);
    camera.setPose([0, 8, 12], [0, 0, 0]);
    const device = (renderer as unknown as { device: GPUDevice }).device;
    renderer.render({});
    await device.queue.onSubmittedWorkDone();
    const t0 = performance.now();
    for (let i = 0; i < frames; i++) {
      renderer.render({});
      await device.queue.onSubmittedWorkDone();
    }
    return {
      triangles: renderer.getScene().triangleCount(),
      ms: (performance.now() - t0) / frames,
    };
  },
  camera(eye, target) {
    camera.setPose(eye, target);
  },
};
