import { afterEach, describe, expect, test, vi } from 'vitest';
import { queueGeometryEvents, type ProducerCallbacks } from '../src/viewer/bridge/batch_queue';
import { CoordinateHandler } from '../src/viewer/bridge/coordinate_handler';
import { NativeBridge } from '../src/viewer/bridge/native_bridge';
import type { GeometryEvent, GeometryStats, MeshData } from '../src/viewer/types';
import { fakeClock, type FakeClock } from './fake_clock';
import { installBridge, settle, type FakeBridge } from './fake_bridge';
import { CUBE, packInstanced, packShard, TRIANGLE, withWord } from './shards';

const EVENT = 'native-shard-ready';
const KEY = 'native-0-1700000000000';
const REPLY = {
  totalMeshes: 3,
  totalVertices: 24,
  totalTriangles: 36,
  parseTimeMs: 41.5,
  geometryTimeMs: 41.5,
  totalTimeMs: 44,
  geometryDiagnostics: { schemaVersion: 5, totalCsgFailures: 0 },
};

// The desktop's side of one stream: shards made ready one by one, a status that follows them,
// and a reply that comes when the test says.
class FakeStream {
  bridge: FakeBridge;
  shards: ArrayBuffer[] = [];
  done = false;
  failed: string | null | undefined = undefined;
  statusRequests = 0;
  fetched: number[] = [];
  private answer: { resolve: (v: unknown) => void; reject: (e: unknown) => void } | null = null;

  constructor(
    private readonly onStream: (s: FakeStream) => unknown = () => new Promise(() => {}),
    noEvents = false,
  ) {
    this.bridge = installBridge((cmd, args) => this.handle(cmd, args as Record<string, unknown>));
    if (noEvents) delete (window.__QUOVIX_IPC__ as { listen?: unknown }).listen;
  }

  produce(shard: ArrayBuffer): void {
    this.shards.push(shard);
    this.bridge.emit(EVENT, { shardIndex: this.shards.length - 1 });
  }

  reply(value: unknown = REPLY): void {
    this.answer?.resolve(value);
  }

  private handle(cmd: string, args: Record<string, unknown>): unknown {
    switch (cmd) {
      case 'get_geometry_streaming_from_path':
        return new Promise((resolve, reject) => {
          this.answer = { resolve, reject };
          const immediate = this.onStream(this);
          if (immediate instanceof Promise) immediate.then(resolve, reject);
          else resolve(immediate);
        });
      case 'get_native_geometry_cache_stream_status':
        this.statusRequests++;
        if (!this.answer) return null;
        return {
          cacheKey: args.cacheKey,
          totalMeshes: 3,
          readyShardCount: this.shards.length,
          readyMeshes: 3,
          done: this.done,
          failed: this.failed !== undefined,
          ...(this.failed ? { errorMessage: this.failed } : {}),
        };
      case 'get_native_geometry_cache_packed_shard': {
        const index = Number(args.shardIndex);
        this.fetched.push(index);
        const shard = this.shards[index];
        if (!shard) throw `shard ${index} not ready for ${String(args.cacheKey)}`;
        return shard;
      }
      default:
        return null;
    }
  }
}

function replayed(s: FakeStream): unknown {
  s.produce(packShard([CUBE, CUBE], 128, 300));
  s.produce(packShard([CUBE], 300, 300));
  s.done = true;
  return REPLY;
}

function collect() {
  const batches: MeshData[][] = [];
  const calls = {
    batches,
    errors: [] as Error[],
    completed: [] as GeometryStats[],
    callbacks: {
      onBatch: (b: { meshes: MeshData[] }) => void batches.push(b.meshes),
      onComplete: (s: GeometryStats) => void calls.completed.push(s),
      onError: (e: Error) => void calls.errors.push(e),
    },
  };
  return calls;
}

async function bridgeWith(clock: FakeClock, warn = vi.fn()): Promise<NativeBridge> {
  const bridge = new NativeBridge({ clock, log: { warn } });
  await bridge.init();
  return bridge;
}

afterEach(() => {
  delete window.__QUOVIX_IPC__;
});

