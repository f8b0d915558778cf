// A table's configuration: which elements, which columns, and how they are laid out. The panel
// edits a draft and applies it; both are plain records so they can cross to the tables window
// as they are. Reading a stored or shared record is lenient: unknown columns are dropped and
// unknown enumerated values fall back to their defaults.

export type ColumnKind = 'attr' | 'prop' | 'quantity' | 'count' | 'geometry' | 'triangles';
export type Aggregate = 'first' | 'count' | 'sum' | 'min' | 'max' | 'avg';
export type Axis = 'E' | 'N' | 'Z';
export type Layout = 'list' | 'grouped' | 'pivot';
export type ChartType = 'bar' | 'line' | 'pie';
export type Scope = 'filter' | 'type';
export type SortDir = 'asc' | 'desc';

export const COLUMN_KINDS: readonly ColumnKind[] = [
  'attr',
  'prop',
  'quantity',
  'count',
  'geometry',
  'triangles',
];
export const AGGREGATES: readonly Aggregate[] = ['first', 'count', 'sum', 'min', 'max', 'avg'];
export const AXES: readonly Axis[] = ['E', 'N', 'Z'];
export const LAYOUTS: readonly Layout[] = ['list', 'grouped', 'pivot'];
export const CHART_TYPES: readonly ChartType[] = ['bar', 'line', 'pie'];

/** The attributes offered as columns, with their labels. */
export const ATTRIBUTES: readonly { attr: string; label: string }[] = [
  { attr: 'Name', label: 'Name' },
  { attr: 'Type', label: 'Type' },
  { attr: 'GlobalId', label: 'GlobalId' },
  { attr: 'Tag', label: 'Tag' },
  { attr: 'Description', label: 'Description' },
  { attr: 'Storey', label: 'Storey' },
  { attr: 'Model', label: 'Model' },
  { attr: 'ModelTag', label: 'Model tag' },
];

export interface TableColumn {
  id: string;
  kind: ColumnKind;
  label: string;
  agg?: Aggregate;
  attr?: string;
  set?: string;
  name?: string;
  axis?: Axis;
}

export interface PivotConfig {
  rowCol: string | null;
  colCol: string | null;
  valueCol: string | null;
  agg: Aggregate;
  showRowTotals: boolean;
  showColumnTotals: boolean;
}

export interface ChartConfig {
  categoryCol: string | null;
  seriesCol: string | null;
  valueCol: string | null;
  agg: Aggregate;
}

export interface TableConfig {
  scope: Scope;
  savedFilterId: string | null;
  scopeTypes: string[];
  columns: TableColumn[];
  groupByColumns: string[];
  sortColId: string | null;
  sortDir: SortDir;
  layout: Layout;
  pivot: PivotConfig;
  chart: ChartConfig;
  chartType: ChartType;
  chartStacked: boolean;
}

export function defaultConfig(): TableConfig {
  return {
    scope: 'filter',
    savedFilterId: null,
    scopeTypes: [],
    columns: [],
    groupByColumns: [],
    sortColId: null,
    sortDir: 'asc',
    layout: 'list',
    pivot: {
      rowCol: null,
      colCol: null,
      valueCol: null,
      agg: 'sum',
      showRowTotals: true,
      showColumnTotals: true,
    },
    chart: { categoryCol: null, seriesCol: null, valueCol: null, agg: 'sum' },
    chartType: 'bar',
    chartStacked: false,
  };
}

/** The aggregate a column uses when it names none. */
export function columnAggregate(c: TableColumn): Aggregate {
  return c.agg ?? (c.kind === 'count' ? 'count' : 'first');
}

let nextId = 0;
function columnId(kind: string): string {
  nextId += 1;
  return `${kind}_${Date.now().toString(36)}_${nextId}`;
}

export function attrColumn(attr: string): TableColumn {
  const label = ATTRIBUTES.find((a) => a.attr === attr)?.label ?? attr;
  return { id: columnId('attr'), kind: 'attr', attr, label };
}

export function valueColumn(kind: 'prop' | 'quantity', set: string, name: string): TableColumn {
  return { id: columnId(kind), kind, set, name, label: name };
}

