// One model as a filter run reads it: the element data each rule kind looks at, with edit-store
// overrides first, the native attribute strings and property rows fetched for the run, and the
// per-run caches (storeys, parents, class sets).

import { editStore } from '../edit_store';
import {
  RelationshipType,
  type ModelStore,
  type PropertySet,
  type QuantitySet,
} from '../model_store';
import { nativeCacheOf } from '../native_reader/cache';
import type { PropertyRows } from '../native_reader/properties';
import type { ModelData } from '../sync/store';
import { classificationsOf, materialNamesOf, type ClassificationRef } from './associations';
import type { FilterRule, SetRule } from './rules';

/** The page model a filter reads: `store` gives the model store, global id = offset + id. */
export interface FilterModel {
  id: string;
  offset: number;
  store: ModelData;
}

/** A property or quantity row as rules compare it. */
export interface ValueRow {
  setName: string;
  name: string;
  value: string;
  /** Set for quantities. */
  number?: number;
}

const STOREY = 'IFCBUILDINGSTOREY';

/** The object of a native model that carries its entity cache (the page data or the store). */
export function nativeCarrierOf(model: { store: ModelData }, store: ModelStore | null): unknown {
  if (nativeCacheOf(model.store)) return model.store;
  if (store && nativeCacheOf(store)) return store;
  return null;
}

function valueText(v: unknown): string {
  if (v === null || v === undefined) return '';
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  if (Array.isArray(v)) {
    // A typed value as parsed: [TYPENAME, value].
    if (v.length === 2 && typeof v[0] === 'string' && /^IFC[A-Z0-9]+$/.test(v[0]))
      return valueText(v[1]);
    return v.map(valueText).join(', ');
  }
  if (typeof v === 'object' && 'value' in v) return valueText((v as { value: unknown }).value);
  return JSON.stringify(v) ?? '';
}

function propertyRows(sets: readonly PropertySet[], out: ValueRow[]): void {
  for (const set of sets)
    for (const p of set.properties)
      out.push({ setName: set.name, name: p.name, value: valueText(p.value) });
}

function quantityRows(sets: readonly QuantitySet[], out: ValueRow[]): void {
  for (const set of sets)
    for (const q of set.quantities)
      out.push({ setName: set.name, name: q.name, value: String(q.value), number: q.value });
}

function safely<T>(read: () => T, fallback: T): T {
  try {
    return read();
  } catch {
    return fallback;
  }
}

export class ModelContext {
  readonly schema: string;
  /** Class sets of the run's ifcType rules. */
  readonly typeSets = new Map<SetRule, ReadonlySet<string>>();
  /** Native models: the rows of each property and quantity rule, by express id. */
  readonly nativeRows = new Map<FilterRule, PropertyRows>();
  /** Express ids the edit store changed: read from the edit store, not the native rows. */
  readonly modified = new Set<number>();
  /** Where Tag sits in the records of each upper-case class (models parsed in the page). */
  readonly tagIndex = new Map<string, number>();
  tags: Map<number, string> | null = null;
  descriptions: Map<number, string> | null = null;
  /** Own result of each parent evaluated under the hierarchy rule. */
  readonly parentResults = new Map<number, boolean>();
  private readonly storeys = new Map<number, number | null>();
  private rowsId = -1;
  private rows: ValueRow[] = [];

  constructor(
    readonly model: FilterModel,
    readonly store: ModelStore,
    /** The object carrying the native cache; null for a model parsed in the page. */
    readonly native: unknown,
  ) {
    this.schema = store.schemaVersion;
  }

  get offset(): number {
    return this.model.offset;
  }

  gid(id: number): number {
    return this.model.offset + id;
  }

  typeName(id: number): string {
    return editStore.entityTypeOverride(this.gid(id)) ?? this.store.entities.getTypeName(id);
  }

  name(id: number): string {
    const gid = this.gid(id);
    return (
      editStore.attributeOverride(gid, 'Name') ??
      editStore.nameOf(gid) ??
      this.store.entities.getName(id)
    );
  }

  description(id: number): string {
    const override = editStore.attributeOverride(this.gid(id), 'Description');
    if (override !== null) return override;
    if (this.descriptions) return this.descriptions.get(id) ?? '';
    return this.store.entities.getDescription(id);
  }

