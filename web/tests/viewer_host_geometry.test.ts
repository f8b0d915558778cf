import { afterEach, describe, expect, test, vi } from 'vitest';
import { calmColor } from '../src/shell/host/calm_color';
import {
  loadGeometry,
  MISSING_NATIVE_FRAME,
  OOM_UPLOAD,
  prebuiltBatches,
  rotateInstances,
  type GeometryLoadContext,
} from '../src/shell/host/geometry_load';
import type { NativeFrame, ViewerParts } from '../src/shell/host/parts';
import type { Rotation3 } from '../src/viewer/bridge/native_frame';
import type { DecodedInstancedShard, GeometryEvent, MeshData, Rgba } from '../src/viewer/types';
import { installBridge, type FakeBridge } from './fake_bridge';
import { fakeParts, fakeRenderer, info, mesh, type FakeRenderer } from './viewer_host_fakes';

let bridge: FakeBridge | null = null;

afterEach(() => {
  bridge?.uninstall();
  bridge = null;
});

function context(
  renderer: FakeRenderer,
  parts: ViewerParts,
  extra: Partial<GeometryLoadContext> = {},
): GeometryLoadContext {
  return {
    renderer,
    parts,
    desktop: bridge !== null,
    detail: 'medium',
    calmColors: false,
    outOfMemory: () => false,
    onProgress: () => {},
    onComplete: () => {},
    ...extra,
  };
}

const RED: Rgba = [0.9, 0.1, 0.1, 0.5];

// Two shards of a native stream: the first with a wall, an opening (class 1) and a space
// (class 2), the second with a slab.
function nativeEvents(): GeometryEvent[] {
  return [
    { type: 'start', totalEstimate: 4 },
    { type: 'model-open', modelID: 0 },
    {
      type: 'batch',
      meshes: [
        mesh(10, { color: RED }),
        mesh(11, { geometryClass: 1 }),
        mesh(12, { geometryClass: 2 }),
      ],
      totalSoFar: 3,
      coordinateInfo: info([5, 0, 0]),
    },
    { type: 'batch', meshes: [mesh(20)], totalSoFar: 4, coordinateInfo: info([5, 0, 0]) },
    { type: 'complete', totalMeshes: 4, coordinateInfo: info([5, 0, 0]) },
  ];
}

function shardOf(entityIds: number[]): DecodedInstancedShard {
  return {
    version: 2,
    templates: [
      {
        positions: new Float32Array(9),
        normals: new Float32Array(9),
        indices: new Uint32Array([0, 1, 2]),
        origin: [0, 0, 0],
      },
    ],
    instances: entityIds.map((entityId) => ({
      templateIndex: 0,
      entityId,
      color: [0.2, 0.2, 0.2, 1],
      transform: new Float32Array([1, 0, 0, 3, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]),
    })),
  };
}

/** A desktop bridge whose instanced shards are `shards[i]` (empty bytes when absent). */
function nativeBridge(shards: Record<number, ArrayBuffer> = {}): FakeBridge {
  return installBridge((cmd, args) => {
    if (cmd === 'get_native_instanced_shard') {
      const i = (args as { shardIndex: number }).shardIndex;
      return shards[i] ?? new ArrayBuffer(0);
    }
    return null;
  });
}

