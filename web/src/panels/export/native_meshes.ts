// The export window's mesh gatherer for models the desktop opened: the exact element triangles
// the desktop serves (the same road the clash panel takes), with the ids, classes and colours
// the IFC5 and USDA writers read.

import {
  fetchElementTriangles,
  type ElementTriangles,
  type TriangleSource,
} from '../../data/element_triangles';
import type { PageModel } from '../../data/sync/models';
import type { GatheredMesh } from './mesh_routes';
import type { RouteModel } from './routes';

type Rgba = readonly [number, number, number, number];

/** Elements without built geometry of their own: voids and drawing aids. */
const NOT_BUILT: ReadonlySet<string> = new Set([
  'IFCOPENINGELEMENT',
  'IFCOPENINGSTANDARDCASE',
  'IFCVIRTUALELEMENT',
]);

export const DEFAULT_MESH_COLOR: Rgba = [0.8, 0.8, 0.8, 1];

/** Ids asked for in one call, so one reply stays a bounded size on large models. */
export const TRIANGLE_BATCH = 4096;

export const GATHER_TEXTS = {
  notNative: ': the desktop holds no source file for this model, so its meshes cannot be gathered.',
} as const;

export interface NativeGatherDeps {
  pageModel(id: string): PageModel | undefined;
  fetchTriangles?(source: TriangleSource): Promise<Map<number, ElementTriangles>>;
  /** The colour of an element by its page-wide id; absent for the default colour. */
  colorOf?(globalId: number): Rgba | undefined;
}

/** The local ids of a model with geometry worth exporting, ascending. */
export function meshCandidates(model: PageModel): number[] {
  const out: number[] = [];
  for (const ref of model.meshIds) {
    const local = ref - model.offset;
    if (local <= 0) continue;
    const type = model.store.entity(local)?.type ?? '';
    if (!NOT_BUILT.has(type.toUpperCase())) out.push(local);
  }
  return out.sort((a, b) => a - b);
}

/**
 * The meshes of natively opened models, ids local to each model, positions in the viewer's Y-up
 * frame. The detail level is the desktop's own: its element triangles come at one detail.
 */
export async function gatherNativeMeshes(
  models: readonly RouteModel[],
  _level: string,
  deps: NativeGatherDeps,
): Promise<Map<string, GatheredMesh[]>> {
  const fetch = deps.fetchTriangles ?? fetchElementTriangles;
  const out = new Map<string, GatheredMesh[]>();
  for (const route of models) {
    const page = deps.pageModel(route.id);
    if (!route.sourcePath || !page) throw new Error(`${route.name}${GATHER_TEXTS.notNative}`);
    const ids = meshCandidates(page);
    const meshes: GatheredMesh[] = [];
    for (let at = 0; at < ids.length; at += TRIANGLE_BATCH) {
      const include = ids.slice(at, at + TRIANGLE_BATCH);
      const tris = await fetch({ path: route.sourcePath, originShift: [0, 0, 0], include });
      for (const id of include) {
        const t = tris.get(id);
        if (!t || t.indices.length < 3 || t.positions.length < 9) continue;
        const type = page.store.entity(id)?.type;
        meshes.push({
          expressId: id,
          ...(type ? { ifcType: type } : {}),
          positions: t.positions,
          indices: t.indices,
          color: deps.colorOf?.(page.offset + id) ?? DEFAULT_MESH_COLOR,
        });
      }
    }
    out.set(route.id, meshes);
  }
  return out;
}
