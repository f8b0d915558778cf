import { describe, expect, test } from 'vitest';
import { shardRanges, stitchShards, type ShardRange } from '../src/viewer/bridge/shard_stitch';
import { shardScanTimeoutMs } from '../src/viewer/bridge/worker_pool';
import type { ShardScanResult } from '../src/workers/engine_abi';
import { fakeClock } from './fake_clock';
import { meshedIds, modelBytes, range, runPool, type FakeFleet } from './viewer_pool_fakes';

/** A shard's scan: records as [id, start, length]. */
function shard(
  records: [number, number, number][],
  handoff: number,
  extra: Partial<ShardScanResult> = {},
): ShardScanResult {
  return {
    ids: Uint32Array.from(records, (r) => r[0]),
    starts: Uint32Array.from(records, (r) => r[1]),
    lengths: Uint32Array.from(records, (r) => r[2]),
    classes: Uint8Array.from(records, (r) => r[0] % 11),
    handoff,
    oversizedIdStarts: new Uint32Array(0),
    malformedStart: -1,
    ...extra,
  };
}

const RANGES: ShardRange[] = [
  { start: 0, end: 100 },
  { start: 100, end: 200 },
  { start: 200, end: 300 },
];

describe('stitching the shard scans', () => {
  test.each<[string, ShardScanResult[], number[] | string]>([
    [
      'ranges that cut between records',
      [
        shard(
          [
            [1, 0, 40],
            [2, 40, 60],
          ],
          100,
        ),
        shard(
          [
            [3, 100, 50],
            [4, 150, 60],
          ],
          210,
        ),
        shard([[5, 210, 80]], 300),
      ],
      [1, 2, 3, 4, 5],
    ],
    [
      // The second worker starts inside record #2 and takes a "#9=" in its text for a record.
      'a range that starts inside a record drops what it found before the handoff',
      [
        shard(
          [
            [1, 0, 40],
            [2, 40, 90],
          ],
          130,
        ),
        shard(
          [
            [9, 110, 5],
            [3, 130, 50],
          ],
          200,
        ),
        shard([[4, 200, 10]], 300),
      ],
      [1, 2, 3, 4],
    ],
    [
      'a record running through a whole range skips that range',
      [
        shard(
          [
            [1, 0, 10],
            [2, 10, 230],
          ],
          240,
        ),
        shard([[8, 120, 5]], 240),
        shard([[3, 240, 20]], 300),
      ],
      [1, 2, 3],
    ],
    [
      'records out of id order are sorted, the later of two equal ids staying',
      [
        shard(
          [
            [7, 0, 40],
            [2, 40, 60],
          ],
          100,
        ),
        shard([[7, 100, 90]], 300),
        shard([], 300),
      ],
      [2, 7],
    ],
    [
      'a handoff with no record there fails',
      [shard([[1, 0, 40]], 105), shard([[3, 100, 50]], 200), shard([], 300)],
      'handoff not found',
    ],
    ['no records at all fail', [shard([], 300), shard([], 300), shard([], 300)], 'no entities'],
  ])('%s', (_name, results, expected) => {
    const r = stitchShards(results, RANGES);
    if (typeof expected === 'string') {
      expect(r).toEqual({ ok: false, reason: expected });
      return;
    }
    if (!r.ok) throw new Error(r.reason);
    expect(Array.from(r.index.ids)).toEqual(expected);
    // Every column follows its id.
    const starts = results.flatMap((s) =>
      Array.from(s.ids, (id, i) => [id, s.starts[i]!] as const),
    );
    for (let i = 0; i < r.index.ids.length; i++)
      expect(
        starts.some(([id, start]) => id === r.index.ids[i] && start === r.index.starts[i]),
      ).toBe(true);
  });

  test('the later of two equal ids keeps its own start and length', () => {
    const r = stitchShards(
      [
        shard(
          [
            [7, 0, 40],
            [2, 40, 60],
          ],
          100,
        ),
        shard([[7, 100, 90]], 300),
        shard([], 300),
      ],
      RANGES,
    );
    expect(r.ok && [Array.from(r.index.starts), Array.from(r.index.lengths)]).toEqual([
      [40, 100],
      [60, 90],
    ]);
  });

  test('oversized ids and malformed stretches count only inside the kept part of each range', () => {
    const r = stitchShards(
      [
        shard([[1, 0, 40]], 130, { oversizedIdStarts: Uint32Array.of(50) }),
        // 110 lies before the handoff: it belongs to the first range's last record.
        shard([[3, 130, 50]], 200, {
          oversizedIdStarts: Uint32Array.of(110, 150),
          malformedStart: 110,
        }),
        shard([[4, 200, 10]], 300, { malformedStart: 250 }),
      ],
      RANGES,
    );
    expect(r.ok && [r.index.oversizedIdCount, r.index.malformedRecordCount]).toEqual([2, 1]);
  });

  test('ranges are equal and cover the file', () => {
    expect(shardRanges(10, 3)).toEqual([
      { start: 0, end: 4 },
      { start: 4, end: 8 },
      { start: 8, end: 10 },
    ]);
  });
});

