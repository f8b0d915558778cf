// Entity-level edits of one model: new entities with positional attributes, removals, slot and
// class changes, new property and quantity sets. It checks class names against the schema tables
// and keeps new express ids clear of every id the model's file uses, then records the edit in the
// model's overlay.

import { PropertyValueType, QuantityType, type EntityRef, type ModelStore } from '../model_store';
import { entitySpelling } from '../schema/schema_tables';
import type { AtomicResult, MutationView, NewEntity } from './mutation_view';

export type PropertyInputType = 'TEXT' | 'LABEL' | 'REAL' | 'INTEGER' | 'BOOLEAN';
export type QuantityInputType = 'LENGTH' | 'AREA' | 'VOLUME' | 'COUNT' | 'WEIGHT' | 'TIME';

const PROPERTY_TYPES: Record<PropertyInputType, number> = {
  TEXT: PropertyValueType.Text,
  LABEL: PropertyValueType.Label,
  REAL: PropertyValueType.Real,
  INTEGER: PropertyValueType.Integer,
  BOOLEAN: PropertyValueType.Boolean,
};

const QUANTITY_TYPES: Record<QuantityInputType, number> = {
  LENGTH: QuantityType.Length,
  AREA: QuantityType.Area,
  VOLUME: QuantityType.Volume,
  COUNT: QuantityType.Count,
  WEIGHT: QuantityType.Weight,
  TIME: QuantityType.Time,
};

const IFC_NAME = /^[Ii][Ff][Cc][A-Za-z][A-Za-z0-9_]*$/;

function kindOf(v: unknown): string {
  if (v === null) return 'null';
  if (Array.isArray(v)) return 'array';
  return typeof v;
}

/** Looks an entity name up in the schema tables: its spelling there, or null. */
export type SchemaRegistry = (name: string) => string | null;

/** The schema's spelling of a class name, or the error naming what is wrong with it. */
export function checkedTypeName(
  where: string,
  what: string,
  value: unknown,
  example: string,
  registry: SchemaRegistry,
): string {
  if (typeof value !== 'string')
    throw new Error(`${where}: ${what} must be a string, got ${kindOf(value)}`);
  if (value.trim() === '') throw new Error(`${where}: ${what} cannot be empty`);
  if (!IFC_NAME.test(value))
    throw new Error(
      `${where}: ${what} "${value}" is not a recognizable IFC entity name (expected e.g. "${example}")`,
    );
  const spelled = registry(value);
  if (spelled === null)
    throw new Error(
      `${where}: ${what} "${value}" is not in the IFC schema registry (typo? vendor extension?)`,
    );
  return spelled;
}

export interface StoreEditorOptions {
  registry?: SchemaRegistry;
  /** The model's highest express id when the store cannot say (a stored maximum). */
  maxExpressId?: number;
}

export class StoreEditor {
  private readonly registry: SchemaRegistry;

  constructor(
    private readonly store: ModelStore | null,
    private readonly view: MutationView,
    private readonly options: StoreEditorOptions = {},
  ) {
    const schema = store?.schemaVersion;
    this.registry = options.registry ?? ((name) => entitySpelling(name, schema));
  }

  getMutationView(): MutationView {
    return this.view;
  }

  // The highest express id the file uses, from whatever the store holds.
  private sourceMax(): number {
    let max = this.options.maxExpressId ?? 0;
    const store = this.store;
    if (!store) return max;
    const ids = store.entities.expressId;
    for (let i = 0; i < ids.length; i++) if (ids[i]! > max) max = ids[i]!;
    for (const list of store.entityIndex.byType.values())
      for (const id of list) if (id > max) max = id;
    return max;
  }

  // The index or the entity table: a natively read model indexes its records as they come.
  private inSource(id: number): boolean {
    const store = this.store;
    if (!store) return false;
    return store.entityIndex.byId.has(id) || store.entities.getTypeName(id) !== '';
  }

