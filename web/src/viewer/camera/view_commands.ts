// The canvas's view commands: fit the whole model, zoom to the selection, the six preset views
// and the projection switch. They are what the camera actions of the shortcut table and the
// orientation cube run.

import { add, length, scale, type Vec3 } from '../math/vec3';
import type { Box3 } from '../types';
import { boxCenter, isValidBox, largestExtent } from './box';
import type { Camera, PresetView } from './camera';

export interface ViewCommandDeps {
  camera: Camera;
  modelBounds(): Box3 | null;
  /** World bounds of the selected elements, or null without a selection with geometry. */
  selectionBounds(): Box3 | null;
  /** The renderer's own fit, used when the canvas has no model bounds. */
  fitToView(): void;
  /** Leaves walk or fly mode (the orthographic view cannot walk). */
  endWalking?(): void;
  requestRender(): void;
}

/** Smallest half extent, on each axis, of the box framed around a selection (a point or a sheet). */
export const MIN_SELECTION_HALF_SIDE = 0.001;
/**
 * How much room "Fit selection" leaves around the selection's box: its farthest corner lands at
 * 1 / 1.12 of the way to the view's edge, the margin the native view's fit leaves too.
 */
export const SELECTION_FIT_PADDING = 1.12;
export const FIT_NO_GEOMETRY_LOG = '[Renderer] fitToView called but no geometry loaded';

export const PRESET_ACTIONS: Readonly<Record<string, PresetView>> = {
  viewTop: 'top',
  viewBottom: 'bottom',
  viewFront: 'front',
  viewBack: 'back',
  viewLeft: 'left',
  viewRight: 'right',
};

/** True when the view looks straight along a world axis. */
export function looksAlongAxis(camera: Camera): boolean {
  const d = camera.getViewDirection();
  const l = length(d);
  return l > 0 && Math.max(Math.abs(d[0]), Math.abs(d[1]), Math.abs(d[2])) >= 0.999 * l;
}

/** Framing along an axis view keeps that view; any other view jumps to the standard one. */
export function fitWholeModel(deps: ViewCommandDeps): void {
  const bounds = deps.modelBounds();
  if (!isValidBox(bounds)) {
    deps.fitToView();
  } else if (looksAlongAxis(deps.camera)) {
    deps.camera.frameBounds(bounds);
  } else {
    deps.camera.fitToBounds(bounds);
  }
  deps.requestRender();
}

/**
 * Frames the selection's own box from the current direction, so that the selection fills most of
 * the view. Each axis is kept at least 2 mm deep, so a point-sized element still has a size.
 */
export function zoomToSelection(deps: ViewCommandDeps): void {
  const sel = deps.selectionBounds();
  if (!isValidBox(sel)) {
    fitWholeModel(deps);
    return;
  }
  deps.camera.frameBounds(atLeastDeep(sel, MIN_SELECTION_HALF_SIDE), SELECTION_FIT_PADDING);
  deps.requestRender();
}

function atLeastDeep(b: Box3, half: number): Box3 {
  const c = boxCenter(b);
  const lo = [b.min.x, b.min.y, b.min.z];
  const hi = [b.max.x, b.max.y, b.max.z];
  for (let i = 0; i < 3; i++) {
    lo[i] = Math.min(lo[i]!, c[i]! - half);
    hi[i] = Math.max(hi[i]!, c[i]! + half);
  }
  return { min: { x: lo[0]!, y: lo[1]!, z: lo[2]! }, max: { x: hi[0]!, y: hi[1]!, z: hi[2]! } };
}

export function showPresetView(deps: ViewCommandDeps, view: PresetView): void {
  deps.camera.setPresetView(view, deps.modelBounds());
  deps.requestRender();
}

export function toggleProjection(deps: ViewCommandDeps): void {
  const mode = deps.camera.toggleProjectionMode();
  if (mode === 'orthographic') deps.endWalking?.();
  deps.requestRender();
}

/** Runs a camera action of the shortcut table; false for an id that is not one. */
export function runViewCommand(deps: ViewCommandDeps, actionId: string): boolean {
  const preset = PRESET_ACTIONS[actionId];
  if (preset) {
    showPresetView(deps, preset);
    return true;
  }
  switch (actionId) {
    case 'fitAll':
      fitWholeModel(deps);
      return true;
    case 'zoomSelection':
      zoomToSelection(deps);
      return true;
    case 'toggleProjection':
      toggleProjection(deps);
      return true;
    default:
      return false;
  }
}

/**
 * The renderer's fit over its own scene bounds: the eye above and in front of the centre at 1.5
 * times the largest extent. Nothing loaded logs and leaves the camera.
 */
export function fitCameraToScene(camera: Camera, sceneBounds: Box3 | null): void {
  if (!isValidBox(sceneBounds)) {
    console.log(FIT_NO_GEOMETRY_LOG);
    return;
  }
  const centre = boxCenter(sceneBounds);
  const r = Math.max(1.5 * largestExtent(sceneBounds), 1e-3);
  const eye: Vec3 = add(centre, scale([0.5, 0.5, 1], r));
  camera.setPose(eye, centre, [0, 1, 0]);
  if (camera.getProjectionMode() === 'orthographic')
    camera.setOrthoSize(camera.getDistance() * Math.tan(camera.getFOV() / 2));
}
