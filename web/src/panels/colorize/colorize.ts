// Colour by value: every element with geometry takes a value (its class, name, storey, a property
// or its first material), elements are grouped by value, and each group gets a colour that stays
// with its value across applies. The functions here are pure over the values; `collectValues`
// reads them from the page's models with the edits applied.

import { editStore } from '../../data/edit_store';
import { ModelContext, nativeCarrierOf } from '../../data/filter/context';
import { materialDefinitionsOf } from '../../data/filter/associations';
import { fetchNativeClosures } from '../../data/native_reader/cache';
import { fetchPropertyRows, type PropertyRows } from '../../data/native_reader/properties';
import type { PageModel } from '../../data/sync/models';
import { modelStoreOf } from '../../data/sync/store';
import type { Rgba } from '../../data/sync/colors';

export type Rgb = [number, number, number];
export type SourceKind = 'ifcType' | 'name' | 'storey' | 'property' | 'material';
export type ColorMode = 'table' | 'exact';

export const SOURCE_KINDS: readonly SourceKind[] = [
  'ifcType',
  'name',
  'storey',
  'property',
  'material',
];

/** The value of an element that has none; it can never equal a real value. */
export const MISSING = '\u0000missing';
export const MISSING_LABEL = '—';
export const REST_LABEL = '— rest —';
/** The key the second row of exact mode remembers its colour under. */
export const REST_VALUE = '\u0000rest';
export const DEFAULT_GREY: Rgb = [150, 150, 150];

export const NAMED_COLORS: Readonly<Record<string, Rgb>> = {
  red: [220, 40, 40],
  green: [40, 180, 70],
  blue: [50, 90, 220],
  yellow: [235, 200, 40],
  orange: [240, 150, 40],
  purple: [150, 70, 200],
  grey: [150, 150, 150],
  gray: [150, 150, 150],
  black: [20, 20, 20],
  white: [240, 240, 240],
  cyan: [40, 190, 200],
  magenta: [210, 60, 180],
  brown: [140, 90, 50],
};

/** HSL (hue in degrees, saturation and lightness 0..1) as rounded bytes. */
export function hslToRgb(h: number, s: number, l: number): Rgb {
  const c = (1 - Math.abs(2 * l - 1)) * s;
  const hp = (((h % 360) + 360) % 360) / 60;
  const x = c * (1 - Math.abs((hp % 2) - 1));
  const [r, g, b] =
    hp < 1
      ? [c, x, 0]
      : hp < 2
        ? [x, c, 0]
        : hp < 3
          ? [0, c, x]
          : hp < 4
            ? [0, x, c]
            : hp < 5
              ? [x, 0, c]
              : [c, 0, x];
  const m = l - c / 2;
  return [Math.round((r + m) * 255), Math.round((g + m) * 255), Math.round((b + m) * 255)];
}

/** The colour of the group ranked `k` (from 0): golden-angle hues, alternating lightness. */
export function paletteColor(k: number): Rgb {
  return hslToRgb((k * 137.508) % 360, 0.62, k % 2 === 0 ? 0.55 : 0.47);
}

/** The colour a value names: a colour name, "#rgb", "#rrggbb", "rrggbb" or "r g b" integers. */
export function parseColorValue(value: string): Rgb | null {
  const v = value.trim().toLowerCase();
  const named = NAMED_COLORS[v];
  if (named) return [...named];
  const hex = /^#([0-9a-f]{3})$/.exec(v);
  if (hex) return [...hex[1]!].map((d) => parseInt(d + d, 16)) as Rgb;
  const long = /^#?([0-9a-f]{6})$/.exec(v);
  if (long) {
    const n = parseInt(long[1]!, 16);
    return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  }
  const parts = v.split(/[,; ]+/).filter((p) => p !== '');
  if (parts.length === 3 && parts.every((p) => /^\d{1,3}$/.test(p))) {
    const bytes = parts.map(Number);
    if (bytes.every((b) => b <= 255)) return bytes as Rgb;
  }
  return null;
}

export function rgbToHex([r, g, b]: Rgb): string {
  return '#' + [r, g, b].map((c) => c.toString(16).padStart(2, '0')).join('');
}

