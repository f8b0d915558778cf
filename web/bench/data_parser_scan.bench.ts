// Throughput of the page's STEP scan on the largest sample model: the main-thread tokenizer, the
// scan worker's script (run on this thread, so the figure is the scan itself plus the reply's
// copies) and the compact index built over the result. Best of a few runs.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'vitest';
import { buildCompactEntityIndex } from '../src/data/parser/compact_index';
import { scanIfcEntities } from '../src/data/parser/step_scan';
import { installScanWorkerFake } from '../tests/scan_worker_fake';

const SAMPLES = join(__dirname, '../../../shared/ifc');
const RUNS = 5;

function largestSample(): string | null {
  const files = ['geometry-cases', 'real-models']
    .map((f) => join(SAMPLES, f))
    .filter((f) => existsSync(f))
    .flatMap((f) => readdirSync(f).map((name) => join(f, name)))
    .filter((f) => /\.ifc$/i.test(f));
  files.sort((a, b) => statSync(b).size - statSync(a).size);
  return files[0] ?? null;
}

async function best(run: () => Promise<unknown>): Promise<number> {
  let fastest = Infinity;
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    await run();
    fastest = Math.min(fastest, performance.now() - t0);
  }
  return fastest;
}

test('STEP scan throughput', async () => {
  const file = largestSample();
  if (!file) {
    console.log('scan_bench_skipped: 1 (no sample models)');
    return;
  }
  const bytes = new Uint8Array(readFileSync(file));
  const mb = bytes.length / 1e6;
  const quiet = console.warn;
  console.warn = () => undefined;
  try {
    const tokenizerMs = await best(() => scanIfcEntities(bytes, { disableWorkerScan: true }));
    const fake = installScanWorkerFake();
    const workerMs = await best(() => scanIfcEntities(bytes));
    fake.restore();
    const scan = await scanIfcEntities(bytes, { disableWorkerScan: true });
    const indexMs = await best(() => buildCompactEntityIndex(scan.entityRefs));
    console.log(`scan_sample_mb: ${mb.toFixed(2)}`);
    console.log(`scan_sample_records: ${scan.processed}`);
    console.log(`scan_tokenizer_mb_per_s: ${(mb / (tokenizerMs / 1000)).toFixed(1)}`);
    console.log(`scan_worker_mb_per_s: ${(mb / (workerMs / 1000)).toFixed(1)}`);
    console.log(`compact_index_build_ms: ${indexMs.toFixed(1)}`);
  } finally {
    console.warn = quiet;
  }
});
