// What the tables and export windows need of the page's model sync: the page's model list,
// followed passively (a scene change keeps these windows' results), whether it is in step with
// the hub, and whether the triangle index is complete.

import { geometryComplete, startGeometryIndex } from './geometry_index';
import { modelsInStep as inStep, pageModels, startModelReplica } from './models';

export interface WindowModel {
  id: string;
  path: string;
}

/** Starts following the hub's model list passively, and the element geometry index. */
export function followModelsPassively(): () => void {
  const stopModels = startModelReplica({ passive: true });
  const stopGeometry = startGeometryIndex();
  return () => {
    stopGeometry();
    stopModels();
  };
}

/** The models the page holds, in the hub's order. Reactive. */
export function windowModels(): WindowModel[] {
  return pageModels.value.map((m) => ({ id: m.id, path: m.sourcePath }));
}

/** True when the page's model list matches the hub's. Reactive. */
export function modelsInStep(): boolean {
  return inStep.value;
}

/** True when every ready model's triangle counts are known. Reactive. */
export function triangleIndexReady(): boolean {
  return geometryComplete.value;
}
