// The page's simplification store over a scripted session and view: identical elements go
// together, meshes land where the view draws the element, restore takes the whole group back,
// and the failures leave what the dialogs show.
import { describe, expect, test } from 'vitest';
import {
  noSourceText,
  SimplificationStore,
  type SimplifyModel,
  type SimplifySession,
  type SimplifyView,
} from '../src/panels/simplify/store';
import type { DemeshRun } from '../src/viewer/simplify/demesh_session';
import type { MeshData } from '../src/viewer/types';
import type { Vec3 } from '../src/panels/clash/types';
import { boxTriangles } from './clash/clash_fixture';

// A lopsided chair of boxes (64 vertices); `extra` adds one vertex per thin seat triangle.
function chair(id: number, angle: number, move: Vec3, extra = 0): MeshData {
  const positions: number[] = [];
  const indices: number[] = [];
  const box = (min: Vec3, max: Vec3) => {
    const base = positions.length / 3;
    const b = boxTriangles(min, max);
    positions.push(...b.positions);
    indices.push(...Array.from(b.indices, (i) => i + base));
  };
  box([0, 0, 0.4], [0.5, 0.5, 0.45]);
  box([0, 0.45, 0.45], [0.5, 0.5, 1]);
  for (let k = 0; k < 6; k++) box([0.02 * k, 0.02 * k, 0], [0.02 * k + 0.03, 0.02 * k + 0.03, 0.4]);
  for (let k = 0; k < extra; k++) {
    indices.push(0, 1, positions.length / 3);
    positions.push(0.25, 0.01 * (k + 1), 0.4);
  }
  const [c, s] = [Math.cos(angle), Math.sin(angle)];
  const turned: number[] = [];
  for (let i = 0; i < positions.length; i += 3)
    turned.push(
      c * positions[i]! - s * positions[i + 1]! + move[0],
      s * positions[i]! + c * positions[i + 1]! + move[1],
      positions[i + 2]! + move[2],
    );
  return {
    expressId: id,
    positions: Float32Array.from(turned),
    normals: new Float32Array(turned.length),
    indices: Uint32Array.from(indices),
    color: [0.5, 0.5, 0.5, 1],
  };
}

const MODEL: SimplifyModel = {
  id: 'm1',
  name: 'Chairs.ifc',
  modelIndex: 3,
  offset: 1000,
  maxExpressId: 99,
};
// #10 and #11 are the same chair placed and turned differently; #12 has one vertex more (1.6 %).
const MESHES = [chair(10, 0, [0, 0, 0]), chair(11, 1.1, [5, 2, 0]), chair(12, 0, [9, 0, 0], 1)];

/** A session that takes each element one level deeper and draws a unit triangle for it. */
function scriptedSession(fail?: string) {
  const levels = new Map<number, number>();
  const calls: number[][] = [];
  const session: SimplifySession & { calls: number[][] } = {
    calls,
    async simplify(ids, level): Promise<DemeshRun> {
      if (fail) throw new Error(fail);
      calls.push([...ids].sort((a, b) => a - b));
      const run: DemeshRun = { renderMeshes: [], elements: [], skipped: [] };
      for (const id of ids) {
        if (!MESHES.some((m) => m.expressId === id)) {
          run.skipped.push({ expressId: id, reason: 'no-records' });
          continue;
        }
        const next = Math.min(5, level ?? (levels.get(id) ?? 0) + 1);
        levels.set(id, next);
        const before = MESHES.filter((m) => m.expressId === id).reduce(
          (n, m) => n + m.indices.length / 3,
          0,
        );
        run.elements.push({
          expressId: id,
          level: next,
          trisBefore: before,
          trisAfter: 12,
          cavitiesDropped: 0,
        });
        run.renderMeshes.push({
          expressId: id,
          positions: Float32Array.from([0, 0, 0, 2, 0, 0, 0, 4, 0]),
          normals: new Float32Array(9),
          indices: Uint32Array.from([0, 1, 2]),
          color: [1, 0, 0, 1],
          origin: [100, 100, 100],
        });
      }
      return run;
    },
    levelOf: (id) => levels.get(id) ?? 0,
    simplifiedIds: () => [...levels.keys()],
    originalMeshesFor: (ids) => MESHES.filter((m) => ids.includes(m.expressId)),
    reset: (ids) => {
      for (const id of ids ?? [...levels.keys()]) levels.delete(id);
    },
    allMeshes: async () => MESHES,
    exportIfc: () => Promise.reject(new Error('not scripted')),
    destroy: () => levels.clear(),
  };
  return session;
}

function recordingView() {
  const swaps: { ids: number[]; meshes: MeshData[] }[] = [];
  let triangles = 0;
  const view: SimplifyView & { swaps: typeof swaps; triangles: () => number } = {
    swaps,
    triangles: () => triangles,
    swapElementMeshes: (ids, meshes) => swaps.push({ ids: [...ids], meshes }),
    // The view draws #1010 centred at (1, 2, 3); it knows nothing of the others.
    elementCentre: (id) => (id === 1010 ? [1, 2, 3] : null),
    modelRotation: () => null,
    addTriangles: (d) => (triangles += d),
  };
  return view;
}

function store(session: SimplifySession | null, logs: string[] = []) {
  return new SimplificationStore({
    models: () => [MODEL],
    sourceOf: async () => (session ? new Uint8Array(1) : null),
    createSession: () => session!,
    log: (l) => logs.push(l),
    warn: (l) => logs.push(l),
  });
}

