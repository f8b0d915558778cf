// The pool's worker cores over the built engine module (in this thread, one after the other):
// the same elements as one whole-file call, with and without the sharded scan. Skips when the
// WebAssembly build or the sample models are absent.

import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, test } from 'vitest';
import { SHARD_SCAN_BYTES } from '../src/viewer/bridge/worker_pool';
import { DEFAULT_ENGINE_SETTINGS } from '../src/workers/engine_abi';
import { createEngineInstance } from '../src/workers/engine_instance';
import { engineModule, haveEngineModule } from './workers_engine_fixtures';
import { meshedIds, runPool } from './viewer_pool_fakes';

const MINI = resolve(__dirname, '../../../shared/ifc/real-models/ISSUE_021_Mini Project.ifc');

/** The file in shared memory; `minBytes` pads it with blank lines after its end, so that a
 * small sample is large enough for the sharded scan. */
function shared(path: string, minBytes = 0): Uint8Array {
  const file = readFileSync(path);
  const bytes = new Uint8Array(new SharedArrayBuffer(Math.max(file.byteLength, minBytes)));
  bytes.fill(0x0a);
  bytes.set(file);
  return bytes;
}

/** Express ids of one whole-file call, as the page thread meshes small files. */
async function wholeFile(bytes: Uint8Array): Promise<number[]> {
  const engine = await createEngineInstance(engineModule(), DEFAULT_ENGINE_SETTINGS, {
    log: () => {},
  });
  try {
    engine.installSource(bytes.slice());
    const pre = engine.prepass();
    return engine
      .meshBatch(pre.jobs, pre.meta)
      .meshes.map((m) => m.expressId)
      .sort((a, b) => a - b);
  } finally {
    engine.dispose();
  }
}

const realEngine = (settings: typeof DEFAULT_ENGINE_SETTINGS) =>
  createEngineInstance(engineModule(), settings, { log: () => {} });

describe.skipIf(!haveEngineModule || !existsSync(MINI))('the pool over the built engine', () => {
  test.each([
    ['serially scanned', false],
    ['scanned in shards', true],
  ])(
    'a real model %s meshes the same elements as one whole-file call',
    async (_name, sharded) => {
      const bytes = shared(MINI, sharded ? SHARD_SCAN_BYTES : 0);
      const expected = await wholeFile(bytes);
      const run = await runPool(bytes, {
        onFleet: (fleet) => (fleet.engineFactory = realEngine),
        hardware: { processors: 8, deviceMemoryGiB: 8 },
      });
      expect(run.error).toBeNull();
      expect(run.logs.some((l) => l.includes('stitch fallback'))).toBe(false);
      // Every call went to the real engine, none to the fake.
      expect(run.world.calls).toEqual([]);
      const prepass = run.fleet.of('prepass')[0]!.received.at(-1)!.type;
      expect(prepass).toBe(sharded ? 'prepass-streaming-sharded' : 'prepass-streaming');
      expect(expected.length).toBeGreaterThan(10);
      expect(meshedIds(run.events)).toEqual(expected);
    },
    120_000,
  );
});
