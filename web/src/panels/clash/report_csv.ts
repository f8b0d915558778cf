// The clash list as CSV, for spreadsheets. Model names and comments reach the cells, so a text
// cell that a spreadsheet would read as a formula is written with a leading apostrophe.

import { csvDocument, csvTextCell } from '../../data/spreadsheet_cells';
import { ambiguousKeys, reviewKey, type Reviews } from './review';
import { uuidShapedHash } from './report_ids';
import type { ClashRecord, ClashSide, Matrix, RunResult } from './types';
import { pairKey } from './types';

export const CSV_COLUMNS = [
  'run_id',
  'clash_id',
  'rule',
  'section_a',
  'section_b',
  'status',
  'severity',
  'review_status',
  'review_comment',
  'distance_m',
  'distance_kind',
  'contact_mm',
  'point_x_m',
  'point_y_m',
  'point_z_m',
  'box_dx_m',
  'box_dy_m',
  'box_dz_m',
  ...['a', 'b'].flatMap((s) =>
    ['global_id', 'express_id', 'model', 'type', 'name'].map((c) => `${s}_${c}`),
  ),
] as const;

export interface ReportModel {
  name: string;
  /** Global id of the model's express id 0. */
  offset: number;
}

export interface CsvInput {
  /** The clashes in list order; those reviewed as "skipped" are left out. */
  clashes: readonly ClashRecord[];
  result: RunResult;
  models: ReadonlyMap<string, ReportModel>;
  matrix: Matrix;
  reviews: Reviews;
}

/** A text cell: formula-looking text gets a leading "'", then RFC 4180 quoting. */
export const textCell = csvTextCell;

/** Metres rounded to the millimetre; empty when not a number. */
export function metres(v: number | undefined): string {
  if (v === undefined || !Number.isFinite(v)) return '';
  const r = Math.round(v * 1000) / 1000;
  return (r === 0 ? 0 : r).toFixed(3);
}

/** Same inputs, same id: the rules, the tolerance, the void switch, the count and the ends. */
export function runId(result: RunResult): string {
  const c = result.clashes;
  return uuidShapedHash(
    JSON.stringify([
      result.rulesRun,
      result.settings.tolerance,
      result.settings.excludeVoidsAndHosts,
      c.length,
      c[0]?.id ?? '',
      c[c.length - 1]?.id ?? '',
    ]),
  );
}

/** Section names of each rule id of the matrix (a pair's key). */
export function sectionNamesByRule(matrix: Matrix): Map<string, [string, string]> {
  const names = new Map(matrix.sections.map((s) => [s.id, s.name]));
  const out = new Map<string, [string, string]>();
  for (const p of matrix.pairs)
    out.set(pairKey(p.a, p.b), [names.get(p.a) ?? '', names.get(p.b) ?? '']);
  return out;
}

function sideCells(side: ClashSide, models: ReadonlyMap<string, ReportModel>): string[] {
  const model = models.get(side.model);
  const fromKey = /^expressid:(\d+)$/.exec(side.key);
  const express = model ? side.ref - model.offset : fromKey ? Number(fromKey[1]) : NaN;
  return [
    textCell(fromKey ? '' : side.key),
    Number.isInteger(express) && express >= 0 ? String(express) : '',
    textCell(model?.name ?? ''),
    textCell(side.tag),
    textCell(side.name),
  ];
}

export function clashCsv(input: CsvInput): string {
  const id = runId(input.result);
  const sections = sectionNamesByRule(input.matrix);
  const amb = ambiguousKeys(input.result.clashes);
  const lines = [CSV_COLUMNS.join(',')];
  for (const c of input.clashes) {
    const review = input.reviews.get(reviewKey(c, amb));
    const status = review?.status ?? 'open';
    if (status === 'skipped') continue;
    const [sa, sb] = sections.get(c.rule) ?? ['', ''];
    const depth = c.contactDepth;
    lines.push(
      [
        id,
        textCell(c.id),
        textCell(c.rule),
        textCell(sa),
        textCell(sb),
        c.status,
        c.severity,
        status,
        textCell(review?.comment ?? ''),
        metres(c.distance),
        c.distanceKind ?? 'unknown',
        depth !== undefined && Number.isFinite(depth) ? (depth * 1000).toFixed(1) : '',
        ...c.point.map(metres),
        ...[0, 1, 2].map((k) => metres(c.bounds.max[k]! - c.bounds.min[k]!)),
        ...sideCells(c.a, input.models),
        ...sideCells(c.b, input.models),
      ].join(','),
    );
  }
  return csvDocument(lines);
}

/** "clashes_" and the day, e.g. clashes_2026-03-01.csv. */
export function csvFileName(now: Date = new Date()): string {
  return `clashes_${now.toISOString().slice(0, 10)}.csv`;
}
