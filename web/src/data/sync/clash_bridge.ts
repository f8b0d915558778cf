// The clash panel's view of the native viewer (left page): framing, the focus pivot, coordinate
// information and overlay lines go to the renderer, whose axes are z-up while the page's are
// y-up. The ghosting and crop box the panel sets reach the renderer through hub keys.

import { signal } from '@preact/signals';
import { hubValue } from '../../platform/hub_keys';
import { invoke } from '../../platform/ipc';
import { geometryIndex, type ModelCoordinates, type Vec3 } from './geometry_index';
import { modelById } from './models';

export const CLASH_NOT_READY =
  'Native geometry is not ready for clash review. Retry after loading.';

/** A page (y-up) point in the renderer's z-up axes: (x, y, z) → (x, −z, y). */
export function toRendererAxes(p: readonly number[]): Vec3 {
  return [p[0] ?? 0, -(p[2] ?? 0), p[1] ?? 0];
}

/** The clash panel's crop box, in page axes. */
export interface ClashCrop {
  min: Vec3;
  max: Vec3;
  margin: number;
}

/** Ids left opaque while the rest is ghosted; null when none. */
export const clashGhostExcept = signal<number[] | null>(null);
export const clashCrop = signal<ClashCrop | null>(null);

/** The viewer interface the clash panel works through. */
export interface ClashViewer {
  frameBounds(min: Vec3, max: Vec3): void;
  setFocusPivot(point: Vec3 | null): void;
  /** The model's coordinate information; throws `CLASH_NOT_READY` without its table. */
  coordinates(modelId: string): ModelCoordinates;
  /** Line segments as point pairs, or a region box drawn as its twelve edges. */
  overlay(lines: Vec3[] | { min: Vec3; max: Vec3 } | null): void;
}

function send(command: string, run: () => Promise<unknown>): void {
  run().catch((err: unknown) => console.warn(`[native-layout] ${command} was not applied`, err));
}

function boxEdges(min: Vec3, max: Vec3): Vec3[] {
  const c = (i: number): Vec3 => [
    i & 1 ? max[0] : min[0],
    i & 2 ? max[1] : min[1],
    i & 4 ? max[2] : min[2],
  ];
  const out: Vec3[] = [];
  for (let i = 0; i < 8; i++)
    for (const bit of [1, 2, 4]) if (!(i & bit)) out.push(c(i), c(i | bit));
  return out;
}

function crop(v: ClashCrop | null): unknown {
  if (!v) return null;
  const a = toRendererAxes(v.min);
  const b = toRendererAxes(v.max);
  return {
    min: [0, 1, 2].map((k) => Math.min(a[k]!, b[k]!)),
    max: [0, 1, 2].map((k) => Math.max(a[k]!, b[k]!)),
    margin: v.margin,
  };
}

/** The left page's viewer interface for the clash panel while the bridge is installed. */
export const clashViewer = signal<ClashViewer | null>(null);

/** Installs the bridge; `end` clears the overlay, the pivot and both keys. */
export function installClashBridge(): { viewer: ClashViewer; end: () => void } {
  const ghostKey = hubValue<unknown>('clash.ghostExcept');
  const clipKey = hubValue<unknown>('clash.clip');
  // The subscriptions run once at once; only later changes are the panel's.
  let started = false;
  const stops = [
    clashGhostExcept.subscribe((ids) => {
      if (!started) return;
      ghostKey.value = ids && ids.length > 0 ? ids : null;
    }),
    clashCrop.subscribe((v) => {
      if (!started) return;
      clipKey.value = crop(v);
    }),
  ];
  started = true;
  const viewer: ClashViewer = {
    frameBounds(min, max) {
      const a = toRendererAxes(min);
      const b = toRendererAxes(max);
      const lo = [0, 1, 2].map((k) => Math.min(a[k]!, b[k]!)) as Vec3;
      const hi = [0, 1, 2].map((k) => Math.max(a[k]!, b[k]!)) as Vec3;
      send('native_spike_frame_bounds', () =>
        invoke('native_spike_frame_bounds', { min: lo, max: hi }),
      );
    },
    setFocusPivot(point) {
      send('native_spike_focus_pivot', () =>
        invoke('native_spike_focus_pivot', { point: point ? toRendererAxes(point) : null }),
      );
    },
    coordinates(modelId) {
      const model = modelById(modelId);
      const info = model ? geometryIndex()?.modelCoordinates(model) : null;
      if (!info) throw new Error(CLASH_NOT_READY);
      // Clash review works relative to the table origin, in page axes.
      return { ...info, originShift: info.origin };
    },
    overlay(lines) {
      const points =
        lines === null ? [] : Array.isArray(lines) ? lines : boxEdges(lines.min, lines.max);
      const vertices = points.flatMap((p) => toRendererAxes(p));
      send('native_spike_clash_overlay', () => invoke('native_spike_clash_overlay', { vertices }));
    },
  };
  clashViewer.value = viewer;
  return {
    viewer,
    end() {
      if (clashViewer.peek() === viewer) clashViewer.value = null;
      for (const s of stops) s();
      viewer.overlay(null);
      viewer.setFocusPivot(null);
      ghostKey.value = null;
      clipKey.value = null;
      clashGhostExcept.value = null;
      clashCrop.value = null;
    },
  };
}
