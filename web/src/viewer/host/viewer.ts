// The page's one viewer: the canvas host and the application root around it, created when the
// main window mounts.

import { colorPresentation } from '../../features/preferences/state';
import { AppRoot } from './app_root';
import { CanvasHost } from './canvas_host';
import { defaultParts } from './default_parts';
import { frameOptions } from './frame_options';
import { setProgress, triangleCount } from './loader_state';
import type { ViewerParts } from './parts';

export interface Viewer {
  host: CanvasHost;
  root: AppRoot;
}

export function createViewer(parts: ViewerParts = defaultParts()): Viewer {
  let root: AppRoot | null = null;
  const host = new CanvasHost({
    parts,
    calmColors: () => colorPresentation.peek() === 'calm',
    frameOptions,
    onProgress: (percent, triangles) => {
      setProgress(percent);
      triangleCount.value = triangles;
    },
    onGeometryComplete: (index, info, result) => root?.geometryComplete(index, info, result),
    onRebuilt: () => void root?.reloadGeometry(),
  });
  root = new AppRoot(host);
  return { host, root };
}
