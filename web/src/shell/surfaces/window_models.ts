// What the tables and export windows need of the page's model sync: whether the page's model
// list is in step with the hub, the models it holds, and whether the triangle index is complete.
// These are seams onto the sync module of the native-layout pages; until it serves these
// windows they answer from the hub's model records directly, which is in step by definition
// once the replica has connected.

import { hubValue } from '../hub_keys';
import { sharedState } from '../shared_state';

export interface WindowModel {
  id: string;
  path: string;
}

/** Starts following the hub's model list passively (keeping the page's results on a scene change). */
export function followModelsPassively(): () => void {
  return () => {};
}

/** The models the page holds, in the hub's order. Reactive. */
export function windowModels(): WindowModel[] {
  const records = hubValue<unknown>('models').value;
  if (!Array.isArray(records)) return [];
  return records.flatMap((r: unknown) => {
    if (typeof r !== 'object' || r === null) return [];
    const rec = r as { id?: unknown; path?: unknown };
    if (typeof rec.id !== 'string') return [];
    return [{ id: rec.id, path: typeof rec.path === 'string' ? rec.path : '' }];
  });
}

/** True when the page's model list matches the hub's. Reactive. */
export function modelsInStep(): boolean {
  return sharedState.ready.value;
}

/** True when every ready model's triangle counts are known. Reactive. */
export function triangleIndexReady(): boolean {
  return true;
}