describe('path stream', () => {
  test('a replay that is done before its shards are read still delivers every shard, in order', async () => {
    const s = new FakeStream(replayed);
    const c = collect();
    const stats = await (
      await bridgeWith(fakeClock())
    ).processGeometryStreamingPath('/m/house.ifc', c.callbacks, KEY);
    expect(s.bridge.calls[0]).toMatchObject({
      cmd: 'get_geometry_streaming_from_path',
      args: { path: '/m/house.ifc', cacheKey: KEY, preferPackedShards: true },
    });
    expect(s.fetched).toEqual([0, 1]);
    expect(c.batches.map((b) => b.length)).toEqual([2, 1]);
    expect(stats).toMatchObject({
      totalMeshes: 3,
      totalVertices: 24,
      totalTriangles: 36,
      parseTimeMs: 41.5,
      geometryTimeMs: 41.5,
      totalTimeMs: 44,
      entityScanTimeMs: 0,
      diagnostics: REPLY.geometryDiagnostics,
    });
    expect(c.completed).toEqual([stats]);
    expect(s.bridge.listeners(EVENT)).toBe(0);
  });

  test('shards are fetched as the engine makes them ready, and the event cuts the 50 ms wait short', async () => {
    const clock = fakeClock('manual');
    const s = new FakeStream();
    const c = collect();
    const run = (await bridgeWith(clock)).processGeometryStreamingPath(
      '/m/a.ifc',
      c.callbacks,
      KEY,
    );
    await settle();
    expect(s.statusRequests).toBe(1);
    clock.advance(49);
    await settle();
    expect(s.statusRequests).toBe(1);
    s.produce(packShard([CUBE], 10, 20)); // woken at 49 ms, before the poll interval ends
    await settle();
    expect(s.statusRequests).toBe(2);
    expect(c.batches).toHaveLength(1);
    clock.advance(50);
    await settle();
    expect(s.statusRequests).toBe(3);
    s.produce(packShard([CUBE, CUBE], 20, 20));
    s.done = true;
    s.reply();
    await run;
    expect(s.fetched).toEqual([0, 1]);
    expect(c.batches.map((b) => b.length)).toEqual([1, 2]);
  });

  test('without a new shard for 60 s the stream stalls, even while every status request succeeds', async () => {
    const s = new FakeStream((self) => {
      self.produce(packShard([CUBE], 42, 300));
      return new Promise(() => {});
    });
    const c = collect();
    const clock = fakeClock();
    await expect(
      (await bridgeWith(clock)).processGeometryStreamingPath('/m/big.ifc', c.callbacks, KEY),
    ).rejects.toThrow(`Packed shard path stream stalled for ${KEY}: shards=1/1 processed=42`);
    expect(clock.now()).toBeGreaterThan(60_000);
    expect(clock.now()).toBeLessThanOrEqual(60_100);
    expect(s.statusRequests).toBeGreaterThan(1000);
    expect(c.errors.map((e) => e.message)).toEqual([
      `Packed shard path stream stalled for ${KEY}: shards=1/1 processed=42`,
    ]);
    expect(s.bridge.listeners(EVENT)).toBe(0);
  });

  test.each([
    [
      'a failed status with its message',
      'read error: No such file or directory',
      'read error: No such file or directory',
    ],
    ['a failed status without a message', null, `Packed shard stream failed for ${KEY}`],
  ])('%s rejects the stream', async (_what, message, text) => {
    const s = new FakeStream((self) => {
      self.failed = message;
      return new Promise(() => {});
    });
    const c = collect();
    await expect(
      (await bridgeWith(fakeClock())).processGeometryStreamingPath('/m/x.ifc', c.callbacks, KEY),
    ).rejects.toThrow(text);
    expect(c.errors).toHaveLength(1);
    expect(s.bridge.listeners(EVENT)).toBe(0);
  });

  test.each([
    [
      'a damaged shard',
      () => withWord(packShard([CUBE]), 1, 2),
      'Unsupported packed geometry cache shard version: 2',
    ],
    ['a refused stream command', null, 'path is not allowed'],
  ])('%s rejects the stream with its text', async (_what, shard, text) => {
    const s = new FakeStream((self) => {
      if (!shard) return Promise.reject(text);
      self.produce(shard());
      return new Promise(() => {});
    });
    const c = collect();
    await expect(
      (await bridgeWith(fakeClock())).processGeometryStreamingPath('/m/x.ifc', c.callbacks, KEY),
    ).rejects.toThrow(text);
    expect(c.errors.map((e) => e.message)).toEqual([text]);
    expect(s.bridge.listeners(EVENT)).toBe(0);
  });

  test('a missing cache key fails before anything is asked', async () => {
    const s = new FakeStream();
    const c = collect();
    await expect(
      (await bridgeWith(fakeClock())).processGeometryStreamingPath('/m/x.ifc', c.callbacks, ''),
    ).rejects.toThrow('Packed shard path streaming requires a cache key');
    expect(s.bridge.calls).toHaveLength(0);
    expect(c.errors).toHaveLength(1);
  });

  test('without the event API the bridge says so and the stream still completes by polling', async () => {
    const s = new FakeStream(replayed, true);
    const warn = vi.fn();
    const bridge = await bridgeWith(fakeClock(), warn);
    expect(warn).toHaveBeenCalledWith(
      '[NativeBridge] Event API not available, streaming will be limited',
    );
    await bridge.processGeometryStreamingPath('/m/a.ifc', {}, KEY);
    expect(s.fetched).toEqual([0, 1]);
  });

  test('a failed unsubscription is logged and the stream completes', async () => {
    new FakeStream(replayed);
    const listen = window.__QUOVIX_IPC__!.listen.bind(window.__QUOVIX_IPC__);
    window.__QUOVIX_IPC__!.listen = (event, cb) => {
      listen(event, cb);
      return () => {
        throw new Error('gone');
      };
    };
    const warn = vi.fn();
    const stats = await (
      await bridgeWith(fakeClock(), warn)
    ).processGeometryStreamingPath('/m/a.ifc', {}, KEY);
    expect(stats.totalMeshes).toBe(3);
    expect(warn).toHaveBeenCalledWith(
      '[NativeBridge] Failed to unlisten a geometry stream event:',
      'gone',
    );
  });
});

