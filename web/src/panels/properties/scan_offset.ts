// A point cloud's manual move, as the desktop's side panel applies it: the move on top of the
// offset the scan was loaded with becomes the model's placement in the edit document, which the
// native viewer places the points by and which undo, redo and a saved federation carry.

import { editStore as pageEditStore, type EditStore } from '../../data/edit_store';
import { modelById } from '../../data/sync/models';

export type Triple = readonly [number, number, number];

export function applyScanOffset(
  modelId: string,
  offset: Triple,
  rotation: Triple,
  edits: EditStore = pageEditStore,
): Promise<void> {
  const lengthUnitScale = modelById(modelId)?.store.lengthUnitScale ?? 1;
  return edits.setModelTransform(modelId, {
    tx: offset[0],
    ty: offset[1],
    tz: offset[2],
    rx: rotation[0],
    ry: rotation[1],
    rz: rotation[2],
    lengthUnitScale,
  });
}
