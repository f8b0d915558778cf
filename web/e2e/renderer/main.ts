// The renderer's browser check page: a few coloured boxes, a fixed camera, and hooks the check
// script drives (render with options, pick, capture, project).

import type { Vec3 } from '../../src/viewer/math/vec3';
import type {
  Rgba,
  DecodedInstancedShard,
  LineOverlay,
  MeshData,
  RenderOptions,
} from '../../src/viewer/types';
import { ingestGlb } from '../../src/viewer/gltf/ingest';
import { boxPrimitive, glbBytes, gltfDocument } from '../../tests/viewer_gltf_fixtures';
import { boxMesh } from '../../tests/viewer_renderer_scene';
import { gpuStage, layGrid } from '../gpu_page/stage';
import { followClashBox, showClashBox, type ClashBox } from '../../src/viewer/clash/overlap_box';

interface Hooks {
  ready: Promise<string>;
  load(kind: string, quantized?: boolean): boolean;
  loseDevice(): Promise<string[]>;
  recover(): Promise<boolean>;
  line(key: string, overlay: LineOverlay | null): void;
  /** The focused clash's box, as the clash panel sets it; null clears. */
  clashBox(box: ClashBox | null): void;
  color(id: number, color: Rgba | null): void;
  frame(options: RenderOptions): { frames: number; skipped: number; drawCalls: number };
  pick(x: number, y: number): Promise<unknown>;
  project(p: Vec3): { x: number; y: number } | null;
  capture(options: RenderOptions): Promise<string | null>;
  stats(): unknown;
  bench(triangles: number, frames: number): Promise<{ triangles: number; ms: number }>;
  camera(eye: Vec3, target: Vec3): void;
  /** Imports the glTF boxes and draws them (`inverted`: with their normals turned inward). */
  gltfBoxes(inverted: boolean): Promise<string | null>;
  /** A ball of yellow points (express id 7777) in front of the green box, or none;
   * `sparse`: a few lone yellow points instead, far apart on screen (their world positions). */
  points(on: boolean, sparse?: boolean): Vec3[];
  pointOptions(o: Record<string, unknown>): void;
  edl(o: Record<string, unknown>): void;
  /** Gives the ball's points a deviation of x / 10 m. */
  deviations(): boolean;
  /** Mean frame time (ms, GPU work waited for) over `frames` frames of `points` random points. */
  pointBench(points: number, frames: number): Promise<{ points: number; ms: number }>;
}

let ball: number | null = null;
let ballX: Float32Array | null = null;
function pointBall(): { positions: Float32Array; colors: Float32Array } {
  const n = 40_000;
  const positions = new Float32Array(3 * n);
  const colors = new Float32Array(3 * n);
  ballX = new Float32Array(n);
  for (let i = 0; i < n; i++) {
    // A Fibonacci sphere: even cover without a random seed.
    const y = 1 - (2 * (i + 0.5)) / n;
    const r = Math.sqrt(1 - y * y);
    const t = i * 2.399963229728653;
    positions.set([0.8 * r * Math.cos(t), 0.8 * y, 0.8 * r * Math.sin(t)], 3 * i);
    colors.set([1, 0.8, 0.2], 3 * i);
    ballX[i] = 0.8 * r * Math.cos(t);
  }
  return { positions, colors };
}

/** A 3 × 3 grid of lone points, 0.25 m apart: many sprite widths apart at the test's camera. */
function sparsePoints(): { positions: Float32Array; colors: Float32Array } {
  const positions = new Float32Array(27);
  const colors = new Float32Array(27);
  for (let i = 0; i < 9; i++) {
    positions.set([((i % 3) - 1) * 0.25, (Math.floor(i / 3) - 1) * 0.25, 0.6], 3 * i);
    colors.set([1, 0.8, 0.2], 3 * i);
  }
  return { positions, colors };
}

declare global {
  interface Window {
    __renderer: Hooks;
  }
}

const stage = gpuStage(480, 360);
const { scene, camera, renderer } = stage;
// The canvas follows the page-wide clash box as the viewer's canvas tools do.
followClashBox({
  setLineOverlay: (k, o) => renderer.setLineOverlay(k, o),
  requestRender: () => {},
});

const boxes = (origin?: [number, number, number]): MeshData[] => [
  boxMesh(101, [-3, 0, 0], [2, 2, 2], [0.85, 0.2, 0.15, 1], origin),
  boxMesh(102, [0, 0, 0], [2, 2, 2], [0.2, 0.75, 0.25, 1], origin),
  boxMesh(103, [3, 0, 0], [2, 2, 2], [0.2, 0.35, 0.9, 1], origin),
];
const slab = (): MeshData => boxMesh(104, [0, -1.25, 0], [12, 0.5, 6], [0.7, 0.7, 0.68, 1]);

