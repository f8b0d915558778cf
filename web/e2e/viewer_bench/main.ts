// The viewer benchmark's page: the real scene store and renderer on a fixed camera, driven by
// e2e/viewer_bench.mjs (generated grids, or the shards of a recorded model served under /__bench/).

import { decodePackedShard } from '../../src/viewer/bridge/packed_shard';
import { decodeInstancedShard } from '../../src/viewer/bridge/instanced_shard';
import type { MeshData, RenderOptions } from '../../src/viewer/types';
import { gpuStage, layGrid } from '../gpu_page/stage';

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

const stage = gpuStage(WIDTH, HEIGHT);
const { scene, renderer } = stage;
const device = (): GPUDevice => (renderer as unknown as { device: GPUDevice }).device;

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
    // A few colours, so the scene has several batches as a model would.
    layGrid(stage, triangles, (id) => [0.5 + 0.1 * (id % 4), 0.62, 0.65, 1]);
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
