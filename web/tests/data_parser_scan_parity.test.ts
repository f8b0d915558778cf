// The page's two scanners against the engine's: on every sample file the worker scan, the
// tokenizer and the native smoke program must agree on the records, the sum and number of
// distinct ids, the refused ids and whether something was malformed. Runs when
// QUOVIX_NATIVE_SMOKE names the native smoke program and the sample folders exist.

import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { afterEach, describe, expect, test } from 'vitest';
import { buildCompactEntityIndex } from '../src/data/parser/compact_index';
import type { ScanResult } from '../src/data/parser/scan_types';
import { scanIfcEntities } from '../src/data/parser/step_scan';
import { installScanWorkerFake } from './scan_worker_fake';

const smoke = process.env.QUOVIX_NATIVE_SMOKE ?? '';
const samples = resolve(process.env.QUOVIX_IFC_SAMPLES ?? join(__dirname, '../../../shared/ifc'));
const folders = ['geometry-cases', 'real-models'].map((f) => join(samples, f));
const runnable = smoke !== '' && existsSync(smoke) && folders.every((f) => existsSync(f));

const files = runnable
  ? folders.flatMap((folder) =>
      readdirSync(folder)
        .filter((name) => /\.ifc$/i.test(name))
        .sort()
        .map((name) => join(folder, name)),
    )
  : [];
const cases = files.map((file) => ({ name: relative(samples, file), file }));

interface Summary {
  records: number;
  id_sum: bigint;
  distinct_ids: number;
  oversized: number;
  malformed: boolean;
}

function native(file: string): Summary {
  const run = spawnSync(smoke, [file], { encoding: 'utf8' });
  expect(run.status, run.stderr).toBe(0);
  const field = (name: string): string => {
    const m = new RegExp(`^${name}: (\\d+)$`, 'm').exec(run.stdout);
    expect(m, `${name} in ${run.stdout}`).not.toBeNull();
    return m![1]!;
  };
  return {
    records: Number(field('records')),
    id_sum: BigInt(field('id_sum')),
    distinct_ids: Number(field('distinct_ids')),
    oversized: Number(field('oversized')),
    malformed: Number(field('malformed')) > 0,
  };
}

async function summary(scan: ScanResult): Promise<Summary> {
  const index = await buildCompactEntityIndex(scan.entityRefs);
  return {
    records: scan.processed,
    id_sum: scan.entityRefs.reduce((sum, ref) => sum + BigInt(ref.expressId), 0n),
    distinct_ids: index.size,
    oversized: scan.oversizedIdCount,
    malformed: scan.malformedRecordCount === 1,
  };
}

describe.skipIf(!runnable)('scan parity with the engine', () => {
  let restore: (() => void) | undefined;
  afterEach(() => restore?.());

  test.each(cases)('$name', async ({ file }) => {
    const bytes = new Uint8Array(readFileSync(file));
    const quiet = console.warn;
    console.warn = () => undefined;
    try {
      const tokenizer = await scanIfcEntities(bytes, { disableWorkerScan: true });
      restore = installScanWorkerFake().restore;
      const worker = await scanIfcEntities(bytes);
      expect(worker.scanPath).toBe('worker');
      expect(worker.entityRefs).toEqual(tokenizer.entityRefs);
      expect(await summary(tokenizer)).toEqual(native(file));
    } finally {
      console.warn = quiet;
    }
  });
});
