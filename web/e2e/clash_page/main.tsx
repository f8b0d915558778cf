// The clash panel's review side in a real browser: a run of clashes whose element names carry
// markup, one focused with a review, a baseline, the status filter and the report strip.

import '../../src/styles.css';
import { BaselineStore } from '../../src/panels/clash/baseline';
import { ReviewStore, reviewKey } from '../../src/panels/clash/review';
import type { ClashRecord, RunResult } from '../../src/panels/clash/types';
import type { PageModel } from '../../src/data/sync/models';
import { mountClashPanel, wallsPipesStore } from '../clash_mount';

declare global {
  interface Window {
    __clash: { ready: Promise<string>; pwned?: number };
  }
}

const side = (key: string, tag: string, name: string, model: string) => ({
  key,
  ref: 1,
  model,
  tag,
  name,
});
const clash = (id: string, pipe: string, name: string, depth: number): ClashRecord => ({
  id,
  rule: 'sec-a|sec-b',
  a: side('2O2Fr$t4X7Zf8NOew3FLOH', 'IfcWall', 'East wall', 'm1'),
  b: side(pipe, 'IfcPipeSegment', name, 'm2'),
  status: 'hard',
  distance: -depth,
  distanceKind: 'mesh',
  point: [0, 0, 0],
  bounds: { min: [0, 0, 0], max: [0.1, 0.1, 0.1] },
  severity: 'critical',
});
const clashes = [
  clash('c1', 'P1', '<img src=x onerror="window.__clash.pwned=1">Pipe 1', 0.05),
  clash('c2', 'P2', 'Pipe 2', 0.03),
  clash('c3', 'P3', 'Pipe 3 & <b>bold</b>', 0.01),
];
const result: RunResult = {
  clashes,
  summary: {
    total: 3,
    byRule: {},
    byTypePair: {},
    bySeverity: { critical: 3, major: 0, minor: 0, info: 0 },
  },
  rulesRun: ['sec-a|sec-b'],
  settings: { tolerance: 0.002, excludeVoidsAndHosts: true },
};
const models = [
  { id: 'm1', name: 'arch.ifc', offset: 0 },
  { id: 'm2', name: 'mep.ifc', offset: 200000 },
] as unknown as PageModel[];

async function start(): Promise<string> {
  const store = wallsPipesStore();
  const reviews = new ReviewStore();
  const baseline = new BaselineStore();
  await baseline.clear();
  await baseline.save(
    { ...result, clashes: clashes.slice(0, 2) },
    { m1: 'arch.ifc', m2: 'mep.ifc' },
  );
  store.result.value = result;
  reviews.setStatus(reviewKey(clashes[1]!), 'accepted');
  reviews.addComment(reviewKey(clashes[0]!), 'Moved 5 cm up <script>x</script>', 'Ana <ana@x>');
  store.selectedId.value = 'c1';
  mountClashPanel(store, models, { reviews, baseline });
  return 'ok';
}

window.__clash = { ready: start().catch((e: unknown) => String(e)) };
