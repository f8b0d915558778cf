// Throughput of the record converter on the 20 MB synthetic model (QUOVIX_BENCH_MODEL names
// another): a whole file to IFC2X3 and to IFC4X3, best of a few runs, in `name: value` lines.
import { existsSync, readFileSync } from 'node:fs';
import { test } from 'vitest';
import { convertStepFile } from '../src/data/export/record_convert';

const MODEL = process.env.QUOVIX_BENCH_MODEL ?? '/work/prof/syn20.ifc';
const RUNS = 3;

function best(run: () => unknown): number {
  let fastest = Infinity;
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    run();
    fastest = Math.min(fastest, performance.now() - t0);
  }
  return fastest;
}

test('record conversion throughput', () => {
  if (!existsSync(MODEL)) {
    console.log('record_convert_bench_skipped: 1 (no model)');
    return;
  }
  const text = readFileSync(MODEL, 'latin1');
  const mb = text.length / 1e6;
  const lines: string[] = [`record_convert_model_mb: ${mb.toFixed(1)}`];
  for (const target of ['IFC2X3', 'IFC4X3']) {
    let records = 0;
    const ms = best(() => {
      records = convertStepFile(text, target).lines.length;
    });
    lines.push(`record_convert_${target.toLowerCase()}_ms: ${ms.toFixed(0)}`);
    lines.push(`record_convert_${target.toLowerCase()}_mb_per_s: ${(mb / (ms / 1000)).toFixed(1)}`);
    lines.push(`record_convert_${target.toLowerCase()}_records: ${records}`);
  }
  console.log(lines.join('\n'));
});
