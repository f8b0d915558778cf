// An element's place in world coordinates, from what the web viewer holds: the bounds of its
// meshes in the shared scene and its model's frame and georeference. The scene is Y-up and
// relative to the reference model's frame origin; adding that origin back gives the model's own
// coordinates, which the model's map conversion, when it has one, carries to eastings, northings
// and heights. Without one the local (site) frame is the world.

import type { Bounds, FilterHost } from '../../data/filter/evaluate';
import type { MapPoint } from '../../data/map_conversion';
import { worldOfLocal } from '../../data/sync/element_geometry';
import type { Box3, SceneView } from '../../viewer/types';
import { frameOrigin, referenceInfo } from './federation_placement';
import type { OpenModel } from './models';
import { modelOfId } from './tool_deps';

export interface WorldCoordSource {
  models(): readonly OpenModel[];
  /** The drawn scene; null while no renderer runs. */
  scene(): SceneView | null;
}

/** The scene's frame origin (Y up): the reference model's, zero before any has a frame. */
export function sceneOrigin(models: readonly OpenModel[]): readonly [number, number, number] {
  const reference = referenceInfo(
    models.map((m) => ({
      modelIndex: m.modelIndex,
      info: m.coordinateInfo,
      complete: m.geometryComplete,
    })),
  );
  return reference ? frameOrigin(reference) : [0, 0, 0];
}

/**
 * The centre of an element's geometry in world coordinates (easting, northing, height, in
 * metres); null when it has no geometry in the scene or belongs to no open model.
 */
export function elementWorldCoord(source: WorldCoordSource, globalId: number): MapPoint | null {
  const box = source.scene()?.entityBounds([globalId]);
  if (!box) return null;
  const models = source.models();
  const model = modelOfId(models, globalId);
  if (!model) return null;
  const [ox, oy, oz] = sceneOrigin(models);
  const x = (box.min.x + box.max.x) / 2 + ox;
  const y = (box.min.y + box.max.y) / 2 + oy;
  const z = (box.min.z + box.max.z) / 2 + oz;
  // Y-up (x, y, z) is IFC (x, −z, y).
  return worldOfLocal([x, -z, y], model.store);
}

function boundsOfBox(box: Box3): Bounds {
  return { min: [box.min.x, box.min.y, box.min.z], max: [box.max.x, box.max.y, box.max.z] };
}

/** The geometry accessors the filter rules read in the web viewer. */
export function viewerFilterHost(source: WorldCoordSource): FilterHost {
  return {
    boundsOf: (gid) => {
      const box = source.scene()?.entityBounds([gid]);
      return box ? boundsOfBox(box) : null;
    },
    worldCoordOf: (gid) => elementWorldCoord(source, gid),
  };
}
