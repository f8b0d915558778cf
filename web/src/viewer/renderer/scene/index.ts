// The renderer's scene: what the GPU side draws (batches, instanced templates, the frame's draws)
// and what the canvas and the tools read (pick pieces, bounds, entity ids). No GPU in here.

import { createSceneStore, type Scene } from './scene';

export type { ResidencyBudgets, Scene, SceneStats } from './scene';
export { SCENE_MESSAGES } from './scene';
export {
  decodePickId,
  instancePickValue,
  meshPickValue,
  pointPickValue,
  INSTANCE_ID_MASK,
  INSTANCE_PICK_BIT,
  POINT_ID_MASK,
  POINT_PICK_BIT,
  type DecodedPickId,
} from './pick';
export { DEFAULT_GHOST_ALPHA, OPAQUE_ALPHA } from './visibility';

/** A new, empty scene: no chunking, flat vertices, every model unplaced. */
export function createScene(): Scene {
  return createSceneStore();
}
