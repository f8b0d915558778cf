// Model placements: each open model moved and turned as a whole, by model id. The native
// layout's pages keep them in the native edit document (its snapshot's "transforms"), which the
// desktop applies to the models in its viewport; the browser build's viewer installs a keeper of
// its own, which places the models in the page's scene. Panels read and write them only here,
// so one page never has two answers to where a model is.

import { signal } from '@preact/signals';
import { editState, type EditStateReplica } from '../platform/edit_state';
import { hasBridge } from '../platform/ipc';
import { commandsBuilt } from '../platform/stand_in_commands';

/**
 * A placement as the desktop stores it: the translation times `lengthUnitScale` is the move in
 * metres; the angles are degrees about the world's X, then Y, then Z (the file's Z-up frame).
 */
export interface ModelPlacement {
  tx: number;
  ty: number;
  tz: number;
  rx: number;
  ry: number;
  rz: number;
  lengthUnitScale: number;
}

export interface PlacementKeeper {
  /** The model's placement in force, or null for none. Reads signals, so views follow. */
  get(modelId: string): ModelPlacement | null;
  /** Stores the model's placement; null (or no move at all) removes it. Rejects with the text
   * the user reads. */
  set(modelId: string, placement: ModelPlacement | null): Promise<void>;
}

const FIELDS = ['tx', 'ty', 'tz', 'rx', 'ry', 'rz'] as const;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** A stored placement read back: null when absent or not one the desktop would take. */
export function readPlacement(value: unknown): ModelPlacement | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (!FIELDS.every((f) => finite(v[f]))) return null;
  const scale = v.lengthUnitScale === undefined ? 1 : v.lengthUnitScale;
  if (!finite(scale) || scale <= 0) return null;
  return {
    tx: v.tx as number,
    ty: v.ty as number,
    tz: v.tz as number,
    rx: v.rx as number,
    ry: v.ry as number,
    rz: v.rz as number,
    lengthUnitScale: scale,
  };
}

/** True when the placement moves nothing: every translation and angle 0. */
export function isIdentity(p: ModelPlacement): boolean {
  return FIELDS.every((f) => p[f] === 0);
}

function transformsOf(snapshot: unknown): Record<string, unknown> {
  if (typeof snapshot !== 'object' || snapshot === null || Array.isArray(snapshot)) return {};
  const t = (snapshot as { transforms?: unknown }).transforms;
  return typeof t === 'object' && t !== null && !Array.isArray(t)
    ? (t as Record<string, unknown>)
    : {};
}

/** The snapshot with the model's placement replaced (or taken out); other members kept. */
export function withPlacement(
  snapshot: unknown,
  modelId: string,
  placement: ModelPlacement | null,
): Record<string, unknown> {
  const base =
    typeof snapshot === 'object' && snapshot !== null && !Array.isArray(snapshot)
      ? (snapshot as Record<string, unknown>)
      : {};
  const transforms = { ...transformsOf(snapshot) };
  if (placement === null || isIdentity(placement)) delete transforms[modelId];
  else transforms[modelId] = { ...placement };
  return { ...base, transforms };
}

/** The native layout's keeper: the edit document, through the page's edit replica. */
export function nativePlacementKeeper(edits: () => EditStateReplica = editState): PlacementKeeper {
  return {
    get(modelId) {
      return readPlacement(transformsOf(edits().document.value.snapshot)[modelId]);
    },
    async set(modelId, placement) {
      const replica = edits();
      replica.submitChange((snapshot) => withPlacement(snapshot, modelId, placement));
      // The replica has shown a failure as a notice already; the panel shows it beside the
      // fields too.
      await replica.flush();
    },
  };
}

const installed = signal<PlacementKeeper | null>(null);

/** Installs the page's keeper (the browser viewer's); returns the function that removes it. */
export function installPlacementKeeper(keeper: PlacementKeeper): () => void {
  installed.value = keeper;
  return () => {
    if (installed.peek() === keeper) installed.value = null;
  };
}

const nativeKeeper = nativePlacementKeeper();

/**
 * The page's keeper: the one installed, else in a native-layout page (a `panel` parameter, the
 * desktop's bridge) the edit document once its commands are built; null where placements cannot
 * reach any viewer.
 */
export function placementKeeper(search: string = window.location.search): PlacementKeeper | null {
  const own = installed.value;
  if (own) return own;
  const nativeLayout = hasBridge() && new URLSearchParams(search).has('panel');
  return nativeLayout && commandsBuilt('native_edit_apply', 'native_edit_snapshot')
    ? nativeKeeper
    : null;
}