describe('bridge set-up and bytes', () => {
  test('outside the desktop window the bridge cannot start', async () => {
    await expect(new NativeBridge().init()).rejects.toThrow(
      'only available inside the desktop window',
    );
  });

  test('inside the shell without its IPC function the bridge says it is for the desktop shell', async () => {
    window.__QUOVIX_IPC__ = { listen: () => () => {} } as unknown as NonNullable<
      typeof window.__QUOVIX_IPC__
    >;
    await expect(new NativeBridge().init()).rejects.toThrow(/only for the desktop window shell/);
  });

  test.each([
    [
      'an empty reply is no instanced geometry',
      () => new ArrayBuffer(0),
      { ok: true, shard: null },
    ],
    [
      'a malformed blob is an error',
      () => withWord(packInstanced([TRIANGLE], []), 0, 7),
      { ok: false, error: 'Invalid instanced shard magic' },
    ],
    [
      'a refused fetch is an error',
      () => {
        throw 'no cache entry for native-0-5';
      },
      { ok: false, error: 'no cache entry for native-0-5' },
    ],
  ])('fetching an instanced shard: %s', async (_what, answer, expected) => {
    const b = installBridge(answer);
    const r = await (await bridgeWith(fakeClock())).fetchInstancedShard('native-0-5', 3);
    expect(b.calls[0]).toMatchObject({
      cmd: 'get_native_instanced_shard',
      args: { cacheKey: 'native-0-5', shardIndex: 3 },
    });
    expect(r).toEqual(expected);
  });

  test('a fetched instanced shard is decoded', async () => {
    installBridge(() => packInstanced([TRIANGLE], [{ template: 0, entityId: 77 }]));
    const r = await (await bridgeWith(fakeClock())).fetchInstancedShard('native-0-5', 0);
    expect(r.ok && r.shard?.instances.map((i) => i.entityId)).toEqual([77]);
  });

  test('map normalisation always fails, and there is no engine API', async () => {
    installBridge();
    const bridge = await bridgeWith(fakeClock());
    await expect(bridge.planMapConversionNormalization()).rejects.toThrow(
      'Map geometry normalization is not supported by the native platform bridge.',
    );
    expect(bridge.getApi()).toBeNull();
  });

  const reply = (shift: { x: number; y: number; z: number }, flag?: boolean) => ({
    meshes: [
      {
        expressId: 40,
        ifcType: 'IfcWall',
        positions: [0, 0, 0, 1, 0, 0, 0, 1, 0],
        normals: [0, 0, 1, 0, 0, 1, 0, 0, 1],
        indices: [0, 1, 2],
        color: [1, 0, 0, 1],
      },
    ],
    totalVertices: 3,
    totalTriangles: 1,
    coordinateInfo: {
      originShift: shift,
      originalBounds: { min: { x: 0, y: 0, z: 0 }, max: { x: 1, y: 1, z: 0 } },
      shiftedBounds: { min: { x: 0, y: 0, z: 0 }, max: { x: 1, y: 1, z: 0 } },
      ...(flag === undefined ? {} : { hasLargeCoordinates: flag }),
    },
  });

  test('model bytes go as the raw body of get_geometry and come back as typed arrays', async () => {
    const b = installBridge(() => reply({ x: 0, y: 0, z: 0 }, false));
    const result = await (await bridgeWith(fakeClock())).processGeometry(new Uint8Array(1234));
    expect(b.calls[0]).toMatchObject({ cmd: 'get_geometry', bodyBytes: 1234 });
    const mesh = result.meshes[0]!;
    expect(mesh.positions).toBeInstanceOf(Float32Array);
    expect(mesh.indices).toBeInstanceOf(Uint32Array);
    expect(mesh).toMatchObject({ expressId: 40, ifcType: 'IfcWall', color: [1, 0, 0, 1] });
    expect(result).toMatchObject({ totalVertices: 3, totalTriangles: 1 });
  });

  test('text is sent as its UTF-8 bytes', async () => {
    const b = installBridge(() => reply({ x: 0, y: 0, z: 0 }));
    await (await bridgeWith(fakeClock())).processGeometry("ISO-10303-21;'Ä'");
    expect(b.calls[0]!.bodyBytes).toBe(17); // 16 characters, Ä taking two bytes
  });

  test.each([
    [{ x: 0, y: 0, z: 1e-7 }, undefined, false],
    [{ x: 0, y: 0, z: 2e-6 }, undefined, true],
    [{ x: 0, y: -3e-6, z: 0 }, undefined, true],
    [{ x: 0, y: 0, z: 2e-6 }, false, false],
  ])('an origin shift of %o (flag %s) gives hasLargeCoordinates %s', async (shift, flag, large) => {
    installBridge(() => reply(shift, flag));
    const result = await (await bridgeWith(fakeClock())).processGeometry(new Uint8Array(4));
    expect(result.coordinateInfo.hasLargeCoordinates).toBe(large);
    expect(result.coordinateInfo.originShift).toEqual(shift);
  });

  test('an unreadable reply is refused', async () => {
    installBridge(() => ({ meshes: [{ expressId: 'x' }] }));
    await expect(
      (await bridgeWith(fakeClock())).processGeometry(new Uint8Array(4)),
    ).rejects.toThrow('unreadable get_geometry reply');
  });
});

