// The page's one viewer: the canvas host and the application root around it, created when the
// main window mounts.

import { colorPresentation } from '../../features/preferences/state';
import { AppRoot } from './app_root';
import { CanvasHost } from './canvas_host';
import { defaultParts } from './default_parts';
import { effect } from '@preact/signals';
import { createFrameOptions, trackFrameInputs } from './frame_options';
import { setProgress, triangleCount } from './loader_state';
import type { ViewerParts } from './parts';

export interface Viewer {
  host: CanvasHost;
  root: AppRoot;
  /** Stops following the page's stores. */
  dispose(): void;
}

export function createViewer(parts: ViewerParts = defaultParts()): Viewer {
  let root: AppRoot | null = null;
  let host: CanvasHost | null = null;
  const frameOptions = createFrameOptions(() => host?.modelBounds() ?? null);
  host = new CanvasHost({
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
  const canvas = host;
  // A frame is drawn on demand: whenever something it shows changes.
  const stop = effect(() => {
    trackFrameInputs();
    canvas.invalidate();
  });
  return { host, root, dispose: stop };
}
