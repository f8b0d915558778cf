import { describe, expect, test } from 'vitest';
import { HOLD_BYTES, sharedSource } from '../src/viewer/bridge/worker_pool';
import type { GeometryEvent } from '../src/viewer/types';
import { meshedIds, modelBytes, range, runPool, type WorkerPlan } from './viewer_pool_fakes';
import type { WorkerKind } from '../src/viewer/bridge/worker_pool';

const types = (events: readonly GeometryEvent[]): string[] => events.map((e) => e.type);
const last = (events: readonly GeometryEvent[]): GeometryEvent => events[events.length - 1]!;

describe('a load through the pool', () => {
  test('meshes every product once across the workers, striped, and completes with the count', async () => {
    const run = await runPool(modelBytes(10));
    expect(run.error).toBeNull();
    expect(run.logs).toContain('[tessik] 3 geometry workers (cores)');
    expect(meshedIds(run.events)).toEqual(range(100, 10));
    const order = types(run.events).filter((t) => t !== 'progress' && t !== 'workerMemory');
    expect(order.slice(0, 3)).toEqual(['start', 'model-open', 'rtcOffset']);
    expect(last(run.events)).toMatchObject({
      type: 'complete',
      totalMeshes: 10,
      omittedTypeRecords: { count: 2, ids: [7, 9] },
    });
    // Job i of a chunk goes to worker i modulo 3.
    const chunks = run.fleet
      .of('geometry')
      .map((w) =>
        w.received
          .filter((m) => m.type === 'stream-chunk')
          .map((m) =>
            Array.from((m as unknown as { jobs: Uint32Array }).jobs.filter((_, i) => i % 3 === 0)),
          ),
      );
    expect(chunks).toEqual([[[100, 103, 106, 109]], [[101, 104, 107]], [[102, 105, 108]]]);
    const memory = run.events.filter((e) => e.type === 'workerMemory');
    expect(memory.map((e) => e.type === 'workerMemory' && e.workerIndex).sort()).toEqual([0, 1, 2]);
    expect(run.events.some((e) => e.type === 'progress' && e.phase === 'prepass')).toBe(true);
    expect(run.fleet.workers.every((w) => w.terminated)).toBe(true);
  });

  test("the caller's worker count overrides the computed one, and the log says so", async () => {
    const run = await runPool(modelBytes(10), { options: { workerCountOverride: 2 } });
    expect(run.logs).toContain('[tessik] 2 geometry workers (override)');
    expect(run.fleet.of('geometry')).toHaveLength(2);
    expect(meshedIds(run.events)).toEqual(range(100, 10));
  });

  test('jobs that share an affinity key stay on one worker, new keys going round', async () => {
    const run = await runPool(modelBytes(8), { model: { affinity: (id) => (id < 104 ? 1 : 2) } });
    const owned = run.fleet
      .of('geometry')
      .map((w) =>
        w.received
          .filter((m) => m.type === 'stream-chunk')
          .flatMap((m) =>
            Array.from((m as unknown as { jobs: Uint32Array }).jobs.filter((_, i) => i % 3 === 0)),
          ),
      );
    expect(owned).toEqual([range(100, 4), range(104, 4), []]);
    expect(meshedIds(run.events)).toEqual(range(100, 8));
  });

  test("a caller's offset takes precedence over the pre-pass's and always counts as a shift", async () => {
    const run = await runPool(modelBytes(2), {
      model: { meta: { rtcOffset: [5, 5, 5], needsShift: false } },
      options: { sharedRtcOffset: { x: 100, y: 0, z: 0 } },
    });
    expect(run.events.find((e) => e.type === 'rtcOffset')).toEqual({
      type: 'rtcOffset',
      rtcOffset: { x: 100, y: 0, z: 0 },
      hasRtc: true,
    });
    const batch = run.events.find((e) => e.type === 'batch');
    // The fake engine places mesh #100 at x = 100 − offset.
    expect(batch?.type === 'batch' && batch.meshes[0]!.positions[0]).toBe(0);
    expect(batch?.type === 'batch' && batch.coordinateInfo?.rtcOffset).toEqual({
      x: 100,
      y: 0,
      z: 0,
    });
  });

  test('CSG failures of all workers add up, and the load says so before it completes', async () => {
    const run = await runPool(modelBytes(6), {
      model: {
        diagnostics: (ids) => ({
          schemaVersion: 5,
          totalCsgFailures: ids.length,
          productsWithFailures: 1,
          failuresByReason: [{ reason: 'open-mesh', count: ids.length }],
        }),
      },
    });
    expect(run.logs).toContain(
      '[tessik] 6 CSG failure(s) across 3 product(s) this load - see diagnostics.failuresByReason; not every reason leaves an opening/void uncut',
    );
    expect(last(run.events)).toMatchObject({
      type: 'complete',
      diagnostics: { totalCsgFailures: 6, failuresByReason: [{ reason: 'open-mesh', count: 6 }] },
    });
  });

  test('a file of 512 MiB with one worker holds dispatch until the pre-pass ends; with two it does not', async () => {
    const big = (): Uint8Array => {
      const bytes = new Uint8Array(new SharedArrayBuffer(600 * 1024 * 1024));
      bytes.set(modelBytes(4));
      return bytes;
    };
    const firstChunk = (trace: string[]): number =>
      trace.findIndex((t) => t.endsWith('stream-chunk'));
    const held = await runPool(big(), { hardware: { processors: 4, deviceMemoryGiB: 4 } });
    expect(held.error).toBeNull();
    expect(held.logs).toContain('[tessik] 1 geometry worker (memory)');
    expect(HOLD_BYTES).toBe(536_870_912);
    // The pre-pass worker is ended at its `complete`, before the first chunk leaves.
    const prepass = held.fleet.of('prepass')[0]!;
    expect(prepass.terminated).toBe(true);
    const completeAt = (trace: string[]): number =>
      trace.indexOf('prepass⇒ prepass-stream:complete');
    expect(completeAt(held.fleet.trace)).toBeGreaterThan(0);
    expect(firstChunk(held.fleet.trace)).toBeGreaterThan(completeAt(held.fleet.trace));
    expect(meshedIds(held.events)).toEqual(range(100, 4));

    const free = await runPool(big(), { hardware: { processors: 8, deviceMemoryGiB: 8 } });
    expect(free.logs).toContain('[tessik] 2 geometry workers (cores)');
    expect(firstChunk(free.fleet.trace)).toBeLessThan(completeAt(free.fleet.trace));
    expect(meshedIds(free.events)).toEqual(range(100, 4));
  });
});