describe('the native path stream', () => {
  test('takes the frame once, drops classes 1 and 2, and gives meshes the model ids', async () => {
    bridge = nativeBridge();
    vi.spyOn(console, 'info').mockImplementation(() => {});
    // A quarter turn about Y: not the identity, so meshes are turned.
    const rotation: Rotation3 = [0, 0, 1, 0, 1, 0, -1, 0, 0];
    const frame: NativeFrame = { rotation, coordinateInfo: info([7, 8, 9]) };
    const parts = fakeParts(nativeEvents, { frame });
    const renderer = fakeRenderer();
    const meshIds = new Set<number>();
    const progress: number[] = [];
    const completed: unknown[] = [];
    const before = Date.now();
    const result = await loadGeometry(
      context(renderer, parts, {
        calmColors: true,
        onProgress: (p) => progress.push(p),
        onComplete: (i) => completed.push(i),
      }),
      null,
      40,
      { sourcePath: '/m/house.ifc', offset: 1000, modelIndex: 3, meshIds },
    );
    expect(parts.log.streams).toHaveLength(1);
    const stream = parts.log.streams[0]!;
    expect(stream.path).toBe('/m/house.ifc');
    const [, index, ms] = /^native-(\d+)-(\d+)$/.exec(stream.cacheKey) ?? [];
    expect(index).toBe('3');
    expect(Number(ms)).toBeGreaterThanOrEqual(before);
    expect(bridge.calls[0]).toMatchObject({ cmd: 'set_native_detail', args: { level: 'medium' } });
    expect(parts.log.frames).toEqual([stream.cacheKey]);
    expect(parts.log.rotated).toBe(2);
    expect(renderer.meshes.map((m) => [m.expressId, m.modelIndex])).toEqual([
      [1010, 3],
      [1020, 3],
    ]);
    expect(renderer.meshes[0]!.color).toEqual(calmColor(RED));
    expect([...meshIds]).toEqual([1010, 1020]);
    // Progress from the start percentage towards 99 by meshes over the estimate.
    expect(progress).toEqual([40 + (3 / 4) * 60, 99]);
    expect(completed).toEqual([frame.coordinateInfo]);
    expect(result.coordinateInfo).toEqual(frame.coordinateInfo);
    expect(renderer.finalized).toEqual([8]);
    // One instanced shard asked for per batch, by batch number.
    const asked = bridge.calls.filter((c) => c.cmd === 'get_native_instanced_shard');
    expect(asked.map((c) => c.args)).toEqual([
      { cacheKey: stream.cacheKey, shardIndex: 0 },
      { cacheKey: stream.cacheKey, shardIndex: 1 },
    ]);
  });

  test('a batch without its coordinate frame fails the load', async () => {
    bridge = nativeBridge();
    const parts = fakeParts(() => [
      { type: 'start', totalEstimate: 1 },
      { type: 'batch', meshes: [mesh(1)], totalSoFar: 1 },
    ]);
    await expect(
      loadGeometry(context(fakeRenderer(), parts), null, 0, { sourcePath: '/m/a.ifc' }),
    ).rejects.toThrow(MISSING_NATIVE_FRAME);
  });

  test('a malformed instanced shard leaves the model without repeats and says so', async () => {
    const bad = new Uint8Array([1, 2, 3]).buffer;
    bridge = nativeBridge({ 0: bad });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const parts = fakeParts(nativeEvents, {
      decode: () => {
        throw new Error('Instanced shard truncated');
      },
    });
    const renderer = fakeRenderer();
    const result = await loadGeometry(context(renderer, parts), null, 0, {
      sourcePath: '/m/a.ifc',
    });
    expect(renderer.meshes.map((m) => m.expressId)).toEqual([10, 20]);
    expect(renderer.shards).toEqual([]);
    expect(result.instances).toBe(0);
    expect(warn).toHaveBeenCalledWith(
      '[native-geo] instanced shard 0 FAILED — its repeated elements will not be drawn: Instanced shard truncated',
    );
  });

  test('instanced occurrences join the scene with the model ids and are counted', async () => {
    bridge = nativeBridge({ 1: new ArrayBuffer(16) });
    const info_ = vi.spyOn(console, 'info').mockImplementation(() => {});
    const parts = fakeParts(nativeEvents, { decode: () => shardOf([30, 31]) });
    const renderer = fakeRenderer();
    const meshIds = new Set<number>();
    const result = await loadGeometry(context(renderer, parts), null, 0, {
      sourcePath: '/m/a.ifc',
      offset: 500,
      modelIndex: 2,
      meshIds,
    });
    expect(
      renderer.shards.map((s) => [s.modelIndex, s.shard.instances.map((i) => i.entityId)]),
    ).toEqual([[2, [530, 531]]]);
    expect(meshIds.has(530) && meshIds.has(531)).toBe(true);
    expect(result.instances).toBe(2);
    expect(info_).toHaveBeenCalledWith('[native-geo] instanced 2 occurrence(s) across 1 batch(es)');
  });

  test('an upload refused for memory fails with the out-of-memory message', async () => {
    bridge = nativeBridge();
    const parts = fakeParts(nativeEvents);
    const renderer = fakeRenderer();
    renderer.addResult = { ok: false, reason: 'out-of-memory' };
    await expect(
      loadGeometry(context(renderer, parts), null, 0, { sourcePath: '/m/a.ifc' }),
    ).rejects.toThrow(OOM_UPLOAD);
  });
});

