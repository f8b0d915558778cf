// Turning cell values into what a table shows: sorted rows, groups with a totals row, a pivot and
// chart series, and the matrix an export writes. Everything here is pure over the values.

import { columnAggregate, type Aggregate, type TableColumn, type TableConfig } from './config';

export type Cell = string | number | null;

export interface TableRow {
  /** The element's global id. */
  id: number;
  cells: Cell[];
}

export interface TableData {
  columns: TableColumn[];
  rows: TableRow[];
}

/** Shown at most; exports take everything. */
export const ROW_CAP = 2000;
export const GROUP_CAP = 2000;
export const NONE_KEY = '(none)';

export const isEmpty = (v: Cell): boolean => v === null || v === '';

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

/** Text order with digit runs compared as numbers: "W2" before "W10". */
export function compareText(a: string, b: string): number {
  return collator.compare(a, b);
}

/** Empties last (and equal to each other), numbers numerically, other values numeric-aware. */
export function compareCells(a: Cell, b: Cell): number {
  const ea = isEmpty(a);
  const eb = isEmpty(b);
  if (ea || eb) return ea === eb ? 0 : ea ? 1 : -1;
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  return compareText(String(a), String(b));
}

export function aggregate(values: readonly Cell[], agg: Aggregate): Cell {
  switch (agg) {
    case 'first': {
      const found = values.find((v) => !isEmpty(v));
      return found !== undefined ? found : values.length > 0 ? values[0]! : null;
    }
    case 'count':
      return values.length;
    default: {
      const nums = values.filter((v): v is number => typeof v === 'number' && Number.isFinite(v));
      if (nums.length === 0) return null;
      if (agg === 'sum') return nums.reduce((s, v) => s + v, 0);
      if (agg === 'min') return Math.min(...nums);
      if (agg === 'max') return Math.max(...nums);
      return nums.reduce((s, v) => s + v, 0) / nums.length;
    }
  }
}

/** The text of a cell as a table shows it. */
export function cellText(v: Cell): string {
  if (v === null) return '';
  if (typeof v === 'number') return Number.isInteger(v) ? String(v) : String(+v.toFixed(6));
  return v;
}

const columnIndex = (data: TableData, id: string | null) =>
  id === null ? -1 : data.columns.findIndex((c) => c.id === id);

/** All rows in the configuration's sort order (stable; unsorted keeps the scope's order). */
export function sortedRows(data: TableData, config: TableConfig): TableRow[] {
  const at = columnIndex(data, config.sortColId);
  if (at < 0) return data.rows;
  const sign = config.sortDir === 'desc' ? -1 : 1;
  return [...data.rows].sort((a, b) => {
    const ea = isEmpty(a.cells[at]!);
    const eb = isEmpty(b.cells[at]!);
    // Empties stay last in both directions.
    if (ea || eb) return ea === eb ? 0 : ea ? 1 : -1;
    return sign * compareCells(a.cells[at]!, b.cells[at]!);
  });
}

export interface TableGroup {
  key: string;
  cells: Cell[];
  ids: number[];
}

export interface Grouped {
  groups: TableGroup[];
  /** The totals row: "TOTAL (n)" in the first grouping column. */
  totals: Cell[];
}

/** Rows grouped by their grouping values, each column aggregated over its group. */
export function groupRows(data: TableData, config: TableConfig): Grouped {
  const keys = config.groupByColumns.map((id) => columnIndex(data, id)).filter((i) => i >= 0);
  const byKey = new Map<string, TableRow[]>();
  for (const row of data.rows) {
    const key = JSON.stringify(keys.map((i) => row.cells[i] ?? null));
    const list = byKey.get(key);
    if (list) list.push(row);
    else byKey.set(key, [row]);
  }
  const keySet = new Set(keys);
  const groups: TableGroup[] = [];
  for (const [key, rows] of byKey) {
    const cells = data.columns.map((c, i) => {
      if (keySet.has(i)) return rows[0]!.cells[i] ?? null;
      if (c.kind === 'count') return rows.length;
      return aggregate(
        rows.map((r) => r.cells[i] ?? null),
        columnAggregate(c),
      );
    });
    groups.push({ key, cells, ids: rows.map((r) => r.id) });
  }
  const sortAt = columnIndex(data, config.sortColId);
  if (sortAt >= 0) {
    const sign = config.sortDir === 'desc' ? -1 : 1;
    groups.sort((a, b) => {
      const ea = isEmpty(a.cells[sortAt]!);
      const eb = isEmpty(b.cells[sortAt]!);
      if (ea || eb) return ea === eb ? 0 : ea ? 1 : -1;
      return sign * compareCells(a.cells[sortAt]!, b.cells[sortAt]!);
    });
  } else {
    groups.sort((a, b) => compareText(a.key, b.key));
  }
  const first = keys[0] ?? 0;
  const totals: Cell[] = data.columns.map((c, i) => {
    if (i === first) return `TOTAL (${groups.length})`;
    if (keySet.has(i)) return null;
    if (c.kind === 'count') return data.rows.length;
    if (columnAggregate(c) === 'sum')
      return aggregate(
        data.rows.map((r) => r.cells[i] ?? null),
        'sum',
      );
    return null;
  });
  return { groups, totals };
}

/** A key of a pivot or chart: the cell's text, an empty cell as "(none)". */
export function keyText(v: Cell): string {
  const s = cellText(v);
  return s === '' ? NONE_KEY : s;
}

export interface PivotCell {
  value: Cell;
  ids: number[];
}

