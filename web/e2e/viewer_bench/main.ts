// The viewer benchmark's page: the real scene store and renderer on a fixed camera, driven by
// e2e/viewer_bench.mjs (generated grids, or the shards of a recorded model served under /__bench/).

import { decodePackedShard } from '../../src/viewer/bridge/packed_shard';
import { decodeInstancedShard } from '../../src/viewer/bridge/instanced_shard';
import { WebGpuRenderer } from '../../src/viewer/renderer/renderer';
import { createScene } from '../../src/viewer/renderer/scene';
import type { MeshData, RenderOptions } from '../../src/viewer/types';
import { FixedCamera } from '../../tests/viewer_renderer_scene';

const WIDTH = 480;
const HEIGHT = 360;

interface FrameFigures {
  /** Median of render() plus the wait for the GPU, ms. */
  frameMs: number;
  /** Median of the render() call alone, ms. */
  cpuMs: number;
  drawCalls: number;
}

interface Hooks {
  ready: Promise<string>;
  grid(triangles: number): { triangles: number; gpuBytes: number };
  recorded(
    shards: string[],
    instanced: string[],
  ): Promise<{
    triangles: number;
    gpuBytes: number;
    bytes: number;
    decodeMs: number;
  }>;
  frames(count: number, options: RenderOptions): Promise<FrameFigures>;
  picks(count: number): Promise<{ ms: number; hits: number }>;
}

declare global {
  interface Window {
    __bench: Hooks;
  }
}

const canvas = document.getElementById('view') as HTMLCanvasElement;
const scene = createScene();
const camera = new FixedCamera([0, 5, 12], [0, 0, 0]);
const renderer = new WebGpuRenderer(canvas, { scene, camera });
renderer.resize(WIDTH, HEIGHT, 1);
const device = (): GPUDevice => (renderer as unknown as { device: GPUDevice }).device;

/** An n × n wavy tile of 2 n² triangles, 2 m wide, at (x, z). */
function gridMesh(id: number, n: number, x0: number, z0: number): MeshData {
  const positions = new Float32Array((n + 1) * (n + 1) * 3);
  const normals = new Float32Array(positions.length);
  const indices = new Uint32Array(n * n * 6);
  for (let j = 0; j <= n; j++) {
    for (let i = 0; i <= n; i++) {
      const k = (j * (n + 1) + i) * 3;
      const x = (i / n) * 2;
      const z = (j / n) * 2;
      positions[k] = x0 + x;
      positions[k + 1] = 0.1 * Math.sin(x * 6) * Math.cos(z * 6);
      positions[k + 2] = z0 + z;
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
  // A few colours, so the scene has several batches as a model would.
  const shade = 0.5 + 0.1 * (id % 4);
  return { expressId: id, positions, normals, indices, color: [shade, 0.62, 0.65, 1] };
}

const median = (xs: number[]): number => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)] ?? 0;
};

window.__bench = {
  ready: renderer.init().then(
    () => 'ok',
    (e: unknown) => String(e instanceof Error ? e.message : e),
  ),
  grid(triangles) {
    // Tiles of 20,000 triangles on a square grid, the camera looking down on all of them.
    renderer.clearScene();
    const n = 100;
    const count = Math.ceil(triangles / (2 * n * n));
    const side = Math.ceil(Math.sqrt(count));
    for (let k = 0; k < count; k++) {
      const x = (k % side) * 2.2 - side * 1.1;
      const z = Math.floor(k / side) * 2.2 - side * 1.1;
      renderer.addMeshes([gridMesh(k + 1, n, x, z)], false);
    }
    camera.setPose([0, side * 2.2, side * 2.4], [0, 0, 0]);
    return { triangles: scene.triangleCount(), gpuBytes: renderer.gpuBytes() };
  },
  async recorded(shards, instanced) {
    renderer.clearScene();
    const blobs = await Promise.all(
      [...shards, ...instanced].map((u) => fetch(u).then((r) => r.arrayBuffer())),
    );
    const packed = blobs.slice(0, shards.length);
    const inst = blobs.slice(shards.length);
    let bytes = 0;
    const t0 = performance.now();
    const decoded: MeshData[][] = [];
    for (let i = 0; i < packed.length; i++) {
      const d = decodePackedShard(packed[i], 0, i + 1);
      if (!d.ok) throw new Error(d.error);
      bytes += packed[i]!.byteLength;
      decoded.push(d.batch.meshes);
    }
    const decodeMs = performance.now() - t0;
    for (const meshes of decoded) if (meshes.length) renderer.addMeshes(meshes, true);
    for (const blob of inst) {
      const d = decodeInstancedShard(blob);
      if (d.ok && d.shard.instances.length > 0) renderer.addInstancedShard(d.shard, 0);
    }
    await renderer.finalizeStreamingAsync(8);
    renderer.fitToView();
    return { triangles: scene.triangleCount(), gpuBytes: renderer.gpuBytes(), bytes, decodeMs };
  },
  async frames(count, options) {
    renderer.render(options);
    await device().queue.onSubmittedWorkDone();
    const total: number[] = [];
    const cpu: number[] = [];
    for (let i = 0; i < count; i++) {
      const t0 = performance.now();
      renderer.render(options);
      const t1 = performance.now();
      await device().queue.onSubmittedWorkDone();
      total.push(performance.now() - t0);
      cpu.push(t1 - t0);
    }
    return {
      frameMs: median(total),
      cpuMs: median(cpu),
      drawCalls: renderer.getFrameStats().drawCalls,
    };
  },
  async picks(count) {
    const times: number[] = [];
    let hits = 0;
    for (let i = 0; i < count; i++) {
      const x = WIDTH * (0.3 + (0.4 * i) / count);
      const t0 = performance.now();
      const hit = await renderer.pick(x, HEIGHT * 0.5);
      times.push(performance.now() - t0);
      if (hit) hits++;
    }
    return { ms: median(times), hits };
  },
};
