// The clash reports on a large run: clustering 200,000 clashes for BCF (spread over a building
// of 200 m × 100 m × 60 m, a few rules and class pairs), the BCF project and archive of the first
// 1,000 groups, the CSV of all clashes and the comparison of a run with a baseline of that size.
import { test } from 'vitest';
import { clashBcfArchive, clashBcfReport, clusterClashes } from '../src/panels/clash/report_bcf';
import { clashCsv } from '../src/panels/clash/report_csv';
import { compareWithBaseline } from '../src/panels/clash/compare';
import type { ClashRecord, RunResult, Severity } from '../src/panels/clash/types';

function report(name: string, value: number, unit = 'ms'): void {
  console.log(`${name}: ${unit ? `${value.toFixed(1)} ${unit}` : value}`);
}

function best<T>(fn: () => T, runs = 3): { ms: number; out: T } {
  let ms = Infinity;
  let out!: T;
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    out = fn();
    ms = Math.min(ms, performance.now() - t0);
  }
  return { ms, out };
}

function clashes(n: number): ClashRecord[] {
  let x = 12345;
  const rnd = () => {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    return x / 4294967296;
  };
  const tags = ['IfcWall', 'IfcSlab', 'IfcBeam', 'IfcPipeSegment', 'IfcDuctSegment'];
  const sev: Severity[] = ['critical', 'major', 'minor', 'info'];
  const out: ClashRecord[] = [];
  for (let i = 0; i < n; i++) {
    const p: [number, number, number] = [rnd() * 200, rnd() * 60, rnd() * 100];
    const side = (k: string, t: number) => ({
      key: `${k}${i}`.padEnd(22, 'x').slice(0, 22),
      ref: i,
      model: 'm1',
      tag: tags[t]!,
      name: `${tags[t]} ${i}`,
    });
    out.push({
      id: `r${i % 4} m1 A${i} m1 B${i}`,
      a: side('A', i % 3),
      b: side('B', 3 + (i % 2)),
      rule: `r${i % 4}`,
      status: 'hard',
      distance: -rnd() * 0.1,
      distanceKind: 'mesh',
      point: p,
      bounds: {
        min: [p[0] - 0.1, p[1] - 0.1, p[2] - 0.1],
        max: [p[0] + 0.1, p[1] + 0.1, p[2] + 0.1],
      },
      severity: sev[i % 4]!,
    });
  }
  return out;
}

test('clash report benchmarks', () => {
  const list = clashes(200_000);
  const cl = best(() => clusterClashes(list, 1.5));
  report('clash_bcf_cluster_200k_ms', cl.ms);
  report('clash_bcf_cluster_200k_groups', cl.out.length, '');
  const input = {
    clashes: list,
    reviews: new Map(),
    modelNames: { m1: 'model.ifc' },
    clusterEpsilon: 1.5,
  };
  report('clash_bcf_project_200k_ms', best(() => clashBcfReport(input), 1).ms);
  const zip = best(() => clashBcfArchive(input), 1);
  report('clash_bcf_archive_200k_ms', zip.ms);
  report('clash_bcf_archive_200k_bytes', zip.out.length, '');
  const result: RunResult = {
    clashes: list,
    summary: {
      total: list.length,
      byRule: {},
      byTypePair: {},
      bySeverity: { critical: 0, major: 0, minor: 0, info: 0 },
    },
    rulesRun: ['r0', 'r1', 'r2', 'r3'],
    settings: { tolerance: 0.002, excludeVoidsAndHosts: true },
  };
  const csv = best(
    () =>
      clashCsv({
        clashes: list,
        result,
        models: new Map([['m1', { name: 'model.ifc', offset: 0 }]]),
        matrix: { sections: [], pairs: [] },
        reviews: new Map(),
      }),
    1,
  );
  report('clash_csv_200k_ms', csv.ms);
  // A new run against a baseline of the same size: half the clashes kept, half replaced.
  const then = { savedAt: 0, result, modelNames: { m1: 'model.ifc' } };
  const now: RunResult = {
    ...result,
    clashes: list.map((c, i) =>
      i % 2 ? c : { ...c, id: `${c.id} moved`, b: { ...c.b, key: `N${i}` } },
    ),
  };
  const cmp = best(() => compareWithBaseline(now, { m1: 'model.ifc' }, then), 1);
  report('clash_compare_200k_ms', cmp.ms);
});