export function countColumn(): TableColumn {
  return { id: columnId('count'), kind: 'count', label: 'Count', agg: 'count' };
}

export function geometryColumn(axis: Axis): TableColumn {
  return { id: columnId('geo'), kind: 'geometry', axis, label: `World ${axis}` };
}

export function trianglesColumn(): TableColumn {
  return { id: columnId('tri'), kind: 'triangles', label: 'Triangles', agg: 'sum' };
}

// ---- operations on a draft (each returns a new record) ----

export function addColumn(c: TableConfig, column: TableColumn): TableConfig {
  return { ...c, columns: [...c.columns, column] };
}

/** Removes a column and every use of it in grouping, sorting, pivot and chart. */
export function removeColumn(c: TableConfig, id: string): TableConfig {
  const drop = (v: string | null) => (v === id ? null : v);
  return {
    ...c,
    columns: c.columns.filter((x) => x.id !== id),
    groupByColumns: c.groupByColumns.filter((x) => x !== id),
    sortColId: drop(c.sortColId),
    pivot: {
      ...c.pivot,
      rowCol: drop(c.pivot.rowCol),
      colCol: drop(c.pivot.colCol),
      valueCol: drop(c.pivot.valueCol),
    },
    chart: {
      ...c.chart,
      categoryCol: drop(c.chart.categoryCol),
      seriesCol: drop(c.chart.seriesCol),
      valueCol: drop(c.chart.valueCol),
    },
  };
}

/** True when the table has a column showing attribute `attr`. */
export function hasAttrColumn(c: TableConfig, attr: string): boolean {
  return c.columns.some((x) => x.kind === 'attr' && x.attr === attr);
}

/**
 * Shows or hides attribute `attr` as a column: adding appends one column unless it is there
 * already; removing drops every column of that attribute and its uses elsewhere.
 */
export function setAttrColumn(c: TableConfig, attr: string, on: boolean): TableConfig {
  if (on) return hasAttrColumn(c, attr) ? c : addColumn(c, attrColumn(attr));
  return c.columns
    .filter((x) => x.kind === 'attr' && x.attr === attr)
    .reduce((acc, x) => removeColumn(acc, x.id), c);
}

/** Swaps a column with its neighbour (`by` −1 or +1); at an end nothing changes. */
export function moveColumn(c: TableConfig, id: string, by: -1 | 1): TableConfig {
  const at = c.columns.findIndex((x) => x.id === id);
  const to = at + by;
  if (at < 0 || to < 0 || to >= c.columns.length) return c;
  const columns = [...c.columns];
  [columns[at], columns[to]] = [columns[to]!, columns[at]!];
  return { ...c, columns };
}

export function renameColumn(c: TableConfig, id: string, label: string): TableConfig {
  return { ...c, columns: c.columns.map((x) => (x.id === id ? { ...x, label } : x)) };
}

export function setAggregate(c: TableConfig, id: string, agg: Aggregate): TableConfig {
  return { ...c, columns: c.columns.map((x) => (x.id === id ? { ...x, agg } : x)) };
}

/**
 * Puts column `id` at place `at` of the grouping (past the end: appended), or with null removes
 * that place. A column groups once: placing it again moves it.
 */
export function setGroupColumn(c: TableConfig, at: number, id: string | null): TableConfig {
  const list = [...c.groupByColumns];
  if (id === null) {
    list.splice(at, 1);
    return { ...c, groupByColumns: list };
  }
  if (!c.columns.some((x) => x.id === id)) return c;
  if (at < list.length) list[at] = id;
  else list.push(id);
  const once = list.filter((x, i) => x !== id || i === Math.min(at, list.length - 1));
  return { ...c, groupByColumns: once };
}

/** Ascending, descending, off. */
export function toggleSort(c: TableConfig, id: string): TableConfig {
  if (c.sortColId !== id) return { ...c, sortColId: id, sortDir: 'asc' };
  if (c.sortDir === 'asc') return { ...c, sortDir: 'desc' };
  return { ...c, sortColId: null, sortDir: 'asc' };
}

// ---- reading stored and shared records ----

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string | null => (typeof v === 'string' ? v : null);
const idOrNull = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);
function oneOf<T extends string>(v: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(v as T) ? (v as T) : fallback;
}

