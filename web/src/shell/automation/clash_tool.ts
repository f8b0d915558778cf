// run_clash in the native layout: the left panel's page is also the Clash panel's, so the tool
// runs the panel's own store on the desktop's clash sessions and the panel shows the same run.

import { clashStore } from '../../panels/clash/ClashMount';
import { ensureClashBridge, nativeRunHost } from '../../panels/clash/host';
import { createDefaultSections } from '../../panels/clash/matrix';
import { runDuplicates, runMatrix, type RunHost, type RunOutcome } from '../../panels/clash/run';
import type { ClashStore } from '../../panels/clash/store';
import type { ClashRecord, ClashSide } from '../../panels/clash/types';
import type { ToolArgs, ToolResult } from '../../panels/assistant/executor';
import type { Json } from '../../panels/assistant/schema';
import { pageModels } from '../../data/sync/models';
import { dockKey } from '../layout/panel_toggles';

export const CLASH_LIMIT = 40;

export interface ClashDeps {
  store: () => ClashStore;
  host: () => RunHost;
  /** Opens the Clash panel. */
  open: () => void;
  /** A clash side's element as the tools name it (global id). */
  side: (s: ClashSide) => Json;
}

export function sideOf(s: ClashSide): Json {
  const model = pageModels.peek().find((m) => m.id === s.model);
  return { id: model ? model.offset + s.ref : s.ref, model: s.model, type: s.tag, name: s.name };
}

export const NATIVE_CLASH: ClashDeps = {
  store: clashStore,
  host: () => {
    ensureClashBridge();
    return nativeRunHost();
  },
  open: () => {
    const left = dockKey('left');
    if (left.value !== 'clash') left.value = 'clash';
  },
  side: sideOf,
};

export async function runClashTool(
  args: ToolArgs,
  deps: ClashDeps = NATIVE_CLASH,
): Promise<ToolResult> {
  const mode = args.mode === 'duplicates' ? 'duplicates' : 'matrix';
  deps.open();
  const store = deps.store();
  let outcome: RunOutcome;
  if (mode === 'duplicates') outcome = await runDuplicates(store, deps.host());
  else {
    if (store.matrix.peek().sections.length === 0 && !createDefaultSections(store).ok)
      return { error: 'Could not set up the discipline matrix.' };
    outcome = await runMatrix(store, deps.host());
  }
  if (outcome.error) return { error: outcome.error };
  const result = outcome.result;
  if (!result) return { error: 'The clash run produced no result.' };
  const clashes = result.clashes.slice(0, CLASH_LIMIT).map((c: ClashRecord) => ({
    severity: c.severity,
    a: deps.side(c.a),
    b: deps.side(c.b),
  }));
  const truncated = result.clashes.length > CLASH_LIMIT;
  return {
    ok: true,
    mode,
    total: result.summary.total,
    summary: result.summary as unknown as Json,
    truncated,
    clashes,
    shown: clashes.length,
    note: truncated
      ? 'Only the first 40 are listed; the Clash panel shows all of them.'
      : 'The Clash panel shows the same run.',
  };
}
