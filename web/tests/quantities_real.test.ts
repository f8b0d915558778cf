// Base quantities of a real wall: the composite-profile sample's wall #280, whose geometry is its
// seven aggregated layers meshed by the engine built for the page, read through the native data
// reader and written over the real edit store, lands within 2 % of the quantities the file
// carries. Skips when the WebAssembly build or the sample models are absent.

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, test, vi } from 'vitest';
import { PageEditStore } from '../src/data/edit/edit_store';
import { prefetchNativeData } from '../src/data/native_reader/reader';
import { computeBaseQuantities } from '../src/data/quantities/compute';
import type { QtoMesh } from '../src/data/quantities/measure';
import { DEFAULT_ENGINE_SETTINGS } from '../src/workers/engine_abi';
import { createEngineInstance } from '../src/workers/engine_instance';
import {
  haveRealModels,
  openNativeFixture,
  REAL_MODELS,
  type NativeFixture,
} from './house_fixture';
import { pageModel } from './page_model';
import { engineModule, haveEngineModule } from './workers_engine_fixtures';

const NAME = 'ISSUE_044_test_IFCCOMPOSITEPROFILEDEF';

describe.skipIf(!haveEngineModule || !haveRealModels)('a real wall of layers', () => {
  let fixture: NativeFixture | null = null;
  const meshes = new Map<number, QtoMesh[]>();
  beforeAll(async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    fixture = await openNativeFixture(NAME);
    const engine = await createEngineInstance(engineModule(), DEFAULT_ENGINE_SETTINGS, {
      log: () => {},
    });
    try {
      engine.installSource(new Uint8Array(readFileSync(resolve(REAL_MODELS, `${NAME}.ifc`))));
      const pre = engine.prepass();
      for (const m of engine.meshBatch(pre.jobs, pre.meta).meshes)
        meshes.set(m.expressId, [...(meshes.get(m.expressId) ?? []), m]);
    } finally {
      engine.dispose();
    }
  });
  afterAll(() => fixture?.close());

  test('wall #280 from its parts lands within 2 % of the file own Length, Height, NetSideArea, NetVolume', async () => {
    // The wall has no body of its own: its layers carry the geometry.
    expect(meshes.has(280)).toBe(false);
    const model = pageModel({ id: 'w', store: fixture!.data, maxExpressId: 2000 });
    await prefetchNativeData(fixture!.store, [280], { self: true, quantities: true });
    const own = new Map(
      fixture!.store.getQuantities!(280).flatMap((s) => s.quantities.map((q) => [q.name, q.value])),
    );
    expect(own.get('Length')).toBeCloseTo(1.302, 3);
    const edits = new PageEditStore({ models: () => [model], notify: () => {} });
    try {
      const out = await computeBaseQuantities([280], true, {
        models: () => [model],
        meshes: async (_m, ids) => new Map(ids.map((id) => [id, meshes.get(id) ?? []])),
        store: edits,
        yieldToPage: async () => {},
      });
      expect(out).toMatchObject({ ok: true, report: { elements: 1, openMesh: 0 } });
      const got = new Map(
        (edits.quantitiesFor(280) ?? []).flatMap((s) => s.quantities.map((q) => [q.name, q.value])),
      );
      for (const [name, want] of [
        ['Length', 1.302],
        ['Height', 2.24],
        ['NetSideArea', 2.916],
        ['NetVolume', 0.249],
      ] as const)
        expect(
          Math.abs(got.get(name)! - want) / want,
          `${name} ${got.get(name)}`,
        ).toBeLessThanOrEqual(0.02);
    } finally {
      edits.dispose();
    }
  });
});
