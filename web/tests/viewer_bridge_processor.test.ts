import { afterEach, describe, expect, test } from 'vitest';
import { GeometryProcessor, type PlatformBridge } from '../src/viewer/bridge/geometry_processor';
import { createWebEngineLoader } from '../src/viewer/bridge/web_engine';
import type { GeometryEvent } from '../src/viewer/types';
import { fakeClock } from './fake_clock';
import { installBridge } from './fake_bridge';
import { CUBE, packShard } from './shards';

function processor(...args: Parameters<typeof GeometryProcessor.create>): GeometryProcessor {
  const r = GeometryProcessor.create(...args);
  if (!r.ok) throw new Error(r.error);
  return r.processor;
}

async function events(stream: AsyncIterable<GeometryEvent>): Promise<GeometryEvent[]> {
  const out: GeometryEvent[] = [];
  for await (const e of stream) out.push(e);
  return out;
}

// The page's engine loader over a compile that finds no engine file.
const missingEngine = createWebEngineLoader({
  compileModule: (caller) =>
    Promise.reject(new Error(`Failed to load the engine binary for ${caller}: 404`)),
});

const FAR_WALL = {
  meshes: [
    {
      expressId: 40,
      ifcType: 'IfcWall',
      positions: [500_000, 0, 0, 500_010, 0, 0, 500_000, 3, 0],
      normals: [0, 0, 1, 0, 0, 1, 0, 0, 1],
      indices: [0, 1, 2],
      color: [1, 1, 1, 1],
    },
  ],
  totalVertices: 3,
  totalTriangles: 1,
  coordinateInfo: {
    originShift: { x: 0, y: 0, z: 0 },
    originalBounds: { min: { x: 0, y: 0, z: 0 }, max: { x: 0, y: 0, z: 0 } },
    shiftedBounds: { min: { x: 0, y: 0, z: 0 }, max: { x: 0, y: 0, z: 0 } },
    hasLargeCoordinates: false,
  },
};

afterEach(() => {
  delete window.__QUOVIX_IPC__;
});

describe('source selection', () => {
  test('skipVoids is refused in the desktop, naming the option it needs', () => {
    installBridge();
    const r = GeometryProcessor.create({ skipVoids: true });
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.error).toMatch(/skipVoids.*preferNative: false/);
    expect(GeometryProcessor.create({ skipVoids: true, preferNative: false }).ok).toBe(true);
  });

  test('in the browser, model bytes fail cleanly when the engine cannot load, and paths are refused', async () => {
    const p = processor({}, { loadWebEngine: missingEngine });
    expect(p.nativeMode).toBe(false);
    await expect(events(p.processAdaptive(new Uint8Array(100)))).rejects.toThrow(
      'Failed to load the engine binary for model bytes meshing in the page',
    );
    await expect(events(p.processStreamingPath('/m/a.ifc', 10, 'k'))).rejects.toThrow(
      'File-path geometry streaming is only available in native desktop builds',
    );
  });

  test('in the desktop, small model bytes are one get_geometry call; the handler derives the shift', async () => {
    const b = installBridge((cmd) => (cmd === 'get_geometry' ? FAR_WALL : null));
    const p = processor();
    const out = await events(p.processAdaptive(new ArrayBuffer(2_000)));
    expect(b.calls.map((c) => [c.cmd, c.bodyBytes])).toEqual([['get_geometry', 2_000]]);
    expect(out.map((e) => e.type)).toEqual(['start', 'model-open', 'batch', 'complete']);
    expect(out[0]).toEqual({ type: 'start', totalEstimate: 2 });
    const batch = out[2] as Extract<GeometryEvent, { type: 'batch' }>;
    expect(batch.totalSoFar).toBe(1);
    expect(batch.coordinateInfo?.originShift).toEqual({ x: 500_005, y: 1.5, z: 0 });
    expect(Array.from(batch.meshes[0]!.positions.subarray(0, 3))).toEqual([-5, -1.5, 0]);
    expect(out[3]).toMatchObject({
      type: 'complete',
      totalMeshes: 1,
      coordinateInfo: { hasLargeCoordinates: true },
    });
  });

  test('in the desktop, bytes at the threshold never reach get_geometry and fail cleanly', async () => {
    const b = installBridge();
    const p = processor({}, { loadWebEngine: missingEngine });
    await expect(events(p.processAdaptive(new Uint8Array(2_097_152)))).rejects.toThrow(
      'Failed to load the engine binary',
    );
    expect(b.names()).not.toContain('get_geometry');
  });

  test.each([
    [1, 0.001],
    [0, 0],
  ])(
    'a path file of %i bytes takes the native path stream (estimate %d)',
    async (bytes, estimate) => {
      const shards = [packShard([CUBE, CUBE], 1, 2), packShard([CUBE], 2, 2)];
      installBridge((cmd, args) => {
        const a = args as { shardIndex?: number };
        if (cmd === 'get_geometry_streaming_from_path')
          return {
            totalMeshes: 3,
            totalVertices: 24,
            totalTriangles: 36,
            parseTimeMs: 1,
            geometryTimeMs: 1,
            totalTimeMs: 2,
          };
        if (cmd === 'get_native_geometry_cache_stream_status')
          return { readyShardCount: 2, done: true, failed: false };
        if (cmd === 'get_native_geometry_cache_packed_shard') return shards[a.shardIndex!];
        return null;
      });
      const p = processor({}, { clock: fakeClock() });
      const out = await events(p.processStreamingPath('/m/one-byte.ifc', bytes, 'native-0-1'));
      expect(out[0]).toEqual({ type: 'start', totalEstimate: estimate });
      const batches = out.filter((e) => e.type === 'batch');
      expect(batches.map((e) => e.totalSoFar)).toEqual([2, 3]);
      expect(batches[0]!.nativeTelemetry?.payloadKind).toBe('packed-cache-shard');
      expect(out.at(-1)).toMatchObject({
        type: 'complete',
        totalMeshes: 3,
        stats: { totalTriangles: 36 },
      });
    },
  );

  test('a platform bridge without path streaming says so', async () => {
    const bridge: PlatformBridge = {
      init: async () => {},
      processGeometry: async () => ({}) as never,
    };
    const p = processor({}, { inShell: () => true, createBridge: () => bridge });
    await expect(events(p.processStreamingPath('/m/a.ifc', 1, 'k'))).rejects.toThrow(
      'Native platform bridge does not support file-path streaming',
    );
  });
});

describe('lifecycle', () => {
  test('a second init reuses the first; dispose during init makes it fail', async () => {
    let made = 0;
    let release: () => void = () => {};
    const bridge: PlatformBridge = {
      init: () => new Promise<void>((r) => (release = r)),
      processGeometry: async () => ({}) as never,
    };
    const p = processor({}, { inShell: () => true, createBridge: () => (made++, bridge) });
    const first = p.init();
    expect(p.init()).toBe(first);
    p.dispose();
    release();
    await expect(first).rejects.toThrow(
      'GeometryProcessor.init() was superseded by dispose() before it finished',
    );
    expect(made).toBe(1);
    // A fresh init after dispose starts a new bridge.
    const again = p.init();
    release();
    await again;
    expect(made).toBe(2);
  });
});
