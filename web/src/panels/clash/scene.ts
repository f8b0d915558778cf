// The browser build's gather: the page's own scene meshes, merged per element, become clash
// elements with their triangles and go to a session of the page's engine.

import type { PageModel } from '../../data/sync/models';
import type { MeshData } from '../../workers/mesh_data';
import { clashCandidates, clashElement, computeExclusions } from './client';
import { preparePageClash, type PageClashEngine, type SceneElement } from './page_engine';
import type { Gathered, RunHost } from './run';
import type { Vec3 } from './types';

/** What the gather reads of a scene mesh; express ids are local to the mesh's model. */
export type SceneMesh = Pick<MeshData, 'expressId' | 'positions' | 'indices'> &
  Partial<Pick<MeshData, 'origin' | 'modelIndex' | 'geometryClass'>>;

/**
 * Scene meshes merged per (model, express id): positions in the model's frame (the mesh origin
 * added, so meshes of one element with different origins meet), drawn meshes only, candidates
 * only.
 */
export function sceneElements(
  models: readonly PageModel[],
  meshes: readonly SceneMesh[],
): SceneElement[] {
  const byIndex = new Map(models.map((m) => [m.modelIndex, m]));
  const wanted = new Map(models.map((m) => [m.modelIndex, new Set(clashCandidates(m))]));
  const merged = new Map<string, { model: PageModel; id: number; pos: number[]; idx: number[] }>();
  for (const mesh of meshes) {
    if ((mesh.geometryClass ?? 0) !== 0) continue;
    const model = byIndex.get(mesh.modelIndex ?? 0);
    if (!model || !wanted.get(model.modelIndex)?.has(mesh.expressId)) continue;
    const key = `${model.modelIndex}/${mesh.expressId}`;
    let m = merged.get(key);
    if (!m) {
      m = { model, id: mesh.expressId, pos: [], idx: [] };
      merged.set(key, m);
    }
    const base = m.pos.length / 3;
    const o = mesh.origin ?? [0, 0, 0];
    for (let i = 0; i < mesh.positions.length; i += 3)
      m.pos.push(
        mesh.positions[i]! + o[0],
        mesh.positions[i + 1]! + o[1],
        mesh.positions[i + 2]! + o[2],
      );
    for (const i of mesh.indices) m.idx.push(i + base);
  }
  const out: SceneElement[] = [];
  for (const m of merged.values()) {
    if (m.idx.length === 0) continue;
    const min: Vec3 = [Infinity, Infinity, Infinity];
    const max: Vec3 = [-Infinity, -Infinity, -Infinity];
    for (let i = 0; i < m.pos.length; i++) {
      const k = i % 3;
      min[k] = Math.min(min[k]!, m.pos[i]!);
      max[k] = Math.max(max[k]!, m.pos[i]!);
    }
    const element = clashElement(m.model, m.id, min, max);
    element.positions = new Float32Array(m.pos);
    element.indices = new Uint32Array(m.idx);
    out.push({ modelIndex: m.model.modelIndex, expressId: m.id, element });
  }
  return out.sort((a, b) => a.modelIndex - b.modelIndex || a.expressId - b.expressId);
}

/** A gather of the page's scene on the page's engine; null when the scene holds no element. */
export function pageSceneGather(
  engine: PageClashEngine,
  models: readonly PageModel[],
  meshes: readonly SceneMesh[],
  options: { compositeClashes: boolean; boundsOnly: boolean },
): Gathered | null {
  const items = sceneElements(models, meshes);
  if (items.length === 0) return null;
  if (options.boundsOnly) {
    const elements = items.map((s) => s.element);
    return {
      elements,
      exclusions: computeExclusions(models, elements, options.compositeClashes),
      session: null,
      native: false,
    };
  }
  const session = preparePageClash(engine, items);
  if (!session) return null;
  return {
    elements: session.elements,
    exclusions: computeExclusions(models, session.elements, options.compositeClashes),
    session,
    native: false,
  };
}

/**
 * The run host of a page that holds its own scene (the browser build): the native road is never
 * taken there, since no model was opened from a path the desktop knows.
 */
export function pageRunHost(
  engine: PageClashEngine,
  models: () => readonly PageModel[],
  meshes: () => readonly SceneMesh[],
  resolveFilter: RunHost['resolveFilter'] = async () => null,
): RunHost {
  return {
    models,
    originShift: () => null,
    prepareNative: async () => null,
    sceneGather: async (options) => pageSceneGather(engine, models(), meshes(), options),
    resolveFilter,
    nextFrame: () => new Promise((resolve) => setTimeout(resolve, 0)),
  };
}
