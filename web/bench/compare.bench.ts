// Compare on the 20 MB synthetic model (QUOVIX_BENCH_MODEL names another) against a revision
// with every 50th wall renamed: fingerprints of both sides and the diff, against loading the same
// elements' data (attributes, property and quantity sets) alone, and the longest stretch the work
// holds the page's thread between two yields. Geometry hashing is timed on its own over boxes
// (the bench has no renderer to mesh the model). Prints `name: value` lines.
import { existsSync, readFileSync } from 'node:fs';
import { test } from 'vitest';
import { buildFingerprints, yieldToPage } from '../src/data/diff/build';
import { diffFingerprintsAsync } from '../src/data/diff/diff';
import { hashModelPieces, type ProviderPiece } from '../src/data/diff/geometry_provider';
import { IfcParser } from '../src/data/parser/ifc_parser';
import { ColumnarModelData } from '../src/data/parser/model_data';
import type { ModelData } from '../src/data/sync/store';

const MODEL = process.env.QUOVIX_BENCH_MODEL ?? '/work/prof/syn20.ifc';
const RUNS = 3;
const TASK_LIMIT_MS = 50;

// Every 50th wall gets a new name in the revision.
function revise(text: string): string {
  let n = 0;
  return text.replace(
    /(=IFCWALL[A-Z]*\('[^']*',[^,]*,)'([^']*)'/g,
    (all, head: string, name: string) => (n++ % 50 === 0 ? `${head}'${name} (revised)'` : all),
  );
}

async function loadData(data: ModelData): Promise<number> {
  let values = 0;
  for (const id of data.geometryIds()) {
    const [a, p, q] = await Promise.all([
      data.attributes(id),
      data.propertySets(id),
      data.quantitySets(id),
    ]);
    values += Object.keys(a).length + p.length + q.length;
  }
  return values;
}

// A yield that records how long the work ran since the previous one.
function taskMeter() {
  let last = performance.now();
  let longest = 0;
  return {
    pause: async () => {
      longest = Math.max(longest, performance.now() - last);
      await yieldToPage();
      last = performance.now();
    },
    end: () => Math.max(longest, performance.now() - last),
    reset: () => {
      last = performance.now();
      longest = 0;
    },
  };
}

function box(at: number): ProviderPiece {
  const positions = new Float32Array(24);
  for (let i = 0; i < 8; i++) {
    positions[i * 3] = at + (i & 1 ? 4 : 0);
    positions[i * 3 + 1] = i & 2 ? 3 : 0;
    positions[i * 3 + 2] = i & 4 ? 0.3 : 0;
  }
  const quads = [0, 1, 3, 2, 4, 6, 7, 5, 0, 4, 5, 1, 2, 3, 7, 6, 0, 2, 6, 4, 1, 5, 7, 3];
  const indices: number[] = [];
  for (let q = 0; q < 24; q += 4)
    indices.push(quads[q]!, quads[q + 1]!, quads[q + 2]!, quads[q]!, quads[q + 2]!, quads[q + 3]!);
  return { positions, indices: new Uint32Array(indices), expressId: at, modelIndex: 0 };
}

test('compare: fingerprints and diff against loading the data', async () => {
  if (!existsSync(MODEL)) {
    console.log('compare_bench_skipped: 1 (no model)');
    return;
  }
  const text = readFileSync(MODEL, 'latin1');
  const parse = async (t: string) =>
    new ColumnarModelData(
      await new IfcParser().parseColumnar(Buffer.from(t, 'latin1'), { disableWorkerScan: true }),
    );
  const base = await parse(text);
  const head = await parse(revise(text));
  const elements = base.geometryIds().length;

  let loadMs = Infinity;
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    await loadData(base);
    await loadData(head);
    loadMs = Math.min(loadMs, performance.now() - t0);
  }

  let compareMs = Infinity;
  let diffMs = Infinity;
  let longestTask = 0;
  let modified = 0;
  for (let i = 0; i < RUNS; i++) {
    const meter = taskMeter();
    const t0 = performance.now();
    meter.reset();
    const a = await buildFingerprints(
      { id: 'a', offset: 0, store: base },
      { yieldToPage: meter.pause },
    );
    const b = await buildFingerprints(
      { id: 'b', offset: 0, store: head },
      { yieldToPage: meter.pause },
    );
    const d0 = performance.now();
    const diff = await diffFingerprintsAsync(a, b, { scope: 'both' }, meter.pause);
    const d1 = performance.now();
    longestTask = Math.max(longestTask, meter.end());
    compareMs = Math.min(compareMs, d1 - t0);
    diffMs = Math.min(diffMs, d1 - d0);
    modified = diff.counts.modified;
  }

  const pieces = Array.from({ length: elements }, (_, i) => box(i));
  let hashMs = Infinity;
  let hashTask = 0;
  for (let i = 0; i < RUNS; i++) {
    const meter = taskMeter();
    const t0 = performance.now();
    await hashModelPieces(pieces, 0, 0, { yieldToPage: meter.pause });
    hashMs = Math.min(hashMs, performance.now() - t0);
    hashTask = Math.max(hashTask, meter.end());
  }

  const overhead = compareMs / loadMs - 1;
  console.log(
    [
      `compare_elements: ${elements}`,
      `compare_modified: ${modified}`,
      `compare_load_both_ms: ${loadMs.toFixed(0)}`,
      `compare_fingerprints_and_diff_ms: ${compareMs.toFixed(0)}`,
      `compare_diff_only_ms: ${diffMs.toFixed(1)}`,
      `compare_overhead_percent: ${(overhead * 100).toFixed(0)}`,
      `compare_overhead_target_percent: 50`,
      `compare_longest_task_ms: ${longestTask.toFixed(1)}`,
      `compare_task_limit_ms: ${TASK_LIMIT_MS}`,
      `compare_geometry_hash_boxes_ms: ${hashMs.toFixed(0)}`,
      `compare_geometry_hash_longest_task_ms: ${hashTask.toFixed(1)}`,
    ].join('\n'),
  );
});