describe('the sharded scan in a load', () => {
  // 8 MiB and more, so that the workers scan first.
  const big = (): Uint8Array => modelBytes(40, 220_000);

  test('each worker scans one range; the stitched index reaches every worker and the pre-pass', async () => {
    const run = await runPool(big());
    expect(run.error).toBeNull();
    expect(run.world.calls.filter((c) => c.startsWith('scan'))).toHaveLength(3);
    expect(run.world.calls).toContain('prepass sharded');
    for (const worker of run.fleet.of('geometry'))
      expect(worker.received.filter((m) => m.type === 'set-entity-index')).toHaveLength(1);
    expect(meshedIds(run.events)).toEqual(range(100, 40));
  });

  test.each([
    ['handoff not found', { handoffShift: 3 }, 'big'],
    ['no entities', {}, 'empty'],
  ] as const)(
    'a stitch that fails (%s) falls back to the serial pre-pass',
    async (reason, model, file) => {
      const bytes = file === 'big' ? big() : new Uint8Array(new SharedArrayBuffer(9 * 1024 * 1024));
      const run = await runPool(bytes, { model });
      expect(run.error).toBeNull();
      expect(run.logs).toContain(`[stream][shard] stitch fallback (${reason}) — serial pre-pass`);
      expect(run.world.calls).toContain('prepass');
      expect(run.world.calls).not.toContain('prepass sharded');
      // The geometry is complete all the same.
      expect(meshedIds(run.events)).toEqual(file === 'big' ? range(100, 40) : []);
      expect(run.events[run.events.length - 1]?.type).toBe('complete');
    },
  );

  test('a silent shard scan is replaced after its time-out, the load goes on serially and says why', async () => {
    const clock = fakeClock('manual');
    const bytes = big();
    const timeout = shardScanTimeoutMs(bytes.byteLength);
    expect(timeout).toBeCloseTo(15_000 + (bytes.byteLength / 1024 / 1024) * 30);
    const run0 = { fleet: null as unknown as FakeFleet };
    const pending = runPool(bytes, {
      clock,
      onFleet: (fleet) => (run0.fleet = fleet),
      plan: (kind, nth) => (kind === 'geometry' && nth === 1 ? { silentFrom: 'scan-shard' } : {}),
    });
    await new Promise((resolve) => setTimeout(resolve, 20));
    clock.advance(timeout - 1);
    await new Promise((resolve) => setTimeout(resolve, 5));
    // One millisecond short of the time-out, the pool is still waiting for the silent scan.
    expect(run0.fleet.of('prepass')).toHaveLength(0);
    clock.advance(1);
    const run = await pending;
    expect(run.error).toBeNull();
    const geometry = run.fleet.of('geometry');
    expect(geometry).toHaveLength(4);
    expect(geometry[1]!.terminated).toBe(true);
    // The replacement got the same set-up, then the stream.
    const setup = geometry[0]!.received.slice(0, 7).map((m) => m.type);
    expect(geometry[3]!.received.slice(0, 7).map((m) => m.type)).toEqual(setup);
    expect(run.world.calls).toContain('prepass');
    expect(meshedIds(run.events)).toEqual(range(100, 40));
    expect(run.events[run.events.length - 1]).toMatchObject({
      type: 'complete',
      diagnostics: { poolIssues: [{ reason: 'shard-scan-timeout', workers: [1] }] },
    });
  });
});
