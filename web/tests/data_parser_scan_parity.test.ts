// The page's two scanners against the engine's: on every sample file the worker scan, the
// tokenizer and the native smoke program must agree on the records, the sum and number of
// distinct ids, the refused ids and whether something was malformed; so must the engine on the
// record-scan cases, except where it is known to break a rule (kept as expected failures, so a
// mended engine shows up). Runs when
// QUOVIX_NATIVE_SMOKE names the native smoke program and the sample folders exist.

import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative, resolve } from 'node:path';
import { afterAll, afterEach, describe, expect, test } from 'vitest';
import { buildCompactEntityIndex } from '../src/data/parser/compact_index';
import type { ScanResult } from '../src/data/parser/scan_types';
import { scanIfcEntities } from '../src/data/parser/step_scan';
import { scanCases, type ScanCase } from './scan_cases';
import { installScanWorkerFake } from './scan_worker_fake';

const smoke = process.env.QUOVIX_NATIVE_SMOKE ?? '';
const samples = resolve(process.env.QUOVIX_IFC_SAMPLES ?? join(__dirname, '../../../shared/ifc'));
const folders = ['geometry-cases', 'real-models'].map((f) => join(samples, f));
const haveSamples = folders.every((f) => existsSync(f));
const runnable = smoke !== '' && existsSync(smoke) && haveSamples;

// Listed whenever the samples exist, so a run without the smoke program shows them skipped.
const files = haveSamples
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

describe.skipIf(smoke === '' || !existsSync(smoke))('the record-scan cases on the engine', () => {
  const dir = mkdtempSync(join(tmpdir(), 'quovix-scan-cases-'));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  function expected(c: ScanCase): Summary {
    return {
      records: c.records.length,
      id_sum: c.records.reduce((sum, [id]) => sum + BigInt(id), 0n),
      distinct_ids: new Set(c.records.map(([id]) => id)).size,
      oversized: c.oversized ?? 0,
      malformed: c.malformed === 1,
    };
  }

  const check = (c: ScanCase, i: number) => {
    const file = join(dir, `case-${i}.ifc`);
    writeFileSync(file, c.text);
    expect(native(file)).toEqual(expected(c));
  };
  const numbered = scanCases.map((c, i) => ({ ...c, i }));
  test.each(numbered.filter((c) => !c.nativeDiffers))('$name', (c) => check(c, c.i));
  // Each of these names the engine's fault in `nativeDiffers`.
  test.fails.each(numbered.filter((c) => c.nativeDiffers))('$name (engine: $nativeDiffers)', (c) =>
    check(c, c.i),
  );
});