describe('failures end the load with their own text, and every worker with it', () => {
  test.each<[string, (kind: WorkerKind, nth: number) => WorkerPlan, string]>([
    [
      'a process worker reports an error',
      (kind, nth) => (kind === 'geometry' && nth === 1 ? { engineFails: 'no engine here' } : {}),
      'Geometry worker error: no engine here',
    ],
    [
      'the pre-pass worker reports an error',
      (kind) => (kind === 'prepass' ? { engineFails: 'no engine here' } : {}),
      'Pre-pass worker error: no engine here',
    ],
    [
      'a worker script that never loads',
      (kind, nth) => (kind === 'geometry' && nth === 1 ? { scriptFails: true } : {}),
      'Geometry worker failed: worker script failed to load (possibly a stale deployment)',
    ],
    [
      'a worker that dies after it started',
      (kind, nth) => (kind === 'geometry' && nth === 0 ? { dieAfter: 'stream-start' } : {}),
      'Geometry worker failed: worker terminated unexpectedly',
    ],
    [
      'a worker that sends a batch before the frame',
      (kind, nth) => (kind === 'geometry' && nth === 2 ? { earlyBatch: true } : {}),
      'Geometry worker emitted a batch before the RTC frame was resolved',
    ],
    [
      'a pre-pass worker script that never loads',
      (kind) => (kind === 'prepass' ? { scriptFails: true } : {}),
      'Pre-pass worker failed: worker script failed to load (possibly a stale deployment)',
    ],
    [
      'a stream-end that cannot be posted',
      (kind, nth) => (kind === 'geometry' && nth === 1 ? { refuse: 'stream-end' } : {}),
      'Geometry worker failed: stream-end could not be delivered (cannot post stream-end)',
    ],
    [
      'a job chunk that cannot be posted',
      (kind, nth) => (kind === 'geometry' && nth === 0 ? { refuse: 'stream-chunk' } : {}),
      'Failed to dispatch jobs chunk: cannot post stream-chunk',
    ],
  ])('%s', async (_name, plan, text) => {
    const run = await runPool(modelBytes(6), { plan });
    expect(run.error?.message).toBe(text);
    expect(run.events.some((e) => e.type === 'complete')).toBe(false);
    expect(run.fleet.workers.every((w) => w.terminated)).toBe(true);
  });

  test('abort ends every worker and the pre-pass worker, and the load rejects', async () => {
    const controller = new AbortController();
    const run = await runPool(modelBytes(9), {
      options: { signal: controller.signal },
      onEvent: (event) => {
        if (event.type === 'rtcOffset') controller.abort();
      },
    });
    expect(run.error?.name).toBe('AbortError');
    expect(run.fleet.of('prepass')).toHaveLength(1);
    expect(run.fleet.workers.every((w) => w.terminated)).toBe(true);
    expect(meshedIds(run.events)).toEqual([]);
  });
});

describe('the shared source', () => {
  const plain = Uint8Array.of(1, 2, 3, 4);
  const whole = new Uint8Array(new SharedArrayBuffer(4));
  whole.set(plain);
  const given = new SharedArrayBuffer(4);
  test.each<[string, Uint8Array, SharedArrayBuffer | undefined, 'given' | 'own' | 'copy']>([
    ["the caller's shared buffer of the right length", plain, given, 'given'],
    ['bytes that already are a whole shared buffer', whole, undefined, 'own'],
    ['plain bytes', plain, undefined, 'copy'],
    ["a caller's shared buffer of the wrong length", plain, new SharedArrayBuffer(3), 'copy'],
  ])('%s', (_name, bytes, buffer, expected) => {
    const shared = sharedSource(bytes, buffer);
    if (expected === 'given') expect(shared).toBe(given);
    else if (expected === 'own') expect(shared).toBe(whole.buffer);
    else {
      expect(shared).not.toBe(buffer);
      expect(Array.from(new Uint8Array(shared))).toEqual([1, 2, 3, 4]);
    }
  });
});
