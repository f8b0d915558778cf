import { expect, test } from 'vitest';
import { computeWorkerCount } from '../src/viewer/bridge/worker_count';

const MIB = 1024 * 1024;

test.each([
  // [file MiB, processors, GiB, count, reason, memory bound]
  [20, 12, 16, 8, 'cores', 191],
  [600, 8, 8, 2, 'cores', 5],
  [600, 4, 4, 1, 'memory', 1],
  // Ten processors count as 16 GiB whatever the browser reports: 4, not the fallback's 2.
  [100, 10, 4, 4, 'cores', 80],
  [100, 32, 64, 8, 'cores', 326],
  [100, 2, 8, 1, 'cores', 39],
  // Unknown hardware counts as 2 processors and 8 GiB.
  [100, undefined, undefined, 1, 'cores', 39],
  [0.01, 12, 16, 1, 'jobs', 191],
  [0, 12, 16, 1, 'min', 192],
  [2000, 16, 16, 2, 'memory', 2],
] as const)(
  '%s MiB, %s processors, %s GiB: %s worker(s) (%s)',
  (mib, processors, gib, count, reason, memory) => {
    const input: Parameters<typeof computeWorkerCount>[0] = { fileBytes: mib * MIB };
    if (processors !== undefined) input.processors = processors;
    if (gib !== undefined) input.deviceMemoryGiB = gib;
    const r = computeWorkerCount(input);
    expect([r.count, r.reason, r.byMemory]).toEqual([count, reason, memory]);
  },
);