test('the frame rotation turns an occurrence with its translation', () => {
  const shard = shardOf([1]);
  // A quarter turn about Y: x → −z, z → x.
  rotateInstances(shard, [0, 0, 1, 0, 1, 0, -1, 0, 0]);
  const t = [...shard.instances[0]!.transform];
  expect(t).toEqual([0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, -3, 0, 0, 0, 1]);
});

describe('bytes without a path', () => {
  test('go through the adaptive source, also in the desktop', async () => {
    bridge = nativeBridge();
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const parts = fakeParts(nativeEvents);
    const renderer = fakeRenderer();
    await loadGeometry(context(renderer, parts), new ArrayBuffer(64), 0, { clear: false });
    expect(parts.log.adaptive).toBe(1);
    expect(parts.log.streams).toEqual([]);
    expect(parts.log.frames).toEqual([]);
    expect(renderer.cleared).toBe(0);
    expect(bridge.names()).toEqual([]);
  });

  test("the adaptive source's failure reaches the caller with its message", async () => {
    const parts = fakeParts(() => [], {
      adaptiveError: new Error('The web engine is not part of this version'),
    });
    await expect(
      loadGeometry(context(fakeRenderer(), parts), new ArrayBuffer(8), 0, {}),
    ).rejects.toThrow('The web engine is not part of this version');
  });
});

describe('prebuilt meshes', () => {
  const many = (n: number, vertices = 3): MeshData[] =>
    Array.from({ length: n }, (_, i) => mesh(i, { positions: new Float32Array(vertices * 3) }));
  test.each([
    ['2,000 small meshes stay one batch', many(2000), [2000]],
    ['2,001 small meshes make two', many(2001), [2000, 1]],
    ['meshes over 500,000 vertices split', many(3, 200_000), [2, 1]],
    ['one mesh over the limit stands alone', many(1, 600_000), [1]],
  ])('%s', (_name, meshes, sizes) => {
    expect(prebuiltBatches(meshes).map((b) => b.length)).toEqual(sizes);
  });
});

describe('prebuilt point clouds', () => {
  const cloud = {
    expressId: 3,
    ifcType: 'IfcGeographicElement',
    origin: [100, 2, -5] as [number, number, number],
    positions: new Float32Array([0, 0, 0, 1, 0, 0]),
    pointCount: 2,
    bbox: {
      min: [100, 2, -5] as [number, number, number],
      max: [101, 2, -5] as [number, number, number],
    },
  };

  test('go to the point layer in the model range, their handles kept for removal', async () => {
    const renderer = Object.assign(fakeRenderer(), {
      added: [] as unknown[],
      addPointClouds(clouds: unknown[]) {
        this.added.push(...clouds);
        return clouds.map((_, i) => 40 + i);
      },
    });
    const pointHandles: number[] = [];
    const meshIds = new Set<number>();
    await loadGeometry(context(renderer, fakeParts(() => [])), null, 0, {
      offset: 1000,
      modelIndex: 2,
      meshIds,
      pointHandles,
      prebuilt: { meshes: [mesh(1)], coordinateInfo: info([0, 0, 0]), pointClouds: [cloud] },
    });
    expect(renderer.added).toEqual([
      {
        expressId: 1003,
        modelIndex: 2,
        origin: [100, 2, -5],
        positions: cloud.positions,
        pointCount: 2,
      },
    ]);
    expect(pointHandles).toEqual([40]);
    expect(meshIds.has(1003)).toBe(true);
  });

  test('a view without a point layer draws the meshes and says why the points are missing', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const renderer = fakeRenderer();
    const pointHandles: number[] = [];
    await loadGeometry(context(renderer, fakeParts(() => [])), null, 0, {
      pointHandles,
      prebuilt: { meshes: [mesh(1)], coordinateInfo: info([0, 0, 0]), pointClouds: [cloud] },
    });
    expect(pointHandles).toEqual([]);
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('1 point cloud(s) not drawn'));
    warn.mockRestore();
  });
});
