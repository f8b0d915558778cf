// How long the page takes to turn a STEP file's bytes into its model store: the scan on the
// page's thread, then the columnar store build, over the 20 MB synthetic building
// (tools/synthetic_building), and reading one element's property sets on demand afterwards.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'vitest';
import { buildColumnarStore } from '../src/data/parser/columnar';
import { scanIfcEntities } from '../src/data/parser/ifc_parser';

function report(name: string, value: number, unit = 'ms'): void {
  console.log(`${name}: ${value.toFixed(unit === 'ms' ? 1 : 0)} ${unit}`);
}

test('columnar store benchmarks', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'quovix-bench-'));
  try {
    const file = join(dir, 'synthetic.ifc');
    const made = spawnSync(
      'python3',
      ['../tools/synthetic_building/synthetic_building.py', '--target-mb', '20', file],
      { encoding: 'utf8' },
    );
    if (made.status !== 0) throw new Error(made.stderr);
    const bytes = new Uint8Array(readFileSync(file));
    report('columnar_file_bytes', bytes.byteLength, 'B');

    let t0 = performance.now();
    const scan = await scanIfcEntities(bytes, { disableWorkerScan: true });
    report('columnar_scan', performance.now() - t0);
    report('columnar_records', scan.processed, 'count');

    const phases = new Map<string, number>();
    let last = performance.now();
    let lastPhase = 'start';
    t0 = last;
    const store = await buildColumnarStore(bytes, scan, undefined, {
      onProgress: ({ phase }) => {
        const now = performance.now();
        phases.set(lastPhase, (phases.get(lastPhase) ?? 0) + now - last);
        last = now;
        lastPhase = phase;
      },
    });
    report('columnar_build', performance.now() - t0);
    for (const [phase, ms] of phases)
      if (phase !== 'start') report(`columnar_phase_${phase.replace(/ /g, '_')}`, ms);
    report('columnar_rows', store.entities.count, 'count');
    report('columnar_storeys', store.spatialHierarchy?.byStorey.size ?? 0, 'count');

    const withSets = [...store.onDemandPropertyMap.keys()].slice(0, 1000);
    t0 = performance.now();
    for (const id of withSets) store.getProperties(id);
    report('columnar_properties_per_1000_elements', performance.now() - t0);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
