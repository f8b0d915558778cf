// Selecting by clicking the canvas: a GPU pick at the pointer (hidden and X-rayed elements are
// skipped, isolation respected), then the hit replaces the selection, or toggles in the
// multi-selection with Ctrl or Cmd.

import { selection, selectionStore } from '../../data/stores/selection';
import type { PickOptions, PickResult } from '../types';
import { selectedModelIndex } from './targets';

export interface Modifiers {
  ctrl: boolean;
  meta: boolean;
  shift: boolean;
}

export interface ClickSelectDeps {
  pick(x: number, y: number, options: PickOptions): Promise<PickResult | null>;
  /** Hidden (with the X-ray set) and isolated ids for picking. */
  pickOptions(): PickOptions;
  /** Opens the properties side. */
  openProperties(): void;
}

/** Applies one pick result as a click would. */
export function applyClick(
  hit: PickResult | null,
  mods: Pick<Modifiers, 'ctrl' | 'meta'>,
  deps: Pick<ClickSelectDeps, 'openProperties'>,
): void {
  const adding = mods.ctrl || mods.meta;
  if (hit === null) {
    if (!adding) {
      selectionStore.select(null);
      selectedModelIndex.value = null;
    }
    return;
  }
  selectedModelIndex.value = hit.modelIndex;
  if (!adding) {
    selectionStore.select(hit.expressId);
    return;
  }
  const before = selection.peek().multi.length;
  selectionStore.toggleMulti(hit.expressId);
  const after = selection.peek().multi.length;
  if (after > 1 && after > before) deps.openProperties();
}

export async function clickSelect(
  deps: ClickSelectDeps,
  x: number,
  y: number,
  mods: Modifiers,
): Promise<PickResult | null> {
  const hit = await deps.pick(x, y, deps.pickOptions());
  applyClick(hit, mods, deps);
  return hit;
}

/** A double click selects the element under the pointer and opens the properties side. */
export async function doubleClickSelect(
  deps: ClickSelectDeps,
  x: number,
  y: number,
): Promise<PickResult | null> {
  const hit = await deps.pick(x, y, deps.pickOptions());
  if (hit === null) return null;
  applyClick(hit, { ctrl: false, meta: false }, deps);
  deps.openProperties();
  return hit;
}
