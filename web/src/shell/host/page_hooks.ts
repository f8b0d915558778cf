// The hooks the desktop calls in the main window by evaluating scripts: opening paths, and the
// camera, capture and theme hooks its automation uses. Installed only inside the desktop shell;
// the native side retries until they exist, so they appear once the viewer can take a request.

import { errorText, hasBridge, invoke } from '../../platform/ipc';
import { installOpenHooks } from '../../platform/features/open/state';
import { isTheme, setTheme } from '../../platform/features/theme/state';
import type { AppRoot } from './app_root';
import { pageSimplificationStore } from '../../panels/simplify/store';
import { Camera } from '../../viewer/camera/camera';
import { applyCameraPose, takeCameraPose, type CameraPoseV1 } from '../../viewer/camera/pose';
import { loaderVisible } from './loader_state';
import { isolatedIds, isolationGroups } from '../../data/stores/isolation';
import { selectedIds, selection } from '../../data/stores/selection';
import { xrayStore } from '../../data/stores/xray';
import { hubIdSet } from '../../platform/hub_keys';
import { pointEdl, setPointEdl } from '../../data/pointclouds/display';

export interface ReadyState {
  ready: boolean;
  modelCount: number;
  busy: boolean;
  gpuBytes: number;
  hasBounds: boolean;
}

declare global {
  interface Window {
    __q13GetCameraPose?: () => CameraPoseV1 | { error: string };
    __q13SetCameraPose?: (pose: unknown) => { ok: true } | { error: string };
    __q13PrepareCapture?: (pose: unknown) => { ok: true } | { error: string };
    __q13RestoreCapture?: () => { ok: true };
    __q13SetTheme?: (theme: unknown) => boolean;
    __q13Ready?: () => ReadyState;
    __quovixDrawnIds?: () => number[];
    __quovixModelBounds?: () => { min: number[]; max: number[] } | null;
    __quovixVisibility?: () => VisibilityState;
    /** Eye-dome lighting of the scans on or off, and a pick at a CSS pixel of the canvas. */
    __quovixPoints?: {
      edl(enabled: boolean): void;
      pick(x: number, y: number): Promise<{ expressId: number; kind: string } | null>;
    };
  }
}

/** What the visibility commands left: ids in ascending order, `isolated` null without isolation. */
export interface VisibilityState {
  selected: number[];
  hidden: number[];
  hiddenByDefault: number[];
  isolated: number[] | null;
  isolation: string[];
  xray: number[];
}

const ascending = (ids: Iterable<number>) => [...ids].sort((a, b) => a - b);

export function visibilityState(): VisibilityState {
  const isolated = isolatedIds.peek();
  return {
    selected: ascending(selectedIds(selection.peek())),
    hidden: ascending(hubIdSet('hidden.ids')),
    hiddenByDefault: ascending(hubIdSet('hidden.defaultIds')),
    isolated: isolated === null ? null : ascending(isolated),
    isolation: isolationGroups.peek().map((g) => g.key),
    xray: ascending(xrayStore.ids()),
  };
}

export function readyState(root: AppRoot): ReadyState {
  const canvas = root.canvas;
  const modelCount = root.registry.models.peek().length;
  const busy = root.isBusy() || loaderVisible.peek();
  const gpuBytes = canvas.sceneGpuBytes();
  const hasBounds = canvas.modelBounds() !== null;
  const renderer = canvas.current;
  const camera = renderer?.getCamera();
  const pose =
    camera instanceof Camera ? takeCameraPose(camera, canvas.viewportPixels()).ok : false;
  return {
    ready: !busy && modelCount > 0 && gpuBytes > 0 && hasBounds && pose,
    modelCount,
    busy,
    gpuBytes,
    hasBounds,
  };
}

