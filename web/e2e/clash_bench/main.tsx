// The clash panel over a run of many clashes, for the list benchmark: `__clashBench.paint(n)`
// renders the panel with n clashes and gives the time until its first frame is painted;
// `__clashBench.scroll(frames, step)` scrolls the list by `step` pixels a frame and gives the
// frame times seen meanwhile.

import '../../src/styles.css';
import { BaselineStore } from '../../src/panels/clash/baseline';
import { ReviewStore } from '../../src/panels/clash/review';
import type { ClashRecord, RunResult, Severity } from '../../src/panels/clash/types';
import type { PageModel } from '../../src/data/sync/models';
import { mountClashPanel, wallsPipesStore } from '../clash_mount';

declare global {
  interface Window {
    __clashBench: {
      paint(n: number): Promise<{ firstPaintMs: number; rows: number }>;
      scroll(frames: number, step: number): Promise<{ frames: number[]; rows: number }>;
    };
  }
}

const SEVERITY: readonly Severity[] = ['critical', 'major', 'minor', 'info'];
const gid = (n: number) => `3${n.toString(36).padStart(21, '0')}`;

function runOf(n: number): RunResult {
  const clashes: ClashRecord[] = [];
  for (let i = 0; i < n; i++) {
    const a = { key: gid(2 * i), ref: 2 * i + 1, model: 'm1', tag: 'IfcWall', name: `Wall ${i}` };
    const b = {
      key: gid(2 * i + 1),
      ref: 2 * i + 2,
      model: 'm1',
      tag: 'IfcPipeSegment',
      name: `Pipe ${i}`,
    };
    const x = (i % 100) * 0.7;
    const z = Math.floor(i / 100) * 0.7;
    clashes.push({
      id: `sec-a|sec-b m1 ${a.key} m1 ${b.key}`,
      rule: 'sec-a|sec-b',
      a,
      b,
      status: i % 7 === 0 ? 'clearance' : 'hard',
      distance: -0.001 * (1 + (i % 50)),
      distanceKind: 'mesh',
      point: [x, 1, z],
      bounds: { min: [x - 0.1, 0.9, z - 0.1], max: [x + 0.1, 1.1, z + 0.1] },
      severity: SEVERITY[i % 4]!,
    });
  }
  const bySeverity = { critical: 0, major: 0, minor: 0, info: 0 };
  for (const c of clashes) bySeverity[c.severity]++;
  return {
    clashes,
    summary: { total: n, byRule: { 'sec-a|sec-b': n }, byTypePair: {}, bySeverity },
    rulesRun: ['sec-a|sec-b'],
    settings: { tolerance: 0.002, excludeVoidsAndHosts: true },
  };
}

const models = [{ id: 'm1', name: 'model.ifc', offset: 0 }] as unknown as PageModel[];
const frame = () => new Promise<number>((ok) => requestAnimationFrame(ok));

window.__clashBench = {
  async paint(n) {
    const store = wallsPipesStore();
    const stores = { reviews: new ReviewStore(), baseline: new BaselineStore() };
    const result = runOf(n);
    const t0 = performance.now();
    store.result.value = result;
    mountClashPanel(store, models, stores);
    // The frame after the one that drew the panel starts once it was painted.
    await frame();
    await frame();
    return {
      firstPaintMs: performance.now() - t0,
      rows: document.querySelectorAll('.clash-row').length,
    };
  },
  async scroll(frames, step) {
    const list = document.querySelector<HTMLElement>('.clash-list')!;
    const times: number[] = [];
    let last = await frame();
    for (let i = 0; i < frames; i++) {
      list.scrollTop += step;
      list.dispatchEvent(new Event('scroll'));
      const now = await frame();
      times.push(now - last);
      last = now;
    }
    return { frames: times, rows: document.querySelectorAll('.clash-row').length };
  },
};
