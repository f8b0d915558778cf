// The page's one viewer: the canvas host and the application root around it, created when the
// main window mounts.

import { bakeRequest, takeBakeRequest } from '../../data/edit/bake';
import { colorPresentation } from '../../platform/features/preferences/state';
import { AppRoot } from './app_root';
import { CanvasHost } from './canvas_host';
import { defaultParts } from './default_parts';
import { effect, signal, type ReadonlySignal } from '@preact/signals';
import { createFrameOptions, trackFrameInputs } from './frame_options';
import {
  contextMeshSink,
  sunSite,
  watchGeoreferences,
  webContextSink,
} from '../../panels/georef/page';
import { setProgress, triangleCount } from './loader_state';
import type { ViewerParts } from './parts';
import type { CanvasTools } from './canvas_tools';
import { registerElementGeometry } from '../../data/sync/element_geometry';
import { installSimplification } from './simplify_host';

export interface Viewer {
  host: CanvasHost;
  root: AppRoot;
  /** The canvas's tools, loaded with the first renderer start; null until then. */
  tools: ReadonlySignal<CanvasTools | null>;
  /** Stops following the page's stores. */
  dispose(): void;
}

export function createViewer(given: ViewerParts = defaultParts()): Viewer {
  let root: AppRoot | null = null;
  let host: CanvasHost | null = null;
  let disposed = false;
  // The tools are their own chunk: a page without a drawing renderer never loads them.
  const tools = signal<CanvasTools | null>(null);
  let loading: Promise<CanvasTools | null> | null = null;
  let stopGeometry = (): void => {};
  let stopScene: (() => void) | null = null;
  let stopSavedViews = (): void => {};
  const loadTools = (): Promise<CanvasTools | null> =>
    (loading ??= Promise.all([
      import('./canvas_tools'),
      import('./world_coords'),
      import('./saved_views'),
    ]).then(([m, w, saved]) => {
      if (disposed) return null;
      const made = new m.CanvasTools(() => root?.registry.models.value ?? []);
      stopScene = root?.onSceneChange((change) => made.sceneChanged(change)) ?? null;
      tools.value = made;
      if (host)
        stopSavedViews = saved.installViewerSavedViews(
          host,
          made,
          () => root?.registry.models.peek() ?? [],
        );
      // The panels' geometry rules and world coordinates read the drawn scene.
      stopGeometry = registerElementGeometry(
        w.viewerFilterHost({
          models: () => root?.registry.models.peek() ?? [],
          scene: () => made.commandDeps().scene(),
        }),
      );
      return made;
    }));
  const attachTools: NonNullable<ViewerParts['attachInput']> = (canvas, renderer, h) => {
    let detach: (() => void) | null = null;
    let detached = false;
    void loadTools().then((t) => {
      if (t && !detached) detach = t.attach(canvas, renderer, h);
    });
    return () => {
      detached = true;
      detach?.();
    };
  };
  const parts: ViewerParts = { ...given, attachInput: given.attachInput ?? attachTools };
  // Every georeferenced model is resolved, so the sun finds its site with the Location view closed.
  watchGeoreferences();
  const frameOptions = createFrameOptions({
    modelBounds: () => host?.modelBounds() ?? null,
    scene: () => host?.current?.getScene() ?? null,
    sun: () => tools.peek()?.sunStore.settings.peek() ?? null,
  });
  host = new CanvasHost({
    parts,
    beforeFrame: (now) => tools.peek()?.beforeFrame(now) ?? false,
    calmColors: () => colorPresentation.peek() === 'calm',
    frameOptions,
    onProgress: (percent, triangles) => {
      setProgress(percent);
      triangleCount.value = triangles;
    },
    onGeometryComplete: (index, info, result) => root?.geometryComplete(index, info, result),
    detail: () => root?.detail.peek() ?? 'medium',
    onRebuilt: () => void root?.reloadGeometry(),
  });
  root = new AppRoot(host);
  const canvas = host;
  const stopBakes = effect(() => {
    if (bakeRequest.value === null) return;
    const r = takeBakeRequest();
    if (r) void root?.bakeAssembly(r.id, r.targetClass);
  });
  const stopSimplify = installSimplification({
    registry: root.registry,
    host: canvas,
    isBusy: () => root?.isBusy() ?? true,
    busy: root.busy,
    setBusy: (busy) => {
      if (root) root.busy.value = busy;
    },
  });
  // The Location view's map goes into this canvas's scene (the native layout has its own).
  const contextSink = contextMeshSink.peek() ? null : webContextSink(canvas);
  if (contextSink) contextMeshSink.value = contextSink;
  // A frame is drawn on demand: whenever something it shows changes.
  const stop = effect(() => {
    trackFrameInputs();
    void tools.value?.sunStore.settings.value;
    // A model's resolved place moves the real sun.
    void sunSite.value;
    canvas.invalidate();
  });
  return {
    host,
    root,
    tools,
    dispose: () => {
      disposed = true;
      stop();
      stopBakes();
      stopSimplify();
      if (contextSink && contextMeshSink.peek() === contextSink) contextMeshSink.value = null;
      stopGeometry();
      stopSavedViews();
      stopScene?.();
      tools.peek()?.dispose();
    },
  };
}
