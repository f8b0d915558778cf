import { describe, expect, test } from 'vitest';
import { BASE_META, FakeWorld, modelBytes, range, type FakeModel } from './viewer_pool_fakes';
import { GeometryWorkerCore, outOfMemoryMessage, unpackMeshes } from '../src/workers/geometry_core';
import type { GeometryWorkerToHost } from '../src/workers/pool_protocol';
import { serveInOrder } from '../src/workers/worker_boot';

interface Posted {
  message: GeometryWorkerToHost;
  transfer: Transferable[];
}

/** A worker core over the fake engine, with a stream started over `count` walls. */
async function session(
  model: FakeModel,
  count: number,
  options: {
    fileBytes?: number;
    sizing?: { targetMs: number; minJobs: number; maxJobs: number };
  } = {},
) {
  const world = new FakeWorld(model);
  const posted: Posted[] = [];
  const warnings: string[] = [];
  const core = new GeometryWorkerCore({
    post: (message, transfer) => void posted.push({ message, transfer: transfer ?? [] }),
    engineFactory: () => Promise.resolve(world.factory()),
    now: world.now,
    warn: (line) => void warnings.push(line),
  });
  const bytes = modelBytes(count, 10);
  await core.handle({ type: 'init' });
  await core.handle({
    type: 'stream-start',
    sessionId: 'geometry-source-1',
    sharedBuffer: bytes.buffer as SharedArrayBuffer,
    meta: BASE_META,
    fileBytes: options.fileBytes ?? bytes.byteLength,
    ...(options.sizing ? { batchSizing: options.sizing } : {}),
  });
  const jobs = new Uint32Array(count * 3);
  for (let i = 0; i < count; i++) jobs.set([100 + i, i, 0], i * 3);
  const of = <T extends GeometryWorkerToHost['type']>(type: T) =>
    posted
      .map((p) => p.message)
      .filter((m): m is Extract<GeometryWorkerToHost, { type: T }> => m.type === type);
  const meshed = (): number[] =>
    of('batch')
      .flatMap((b) => unpackMeshes(b).map((m) => m.expressId))
      .sort((a, b) => a - b);
  return { world, core, posted, warnings, jobs, of, meshed };
}

