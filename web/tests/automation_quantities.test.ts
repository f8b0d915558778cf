// compute_quantities through the executor: measured from the view's meshes without writing, or
// written as one undo step; a selector that matches nothing is refused.

import { afterEach, describe, expect, test } from 'vitest';
import { PageEditStore } from '../src/data/edit/edit_store';
import type { QtoMesh } from '../src/data/quantities/measure';
import type { PageModel } from '../src/data/sync/models';
import { EntityListStore } from '../src/data/sync/store';
import {
  STAND_IN_SERVICES,
  executeTool,
  type ToolServices,
} from '../src/panels/assistant/executor';
import { SUPPORTED_CLASSES, computeQuantitiesTool } from '../src/panels/assistant/quantities';
import type { Json } from '../src/panels/assistant/schema';
import { pageModel } from './page_model';

// An axis box from lo to hi, its faces wound outward.
function box(lo: number[], hi: number[]): QtoMesh {
  const positions: number[] = [];
  for (let i = 0; i < 8; i++)
    positions.push(i & 1 ? hi[0]! : lo[0]!, i & 2 ? hi[1]! : lo[1]!, i & 4 ? hi[2]! : lo[2]!);
  const indices = [
    0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3,
    5, 3, 7, 5,
  ];
  return { positions, indices };
}

const cleanups: (() => void)[] = [];
afterEach(() => {
  for (const c of cleanups.splice(0)) c();
});

// Wall #1 of 4 × 3 × 0.2 m, a chair #2 the take-off does not measure; `walls` more walls of
// the same size from #10 on, and a slab #3 when asked.
function scene(opts: { walls?: number; slab?: boolean; now?: () => number } = {}) {
  const extra = Array.from({ length: opts.walls ?? 0 }, (_, i) => 10 + i);
  const store = new EntityListStore('IFC4', [
    { expressId: 1, type: 'IfcWall', name: 'wall', globalId: 'a', hasGeometry: true },
    { expressId: 2, type: 'IfcFurniture', name: 'chair', globalId: 'b', hasGeometry: true },
    ...(opts.slab
      ? [{ expressId: 3, type: 'IfcSlab', name: 'slab', globalId: 'c', hasGeometry: true }]
      : []),
    ...extra.map((id) => ({
      expressId: id,
      type: 'IfcWall',
      name: `wall ${id}`,
      globalId: `w${id}`,
      hasGeometry: true,
    })),
  ]);
  const model: PageModel = pageModel({ id: 'm', store, maxExpressId: 100 });
  const edits = new PageEditStore({ models: () => [model], notify: () => {} });
  cleanups.push(() => edits.dispose());
  const meshes = new Map<number, QtoMesh[]>([
    [1, [box([0, 0, 0], [4, 3, 0.2])]],
    [2, [box([0, 0, 0], [1, 1, 1])]],
    [3, [box([0, 0, 0], [5, 0.3, 6])]],
    ...extra.map((id): [number, QtoMesh[]] => [id, [box([0, 0, 0], [4, 3, 0.2])]]),
  ]);
  const deps = {
    models: () => [model],
    edits,
    meshes: async () => meshes,
    ...(opts.now ? { now: opts.now } : {}),
  };
  const services = (targets: number[] | null): ToolServices => ({
    ...STAND_IN_SERVICES,
    modelCount: () => 1,
    tools: {
      ...STAND_IN_SERVICES.tools,
      compute_quantities: (args) => computeQuantitiesTool(args, targets, deps),
    },
  });
  return { edits, services };
}

const run = (s: ToolServices, args: { [key: string]: Json }) =>
  executeTool('compute_quantities', args, {}, s) as Promise<any>;

describe('compute_quantities', () => {
  test('measures without writing, then writes as one undo step', async () => {
    const { edits, services } = scene();
    const measured = await run(services(null), {});
    expect(measured).toMatchObject({
      units: 'm, m², m³',
      measured: 1,
      skipped: { classNotSupported: 0, noGeometry: 0, openMeshNoVolume: 0 },
    });
    expect(measured.truncated).toBeUndefined();
    const walls = measured.bySet.find((s: { set: string }) => s.set === 'Qto_WallBaseQuantities');
    expect(walls.totals.Length).toBe(4);
    expect(walls.totals.NetVolume).toBe(2.4);
    expect(walls.totals.Height).toBeUndefined();
    expect(measured.written).toBeUndefined();
    expect([edits.undoDepth.peek(), edits.quantitiesFor(1)]).toEqual([0, null]);

    const written = await run(services(null), { write: true });
    expect(written.written).toMatchObject({ elements: 1 });
    expect(written.written.values).toBeGreaterThan(3);
    expect(edits.undoDepth.peek()).toBe(1);
    expect(edits.quantitiesFor(1)?.[0]?.name).toBe('Qto_WallBaseQuantities');
    expect(await executeTool('undo_edit', {}, {}, { ...services(null), edits })).toEqual({
      ok: true,
      undone: 1,
      requested: 1,
    });
    expect(edits.quantitiesFor(1)).toBeNull();
  });

  test('names what it measures when nothing was, and refuses an empty selector match', async () => {
    const { services } = scene();
    const chair = await run(services([2]), {});
    expect(chair).toMatchObject({ measured: 0, supportedClasses: SUPPORTED_CLASSES });
    expect(chair.skipped.classNotSupported).toBe(1);
    expect(await run(services([]), { type: 'IfcBeam' })).toEqual({
      error: 'Nothing matched the selector.',
    });
  });

  test('counts the elements of each set over a mixed target list', async () => {
    const { services } = scene({ walls: 2, slab: true });
    const reply = await run(services([1, 2, 3, 10, 11]), {});
    expect(reply.measured).toBe(4);
    const bySet = Object.fromEntries(
      reply.bySet.map((s: { set: string; elements: number }) => [s.set, s.elements]),
    );
    expect(bySet).toEqual({ Qto_WallBaseQuantities: 3, Qto_SlabBaseQuantities: 1 });
    const walls = reply.bySet.find((s: { set: string }) => s.set === 'Qto_WallBaseQuantities');
    expect(walls.totals.NetVolume).toBe(7.2);
  });

  test('stops measuring when the time budget runs out and says how many were left', async () => {
    // A clock that moves a second on every read: only the first few walls fit in ten seconds.
    let t = 0;
    const { edits, services } = scene({ walls: 20, now: () => (t += 1000) });
    const targets = [1, ...Array.from({ length: 20 }, (_, i) => 10 + i)];
    const reply = await run(services(targets), { write: true });
    const left = Number(/^(\d+) elements not reached/.exec(reply.truncated ?? '')?.[1]);
    expect(left).toBeGreaterThan(0);
    expect(reply.measured + left).toBe(21);
    expect(reply.truncated).toBe(
      `${left} elements not reached in the time budget; narrow the selector.`,
    );
    // What was reached is still written, as one undo step.
    expect(reply.written.elements).toBe(reply.measured);
    expect(edits.undoDepth.peek()).toBe(1);
  });
});
