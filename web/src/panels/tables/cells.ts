// Reading a table's cells from the page's models: which elements the scope names and each
// column's value for each of them, with the edits applied. Property and quantity columns of a
// natively opened model read the whole model's rows for that property at once; everything else
// reads the model store.

import { editStore } from '../../data/edit_store';
import { ModelContext, nativeCarrierOf } from '../../data/filter/context';
import { evaluateFilter, type FilterHost } from '../../data/filter/evaluate';
import { schemaTables } from '../../data/filter/types';
import type { SavedFilter } from '../../data/filter/saved_filters';
import {
  getAttributeStrings,
  fetchPropertyRows,
  type PropertyRows,
} from '../../data/native_reader/properties';
import { nativeCacheOf } from '../../data/native_reader/cache';
import type { ModelStore } from '../../data/model_store';
import type { PageModel } from '../../data/sync/models';
import { modelStoreOf } from '../../data/sync/store';
import type { TableColumn, TableConfig } from './config';
import type { Cell, TableData, TableRow } from './engine';

/** Column kinds are guessed from this many elements. */
export const KIND_SAMPLE = 400;

export interface ScopeInputs {
  /** The live filter result: null while there is none. */
  filterIds: readonly number[] | null;
  filterRunning: boolean;
  savedFilters: readonly SavedFilter[];
  geometry: FilterHost;
}

export type Targets = { pending: true } | { pending: false; ids: number[] };

const subtypeCache = new Map<string, Promise<Set<string>>>();

/** The upper-case class and all its subtypes in `schema`. */
export function classWithSubtypes(schema: string, cls: string): Promise<Set<string>> {
  const upper = cls.trim().toUpperCase();
  const key = `${schema}\0${upper}`;
  let found = subtypeCache.get(key);
  if (!found) {
    found = (async () => {
      const mod = await schemaTables();
      const out = new Set<string>([upper]);
      const queue = [upper];
      while (queue.length > 0) {
        const children = await mod.subtypes(schema, queue.pop()!);
        if (!children.ok) continue;
        for (const child of children.value) {
          const name = child.name.toUpperCase();
          if (!out.has(name)) {
            out.add(name);
            queue.push(name);
          }
        }
      }
      return out;
    })();
    subtypeCache.set(key, found);
  }
  return found;
}

/** The elements a configuration's scope names, deleted ones left out. */
export async function targetElements(
  config: TableConfig,
  models: readonly PageModel[],
  inputs: ScopeInputs,
): Promise<Targets> {
  const alive = (ids: readonly number[]) => ids.filter((gid) => !editStore.isDeleted(gid));
  if (config.scope === 'type') {
    const ids: number[] = [];
    for (const model of models) {
      const store = modelStoreOf(model.store);
      if (!store) continue;
      const classes = new Set<string>();
      for (const t of config.scopeTypes)
        for (const c of await classWithSubtypes(store.schemaVersion, t)) classes.add(c);
      for (const [keyword, list] of store.entityIndex.byType)
        if (classes.has(keyword.toUpperCase())) for (const id of list) ids.push(model.offset + id);
    }
    return { pending: false, ids: alive(ids) };
  }
  if (config.savedFilterId !== null) {
    const saved = inputs.savedFilters.find((f) => f.id === config.savedFilterId);
    if (!saved) return { pending: false, ids: [] };
    const found = await evaluateFilter(models, saved.rules, saved.combinator, {
      ...inputs.geometry,
      respectHierarchy: saved.respectHierarchy,
    });
    return { pending: false, ids: alive(found.map((m) => m.globalId)) };
  }
  if (inputs.filterRunning) return { pending: true };
  return { pending: false, ids: alive(inputs.filterIds ?? []) };
}

const sameName = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

function plain(v: unknown): Cell {
  if (v === null || v === undefined) return null;
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string') return v;
  if (typeof v === 'boolean') return v ? 'TRUE' : 'FALSE';
  if (Array.isArray(v)) {
    if (v.length === 2 && typeof v[0] === 'string' && /^IFC[A-Z0-9]+$/.test(v[0]))
      return plain(v[1]);
    return v.map((x) => String(plain(x) ?? '')).join(', ');
  }
  if (typeof v === 'object' && 'value' in v) return plain((v as { value: unknown }).value);
  return null;
}

const isTypeObject = (cls: string) => {
  const u = cls.toUpperCase();
  return u.endsWith('TYPE') || u.endsWith('STYLE');
};

// One model's reader: what each column needs is fetched once, then cells are read by id.
class ModelCells {
  private readonly ctx: ModelContext | null;
  private readonly nativeRows = new Map<string, PropertyRows>();
  private readonly edited = new Set<number>();

  constructor(
    readonly model: PageModel,
    readonly store: ModelStore | null,
    readonly columns: readonly TableColumn[],
    readonly geometry: FilterHost,
  ) {
    this.ctx = store ? new ModelContext(model, store, nativeCarrierOf(model, store)) : null;
    for (const gid of editStore.modifiedGlobalIds()) this.edited.add(gid - model.offset);
  }

  async prepare(): Promise<void> {
    const ctx = this.ctx;
    if (!ctx || ctx.native === null) return;
    const store = this.store!;
    const strings = {
      __nativeEntityCache: nativeCacheOf(ctx.native),
      typeKeywords: () => [...store.entityIndex.byType.keys()],
    };
    const attrs = new Set(this.columns.filter((c) => c.kind === 'attr').map((c) => c.attr));
    if (attrs.has('Tag')) ctx.tags = await getAttributeStrings(strings, 'Tag');
    if (attrs.has('Description'))
      ctx.descriptions = await getAttributeStrings(strings, 'Description');
    for (const c of this.columns) {
      if (c.kind !== 'prop' && c.kind !== 'quantity') continue;
      const set = c.set?.trim() ? c.set.trim() : undefined;
      const key = `${c.name ?? ''}\0${set ?? ''}`;
      if (!this.nativeRows.has(key))
        this.nativeRows.set(key, await fetchPropertyRows(ctx.native, c.name ?? '', set));
    }
  }