export interface Pivot {
  rowKeys: string[];
  colKeys: string[];
  /** cells[r][c] */
  cells: PivotCell[][];
  rowTotals: PivotCell[];
  colTotals: PivotCell[];
  grand: PivotCell;
}

/** The pivot of the configuration, or null while it lacks a row, column or value column. */
export function pivotTable(data: TableData, config: TableConfig): Pivot | null {
  const r = columnIndex(data, config.pivot.rowCol);
  const c = columnIndex(data, config.pivot.colCol);
  const v = columnIndex(data, config.pivot.valueCol);
  if (r < 0 || c < 0 || v < 0) return null;
  const agg = config.pivot.agg;
  const rowSet = new Set<string>();
  const colSet = new Set<string>();
  const buckets = new Map<string, TableRow[]>();
  for (const row of data.rows) {
    const rk = keyText(row.cells[r] ?? null);
    const ck = keyText(row.cells[c] ?? null);
    rowSet.add(rk);
    colSet.add(ck);
    const k = JSON.stringify([rk, ck]);
    const list = buckets.get(k);
    if (list) list.push(row);
    else buckets.set(k, [row]);
  }
  const rowKeys = [...rowSet].sort(compareText);
  const colKeys = [...colSet].sort(compareText);
  const cellOf = (rows: readonly TableRow[]): PivotCell => ({
    value: aggregate(
      rows.map((x) => x.cells[v] ?? null),
      agg,
    ),
    ids: rows.map((x) => x.id),
  });
  const rowsOf = (pred: (rk: string, ck: string) => boolean) =>
    data.rows.filter((x) => pred(keyText(x.cells[r] ?? null), keyText(x.cells[c] ?? null)));
  return {
    rowKeys,
    colKeys,
    cells: rowKeys.map((rk) =>
      colKeys.map((ck) => cellOf(buckets.get(JSON.stringify([rk, ck])) ?? [])),
    ),
    rowTotals: rowKeys.map((rk) => cellOf(rowsOf((x) => x === rk))),
    colTotals: colKeys.map((ck) => cellOf(rowsOf((_x, y) => y === ck))),
    grand: cellOf(data.rows),
  };
}

export interface ChartSeries {
  key: string;
  values: number[];
  ids: number[][];
}

export interface ChartData {
  categories: string[];
  series: ChartSeries[];
}

/** Chart series over categories; null while the category or value column is missing. */
export function chartData(data: TableData, config: TableConfig): ChartData | null {
  const cat = columnIndex(data, config.chart.categoryCol);
  const val = columnIndex(data, config.chart.valueCol);
  if (cat < 0 || val < 0) return null;
  const ser = columnIndex(data, config.chart.seriesCol);
  const catSet = new Set<string>();
  const serSet = new Set<string>();
  const buckets = new Map<string, TableRow[]>();
  for (const row of data.rows) {
    const ck = keyText(row.cells[cat] ?? null);
    const sk = ser < 0 ? '' : keyText(row.cells[ser] ?? null);
    catSet.add(ck);
    serSet.add(sk);
    const k = JSON.stringify([ck, sk]);
    const list = buckets.get(k);
    if (list) list.push(row);
    else buckets.set(k, [row]);
  }
  const categories = [...catSet].sort(compareText);
  const seriesKeys = ser < 0 ? [''] : [...serSet].sort(compareText);
  const series = seriesKeys.map((sk) => {
    const rows = categories.map((ck) => buckets.get(JSON.stringify([ck, sk])) ?? []);
    return {
      key: sk,
      values: rows.map((list) => {
        const a = aggregate(
          list.map((x) => x.cells[val] ?? null),
          config.chart.agg,
        );
        return typeof a === 'number' && Number.isFinite(a) ? a : 0;
      }),
      ids: rows.map((list) => list.map((x) => x.id)),
    };
  });
  return { categories, series };
}

/** What an export writes: the header row first. */
export function exportMatrix(data: TableData, config: TableConfig): Cell[][] {
  if (config.layout === 'pivot') {
    const p = pivotTable(data, config);
    if (p) {
      const rowLabel = data.columns.find((c) => c.id === config.pivot.rowCol)?.label ?? '';
      const withRowTotals = config.pivot.showRowTotals;
      const out: Cell[][] = [[rowLabel, ...p.colKeys, ...(withRowTotals ? ['Total'] : [])]];
      p.rowKeys.forEach((rk, i) =>
        out.push([
          rk,
          ...p.cells[i]!.map((x) => x.value),
          ...(withRowTotals ? [p.rowTotals[i]!.value] : []),
        ]),
      );
      if (config.pivot.showColumnTotals)
        out.push([
          'Total',
          ...p.colTotals.map((x) => x.value),
          ...(withRowTotals ? [p.grand.value] : []),
        ]);
      return out;
    }
  }
  const header: Cell[] = data.columns.map((c) => c.label);
  if (config.layout === 'grouped' && config.groupByColumns.length > 0) {
    const g = groupRows(data, config);
    return [header, ...g.groups.map((x) => x.cells), g.totals];
  }
  return [header, ...sortedRows(data, config).map((r) => r.cells)];
}

/** "chart-" + category + "-" + value, with anything but letters, digits, "_", "." and "-" as "_". */
export function chartFileName(categoryLabel: string, valueLabel: string): string {
  return `chart-${categoryLabel}-${valueLabel}`.replace(/[^\p{L}\p{Nd}_.-]+/gu, '_');
}

/** The rows a table shows: the first `ROW_CAP`. */
export function shownRows<T>(rows: readonly T[], cap = ROW_CAP): readonly T[] {
  return rows.length > cap ? rows.slice(0, cap) : rows;
}