  tag(id: number): string {
    const override = editStore.attributeOverride(this.gid(id), 'Tag');
    if (override !== null) return override;
    if (this.tags) return this.tags.get(id) ?? '';
    const index = this.tagIndex.get(this.store.entities.getTypeName(id).toUpperCase()) ?? -1;
    if (index < 0) return '';
    const v = this.store.getEntity(id)?.attributes[index];
    return typeof v === 'string' ? v : '';
  }

  materials(id: number): string[] {
    return editStore.materialNamesOverride(this.gid(id)) ?? materialNamesOf(this.store, id);
  }

  classifications(id: number): ClassificationRef[] {
    return classificationsOf(this.store, id);
  }

  /** The storey containing the element, or containing its nearest aggregating parent. */
  storey(id: number): number | null {
    const cached = this.storeys.get(id);
    if (cached !== undefined) return cached;
    const hierarchy = this.store.spatialHierarchy;
    const inverse = this.store.relationships.inverse;
    const seen = new Set<number>();
    let found: number | null = null;
    let current: number | undefined = id;
    while (current !== undefined && !seen.has(current)) {
      seen.add(current);
      const known = hierarchy?.elementToStorey.get(current);
      if (known !== undefined) {
        found = known;
        break;
      }
      const container = inverse.getTargets(current, RelationshipType.ContainsElements)[0];
      if (container !== undefined) {
        const storey = this.containerStorey(container);
        if (storey !== null) {
          found = storey;
          break;
        }
      }
      const parent: number | undefined = inverse.getTargets(
        current,
        RelationshipType.Aggregates,
      )[0];
      if (
        parent !== undefined &&
        this.store.entities.getTypeName(parent).toUpperCase() === STOREY
      ) {
        found = parent;
        break;
      }
      current = parent;
    }
    this.storeys.set(id, found);
    return found;
  }

  // A container is a storey, or sits (as a space does) under one.
  private containerStorey(container: number): number | null {
    const inverse = this.store.relationships.inverse;
    const seen = new Set<number>();
    let current: number | undefined = container;
    while (current !== undefined && !seen.has(current)) {
      seen.add(current);
      if (this.store.entities.getTypeName(current).toUpperCase() === STOREY) return current;
      current = inverse.getTargets(current, RelationshipType.Aggregates)[0];
    }
    return null;
  }

  storeyName(id: number): string {
    const storey = this.storey(id);
    return storey === null ? '' : this.store.entities.getName(storey);
  }

  elevation(id: number): number | null {
    const storey = this.storey(id);
    if (storey === null) return null;
    return this.store.spatialHierarchy?.storeyElevations.get(storey) ?? null;
  }

  /**
   * The element's property rows with its quantities as rows (edit-store sets first); for a
   * native model, the rows fetched for `rule`.
   */
  valueRows(id: number, rule: FilterRule): ValueRow[] {
    const gid = this.gid(id);
    const editedProps = editStore.propertiesFor(gid);
    const editedQuants = editStore.quantitiesFor(gid);
    if (this.native !== null && !this.modified.has(id) && !editedProps && !editedQuants) {
      const rows = this.nativeRows.get(rule)?.get(id) ?? [];
      return rows.map((r) => {
        const row: ValueRow = { setName: r.setName, name: r.propertyName, value: r.value };
        if (r.quantity !== undefined) row.number = r.quantity;
        return row;
      });
    }
    if (this.rowsId === id) return this.rows;
    const out: ValueRow[] = [];
    propertyRows(
      editedProps ??
        safely(() => this.store.getProperties?.(id) ?? this.store.properties.getForEntity(id), []),
      out,
    );
    quantityRows(
      editedQuants ??
        safely(() => this.store.getQuantities?.(id) ?? this.store.quantities.getForEntity(id), []),
      out,
    );
    this.rowsId = id;
    this.rows = out;
    return out;
  }

  /** The first aggregating parent, or the one an edit moved the element under; null to stop. */
  parent(id: number): number | null {
    const gid = this.gid(id);
    const moved = editStore.reparentParent(gid);
    if (moved !== null) return moved - this.offset;
    if (editStore.movedAway(gid)) return null;
    return this.store.relationships.inverse.getTargets(id, RelationshipType.Aggregates)[0] ?? null;
  }
}
