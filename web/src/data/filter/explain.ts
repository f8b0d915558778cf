// "Explain filter": runs the filter over one element and records why it passed or failed, rule
// by rule, for the element and each parent the hierarchy rule looked at. Each run has a request
// number; the result of a run that a newer one (or closing the dialog) replaced is dropped.

import { signal } from '@preact/signals';
import { errorText } from '../../platform/ipc';
import type { FilterModel } from './context';
import { evaluateFilter, type FilterHost, type TraceEntry } from './evaluate';
import type { Combinator, FilterRule } from './rules';

export interface ExplainState {
  /** The inspected global id; null while the dialog is closed. */
  inspectId: number | null;
  error: string | null;
  /** Null while the run is under way. */
  trace: TraceEntry[] | null;
}

export const CLOSED_EXPLAIN: ExplainState = { inspectId: null, error: null, trace: null };

export const explainState = signal<ExplainState>(CLOSED_EXPLAIN);

let request = 0;

export interface ExplainRequest {
  model: FilterModel;
  inspectId: number;
  rules: readonly FilterRule[];
  combinator: Combinator;
  respectHierarchy: boolean;
  host?: FilterHost;
}

/** Opens the dialog on `inspectId` and explains the filter there. */
export async function explainFilter(req: ExplainRequest): Promise<void> {
  const mine = ++request;
  explainState.value = { inspectId: req.inspectId, error: null, trace: null };
  const trace: TraceEntry[] = [];
  try {
    await evaluateFilter([req.model], req.rules, req.combinator, {
      ...req.host,
      inspectId: req.inspectId,
      respectHierarchy: req.respectHierarchy,
      trace,
    });
    if (mine !== request) return;
    explainState.value = { inspectId: req.inspectId, error: null, trace };
  } catch (err) {
    if (mine !== request) return;
    explainState.value = { inspectId: req.inspectId, error: errorText(err), trace: null };
  }
}

/** Closes the dialog; a run still under way is dropped when it ends. */
export function closeExplain(): void {
  request += 1;
  explainState.value = CLOSED_EXPLAIN;
}

/** The traced ids in the order they were evaluated, the inspected element first. */
export function tracedSections(trace: readonly TraceEntry[]): { id: number; rows: TraceEntry[] }[] {
  const sections = new Map<number, TraceEntry[]>();
  for (const entry of trace) {
    const rows = sections.get(entry.id);
    if (rows) rows.push(entry);
    else sections.set(entry.id, [entry]);
  }
  return [...sections].map(([id, rows]) => ({ id, rows }));
}
