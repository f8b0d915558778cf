// Walking clashes: the viewer is cropped to the clash, its two elements coloured (side a orange,
// side b cyan), the rest ghosted or hidden, and the contact region drawn as lines. Clearing puts
// the viewer's clip back the way it was before the first focus.

import { contactRegion, regionLines, type Triangles } from './contact';
import type { ClashStore } from './store';
import { emptyChannels } from './store';
import type { Bounds, ClashElement, ClashRecord, FocusMode, Vec3 } from './types';

export type Rgba = [number, number, number, number];
export const SIDE_A_COLOR: Rgba = [1, 0.5, 0.05, 1];
export const SIDE_B_COLOR: Rgba = [0, 0.82, 1, 1];
export const ISOLATE_SOURCE = 'clash-focus';

/** The box a clash is cropped and framed to: grown on every side by max(0.6 × largest extent, 0.5). */
export function focusBox(b: Bounds): Bounds {
  const extent = Math.max(...[0, 1, 2].map((k) => b.max[k]! - b.min[k]!));
  const g = Math.max(0.6 * extent, 0.5);
  return {
    min: b.min.map((v) => v - g) as Vec3,
    max: b.max.map((v) => v + g) as Vec3,
  };
}

/** The viewer as focus drives it; every box and point is in page axes of the clash's frame. */
export interface FocusViewer {
  /** Whether the element with this global id is still loaded. */
  resolves(ref: number): boolean;
  clearSelection(): void;
  setColors(colors: Map<number, Rgba> | null): void;
  /** Line pieces as point pairs; a box is drawn as its twelve edges; null clears. */
  overlay(lines: Vec3[] | Bounds | null): void;
  ghostExcept(ids: number[] | null): void;
  isolate(ids: number[] | null): void;
  /** The clip state to give back on clearing, and setting a crop box (null: none). */
  clipState(): unknown;
  restoreClip(state: unknown): void;
  crop(box: Bounds, margin: number): void;
  frame(box: Bounds): void;
  setPivot(point: Vec3 | null): void;
  nextFrame(run: () => void): void;
  /** Selects one element, as a pick in the viewer would. */
  select?(ref: number): void;
  /** Exact triangles of one or two elements of one model, fetched afterwards; optional. */
  fetchTriangles?(refs: number[]): Promise<Map<number, Triangles>>;
}

interface FocusMemory {
  clip: { state: unknown } | null;
  isolated: boolean;
}

const memory = new WeakMap<ClashStore, FocusMemory>();

function mem(store: ClashStore): FocusMemory {
  let m = memory.get(store);
  if (!m) {
    m = { clip: null, isolated: false };
    memory.set(store, m);
  }
  return m;
}

function withTriangles(e: ClashElement | undefined): Triangles | null {
  return e && e.indices.length > 0 ? { positions: e.positions, indices: e.indices } : null;
}

/**
 * What one focus may do differently from the panel's own state, so that a caller can drive a
 * review without changing the user's focus mode or settings.
 */
export interface FocusOptions {
  mode?: FocusMode;
  /** Crop on focus; without a crop a crop left by an earlier focus is put back. */
  crop?: boolean;
  /** The crop box instead of the grown clash box, for a box that is known not to be flat. */
  cropBox?: Bounds;
  /** Frame the camera on the clash (default true). */
  frame?: boolean;
}

/**
 * Focuses a clash. `elements` are the gathered elements by global id (with triangles when the
 * page has them); `tolerance` is the run's.
 */
