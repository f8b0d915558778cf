// The comparison report: one row per element that is not unchanged, as CSV (guarded against
// formulas, with a byte-order mark) or pretty JSON, named after both models and the time.

import { csvDocument, csvTextCell } from '../../data/spreadsheet_cells';
import type { DiffResult, DiffState } from '../../data/diff/diff';

export interface ReportRow {
  globalId: string;
  name: string;
  ifcType: string;
  state: DiffState;
  change: string;
  model: string;
}

export interface ReportMeta {
  baseModel: string;
  headModel: string;
  excludedTypes: readonly string[];
}

/** The rows of every entry that is not unchanged; names come from the side that has them. */
export function reportRows(result: DiffResult, meta: ReportMeta): ReportRow[] {
  const rows: ReportRow[] = [];
  for (const e of result.entries) {
    if (e.state === 'unchanged') continue;
    const fp = e.head ?? e.base!;
    rows.push({
      globalId: e.key,
      name: fp.name,
      ifcType: fp.ifcType,
      state: e.state,
      change: e.state === 'modified' ? e.changes.join(', ') : e.state,
      model: e.head ? meta.headModel : meta.baseModel,
    });
  }
  return rows;
}

const COLUMNS = ['globalId', 'name', 'ifcType', 'state', 'change', 'model'] as const;

export function reportCsv(rows: readonly ReportRow[]): string {
  const lines = [COLUMNS.join(',')];
  for (const r of rows) lines.push(COLUMNS.map((c) => csvTextCell(r[c])).join(','));
  return csvDocument(lines);
}

export function reportJson(
  result: DiffResult,
  meta: ReportMeta,
  rows: readonly ReportRow[],
  now: Date,
): string {
  return JSON.stringify(
    {
      baseModel: meta.baseModel,
      headModel: meta.headModel,
      scope: result.scope,
      excludedTypes: meta.excludedTypes,
      counts: result.counts,
      generatedAt: now.toISOString(),
      rows,
    },
    null,
    2,
  );
}

const two = (n: number) => String(n).padStart(2, '0');

/** "compare-" + base + "-vs-" + revision + "-YYYY-MM-DD-HH-MM-SS" (local time), no extension. */
export function reportBaseName(base: string, head: string, now: Date): string {
  const stamp = [
    now.getFullYear(),
    two(now.getMonth() + 1),
    two(now.getDate()),
    two(now.getHours()),
    two(now.getMinutes()),
    two(now.getSeconds()),
  ].join('-');
  // Model names come from files: nothing in them may reach the download as a path.
  const safe = (name: string) => name.replace(/[\\/:*?"<>|\u0000-\u001f]/g, '_');
  return `compare-${safe(base)}-vs-${safe(head)}-${stamp}`;
}
