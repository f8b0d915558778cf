// The page's edit store as the panels reach it. This build has no local edit overlay: every read
// answers "not edited" (a deletion excepted: the native edit document's deleted ids count), and
// every write is recorded and refused, so a panel that offers an edit by mistake changes nothing
// silently; the panels keep their edit buttons hidden while `editingAvailable` is false. Model
// placements are the exception: they go to the page's placement keeper (model_placements.ts).

import { computed, signal, type ReadonlySignal } from '@preact/signals';
import { editState } from '../platform/edit_state';
import { placementKeeper, type ModelPlacement } from './model_placements';
import type { PropertySet, QuantitySet } from './model_store';

/** A change a panel asked for, kept by the stand-in for tests and diagnostics. */
export interface RecordedEdit {
  op: string;
  args: unknown[];
}

/** What the tree needs of the edits, by global id. */
export interface TreeEditAccessor {
  isDeleted(id: number): boolean;
  nameOf(id: number): string | null;
  typeOf(id: number): string | null;
  /** True when an edit moved the element away from its file parent. */
  movedAway(id: number): boolean;
  /** Elements an edit moved under this one. */
  extraChildren(id: number): number[];
  /** A node an edit created (a new assembly), or null. */
  createdNode(id: number): { name: string; kind: string } | null;
}

export interface EditStore extends TreeEditAccessor {
  /** False while the page cannot record edits: edit buttons stay hidden. */
  readonly editingAvailable: boolean;
  /** Bumped by every change a view must re-read for. */
  readonly version: ReadonlySignal<number>;
  readonly editMode: ReadonlySignal<boolean>;
  propertiesFor(id: number): PropertySet[] | null;
  quantitiesFor(id: number): QuantitySet[] | null;
  propertyType(id: number, set: string, name: string): number | null;
  attributeOverride(id: number, attribute: string): string | null;
  attributeOverrides(id: number): Map<string, string>;
  entityTypeOverride(id: number): string | null;
  hasChanges(modelId?: string): boolean;
  modifiedGlobalIds(): number[];
  aggregateParent(id: number): number | null;
  reparentParent(id: number): number | null;
  effectiveDescendants(id: number, children: (id: number) => number[]): number[];
  materialNamesOverride(id: number): string[] | null;
  materialReassigned(id: number): boolean;
  addedDocuments(id: number): unknown[];
  addedApprovals(id: number): unknown[];
  hasOverlayAssociations(): boolean;
  beginEdit(): void;
  commitEdit(): void;
  cancelEdit(): void;
  setProperty(id: number, set: string, name: string, value: unknown, type: number): boolean;
  setAttribute(id: number, attribute: string, value: string): boolean;
  setQuantity(id: number, set: string, name: string, value: number, type: number): boolean;
  setEntityType(id: number, ifcClass: string): boolean;
  /** The model's placement in force, or null for none. */
  modelTransform(modelId: string): ModelPlacement | null;
  /** Stores the model's placement (null removes it); rejects with the text the user reads. */
  setModelTransform(modelId: string, placement: ModelPlacement | null): Promise<void>;
  /** False while no viewer takes placements from this page: the fields show them, disabled. */
  placementsAvailable(): boolean;
}

/** Why a placement was not stored where no viewer takes one. */
export const NO_PLACEMENT_ROUTE = 'Model placements cannot be changed in this window';

/** The edits the stand-in was asked for, newest last. */
export const recordedEdits = signal<RecordedEdit[]>([]);

function record(op: string, args: unknown[]): false {
  recordedEdits.value = [...recordedEdits.value, { op, args }];
  console.warn(`[edit-store] ${op} is not available in this build; nothing was changed`);
  return false;
}

// Read through the page's edit replica at call time: tests and page teardown replace it.
const deleted = (id: number): boolean => editState().isDeleted(id);
const version = computed(() => editState().document.value.revision);
const editMode = signal(false);

/** The one edit store of the page. */
export const editStore: EditStore = {
  editingAvailable: false,
  version,
  editMode,
  isDeleted: deleted,
  nameOf: () => null,
  typeOf: () => null,
  movedAway: () => false,
  extraChildren: () => [],
  createdNode: () => null,
  propertiesFor: () => null,
  quantitiesFor: () => null,
  propertyType: () => null,
  attributeOverride: () => null,
  attributeOverrides: () => new Map(),
  entityTypeOverride: () => null,
  hasChanges: () => false,
  modifiedGlobalIds: () => [],
  aggregateParent: () => null,
  reparentParent: () => null,
  // Without moved parts, an element stands for its file descendants.
  effectiveDescendants: (id, children) => {
    const out: number[] = [];
    const seen = new Set<number>([id]);
    const stack = [...children(id)];
    while (stack.length > 0) {
      const next = stack.pop()!;
      if (seen.has(next)) continue;
      seen.add(next);
      if (!deleted(next)) out.push(next);
      stack.push(...children(next));
    }
    return out;
  },
  materialNamesOverride: () => null,
  materialReassigned: () => false,
  addedDocuments: () => [],
  addedApprovals: () => [],
  hasOverlayAssociations: () => false,
  beginEdit: () => void record('beginEdit', []),
  commitEdit: () => void record('commitEdit', []),
  cancelEdit: () => void record('cancelEdit', []),
  setProperty: (...args) => record('setProperty', args),
  setAttribute: (...args) => record('setAttribute', args),
  setQuantity: (...args) => record('setQuantity', args),
  setEntityType: (...args) => record('setEntityType', args),
  modelTransform: (modelId) => placementKeeper()?.get(modelId) ?? null,
  setModelTransform: async (modelId, placement) => {
    const keeper = placementKeeper();
    if (!keeper) throw new Error(NO_PLACEMENT_ROUTE);
    await keeper.set(modelId, placement);
  },
  placementsAvailable: () => placementKeeper() !== null,
};
