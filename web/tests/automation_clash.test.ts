// run_clash on the Clash panel's own store: the default discipline matrix seeded when none is set
// up, the run's clashes listed (first 40) with the panel showing the same run, and duplicates.

import { describe, expect, test } from 'vitest';
import {
  NativeClashSession,
  type ClashBackend,
  type RuleRequest,
} from '../src/panels/clash/client';
import type { Gathered, RunHost } from '../src/panels/clash/run';
import { createClashStore } from '../src/panels/clash/store';
import type { ClashElement } from '../src/panels/clash/types';
import { CLASH_LIMIT, runClashTool, type ClashDeps } from '../src/shell/automation/clash_tool';
import { element, runReply } from './clash/clash_fixture';

function host(elements: ClashElement[], answer: (r: RuleRequest) => Uint8Array): RunHost {
  const backend: ClashBackend = { runRule: async (r) => answer(r), release: async () => {} };
  return {
    models: () => [],
    originShift: () => null,
    prepareNative: async () => null,
    sceneGather: async (): Promise<Gathered> => ({
      elements,
      exclusions: new Set(),
      session: new NativeClashSession(1, elements, backend),
      native: false,
    }),
    resolveFilter: async () => null,
    nextFrame: async () => {},
  };
}

// Every element of one group against every other of the other, 5 cm deep.
const everyPair = (r: RuleRequest) => {
  const b = r.groupB.length ? r.groupB : r.groupA;
  return runReply(
    r.groupA.flatMap((a) => b.filter((x) => x !== a).map((x) => ({ a, b: x, distance: -0.05 }))),
  );
};

function deps(elements: ClashElement[], answer = everyPair) {
  const store = createClashStore();
  let opened = 0;
  const d: ClashDeps = {
    store: () => store,
    host: () => host(elements, answer),
    open: () => void opened++,
    side: (s) => ({ id: 1000 + s.ref, model: s.model, type: s.tag, name: s.name }),
  };
  return { d, store, opened: () => opened };
}

describe('run_clash', () => {
  test('seeds the discipline matrix when none is set up and lists the run', async () => {
    const { d, store, opened } = deps([
      element('P1', 'IfcPipeSegment', [0, 0, 0], [1, 1, 1], 'm1', 11),
      element('B1', 'IfcBeam', [0, 0, 0], [1, 1, 1], 'm1', 12),
    ]);
    const reply = (await runClashTool({}, d)) as any;
    expect(opened()).toBe(1);
    expect(store.matrix.peek().sections.length).toBeGreaterThan(0);
    expect(reply).toMatchObject({ ok: true, mode: 'matrix', truncated: false });
    expect(reply.total).toBe(store.result.peek()!.summary.total);
    expect(reply.total).toBeGreaterThan(0);
    expect(reply.clashes[0].a).toMatchObject({ model: 'm1' });
    expect(reply.note).toBe('The Clash panel shows the same run.');
  });

  test('lists the first 40 of many, and finds duplicates', async () => {
    const walls = Array.from({ length: 12 }, (_, i) =>
      element(`W${i}`, 'IfcWall', [0, 0, 0], [1, 1, 1], 'm1', 100 + i),
    );
    const { d } = deps(walls);
    const dup = (await runClashTool({ mode: 'duplicates' }, d)) as any;
    expect(dup).toMatchObject({
      ok: true,
      mode: 'duplicates',
      truncated: true,
      shown: CLASH_LIMIT,
    });
    expect(dup.total).toBe(66);
    expect(dup.note).toBe('Only the first 40 are listed; the Clash panel shows all of them.');
  });

  test('answers the run’s own refusal', async () => {
    const { d, store } = deps([]);
    store.matrix.value = {
      sections: [{ id: 'p', name: 'p', source: 'types', selector: 'IfcPipe*' }],
      pairs: [{ a: 'p', b: 'p', severity: 'off' }],
    };
    const reply = (await runClashTool({}, d)) as { error?: string };
    expect(reply.error).toBe(store.error.peek());
    expect(reply.error).toBeTruthy();
  });
});