  addEntity(type: unknown, attributes: readonly unknown[] = []): EntityRef {
    const name = checkedTypeName('StoreEditor.addEntity', 'type', type, 'IfcWall', this.registry);
    this.view.setExpressIdWatermark(this.sourceMax());
    while (this.inSource(this.view.peekNextExpressId()))
      this.view.setExpressIdWatermark(this.view.peekNextExpressId());
    const entity = this.view.createEntity(name, attributes);
    return {
      expressId: entity.expressId,
      type: name.toUpperCase(),
      byteOffset: -1,
      byteLength: 0,
      lineNumber: -1,
    };
  }

  hasEntity(id: number): boolean {
    if (this.view.isDeleted(id)) return false;
    return this.view.hasNewEntity(id) || this.inSource(id);
  }

  removeEntity(id: number): boolean {
    if (!this.hasEntity(id)) return false;
    return this.view.deleteEntity(id) !== null;
  }

  setAttribute(id: number, name: string, value: unknown): boolean {
    if (!this.hasEntity(id)) return false;
    this.view.setAttribute(id, name, value);
    return true;
  }

  setPositionalAttribute(id: number, index: number, value: string): boolean {
    if (!Number.isInteger(index) || index < 0)
      throw new Error(`setPositionalAttribute: index must be a non-negative integer, got ${index}`);
    if (!this.hasEntity(id)) return false;
    this.view.setPositionalAttribute(id, index, value);
    return true;
  }

  setEntityType(
    id: number,
    newType: unknown,
    opts: { predefinedType?: string | null } = {},
  ): boolean {
    const name = checkedTypeName(
      'StoreEditor.setEntityType',
      'newType',
      newType,
      'IfcColumn',
      this.registry,
    );
    if (!this.hasEntity(id)) return false;
    const old = this.view.getNewEntity(id)?.type ?? this.store?.entities.getTypeName(id) ?? null;
    this.view.setEntityType(id, name, opts.predefinedType ?? null, old || null);
    return true;
  }

  addPropertySet(
    id: number,
    name: string,
    properties: readonly { name: string; value: unknown; type: PropertyInputType; unit?: string }[],
  ): boolean {
    if (!this.hasEntity(id)) return false;
    this.view.createPropertySet(
      id,
      name,
      properties.map((p) => ({
        name: p.name,
        value: p.value,
        type: PROPERTY_TYPES[p.type] ?? PropertyValueType.String,
        ...(p.unit !== undefined ? { unit: p.unit } : {}),
      })),
    );
    return true;
  }

  addQuantitySet(
    id: number,
    name: string,
    quantities: readonly {
      name: string;
      value: number;
      quantityType: QuantityInputType;
      unit?: string;
    }[],
  ): boolean {
    if (!this.hasEntity(id)) return false;
    this.view.createQuantitySet(
      id,
      name,
      quantities.map((q) => ({
        name: q.name,
        value: q.value,
        type: QUANTITY_TYPES[q.quantityType] ?? QuantityType.Count,
        ...(q.unit !== undefined ? { unit: q.unit } : {}),
      })),
    );
    return true;
  }

  getNewEntity(id: number): NewEntity | null {
    return this.view.readNewEntity(id);
  }

  getNewEntities(): NewEntity[] {
    return this.view.readNewEntities();
  }

  /** The entity's own record bytes from the file; null for a created or unknown entity. */
  getSourceEntityData(id: number): Uint8Array | null {
    const ref = this.store?.entityIndex.byId.get(id);
    if (!ref || ref.byteOffset < 0 || !this.store) return null;
    try {
      return this.store.source.slice(ref.byteOffset, ref.byteOffset + ref.byteLength);
    } catch {
      return null;
    }
  }

  runAtomic<T>(fn: (editor: StoreEditor) => T): AtomicResult<T> {
    return this.view.runAtomic(() => fn(this));
  }
}