export function focusClash(
  store: ClashStore,
  viewer: FocusViewer,
  clash: ClashRecord,
  elements: ReadonlyMap<number, ClashElement> = new Map(),
  tolerance = 0,
  options: FocusOptions = {},
): boolean {
  const refs = [clash.a.ref, clash.b.ref].filter((r) => viewer.resolves(r));
  if (refs.length === 0) return false;
  const settings = store.settings.peek();
  const m = mem(store);
  viewer.clearSelection();
  const colors = new Map<number, Rgba>();
  if (viewer.resolves(clash.a.ref)) colors.set(clash.a.ref, SIDE_A_COLOR);
  if (viewer.resolves(clash.b.ref)) colors.set(clash.b.ref, SIDE_B_COLOR);
  viewer.setColors(colors);

  const channels = emptyChannels();
  channels.colors = colors;
  const ta = withTriangles(elements.get(clash.a.ref));
  const tb = withTriangles(elements.get(clash.b.ref));
  const region = ta && tb ? contactRegion(ta, tb, tolerance) : null;
  const lines = region ? regionLines(region) : [];
  if (settings.showRegionBox || lines.length === 0) {
    // The engine's box of an estimated clash may be flat (where two faces cross); the box of
    // the contact region found in the triangles is where the two really overlap.
    const box = region?.box ?? clash.bounds;
    channels.regionBox = box;
    viewer.overlay(box);
  } else {
    channels.lines = lines;
    viewer.overlay(lines);
  }

  const mode = options.mode ?? store.focusMode.peek();
  if (mode === 'isolate') {
    viewer.ghostExcept(null);
    viewer.isolate(refs);
    m.isolated = true;
  } else {
    if (m.isolated) viewer.isolate(null);
    m.isolated = false;
    channels.ghostExcept = mode === 'ghost' ? refs : null;
    viewer.ghostExcept(channels.ghostExcept);
  }

  const box = focusBox(clash.bounds);
  if (options.crop ?? settings.cropOnFocus) {
    if (!m.clip) m.clip = { state: viewer.clipState() };
    const cropBox = options.cropBox ?? box;
    channels.crop = { ...cropBox, margin: settings.cropMargin };
    viewer.crop(cropBox, settings.cropMargin);
  } else if (options.crop === false && m.clip) {
    viewer.restoreClip(m.clip.state);
    m.clip = null;
  }
  if (options.frame ?? true) viewer.nextFrame(() => viewer.frame(box));
  viewer.setPivot(clash.point);
  store.selectedId.value = clash.id;
  store.channels.value = channels;

  // A native run without page triangles: fetch both elements' exact geometry afterwards.
  if (
    !region &&
    viewer.fetchTriangles &&
    clash.a.model === clash.b.model &&
    !settings.showRegionBox
  ) {
    const id = clash.id;
    viewer
      .fetchTriangles([clash.a.ref, clash.b.ref])
      .then((tris) => {
        if (store.selectedId.peek() !== id) return;
        const a = tris.get(clash.a.ref);
        const b = tris.get(clash.b.ref);
        if (!a || !b) return;
        const found = regionLines(contactRegion(a, b, tolerance));
        if (found.length === 0) return;
        viewer.overlay(found);
        store.channels.value = { ...store.channels.peek(), lines: found, regionBox: null };
      })
      .catch((err: unknown) => console.warn('[clash] contact geometry not fetched', err));
  }
  return true;
}

/** Clears the focus: colours, lines, ghosting, isolation and the crop; the clip comes back. */
export function clearFocus(store: ClashStore, viewer: FocusViewer): void {
  const m = mem(store);
  viewer.setColors(null);
  viewer.overlay(null);
  viewer.ghostExcept(null);
  if (m.isolated) viewer.isolate(null);
  m.isolated = false;
  viewer.setPivot(null);
  if (m.clip) {
    viewer.restoreClip(m.clip.state);
    m.clip = null;
  }
  store.selectedId.value = null;
  store.channels.value = emptyChannels();
}

/** Selects one side's element of a clash, when it is still loaded. */
export function selectSide(viewer: FocusViewer, clash: ClashRecord, side: 'a' | 'b'): boolean {
  const ref = clash[side].ref;
  if (!viewer.resolves(ref) || !viewer.select) return false;
  viewer.select(ref);
  return true;
}
