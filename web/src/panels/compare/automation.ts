// compare_models as the automation tools run it: pick the two models by name, run the page's
// comparison with the asked scope and answer with its counts and the first changes. The panel
// shows the same result, coloured in the scene, for the user to look through.

import type { Json } from '../assistant/schema';
import type { DiffScope } from '../../data/diff/diff';
import { reportRows } from './report';
import { MESSAGES, type CompareStore } from './store';

type Out = { [key: string]: Json };

export const COMPARE_CHANGES = 60;
export const NEEDS_TWO =
  'Comparing revisions needs two models open. Load both (the second with "Add IFC") and try again.';
export const NOT_TWO = 'base and head must be two different models.';
export const NO_RESULT = 'The comparison produced no result.';

export interface CompareToolHost {
  models(): readonly { id: string; name: string }[];
  store: CompareStore;
  /** Shows the compare panel where the page has one. */
  open(): void;
  /** Runs the store's comparison on the page's models. */
  run(): Promise<void>;
}

const SCOPES: readonly DiffScope[] = ['data', 'geometry', 'both'];

/** The model a name means: the exact name first, else the first whose name contains it. */
export function modelByName<T extends { name: string }>(
  models: readonly T[],
  name: string,
): T | null {
  const exact = models.find((m) => m.name === name);
  if (exact) return exact;
  const lower = name.toLowerCase();
  return models.find((m) => m.name.toLowerCase().includes(lower)) ?? null;
}

export async function compareModelsTool(
  args: { [key: string]: Json },
  host: CompareToolHost,
): Promise<Out> {
  const models = host.models();
  if (models.length < 2) return { error: NEEDS_TWO, loaded: models.map((m) => m.name) };
  const asked = (v: Json | undefined) => (typeof v === 'string' && v.trim() ? v.trim() : null);
  const baseName = asked(args.base);
  const headName = asked(args.head);
  const base = baseName === null ? models[0]! : modelByName(models, baseName);
  const head =
    headName === null
      ? (models.find((m) => m.id !== base?.id) ?? null)
      : modelByName(models, headName);
  if (!base || !head || base.id === head.id) return { error: NOT_TWO };
  const { store } = host;
  store.baseId.value = base.id;
  store.headId.value = head.id;
  if (SCOPES.includes(args.scope as DiffScope)) store.scope.value = args.scope as DiffScope;
  host.open();
  const before = store.outcome.peek();
  await host.run();
  const message = store.message.peek();
  const outcome = store.outcome.peek();
  if (message !== null && message !== MESSAGES.noHashes) return { error: message };
  if (!outcome || outcome === before) return { error: NO_RESULT };
  const { result } = outcome;
  const rows = reportRows(result, {
    baseModel: outcome.base.name,
    headModel: outcome.head.name,
    excludedTypes: outcome.excludedTypes,
  });
  const changes = rows.slice(0, COMPARE_CHANGES).map((r) => ({
    globalId: r.globalId,
    name: r.name,
    type: r.ifcType,
    change: r.change,
  }));
  const out: Out = {
    ok: true,
    base: outcome.base.name,
    head: outcome.head.name,
    scope: result.scope,
  };
  if (result.lacksGeometry) out.geometryUnavailable = true;
  out.counts = { ...result.counts };
  out.changes = changes;
  out.shown = changes.length;
  out.totalChanged = rows.length;
  out.note = 'The Compare panel shows the full diff and colours the scene by change.';
  return out;
}
