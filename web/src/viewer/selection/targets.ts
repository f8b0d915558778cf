// What the canvas commands act on, and the selection state of this page that the hub does not
// carry (the model index of the last hit).

import { signal } from '@preact/signals';
import { selectedIds, type SelectionState } from '../../data/stores/selection';
import type { SceneView } from '../types';

/** The model index of the last picked element; the renderer outlines in that model. */
export const selectedModelIndex = signal<number | null>(null);

export interface TargetDeps {
  scene(): SceneView | null;
  /** A loaded model file by its id: its name and its element ids. */
  modelOfFile(modelId: string): { name: string; elementIds: readonly number[] } | null;
  /** The element's effective descendants in the model tree (edits applied). */
  descendants(id: number): readonly number[];
}

/** True when a model file is the selection and no element is. */
export function fileOnlySelection(s: SelectionState): boolean {
  return s.selectedFileModelId !== null && s.selectedId === null && s.multi.length === 0;
}

/**
 * What a command acts on, descendants included: a selected model file alone stands for its drawn
 * elements; else the multi-selection, or the one selected element and its group.
 */
export function commandTargets(s: SelectionState, deps: TargetDeps): number[] {
  let base: readonly number[];
  if (fileOnlySelection(s)) {
    const model = deps.modelOfFile(s.selectedFileModelId!);
    const drawn = deps.scene()?.entityIds();
    base = (model?.elementIds ?? []).filter((id) => drawn === undefined || drawn.has(id));
  } else {
    base = selectedIds(s);
  }
  const out = new Set<number>();
  for (const id of base) {
    out.add(id);
    for (const d of deps.descendants(id)) out.add(d);
  }
  return [...out];
}