/** A unit box template placed three times (the middle one turned 45° about Y). */
function instancedShard(): DecodedInstancedShard {
  const t = boxMesh(0, [0, 0, 0], [2, 2, 2], [1, 1, 1, 1]);
  const place = (x: number, turn: number): Float32Array => {
    const c = Math.cos(turn);
    const s = Math.sin(turn);
    return Float32Array.from([c, 0, s, x, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1]);
  };
  return {
    version: 2,
    templates: [
      { positions: t.positions, normals: t.normals, indices: t.indices, origin: [0, 0, 0] },
    ],
    instances: [
      { templateIndex: 0, entityId: 201, color: [0.85, 0.2, 0.15, 1], transform: place(-3, 0) },
      {
        templateIndex: 0,
        entityId: 202,
        color: [0.2, 0.75, 0.25, 1],
        transform: place(0, Math.PI / 4),
      },
      { templateIndex: 0, entityId: 203, color: [0.2, 0.35, 0.9, 1], transform: place(3, 0) },
    ],
  };
}

/** Each scene: the mesh groups (one batch each) and an optional instanced shard. */
const scenes: Record<string, () => { groups: MeshData[][]; shard?: DecodedInstancedShard }> = {
  boxes: () => ({ groups: [...boxes().map((b) => [b]), [slab()]] }),
  // The three boxes in one batch, so hiding or exempting one of them works on part of a batch.
  merged: () => ({
    groups: [boxes().map((b) => ({ ...b, color: [0.85, 0.2, 0.15, 1] as Rgba })), [slab()]],
  }),
  // The same boxes 1e6 m from the world origin: relative-to-eye drawing keeps them exact.
  far: () => ({ groups: boxes([1e6, 0, -1e6]).map((b) => [b]) }),
  instanced: () => ({ groups: [[slab()]], shard: instancedShard() }),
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

/** Sets and maps do not survive the trip from the check script: they come as arrays. */
function revive(o: RenderOptions): RenderOptions {
  const r = { ...o } as Record<string, unknown>;
  for (const k of [
    'hiddenIds',
    'isolatedIds',
    'selectedIds',
    'ghostExceptIds',
    'sectionExcludedIds',
  ]) {
    if (Array.isArray(r[k])) r[k] = new Set(r[k] as number[]);
  }
  if (Array.isArray(r.transparencyOverrides)) {
    r.transparencyOverrides = new Map(r.transparencyOverrides as [number, number][]);
  }
  return r as RenderOptions;
}

window.__renderer = {
  ready: renderer.init().then(
    () => 'ok',
    (e: unknown) => String(e instanceof Error ? e.message : e),
  ),
  load(kind, quantized = false) {
    renderer.clearScene();
    scene.setQuantized(false);
    const accepted = quantized ? renderer.enableQuantizedBatches() : true;
    const { groups, shard } = scenes[kind]!();
    for (const g of groups) renderer.addMeshes(g, false);
    if (shard) renderer.addInstancedShard(shard, 0);
    if (kind === 'far') camera.setPose([1e6, 5, -1e6 + 12], [1e6, 0, -1e6]);
    else camera.setPose([0, 5, 12], [0, 0, 0]);
    return accepted;
  },
  async loseDevice() {
    const heard: string[] = [];
    renderer.onDeviceLost((reason) => heard.push(reason));
    (renderer as unknown as { device: GPUDevice }).device.destroy();
    await new Promise((r) => setTimeout(r, 200));
    return heard;
  },
  recover: () => renderer.recoverDevice(),
  line: (key, overlay) => renderer.setLineOverlay(key, overlay),
  clashBox: (box) => showClashBox(box),
  color: (id, color) => renderer.setEntityColor(id, color),
  frame(options) {
    renderer.render(revive(options));
    const s = renderer.getFrameStats();
    return { frames: s.frames, skipped: s.skippedFrames, drawCalls: s.drawCalls };
  },
  pick: (x, y) => renderer.pick(x, y),
  project: (p) => camera.projectToScreen(p, 480, 360),
  async capture(options) {
    renderer.render(revive(options));
    const blob = await renderer.captureScreenshot();
    return blob ? blobToBase64(blob) : null;
  },
  stats: () => renderer.getFrameStats(),
  async bench(triangles, frames) {
    layGrid(stage, triangles, () => [0.6, 0.62, 0.65, 1]);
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
  points(on, sparse) {
    if (ball !== null) renderer.removePointCloudAsset(ball);
    ball = null;
    if (!on) return [];
    const { positions, colors } = sparse ? sparsePoints() : pointBall();
    [ball] = renderer.addPointClouds([
      {
        expressId: 7777,
        modelIndex: 0,
        origin: [0, 0, 2.5],
        positions,
        colors,
        pointCount: positions.length / 3,
      },
    ]);
    const out: Vec3[] = [];
    for (let i = 0; i < positions.length; i += 3)
      out.push([positions[i], positions[i + 1], positions[i + 2] + 2.5]);
    return out;
  },
  pointOptions: (o) => void renderer.setPointCloudOptions(o),
  edl: (o) => void renderer.setEdlOptions(o),
  deviations() {
    if (ball === null || !ballX) return false;
    return renderer.setPointCloudDeviations(
      ball,
      ballX.map((x) => x / 10),
    );
  },
  async pointBench(points, frames) {
    renderer.clearScene();
    if (ball !== null) renderer.removePointCloudAsset(ball);
    ball = null;
    const chunk = 200_000;
    const handle = renderer.beginPointCloudStream({
      expressId: 9,
      ifcType: 'IfcGeographicElement',
      modelIndex: 0,
    });
    let seed = 1;
    const rnd = () => (seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32;
    for (let done = 0; done < points; done += chunk) {
      const n = Math.min(chunk, points - done);
      const positions = new Float32Array(3 * n);
      const colors = new Float32Array(3 * n);
      for (let i = 0; i < 3 * n; i++) {
        positions[i] = (rnd() - 0.5) * 8;
        colors[i] = rnd();
      }
      renderer.appendPointCloudChunk(handle, { positions, colors, pointCount: n });
    }
    renderer.endPointCloudStream(handle);
    renderer.setEdlOptions({ enabled: true });
    camera.setPose([0, 5, 12], [0, 0, 0]);
    const device = (renderer as unknown as { device: GPUDevice }).device;
    renderer.render({});
    await new Promise((r) => setTimeout(r, 300));
    renderer.render({});
    await device.queue.onSubmittedWorkDone();
    const t0 = performance.now();
    for (let i = 0; i < frames; i++) {
      renderer.render({});
      await device.queue.onSubmittedWorkDone();
    }
    const ms = (performance.now() - t0) / frames;
    renderer.removePointCloudAsset(handle);
    return { points, ms };
  },
  camera(eye, target) {
    camera.setPose(eye, target);
  },
  async gltfBoxes(untransformed) {
    // The same box three times, turned -30° about Y: plain, mirrored in x with its normals, and
    // mirrored without normals (so they come from the winding). The renderer lights both sides
    // of a face with the normal turned toward the eye, so only the normals' directions show.
    const turn = -Math.PI / 6;
    const rotation: [number, number, number, number] = [
      0,
      Math.sin(turn / 2),
      0,
      Math.cos(turn / 2),
    ];
    const primitive = (withNormals: boolean) => ({
      ...boxPrimitive([0, 0, 0], [2, 2, 2], withNormals),
      material: { color: [0.7, 0.7, 0.7, 1] as Rgba },
    });
    const doc = gltfDocument([
      { name: 'plain', translation: [-3, 0, 0], rotation, primitives: [primitive(true)] },
      { name: 'mirrored', rotation, scale: [-1, 1, 1], primitives: [primitive(true)] },
      {
        name: 'wound',
        translation: [3, 0, 0],
        rotation,
        scale: [-1, 1, 1],
        primitives: [primitive(false)],
      },
    ]);
    const imported = await ingestGlb(await glbBytes(doc));
    if (!imported.ok) return imported.error.message;
    const meshes = imported.meshes.map((m) => {
      if (!untransformed || m.expressId !== 2) return { ...m, expressId: 300 + m.expressId };
      // The mirrored box as if its normals had been left in the node's own frame: the node
      // matrix's transpose (mirror after the opposite turn) takes them back there.
      const n = new Float32Array(m.normals.length);
      const c = Math.cos(-turn);
      const s = Math.sin(-turn);
      for (let v = 0; v < n.length; v += 3) {
        const x = m.normals[v]!;
        const z = m.normals[v + 2]!;
        n[v] = -(c * x + s * z);
        n[v + 1] = m.normals[v + 1]!;
        n[v + 2] = -s * x + c * z;
      }
      return { ...m, expressId: 302, normals: n };
    });
    renderer.clearScene();
    scene.setQuantized(false);
    renderer.addMeshes(meshes, false);
    camera.setPose([6, 5, 10], [0, 0, 0]);
    return null;
  },
};