/** A column as stored, or null when it lacks a text id or label or has an unknown kind. */
export function normaliseColumn(raw: unknown): TableColumn | null {
  if (!isObject(raw)) return null;
  const id = text(raw.id);
  const label = text(raw.label);
  if (!id || label === null) return null;
  if (!COLUMN_KINDS.includes(raw.kind as ColumnKind)) return null;
  const kind = raw.kind as ColumnKind;
  const out: TableColumn = { id, kind, label };
  if (AGGREGATES.includes(raw.agg as Aggregate)) out.agg = raw.agg as Aggregate;
  switch (kind) {
    case 'attr':
      out.attr = text(raw.attr) ?? 'Name';
      break;
    case 'prop':
    case 'quantity':
      out.set = text(raw.set) ?? '';
      out.name = text(raw.name) ?? '';
      break;
    case 'geometry':
      if (!AXES.includes(raw.axis as Axis)) return null;
      out.axis = raw.axis as Axis;
      break;
    default:
      break;
  }
  return out;
}

/** Any record as a configuration: known parts kept, the rest at their defaults. */
export function normaliseConfig(raw: unknown): TableConfig {
  const d = defaultConfig();
  if (!isObject(raw)) return d;
  const columns = Array.isArray(raw.columns)
    ? raw.columns.map(normaliseColumn).filter((c): c is TableColumn => c !== null)
    : [];
  const known = new Set(columns.map((c) => c.id));
  const col = (v: unknown) => {
    const id = idOrNull(v);
    return id !== null && known.has(id) ? id : null;
  };
  const groupSource = Array.isArray(raw.groupByColumns)
    ? raw.groupByColumns
    : raw.groupBy !== undefined && raw.groupBy !== null
      ? [raw.groupBy]
      : [];
  const groupByColumns = [...new Set(groupSource.map(col).filter((x): x is string => !!x))];
  const p = isObject(raw.pivot) ? raw.pivot : {};
  const ch = isObject(raw.chart) ? raw.chart : {};
  const config: TableConfig = {
    scope: oneOf(raw.scope, ['filter', 'type'] as const, d.scope),
    savedFilterId: idOrNull(raw.savedFilterId),
    scopeTypes: Array.isArray(raw.scopeTypes)
      ? raw.scopeTypes.filter((s): s is string => typeof s === 'string' && s.trim() !== '')
      : [],
    columns,
    groupByColumns,
    sortColId: col(raw.sortColId),
    sortDir: oneOf(raw.sortDir, ['asc', 'desc'] as const, d.sortDir),
    layout: oneOf(raw.layout, LAYOUTS, d.layout),
    pivot: {
      rowCol: col(p.rowCol),
      colCol: col(p.colCol),
      valueCol: col(p.valueCol),
      agg: oneOf(p.agg, AGGREGATES, d.pivot.agg),
      showRowTotals: p.showRowTotals !== false,
      showColumnTotals: p.showColumnTotals !== false,
    },
    chart: {
      categoryCol: col(ch.categoryCol),
      seriesCol: col(ch.seriesCol),
      valueCol: col(ch.valueCol),
      agg: oneOf(ch.agg, AGGREGATES, d.chart.agg),
    },
    chartType: oneOf(raw.chartType, CHART_TYPES, d.chartType),
    chartStacked: raw.chartStacked === true,
  };
  // Older records kept the view as `viewMode`: a pivot view is the pivot layout, a chart view's
  // settings are the chart's.
  if (raw.viewMode === 'pivot') config.layout = 'pivot';
  if (raw.viewMode === 'chart' && isObject(raw.chartConfig)) {
    const old = raw.chartConfig;
    config.chart = {
      categoryCol: col(old.categoryCol) ?? config.chart.categoryCol,
      seriesCol: col(old.seriesCol) ?? config.chart.seriesCol,
      valueCol: col(old.valueCol) ?? config.chart.valueCol,
      agg: oneOf(old.agg, AGGREGATES, config.chart.agg),
    };
    config.chartType = oneOf(old.type, CHART_TYPES, config.chartType);
  }
  return config;
}

/** Two configurations are the same when their JSON is. */
export function sameConfig(a: TableConfig, b: TableConfig): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}
