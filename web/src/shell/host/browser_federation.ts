// Placements in the browser build, which has no desktop to apply them: a placement moves the
// model in this page's scene.

import {
  installPlacementKeeper,
  isIdentity,
  readPlacement,
  type PlacementKeeper,
} from '../../data/model_placements';
import type { AppRoot } from './app_root';

/** The page's placements: each model's own, applied to the page's scene as they change. */
export function pagePlacementKeeper(root: AppRoot): PlacementKeeper {
  return {
    get(modelId) {
      const model = root.registry.models.value.find((m) => m.id === modelId);
      return model?.placement ? readPlacement(model.placement) : null;
    },
    async set(modelId, placement) {
      if (!root.registry.get(modelId)) throw new Error('The model is no longer open');
      root.registry.setPlacement(
        modelId,
        placement && !isIdentity(placement) ? { ...placement } : null,
      );
      root.refreshModelPlacements();
    },
  };
}

/** Installs the page's placement keeper; returns the function that ends it. */
export function installBrowserFederation(root: AppRoot): () => void {
  return installPlacementKeeper(pagePlacementKeeper(root));
}
