// Base quantities of every wall of the synthetic model: the walls' meshes come from the engine
// built for the page (meshed once, not timed), then one run measures and writes them over the real
// edit store. Prints elements per second and the longest stretch the run held the page between
// two yields (the write of the one undo step included). Skips without the model or the engine.

import { existsSync, readFileSync } from 'node:fs';
import { test } from 'vitest';
import { PageEditStore } from '../src/data/edit/edit_store';
import { computeBaseQuantities } from '../src/data/quantities/compute';
import type { QtoMesh } from '../src/data/quantities/measure';
import { EntityListStore } from '../src/data/sync/store';
import { DEFAULT_ENGINE_SETTINGS } from '../src/workers/engine_abi';
import { createEngineInstance } from '../src/workers/engine_instance';
import { pageModel } from '../tests/page_model';
import { engineModule, haveEngineModule } from '../tests/workers_engine_fixtures';

const MODEL = process.env.QUOVIX_BENCH_MODEL ?? '/work/prof/syn20.ifc';

function report(name: string, value: number, unit = ''): void {
  console.log(`${name}: ${unit ? `${value.toFixed(1)} ${unit}` : value}`);
}

test.skipIf(!haveEngineModule || !existsSync(MODEL))('base quantities of every wall', async () => {
  const engine = await createEngineInstance(engineModule(), DEFAULT_ENGINE_SETTINGS, {
    log: () => {},
  });
  const meshes = new Map<number, QtoMesh[]>();
  const types = new Map<number, string>();
  try {
    engine.installSource(new Uint8Array(readFileSync(MODEL)));
    const pre = engine.prepass();
    for (const m of engine.meshBatch(pre.jobs, pre.meta).meshes) {
      if (!(m.ifcType ?? '').toUpperCase().startsWith('IFCWALL')) continue;
      meshes.set(m.expressId, [...(meshes.get(m.expressId) ?? []), m]);
      types.set(m.expressId, m.ifcType!);
    }
  } finally {
    engine.dispose();
  }
  const ids = [...meshes.keys()];
  const store = new EntityListStore(
    'IFC4',
    ids.map((id) => ({
      expressId: id,
      type: types.get(id)!,
      name: `w${id}`,
      globalId: `g${id}`,
      hasGeometry: true,
    })),
  );
  const model = pageModel({ id: 'syn', store, maxExpressId: Math.max(...ids) + 1 });
  const edits = new PageEditStore({ models: () => [model], notify: () => {} });
  let longest = 0;
  let last = performance.now();
  const t0 = last;
  const out = await computeBaseQuantities(ids, false, {
    models: () => [model],
    meshes: async () => meshes,
    store: edits,
    yieldToPage: async () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      await new Promise((r) => setTimeout(r, 0));
      last = performance.now();
    },
  });
  const end = performance.now();
  longest = Math.max(longest, end - last);
  edits.dispose();
  if (!out.ok) throw new Error(out.error);
  report('qto_walls', ids.length);
  report('qto_values_written', out.report.values);
  report('qto_walls_per_s', ids.length / ((end - t0) / 1000), '/s');
  report('qto_longest_task_ms', longest, 'ms');
});