describe('the worker batch loop', () => {
  test.each([
    ['an engine error', false],
    ['an engine trap', true],
  ])(
    'a product whose meshing fails with %s is skipped alone; its neighbours are meshed',
    async (_name, trap) => {
      const s = await session({ fail: { 105: { trap, message: 'bad profile' } } }, 8);
      await s.core.handle({ type: 'stream-chunk', jobs: s.jobs, seq: 1 });
      expect(s.meshed()).toEqual(range(100, 8).filter((id) => id !== 105));
      expect(s.warnings).toEqual([
        '[Worker] Batch of 8 entities failed (bad profile), splitting…',
        '[Worker] Batch of 4 entities failed (bad profile), splitting…',
        '[Worker] Batch of 2 entities failed (bad profile), splitting…',
        '[Worker] Skipping entity #105: bad profile',
      ]);
      // A fresh instance after every failure: the first, then one per failed call.
      expect(s.world.instances).toBe(5);
      expect(s.of('slice-done')).toEqual([{ type: 'slice-done', seq: 1 }]);
      expect(s.of('error')).toEqual([]);
    },
  );

  test.each<[string, FakeModel, string, string[]]>([
    [
      'a call',
      { sharedViewFails: true },
      '[Worker] Reading the shared model bytes failed (reading the shared memory view failed); retrying with a private copy',
      ['install shared', 'install private'],
    ],
    [
      'the install',
      { sharedInstallFails: true },
      '[Worker] Reading the shared model bytes failed (cannot copy from a shared view); using a private copy',
      ['install private'],
    ],
  ])(
    'a failure reading shared memory in %s is mended once by a private copy, with a warning',
    async (_name, model, warning, installs) => {
      const s = await session(model, 3);
      await s.core.handle({ type: 'stream-chunk', jobs: s.jobs, seq: 1 });
      expect(s.meshed()).toEqual(range(100, 3));
      expect(s.warnings).toEqual([warning]);
      expect(s.world.calls.filter((c) => c.startsWith('install'))).toEqual(installs);
    },
  );

  test('a memory trap in a file of 1 GB or more fails with the out-of-memory advice', async () => {
    const s = await session(
      { fail: { 101: { trap: true, message: 'RuntimeError: memory access out of bounds' } } },
      3,
      {
        fileBytes: 1_500_000_000,
      },
    );
    await s.core.handle({ type: 'stream-chunk', jobs: s.jobs, seq: 1 });
    const text = outOfMemoryMessage(1_500_000_000);
    expect(text).toContain('1.5 GB');
    expect(text).toMatch(/smaller model.*native tools/);
    expect(s.of('error')).toEqual([{ type: 'error', message: text }]);
    expect(s.of('slice-done')).toEqual([]);
  });

  test.each([
    // [ms per job, call sizes] — target 8,000 ms, 64 … 512 jobs, starting at the maximum.
    [100, [512, 80, 80, 28]],
    [1_000, [512, 64, 64, 60]],
    [1, [512, 188]],
  ])('at %s ms per job the calls take %j jobs', async (msPerJob, sizes) => {
    const s = await session({ msPerJob }, 700);
    await s.core.handle({ type: 'stream-chunk', jobs: s.jobs, seq: 4 });
    expect(s.of('progress').map((p) => p.callJobs)).toEqual(sizes);
    expect(s.of('progress').map((p) => p.processedJobs)).toEqual(
      sizes.map((_, i) => sizes.slice(0, i).reduce((a, b) => a + b, 0)),
    );
    expect(s.meshed()).toHaveLength(700);
  });

  test('the batch-sizing switch and a chunk limit bound the call size', async () => {
    const s = await session({ msPerJob: 1 }, 50, {
      sizing: { targetMs: 10, minJobs: 2, maxJobs: 40 },
    });
    await s.core.handle({ type: 'stream-chunk', jobs: s.jobs, seq: 1, maxBatchJobs: 15 });
    expect(s.of('progress').map((p) => p.callJobs)).toEqual([15, 10, 10, 10, 5]);
  });

  test('mesh arrays travel as three packed pools that are moved, not copied', async () => {
    const s = await session({}, 4);
    await s.core.handle({ type: 'stream-chunk', jobs: s.jobs, seq: 1 });
    const batch = s.posted.find((p) => p.message.type === 'batch')!;
    const m = batch.message as Extract<GeometryWorkerToHost, { type: 'batch' }>;
    expect(batch.transfer).toEqual([m.positions.buffer, m.normals.buffer, m.indices.buffer]);
    const meshes = unpackMeshes(m);
    expect(
      meshes.map((x) => [x.expressId, x.positions.length, x.indices.length, x.ifcType]),
    ).toEqual(range(100, 4).map((id) => [id, 9, 3, 'IfcWall']));
    expect(meshes[1]!.positions.buffer).toBe(m.positions.buffer);
    expect(Array.from(meshes[1]!.positions.subarray(0, 3))).toEqual([101, 0, 0]);
  });

  test('stream-end reports memory and then completes with the count and the diagnostics', async () => {
    const s = await session({ diagnostics: () => ({ totalCsgFailures: 1 }) }, 3);
    await s.core.handle({ type: 'stream-chunk', jobs: s.jobs, seq: 1 });
    await s.core.handle({ type: 'stream-end' });
    const tail = s.posted.slice(-2).map((p) => p.message);
    expect(tail[0]).toMatchObject({
      type: 'memory',
      heapBytes: 1 << 20,
      meshBytes: 3 * (9 + 9 + 3) * 4,
    });
    expect(tail[1]).toEqual({
      type: 'complete',
      totalMeshes: 3,
      diagnostics: { totalCsgFailures: 1 },
    });
  });
});

test('a worker handles its messages strictly one after another', async () => {
  const order: string[] = [];
  const scope = {
    onmessage: null as ((event: MessageEvent<string>) => void) | null,
    postMessage: () => {},
  };
  // The slow message waits on a gate the test opens, so no timer decides the outcome.
  let openGate!: () => void;
  const gate = new Promise<void>((resolve) => (openGate = resolve));
  let fastEnded!: () => void;
  const finished = new Promise<void>((resolve) => (fastEnded = resolve));
  serveInOrder<string, never>(scope, async (message) => {
    order.push(`start ${message}`);
    if (message === 'slow') await gate;
    order.push(`end ${message}`);
    if (message === 'fast') fastEnded();
  });
  scope.onmessage!({ data: 'slow' } as MessageEvent<string>);
  scope.onmessage!({ data: 'fast' } as MessageEvent<string>);
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect(order).toEqual(['start slow']);
  openGate();
  await finished;
  expect(order).toEqual(['start slow', 'end slow', 'start fast', 'end fast']);
});