describe('simplification store', () => {
  test('identical chairs go together, the one with more vertices does not', async () => {
    const session = scriptedSession();
    const logs: string[] = [];
    const s = store(session, logs);
    const view = recordingView();
    await s.simplify([1010], view);
    expect(session.calls).toEqual([[10, 11]]);
    expect(view.swaps[0]!.ids.sort()).toEqual([1010, 1011]);
    expect([...s.levels]).toEqual([
      [1010, 1],
      [1011, 1],
    ]);
    expect(logs).toContain(
      '[demesh] instance index: 3 elements, 2 instanced in 1 groups (1 without siblings)',
    );
    // Each chair drew 12 × 8 triangles, now 12.
    expect(view.triangles()).toBe(2 * (12 - 96));
    expect(s.trianglesSaved).toBe(2 * (96 - 12));
    // Without siblings only the chair asked for; the odd chair is alone anyway.
    await s.simplify([1012], view, { siblings: false });
    expect(session.calls[1]).toEqual([12]);
    expect(s.levels.get(1012)).toBe(1);
  });

  test("a simplified mesh takes its global id, the model index and the element's place", async () => {
    const s = store(scriptedSession());
    const view = recordingView();
    await s.simplify([1010], view, { siblings: false, level: 5 });
    const [mesh] = view.swaps[0]!.meshes;
    expect(mesh!.expressId).toBe(1010);
    expect(mesh!.modelIndex).toBe(3);
    // The triangle's box (0..2, 0..4, 0) centred on (1, 2, 3).
    expect(mesh!.origin).toEqual([0, 0, 3]);
    expect(s.levels.get(1010)).toBe(5);
  });

  test("the view's model rotation turns positions and normals, not the translation", async () => {
    const s = store(scriptedSession());
    const view = recordingView();
    // A quarter turn about Y (column-major).
    view.modelRotation = () => [0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 7, 7, 7, 1];
    view.elementCentre = () => null;
    await s.simplify([1010], view, { siblings: false });
    const mesh = view.swaps[0]!.meshes[0]!;
    expect(Array.from(mesh.positions.subarray(3, 6))).toEqual([0, 0, -2]);
    expect(mesh.origin).toEqual([100, 100, -100]);
  });

  test('restoring one chair of a group brings both back, and the triangles with them', async () => {
    const s = store(scriptedSession());
    const view = recordingView();
    await s.simplify([1011], view);
    await s.simplify([1011], view);
    expect(s.levels.get(1010)).toBe(2);
    await s.restore([1010], view);
    const back = view.swaps.at(-1)!;
    expect(back.ids.sort()).toEqual([1010, 1011]);
    expect(back.meshes.map((m) => m.expressId).sort()).toEqual([1010, 1011]);
    expect(s.levels.size).toBe(0);
    expect(view.triangles()).toBe(0);
    expect(s.trianglesSaved).toBe(0);
  });

  test('what the dialogs show: nothing simplified, no source, a failure; busy always clears', async () => {
    const view = recordingView();
    const nothing = store(scriptedSession());
    await nothing.simplify([1050], view);
    expect(nothing.nothingSimplified).toBe(true);
    expect(nothing.lastError).toBeNull();

    const logs: string[] = [];
    const bare = store(null, logs);
    await bare.simplify([1010], view);
    expect(bare.lastError).toBe(noSourceText('Chairs.ifc'));
    expect(logs.some((l) => l.startsWith('[demesh] no session for model m1'))).toBe(true);

    const failing = store(scriptedSession('engine trap'));
    const run = failing.simplify([1010], view);
    expect(failing.busy).toBe(true);
    // A call while busy does nothing.
    await failing.simplify([1011], view);
    await run;
    expect(failing.lastError).toBe('engine trap');
    expect(failing.busy).toBe(false);
    expect(failing.levels.size).toBe(0);
    // Ids outside every model, or none, do nothing.
    await failing.simplify([], view);
    await failing.simplify([5], view);
    expect(failing.lastError).toBeNull();
  });

  test('dropping a model keeps only levels of models still loaded', async () => {
    let models = [MODEL];
    const session = scriptedSession();
    const s = new SimplificationStore({
      models: () => models,
      sourceOf: async () => new Uint8Array(1),
      createSession: () => session,
      log: () => {},
    });
    await s.simplify([1012], recordingView());
    expect(s.simplifiedModels()).toEqual(['m1']);
    models = [];
    s.dropModel('m1');
    expect(s.levels.size).toBe(0);
    expect(s.simplifiedModels()).toEqual([]);
  });

  test('the instance diagnosis names the lonely elements and how far they are from the nearest', async () => {
    const logs: string[] = [];
    const lines = await store(scriptedSession(), logs).diagnoseInstances('m1');
    expect(lines).toHaveLength(1);
    // One vertex more of 65 is 1.54 %; its sliver adds 0.16 % of area.
    expect(lines[0]).toMatch(
      /^\[demesh\] #12 has no sibling; nearest by area #1[01]: vertices 1\.54%, area 0\.16%, moments /,
    );
    expect(logs).toContain(lines[0]);

    const lonely = scriptedSession();
    lonely.allMeshes = async () => MESHES.filter((m) => m.expressId === 12);
    expect(await store(lonely).diagnoseInstances('m1')).toEqual([
      '[demesh] #12: nothing else has geometry',
    ]);
    const empty = scriptedSession();
    empty.allMeshes = async () => [];
    expect(await store(empty).diagnoseInstances('m1')).toEqual([
      '[demesh] Chairs.ifc: no mesh records (no body geometry)',
    ]);
  });
});