/** "#rrggbb" as bytes, or null. */
export function hexToRgb(text: string): Rgb | null {
  const m = /^#([0-9a-fA-F]{6})$/.exec(text);
  if (!m) return null;
  const n = parseInt(m[1]!, 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export interface LegendRow {
  value: string;
  label: string;
  color: Rgb;
  count: number;
  ids: number[];
}

export interface LegendOptions {
  mode: ColorMode;
  /** Exact mode: the value that takes the first row. */
  exactValue?: string;
  /** Table mode: a value that names a colour takes it. */
  valueIsColor?: boolean;
  /** Colours kept for values: the previous legend's, then a preset's. */
  remembered?: ReadonlyMap<string, Rgb>;
}

/** Global ids grouped by value, in the order the values first appear. */
export function groupByValue(values: ReadonlyMap<number, string>): Map<string, number[]> {
  const groups = new Map<string, number[]>();
  for (const [id, value] of values) {
    const list = groups.get(value);
    if (list) list.push(id);
    else groups.set(value, [id]);
  }
  return groups;
}

const labelOf = (value: string) => (value === MISSING ? MISSING_LABEL : value);

/** The legend of the groups under the mode's colour rules. */
export function buildLegend(
  groups: ReadonlyMap<string, readonly number[]>,
  options: LegendOptions,
): LegendRow[] {
  const remembered = options.remembered ?? new Map<string, Rgb>();
  if (options.mode === 'exact') {
    const wanted = (options.exactValue ?? '').trim().toLowerCase();
    const hits: number[] = [];
    const rest: number[] = [];
    for (const [value, ids] of groups)
      (value !== MISSING && value.trim().toLowerCase() === wanted ? hits : rest).push(...ids);
    const label = (options.exactValue ?? '').trim() || MISSING_LABEL;
    return [
      {
        value: label,
        label,
        color: remembered.get(label) ?? hslToRgb(140, 0.6, 0.5),
        count: hits.length,
        ids: hits,
      },
      {
        value: REST_VALUE,
        label: REST_LABEL,
        color: remembered.get(REST_VALUE) ?? [...DEFAULT_GREY],
        count: rest.length,
        ids: rest,
      },
    ];
  }
  const sorted = [...groups].sort(
    (a, b) => b[1].length - a[1].length || labelOf(a[0]).localeCompare(labelOf(b[0])),
  );
  return sorted.map(([value, ids], k) => {
    const color =
      remembered.get(value) ??
      (value === MISSING
        ? [...DEFAULT_GREY]
        : options.valueIsColor
          ? (parseColorValue(value) ?? [...DEFAULT_GREY])
          : paletteColor(k));
    return { value, label: labelOf(value), color, count: ids.length, ids: [...ids] };
  });
}

/** Every id of every row in its row's colour; no ids at all is no overrides. */
export function legendOverrides(rows: readonly LegendRow[]): Map<number, Rgba> | null {
  const out = new Map<number, Rgba>();
  for (const row of rows) {
    const rgba: Rgba = [row.color[0] / 255, row.color[1] / 255, row.color[2] / 255, 1];
    for (const id of row.ids) out.set(id, rgba);
  }
  return out.size > 0 ? out : null;
}

/** The colours to keep for the next apply: pending preset colours, overridden by the legend's. */
export function rememberedColors(
  legend: readonly LegendRow[],
  pending: ReadonlyMap<string, Rgb> | null,
): Map<string, Rgb> {
  const out = new Map<string, Rgb>(pending ?? []);
  for (const row of legend) out.set(row.value, row.color);
  return out;
}

// ---- values of the page's models ----

export interface ValueSource {
  kind: SourceKind;
  psetName: string;
  propertyName: string;
}

const ASSEMBLY = 'IFCELEMENTASSEMBLY';
const sameName = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

class ModelValues {
  private readonly cache = new Map<number, string>();
  private readonly fromPage = new Set<number>();

  constructor(
    readonly ctx: ModelContext,
    readonly source: ValueSource,
    /** Native property rows for the source's property, by express id. */
    readonly rows: PropertyRows | null,
  ) {
    if (rows) {
      for (const gid of editStore.modifiedGlobalIds()) this.fromPage.add(gid - ctx.offset);
    }
  }

  private propertyValue(id: number): string {
    const { psetName, propertyName } = this.source;
    const setMatches = (set: string) => psetName.trim() === '' || sameName(set, psetName);
    const type = this.ctx.store.entities.getTypeName(id).toUpperCase();
    const pageOnly = this.fromPage.has(id) || type.endsWith('TYPE') || type.endsWith('STYLE');
    if (this.rows && !pageOnly) {
      const row = (this.rows.get(id) ?? []).find(
        (r) =>
          r.quantity === undefined &&
          setMatches(r.setName) &&
          sameName(r.propertyName, propertyName),
      );
      return row && row.value !== '' ? row.value : MISSING;
    }
    const gid = this.ctx.gid(id);
    const sets =
      editStore.propertiesFor(gid) ??
      (() => {
        try {
          const s = this.ctx.store;
          return s.getProperties?.(id) ?? s.properties.getForEntity(id);
        } catch {
          return [];
        }
      })();
    for (const set of sets) {
      if (!setMatches(set.name)) continue;
      const p = set.properties.find((q) => sameName(q.name, propertyName));
      if (!p) continue;
      const text = valueText(p.value);
      return text === '' ? MISSING : text;
    }
    return MISSING;
  }

  own(id: number): string {
    const cached = this.cache.get(id);
    if (cached !== undefined) return cached;
    const ctx = this.ctx;
    let value: string;
    switch (this.source.kind) {
      case 'ifcType':
        value = ctx.typeName(id);
        break;
      case 'name':
        value = ctx.name(id);
        break;
      case 'storey':
        value = ctx.storeyName(id);
        break;
      case 'material':
        value = ctx.materials(id)[0] ?? '';
        break;
      case 'property':
        value = this.propertyValue(id);
        break;
    }
    if (value === '') value = MISSING;
    this.cache.set(id, value);
    return value;
  }

  /** The element's value, or the value of the first assembly that aggregates it. */
  value(id: number): string {
    const own = this.own(id);
    if (own !== MISSING) return own;
    const seen = new Set<number>([id]);
    let parent = this.ctx.parent(id);
    while (parent !== null && parent > 0 && !seen.has(parent)) {
      seen.add(parent);
      if (this.ctx.typeName(parent).toUpperCase() === ASSEMBLY) return this.own(parent);
      parent = this.ctx.parent(parent);
    }
    return MISSING;
  }
}

function valueText(v: unknown): string {
  if (v === null || v === undefined) return '';
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  if (typeof v === 'object' && 'value' in v) return valueText((v as { value: unknown }).value);
  return '';
}

/** The value of every element with geometry of every model, by global id. */
export async function collectValues(
  models: readonly PageModel[],
  source: ValueSource,
): Promise<Map<number, string>> {
  const out = new Map<number, string>();
  for (const model of models) {
    const ids = [...model.meshIds].filter((gid) => !editStore.isDeleted(gid));
    const store = modelStoreOf(model.store);
    if (!store) {
      // Formats without a model store know only classes and names.
      for (const gid of ids) {
        const e = model.store.entity(gid - model.offset);
        const v = source.kind === 'ifcType' ? e?.type : source.kind === 'name' ? e?.name : '';
        out.set(gid, v ? v : MISSING);
      }
      continue;
    }
    const native = nativeCarrierOf(model, store);
    const ctx = new ModelContext(model, store, native);
    let rows: PropertyRows | null = null;
    if (native !== null && source.kind === 'property') {
      const set = source.psetName.trim() === '' ? undefined : source.psetName.trim();
      rows = await fetchPropertyRows(native, source.propertyName.trim(), set);
    }
    if (native !== null && source.kind === 'material') {
      const wanted: number[] = [];
      for (const gid of ids) wanted.push(...materialDefinitionsOf(store, gid - model.offset));
      for (const a of store.getEntitiesByType(ASSEMBLY))
        wanted.push(...materialDefinitionsOf(store, a));
      await fetchNativeClosures(native, wanted);
    }
    const values = new ModelValues(ctx, source, rows);
    for (const gid of ids) out.set(gid, values.value(gid - model.offset));
  }
  return out;
}
