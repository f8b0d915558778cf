import { describe, expect, test } from 'vitest';
import { GeometryProcessor } from '../src/viewer/bridge/geometry_processor';
import { readPoolTuning } from '../src/viewer/bridge/tuning';
import {
  createWebEngineLoader,
  engineSettings,
  type WebEngineDeps,
} from '../src/viewer/bridge/web_engine';
import type { GeometryEvent } from '../src/viewer/types';
import { fakeClock } from './fake_clock';
import {
  FakeFleet,
  FakeWorld,
  meshedIds,
  modelBytes,
  range,
  type FakeModel,
} from './viewer_pool_fakes';

function setup(model: FakeModel = {}, extra: Partial<WebEngineDeps> & { pool?: boolean } = {}) {
  const world = new FakeWorld(model);
  const fleet = new FakeFleet(world);
  const clock = fakeClock();
  const logs: string[] = [];
  const { pool, ...deps } = extra;
  const made = GeometryProcessor.create(
    { preferNative: false, tessellationQuality: 'High' },
    {
      loadWebEngine: createWebEngineLoader({
        compileModule: () => Promise.resolve({} as WebAssembly.Module),
        createInstance: (_module, settings) => Promise.resolve(world.engine(settings)),
        createWorker: fleet.factory,
        tuning: () => ({ shardScan: true }),
        hardware: { processors: 8, deviceMemoryGiB: 8 },
        clock,
        log: { info: (l) => void logs.push(l), warn: (l) => void logs.push(l) },
        ...deps,
      }),
      workerPoolAvailable: () => pool ?? false,
      clock,
    },
  );
  if (!made.ok) throw new Error(made.error);
  return { processor: made.processor, world, fleet, clock, logs };
}

async function collect(stream: AsyncIterable<GeometryEvent>): Promise<GeometryEvent[]> {
  const out: GeometryEvent[] = [];
  for await (const e of stream) out.push(e);
  return out;
}

const batches = (events: GeometryEvent[]) =>
  events.filter((e): e is Extract<GeometryEvent, { type: 'batch' }> => e.type === 'batch');

describe('model bytes in the page thread', () => {
  test("small bytes are meshed in one go in the caller's frame, with the building's rotation", async () => {
    const s = setup({ meta: { rtcOffset: [1, 2, 3], needsShift: true, buildingRotation: 0.5 } });
    const events = await collect(
      s.processor.processAdaptive(modelBytes(5, 10), { sharedRtcOffset: { x: 100, y: 0, z: 0 } }),
    );
    expect(events.map((e) => e.type)).toEqual(['start', 'model-open', 'batch', 'complete']);
    const [batch] = batches(events);
    expect(batch!.meshes.map((m) => m.expressId)).toEqual(range(100, 5));
    // The fake engine puts mesh #100 at x = 100 − offset: the caller's offset was used.
    expect(batch!.meshes[0]!.positions[0]).toBe(0);
    expect(batch!.coordinateInfo).toMatchObject({
      rtcOffset: { x: 100, y: 0, z: 0 },
      buildingRotation: 0.5,
      lengthUnitScale: 1,
    });
    expect(s.world.settings[0]).toMatchObject({ tessellationQuality: 3, instancing: true });
  });

  test('a product that fails in the page thread is skipped alone', async () => {
    const s = setup({ fail: { 102: { message: 'bad' } } });
    const events = await collect(s.processor.processAdaptive(modelBytes(4, 10)));
    expect(meshedIds(events)).toEqual([100, 101, 103]);
    expect(s.logs).toContain('[Worker] Skipping entity #102: bad');
  });

  test.each([
    // [walls, batch size, batches]: max(batch size, ceil(jobs / 30)) jobs per batch.
    [100, 25, 4],
    [3_000, 25, 30],
    [10, 25, 1],
  ])(
    '%s jobs stream in batches of max(%s, jobs / 30): %s batches, with a turn of the loop between',
    async (count, batchSize, expected) => {
      const s = setup({ meta: { unitRefused: true } });
      const events = await collect(
        s.processor.processAdaptive(modelBytes(count, 10), { sizeThreshold: 10, batchSize }),
      );
      expect(events.slice(0, 4).map((e) => e.type)).toEqual([
        'start',
        'model-open',
        'rtcOffset',
        'unitRefused',
      ]);
      expect(batches(events)).toHaveLength(expected);
      expect(
        batches(events)
          .map((b) => b.totalSoFar)
          .at(-1),
      ).toBe(count);
      expect(s.clock.yields).toBeGreaterThanOrEqual(expected);
      expect(events.at(-1)).toMatchObject({ type: 'complete', totalMeshes: count });
    },
  );

  test('one stream runs at a time', async () => {
    const s = setup();
    const first = s.processor.processStreaming(modelBytes(100, 10))[Symbol.asyncIterator]();
    await first.next();
    const other = setup();
    await expect(collect(other.processor.processStreaming(modelBytes(3, 10)))).rejects.toThrow(
      'GeometryProcessor processStreaming cannot start while processStreaming is still running.',
    );
    await first.return(undefined);
  });
});

