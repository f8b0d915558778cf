// compute_quantities: the front end's quantity take-off over the matched elements (or every
// element of a class it measures), summed per standard set; with write, stored as one undo step.

import { signal } from '@preact/signals';
import type { EditStore } from '../../data/edit_store';
import { computeBaseQuantities, type QtoMeshSource } from '../../data/quantities/compute';
import { qtoRuleFor } from '../../data/quantities/rules';
import type { PageModel } from '../../data/sync/models';
import { modelStoreOf } from '../../data/sync/store';
import type { ToolArgs, ToolResult } from './executor';

export const SUPPORTED_CLASSES =
  'IfcWall, IfcSlab, IfcBeam, IfcColumn, IfcMember, IfcPile, IfcPlate, IfcCovering, IfcFooting, IfcDoor, IfcWindow, IfcSpace, IfcRailing, IfcStairFlight, IfcBuildingElementProxy';
const NOTE =
  'Computed from the viewer geometry: net values (openings already cut). Gross quantities and weights are not computed.';
const WRITTEN_NOTE =
  'Written as Qto_* quantity sets (undo_edit reverts); export_model format ifc saves them.';

export interface QuantityDeps {
  models: () => readonly PageModel[];
  edits: EditStore;
  meshes: QtoMeshSource;
  /** Fetches the records the take-off reads of the targets (native stores). */
  prepare?: (ids: readonly number[]) => Promise<void>;
  /** The clock the time budget is read from (tests pass their own). */
  now?: () => number;
}

/** Every element with geometry whose class the take-off measures. */
export function measurableElements(models: readonly PageModel[], edits: EditStore): number[] {
  const out: number[] = [];
  for (const model of models) {
    const store = modelStoreOf(model.store);
    for (const gid of model.meshIds) {
      const local = gid - model.offset;
      const type =
        edits.typeOf(gid) ??
        model.store.entity(local)?.type ??
        store?.entities.getTypeName(local) ??
        '';
      if (qtoRuleFor(type) && !edits.isDeleted(gid)) out.push(gid);
    }
  }
  return out;
}

// An edit store that measures without writing: the take-off's report is all that is kept.
function dryRun(edits: EditStore): EditStore {
  // Over the store itself, so its reads (and a class store's own members) stay as they are;
  // defined rather than assigned, since the page's store reads some members through getters.
  const own = {
    setQuantity: () => true,
    editMode: signal(true),
    beginEdit: () => {},
    syncNative: () => {},
    group: <T>(fn: () => T): T => fn(),
    groupAsync: <T>(fn: () => Promise<T>): Promise<T> => fn(),
  };
  const out = Object.create(edits) as EditStore;
  for (const [key, value] of Object.entries(own)) Object.defineProperty(out, key, { value });
  return out;
}

const round3 = (n: number) => Math.round(n * 1000) / 1000;

/** How long one run may measure before the rest are reported as not reached. */
export const QUANTITY_BUDGET_MS = 10_000;

export async function computeQuantitiesTool(
  args: ToolArgs,
  targets: readonly number[] | null,
  deps: QuantityDeps,
): Promise<ToolResult> {
  const ids = targets ?? measurableElements(deps.models(), deps.edits);
  if (ids.length === 0) return { error: 'Nothing matched the selector.' };
  const write = args.write === true;
  await deps.prepare?.(ids);
  const out = await computeBaseQuantities(ids, write ? args.overwrite === true : true, {
    models: deps.models,
    meshes: deps.meshes,
    store: write ? deps.edits : dryRun(deps.edits),
    revision: () => deps.edits.version.peek(),
    budgetMs: QUANTITY_BUDGET_MS,
    ...(deps.now ? { now: deps.now } : {}),
  });
  if (!out.ok) return { error: out.error };
  const r = out.report;
  const reply: ToolResult = { units: 'm, m², m³', measured: r.elements };
  if (r.elements === 0) reply.supportedClasses = SUPPORTED_CLASSES;
  const sets = new Set([...r.setElements.keys(), ...r.totals.keys()]);
  reply.bySet = [...sets].map((set) => ({
    set,
    elements: r.setElements.get(set) ?? 0,
    totals: Object.fromEntries([...(r.totals.get(set) ?? [])].map(([n, v]) => [n, round3(v)])),
  }));
  reply.skipped = {
    classNotSupported: r.classNotSupported,
    noGeometry: r.noGeometry,
    openMeshNoVolume: r.openMesh,
  };
  if (r.notReached > 0)
    reply.truncated = `${r.notReached} elements not reached in the time budget; narrow the selector.`;
  reply.note = NOTE;
  if (write) reply.written = { elements: r.elements, values: r.values, note: WRITTEN_NOTE };
  return reply;
}
