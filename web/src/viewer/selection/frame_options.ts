// The part of each frame's render options that selection, visibility and cutting decide. The
// canvas gathers the stores' current values and calls `frameSelectionOptions` (or, in its frame
// loop, the memoised function `createFrameSelectionOptions` gives) every frame; the function
// only combines them.

import { selectedIds, type SelectionState } from '../../data/stores/selection';
import type { Box3, PickOptions, RenderOptions, Rgba, SceneView } from '../types';
import { boxOfBounds, boxesOverlap, clipBoxOption, effectiveBox } from '../section/clip_box_store';
import type { ClipBox, ClipBoxState } from '../section/clip_box_store';
import { sectionPlaneOption, type SectionState } from '../section/section_store';

export type CanvasTheme = 'light' | 'dark';

export const CLEAR_COLORS: Readonly<Record<CanvasTheme, Rgba>> = {
  dark: [0.078, 0.086, 0.102, 1],
  light: [0.961, 0.965, 0.973, 1],
};

export interface FrameSelectionInput {
  selection: SelectionState;
  selectedModelIndex: number | null;
  hoveredId: number | null;
  /** The hidden store's set: hidden by the user, and hidden by default after a load. */
  hiddenIds: Iterable<number>;
  /** Hidden by the overlay of edits, and deleted in the scene. */
  overlayHiddenIds?: Iterable<number>;
  deletedIds?: Iterable<number>;
  xrayIds: Iterable<number>;
  xrayAlpha: number;
  /** The active filters' ids, or null when no filter is active. */
  filterIds: ReadonlySet<number> | null;
  /** The elements whose world box meets the clip box while it is on; null while it is off. */
  clipBoxIds: ReadonlySet<number> | null;
  focusIds: Iterable<number>;
  section: SectionState;
  clip: ClipBoxState;
  modelBounds: Box3 | null;
  theme: CanvasTheme;
}

function union(...parts: (Iterable<number> | undefined)[]): Set<number> {
  const out = new Set<number>();
  for (const p of parts) if (p) for (const id of p) out.add(id);
  return out;
}

/** Each set present only when active: both intersect, one alone applies, none isolates nothing. */
export function isolatedSet(
  filterIds: ReadonlySet<number> | null,
  clipBoxIds: ReadonlySet<number> | null,
): ReadonlySet<number> | null {
  if (filterIds === null) return clipBoxIds;
  if (clipBoxIds === null) return filterIds;
  const [small, large] =
    filterIds.size <= clipBoxIds.size ? [filterIds, clipBoxIds] : [clipBoxIds, filterIds];
  const out = new Set<number>();
  for (const id of small) if (large.has(id)) out.add(id);
  return out;
}

/** What rendering hides: the user's hidden set, the overlay's hidden ids and deleted elements. */
export function renderHiddenIds(input: FrameSelectionInput): Set<number> {
  return union(input.hiddenIds, input.overlayHiddenIds, input.deletedIds);
}

/** What picking ignores: the rendering's hidden set plus the X-ray set, and the isolation. */
export function selectionPickOptions(input: FrameSelectionInput): PickOptions {
  return {
    hiddenIds: union(renderHiddenIds(input), input.xrayIds),
    isolatedIds: isolatedSet(input.filterIds, input.clipBoxIds),
  };
}

export function frameSelectionOptions(input: FrameSelectionInput): Partial<RenderOptions> {
  return createFrameSelectionOptions()(input);
}

/** The last result of `fn`, kept while every argument is the same (by identity). */
function memo<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  let last: { args: A; value: R } | null = null;
  return (...args: A) => {
    if (
      last !== null &&
      args.length === last.args.length &&
      args.every((a, i) => a === last!.args[i])
    )
      return last.value;
    const value = fn(...args);
    last = { args, value };
    return value;
  };
}

/**
 * `frameSelectionOptions` for the canvas's frame loop: each derived set is rebuilt only when one of
 * its inputs is another object than the frame before, and is otherwise handed out again as the
 * same object. The canvas passes its stores' collections as stable objects (see frame_inputs.ts),
 * so a frame without a change costs no work on the id sets.
 */
export function createFrameSelectionOptions(): (
  input: FrameSelectionInput,
) => Partial<RenderOptions> {
  const highlighted = memo((s: SelectionState, hovered: number | null) => {
    const out = new Set(selectedIds(s));
    if (hovered !== null) out.add(hovered);
    return out;
  });
  const hidden = memo(
    (a: Iterable<number>, b: Iterable<number> | undefined, c: Iterable<number> | undefined) =>
      union(a, b, c),
  );
  const overrides = memo((ids: Iterable<number>, alpha: number) => {
    const out = new Map<number, number>();
    for (const id of ids) out.set(id, alpha);
    return out;
  });
  const isolated = memo(isolatedSet);
  const ghost = memo((ids: Iterable<number>) => {
    const focus = new Set(ids);
    return focus.size > 0 ? focus : null;
  });
  const clip = memo(clipBoxOption);
  const section = memo(sectionPlaneOption);
  return (input) => {
    const s = input.selection;
    return {
      clearColor: CLEAR_COLORS[input.theme],
      selectedId: s.selectedId,
      selectedModelIndex: s.selectedId === null ? null : input.selectedModelIndex,
      selectedIds: highlighted(s, input.hoveredId),
      hiddenIds: hidden(input.hiddenIds, input.overlayHiddenIds, input.deletedIds),
      transparencyOverrides: overrides(input.xrayIds, input.xrayAlpha),
      isolatedIds: isolated(input.filterIds, input.clipBoxIds),
      ghostExceptIds: ghost(input.focusIds),
      clipBox: clip(input.clip),
      sectionPlane: section(input.section, input.modelBounds),
    };
  };
}

/**
 * The elements whose world box overlaps the clip box, recomputed only when the box or the
 * scene's geometry changed (a whole-scene pass is too much for every frame).
 */
export class ClipBoxMembers {
  private key = '';
  private ids: ReadonlySet<number> | null = null;

  of(clip: ClipBoxState, scene: SceneView): ReadonlySet<number> | null {
    const box = clip.enabled ? effectiveBox(clip) : null;
    if (box === null) return null;
    const key = `${clip.rev}:${scene.pickGeometryRevision}:${box.min.join()}:${box.max.join()}`;
    if (key !== this.key || this.ids === null) {
      this.key = key;
      this.ids = overlapping(box, scene);
    }
    return this.ids;
  }
}

export function overlapping(box: ClipBox, scene: SceneView): Set<number> {
  const out = new Set<number>();
  for (const id of scene.entityIds()) {
    const b = scene.entityBounds([id]);
    if (b !== null && boxesOverlap(boxOfBounds(b), box)) out.add(id);
  }
  return out;
}
