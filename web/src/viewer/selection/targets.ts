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
}

/** True when a model file is the selection and no element is. */
export function fileOnlySelection(s: SelectionState): boolean {
  return s.selectedFileModelId !== null && s.selectedId === null && s.multi.length === 0;
}

/**
 * What a command acts on: the selected elements' own geometry. A selected model file alone
 * stands for its drawn elements; else the multi-selection, or the one selected element and its
 * group. A container's children are not added: a clicked site is its terrain, not the house on
 * it. Acting on everything under a storey or an assembly is the tree's choice, which selects
 * them as a group. Ids the scene draws nothing for are left out, so isolating a storey alone
 * cannot empty the view.
 */
export function commandTargets(s: SelectionState, deps: TargetDeps): number[] {
  const drawn = deps.scene()?.entityIds();
  const base = fileOnlySelection(s)
    ? (deps.modelOfFile(s.selectedFileModelId!)?.elementIds ?? [])
    : selectedIds(s);
  return [...new Set(base)].filter((id) => drawn === undefined || drawn.has(id));
}