export function applyPose(root: AppRoot, value: unknown): { ok: true } | { error: string } {
  const renderer = root.canvas.current;
  const camera = renderer?.getCamera();
  if (!renderer || !(camera instanceof Camera)) return { error: 'the viewer is not ready' };
  const dpr = window.devicePixelRatio || 1;
  const applied = applyCameraPose(camera, value, {
    resize: (width, height) => renderer.resize(width / dpr, height / dpr, dpr),
  });
  if (!applied.ok) return { error: applied.error };
  root.canvas.invalidate();
  return { ok: true };
}

// What the scene shows, for automation and the browser checks; read-only, so the page offers
// them in the browser too, where the checks give it files through its own file picker.
const INSPECTION_HOOKS = [
  '__q13GetCameraPose',
  '__q13Ready',
  '__quovixDrawnIds',
  '__quovixModelBounds',
  '__quovixVisibility',
  '__quovixPoints',
] as const;

function installInspectionHooks(root: AppRoot): void {
  window.__q13GetCameraPose = () => {
    const camera = root.canvas.current?.getCamera();
    if (!(camera instanceof Camera)) return { error: 'the viewer is not ready' };
    const taken = takeCameraPose(camera, root.canvas.viewportPixels());
    return taken.ok ? taken.pose : { error: taken.error };
  };
  window.__q13Ready = () => readyState(root);
  // What the scene holds geometry for, as global ids in ascending order: lets automation and the
  // browser checks compare what was drawn with what the stream delivered.
  window.__quovixDrawnIds = () =>
    [...(root.canvas.current?.getScene().entityIds() ?? [])].sort((a, b) => a - b);
  // The open models' box in the viewer's frame (Y up), null while nothing is drawn.
  window.__quovixModelBounds = () => {
    const box = root.canvas.modelBounds();
    if (!box) return null;
    const { min, max } = box;
    return { min: [min.x, min.y, min.z], max: [max.x, max.y, max.z] };
  };
  // The selection, hiding, isolation and X-ray the shared stores hold.
  window.__quovixVisibility = visibilityState;
  window.__quovixPoints = {
    edl: (enabled) => setPointEdl(enabled, pointEdl.peek().strength),
    pick: async (x, y) => {
      const hit = await root.canvas.current?.pick(x, y);
      return hit ? { expressId: hit.expressId, kind: hit.kind } : null;
    },
  };
}

/** Defines the hooks on the page; returns their removal. */
export function installPageHooks(root: AppRoot): () => void {
  installInspectionHooks(root);
  if (!hasBridge())
    return () => {
      for (const key of INSPECTION_HOOKS) delete window[key];
    };
  const removeOpenHooks = installOpenHooks((requests, via) => {
    const opened = root.open(
      requests.map((r) => ({ kind: 'path' as const, path: r.path })),
      false,
    );
    if (via !== 'dev') return;
    void invoke('demesh_report_enabled')
      .then(async (on) => {
        if (on !== true) return;
        // The diagnosis reads the first model's meshes: it waits for the open to finish.
        await opened;
        const first = root.registry.models.peek()[0];
        const store = pageSimplificationStore();
        if (first && store) await store.diagnoseInstances(first.id);
      })
      .catch((err: unknown) =>
        console.warn('[load] demesh_report_enabled failed:', errorText(err)),
      );
  });
  window.__q13SetCameraPose = (pose: unknown) => applyPose(root, pose);
  window.__q13PrepareCapture = (pose: unknown) => applyPose(root, pose);
  window.__q13RestoreCapture = () => {
    root.canvas.resizeToParent(true);
    return { ok: true };
  };
  window.__q13SetTheme = (value: unknown) => {
    if (!isTheme(value)) return false;
    setTheme(value);
    return true;
  };
  return () => {
    removeOpenHooks();
    for (const key of [
      ...INSPECTION_HOOKS,
      '__q13SetCameraPose',
      '__q13PrepareCapture',
      '__q13RestoreCapture',
      '__q13SetTheme',
    ] as const)
      delete window[key];
  };
}