  private attribute(id: number, attr: string): Cell {
    const gid = this.model.offset + id;
    const ctx = this.ctx;
    switch (attr) {
      case 'Model':
        return this.model.name;
      case 'ModelTag':
        return this.model.modelTag;
      case 'Type':
        return ctx ? ctx.typeName(id) : (this.model.store.entity(id)?.type ?? '');
      case 'Name':
        return ctx ? ctx.name(id) : (this.model.store.entity(id)?.name ?? '');
      case 'GlobalId':
        return this.store?.entities.getGlobalId(id) ?? '';
      case 'Storey':
        return ctx ? ctx.storeyName(id) : '';
      case 'Tag':
        return ctx ? ctx.tag(id) : '';
      case 'Description':
        return ctx ? ctx.description(id) : '';
      default:
        return editStore.attributeOverride(gid, attr) ?? '';
    }
  }

  private value(id: number, c: TableColumn): Cell {
    const ctx = this.ctx;
    if (!ctx) return null;
    const quantity = c.kind === 'quantity';
    const setMatches = (s: string) => !c.set?.trim() || sameName(s, c.set);
    const name = c.name ?? '';
    const fromStore = this.edited.has(id) || isTypeObject(ctx.store.entities.getTypeName(id));
    if (ctx.native !== null && !fromStore) {
      const key = `${name}\0${c.set?.trim() ?? ''}`;
      const rows = this.nativeRows.get(key)?.get(id) ?? [];
      const row = rows.find(
        (r) =>
          (r.quantity !== undefined) === quantity &&
          setMatches(r.setName) &&
          sameName(r.propertyName, name),
      );
      if (!row) return null;
      if (quantity) return row.quantity ?? null;
      return typeof row.raw === 'number' ? row.raw : plain(row.raw ?? row.value);
    }
    const gid = this.model.offset + id;
    const store = ctx.store;
    if (quantity) {
      const sets =
        editStore.quantitiesFor(gid) ??
        safely(() => store.getQuantities?.(id) ?? store.quantities.getForEntity(id));
      for (const s of sets ?? []) {
        if (!setMatches(s.name)) continue;
        const q = s.quantities.find((x) => sameName(x.name, name));
        if (q) return Number.isFinite(q.value) ? q.value : null;
      }
      return null;
    }
    const sets =
      editStore.propertiesFor(gid) ??
      safely(() => store.getProperties?.(id) ?? store.properties.getForEntity(id));
    for (const s of sets ?? []) {
      if (!setMatches(s.name)) continue;
      const p = s.properties.find((x) => sameName(x.name, name));
      if (p) return plain(p.value);
    }
    return null;
  }

  cell(id: number, c: TableColumn): Cell {
    const gid = this.model.offset + id;
    switch (c.kind) {
      case 'attr':
        return this.attribute(id, c.attr ?? 'Name');
      case 'prop':
      case 'quantity':
        return this.value(id, c);
      case 'count':
        return 1;
      case 'geometry': {
        const w = this.geometry.worldCoordOf?.(gid);
        const v = w?.[c.axis ?? 'E'];
        return typeof v === 'number' && Number.isFinite(v) ? Math.round(v * 1000) / 1000 : null;
      }
      case 'triangles': {
        const n = this.geometry.triangleCountOf?.(gid);
        return typeof n === 'number' ? n : null;
      }
    }
  }
}

function safely<T>(read: () => T): T | null {
  try {
    return read();
  } catch {
    return null;
  }
}

const NUMERIC = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

// A text column whose first values all read as numbers holds numbers: they sort and sum so.
function settleKinds(rows: TableRow[], width: number): void {
  for (let i = 0; i < width; i++) {
    let seen = 0;
    let numeric = true;
    let anyText = false;
    for (let r = 0; r < rows.length && seen < KIND_SAMPLE; r++) {
      const v = rows[r]!.cells[i];
      if (v === null || v === '') continue;
      seen += 1;
      if (typeof v === 'string') {
        anyText = true;
        if (!NUMERIC.test(v.trim())) {
          numeric = false;
          break;
        }
      }
    }
    if (!anyText || !numeric || seen === 0) continue;
    for (const row of rows) {
      const v = row.cells[i];
      if (typeof v === 'string' && NUMERIC.test(v.trim())) row.cells[i] = Number(v);
    }
  }
}

/** Which model holds `gid`. */
function modelOf(gid: number, models: readonly PageModel[]): PageModel | null {
  for (const m of models)
    if (gid >= m.offset && gid <= m.offset + Math.max(m.maxExpressId, m.reservedMaxExpressId))
      return m;
  return null;
}

/** The cells of `ids` (in their order) under `columns`. */
export async function readCells(
  ids: readonly number[],
  columns: readonly TableColumn[],
  models: readonly PageModel[],
  geometry: FilterHost,
): Promise<TableData> {
  const readers = new Map<PageModel, ModelCells>();
  const rows: TableRow[] = [];
  for (const gid of ids) {
    const model = modelOf(gid, models);
    if (!model) continue;
    let reader = readers.get(model);
    if (!reader) {
      reader = new ModelCells(model, modelStoreOf(model.store), columns, geometry);
      await reader.prepare();
      readers.set(model, reader);
    }
    const id = gid - model.offset;
    rows.push({ id: gid, cells: columns.map((c) => reader.cell(id, c)) });
  }
  settleKinds(rows, columns.length);
  return { columns: [...columns], rows };
}