describe('batch queue', () => {
  const meshes = (n: number, id = 1): MeshData[] =>
    Array.from({ length: n }, () => ({
      expressId: id,
      positions: new Float32Array([0, 0, 0, 1, 1, 1]),
      normals: new Float32Array(6),
      indices: new Uint32Array(0),
      color: [1, 1, 1, 1],
    }));

  async function drain(
    produce: (cb: ProducerCallbacks) => Promise<unknown>,
    pathStream = true,
    clock = fakeClock(),
    info = vi.fn(),
  ): Promise<GeometryEvent[]> {
    const events: GeometryEvent[] = [];
    for await (const e of queueGeometryEvents({
      produce,
      coordinates: new CoordinateHandler(),
      totalEstimate: 12.5,
      pathStream,
      clock,
      log: { debug: vi.fn(), info },
    }))
      events.push(e);
    return events;
  }

  const statsOf = (totalMeshes: number): GeometryStats => ({
    totalMeshes,
    totalVertices: 0,
    totalTriangles: 0,
    parseTimeMs: 0,
    entityScanTimeMs: 0,
    lookupTimeMs: 0,
    preprocessTimeMs: 0,
    geometryTimeMs: 0,
    totalTimeMs: 0,
    firstChunkReadyTimeMs: 0,
    firstChunkPackTimeMs: 0,
    firstChunkEmittedTimeMs: 0,
    firstChunkEmitTimeMs: 0,
  });

  test('twelve batches at once: the eighth and later fold into the seventh, and the count is logged', async () => {
    const info = vi.fn();
    const events = await drain(
      async (cb) => {
        for (let k = 0; k < 12; k++)
          cb.onBatch({
            meshes: meshes(2, k),
            nativeTelemetry: { batchSequence: k + 1 } as never,
          });
        cb.onComplete(statsOf(24));
      },
      true,
      fakeClock(),
      info,
    );
    expect(events[0]).toEqual({ type: 'start', totalEstimate: 12.5 });
    expect(events[1]).toEqual({ type: 'model-open', modelID: 0 });
    const batches = events.filter((e) => e.type === 'batch');
    expect(batches.map((b) => b.meshes.length)).toEqual([2, 2, 2, 2, 2, 2, 12]);
    expect(batches.map((b) => b.totalSoFar)).toEqual([2, 4, 6, 8, 10, 12, 24]);
    expect(batches[6]!.nativeTelemetry?.batchSequence).toBe(12);
    expect(info).toHaveBeenCalledWith(expect.stringContaining('coalesced 5'));
    expect(events.at(-1)).toMatchObject({ type: 'complete', totalMeshes: 24 });
  });

  test('without coalescing (bytes) every batch stays its own, and the drain yields every 4 batches', async () => {
    const clock = fakeClock();
    const events = await drain(
      async (cb) => {
        for (let k = 0; k < 12; k++) cb.onBatch({ meshes: meshes(1) });
      },
      false,
      clock,
    );
    expect(events.filter((e) => e.type === 'batch')).toHaveLength(12);
    // One yield after `start`, then one after the 4th and the 8th batch (none after the last).
    expect(clock.yields).toBe(3);
    expect(events.at(-1)).toMatchObject({ type: 'complete', totalMeshes: 12 });
  });

  test('colour updates directly after each other merge, the later colour winning', async () => {
    const events = await drain(async (cb) => {
      cb.onBatch({ meshes: meshes(1) });
      cb.onColorUpdate(
        new Map([
          [1, [1, 0, 0, 1]],
          [2, [0, 1, 0, 1]],
        ]),
      );
      cb.onColorUpdate(new Map([[2, [0, 0, 1, 1]]]));
    });
    const colors = events.filter((e) => e.type === 'colorUpdate');
    expect(colors).toHaveLength(1);
    expect([...colors[0]!.updates]).toEqual([
      [1, [1, 0, 0, 1]],
      [2, [0, 0, 1, 1]],
    ]);
  });

  test('a recorded error is raised after the queued batches were delivered', async () => {
    const seen: GeometryEvent[] = [];
    const run = (async () => {
      for await (const e of queueGeometryEvents({
        produce: async (cb) => {
          cb.onBatch({ meshes: meshes(3) });
          const error = new Error('shard 1 not ready');
          cb.onError(error);
          throw error;
        },
        coordinates: new CoordinateHandler(),
        totalEstimate: 0,
        pathStream: true,
        clock: fakeClock(),
      }))
        seen.push(e);
    })();
    await expect(run).rejects.toThrow('shard 1 not ready');
    expect(seen.map((e) => e.type)).toEqual(['start', 'model-open', 'batch']);
  });

  test('a rejection after completion is only logged', async () => {
    const debug = vi.fn();
    const events: GeometryEvent[] = [];
    for await (const e of queueGeometryEvents({
      produce: async (cb) => {
        cb.onBatch({ meshes: meshes(2) });
        cb.onComplete(statsOf(2));
        throw new Error('late');
      },
      coordinates: new CoordinateHandler(),
      totalEstimate: 0,
      pathStream: true,
      clock: fakeClock(),
      log: { debug, info: vi.fn() },
    }))
      events.push(e);
    expect(events.at(-1)).toMatchObject({ type: 'complete', totalMeshes: 2 });
    expect(debug).toHaveBeenCalled();
  });
});