describe('choosing the worker pool', () => {
  test('bytes at the threshold go to the pool when the page can run it, and the decision is logged', async () => {
    const s = setup({}, { pool: true });
    const events = await collect(
      s.processor.processAdaptive(modelBytes(10), { sizeThreshold: 100 }),
    );
    expect(s.logs).toContain('[tessik] 3 geometry workers (cores)');
    expect(s.fleet.of('geometry')).toHaveLength(3);
    expect(meshedIds(events)).toEqual(range(100, 10));
    expect(events.at(-1)).toMatchObject({ type: 'complete', totalMeshes: 10 });
  });

  test('without the pool the same bytes stream from the page thread', async () => {
    const s = setup({}, { pool: false });
    const events = await collect(
      s.processor.processAdaptive(modelBytes(10), { sizeThreshold: 100 }),
    );
    expect(s.fleet.workers).toHaveLength(0);
    expect(meshedIds(events)).toEqual(range(100, 10));
  });
});

describe('tuning switches', () => {
  test.each([
    ['nothing set', {}, '', { shardScan: true }],
    ['the shard scan off by global 0', { __TESSIK_SHARD_SCAN: 0 }, '', { shardScan: false }],
    ['the shard scan off by query "0"', {}, '?perf.shardScan=0', { shardScan: false }],
    ['the shard scan off by query false', {}, '?perf.shardScan=false', { shardScan: false }],
    [
      'batch sizing by global',
      { __TESSIK_BATCH_SIZING: { targetMs: 2000, minJobs: 16, maxJobs: 128 } },
      '',
      { shardScan: true, batchSizing: { targetMs: 2000, minJobs: 16, maxJobs: 128 } },
    ],
    [
      'batch sizing by query, the global winning over it',
      { __TESSIK_BATCH_SIZING: { targetMs: 1, minJobs: 1, maxJobs: 1 } },
      '?perf.batchSizing=' + encodeURIComponent('{"targetMs":5,"minJobs":2,"maxJobs":3}'),
      { shardScan: true, batchSizing: { targetMs: 1, minJobs: 1, maxJobs: 1 } },
    ],
    ['malformed batch sizing is ignored', {}, '?perf.batchSizing={oops', { shardScan: true }],
    [
      'a visibility filter by query',
      {},
      '?perf.visibilityFilter=' +
        encodeURIComponent('{"disabledTypes":["IfcSpace"],"skipTypeGeometry":true}'),
      {
        shardScan: true,
        visibilityFilter: { disabledTypes: ['IFCSPACE'], skipTypeGeometry: true },
      },
    ],
  ])('%s', (_name, globals, search, expected) => {
    expect(readPoolTuning(globals, search)).toEqual(expected);
  });

  test('the visibility filter reaches the pre-pass', async () => {
    const s = setup(
      {},
      {
        pool: true,
        tuning: () => ({ shardScan: true, visibilityFilter: { disabledTypes: ['IFCWALL'] } }),
      },
    );
    const events = await collect(
      s.processor.processAdaptive(modelBytes(10), { sizeThreshold: 100 }),
    );
    expect(s.fleet.of('prepass')[0]!.received.at(-1)).toMatchObject({
      type: 'prepass-streaming',
      disabledTypes: ['IFCWALL'],
    });
    expect(meshedIds(events)).toEqual([]);
  });

  test.each([
    ['Lowest', 0],
    ['medium', 2],
    ['Highest', 4],
  ])('tessellation quality %s is engine level %s', (quality, level) => {
    expect(
      engineSettings({
        mergeLayers: false,
        enableInstancing: false,
        skipSmallCuts: false,
        skipVoids: false,
        tessellationQuality: quality,
      }).tessellationQuality,
    ).toBe(level);
  });
});
