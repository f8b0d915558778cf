// Entity-level edits of one model: new entities with positional attributes, removals, slot and
// class changes, new property and quantity sets. It checks class names against the schema tables
// and keeps new express ids clear of every id the model's file uses, then records the edit in the
// model's overlay.

import { PropertyValueType, QuantityType, type EntityRef, type ModelStore } from '../model_store';
import { entitySpelling } from '../schema/schema_tables';
import type { AtomicResult, MutationView, NewEntity } from './mutation_view';

/** One entity-level step of a compound edit. */
export type EntityOperation =
  | { kind: 'create'; expressId: number; type: string; attributes: unknown[] }
  | {
      kind: 'setPositionalAttribute';
      expressId: number;
      index: number;
      value: string;
      skipHistory?: boolean;
    }
  | { kind: 'remove'; expressId: number };

export type EntityOperationResult =
  | { kind: 'create'; entity: EntityRef }
  | {
      kind: 'setPositionalAttribute';
      expressId: number;
      index: number;
      previous: { present: boolean; value: string | null };
    }
  | { kind: 'remove'; expressId: number; entity: NewEntity | null };

/** What a preparation may spend before it gives up. */
export const PREPARE_STEP_BUDGET = 16_000_000;
export const PREPARE_BYTE_BUDGET = 512 * 1024 * 1024;
const SLICE_MS = 4;
const MIN_STEPS_PER_SLICE = 256;
const MAX_STEPS_PER_SLICE = 4_096;

const yieldToPage = (): Promise<void> => new Promise((r) => setTimeout(r, 0));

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

  /** The id the next new entity gets: above every id the file uses. */
  nextExpressId(): number {
    this.view.setExpressIdWatermark(this.sourceMax());
    while (this.inSource(this.view.peekNextExpressId()))
      this.view.setExpressIdWatermark(this.view.peekNextExpressId());
    return this.view.peekNextExpressId();
  }

  addEntity(type: unknown, attributes: readonly unknown[] = []): EntityRef {
    const name = checkedTypeName('StoreEditor.addEntity', 'type', type, 'IfcWall', this.registry);
    this.nextExpressId();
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

  /** Runs one entity operation; its result says how to take it back. */
  executeEntityOperation(op: EntityOperation): EntityOperationResult {
    const id = (op as { expressId?: unknown }).expressId;
    if (typeof id !== 'number' || !Number.isInteger(id) || id <= 0)
      throw new Error('Entity operations require a positive integral expressId.');
    switch (op.kind) {
      case 'create': {
        if (id !== this.nextExpressId() || !Array.isArray(op.attributes))
          throw new Error('Entity operation allocation changed or attributes are invalid.');
        const entity = this.addEntity(op.type, op.attributes);
        if (entity.expressId !== id) throw new Error('Entity operation allocation changed.');
        return { kind: 'create', entity };
      }
      case 'setPositionalAttribute': {
        if (!this.hasEntity(id) || !Number.isInteger(op.index) || op.index < 0)
          throw new Error('Invalid positional entity operation target.');
        const before = this.view.getPositionalMutationsForEntity(id).get(op.index);
        const previous = { present: before !== undefined, value: before ?? null };
        this.view.setPositionalAttribute(id, op.index, op.value, op.skipHistory === true);
        return { kind: 'setPositionalAttribute', expressId: id, index: op.index, previous };
      }
      case 'remove': {
        const created = this.view.getNewEntity(id);
        if (!this.removeEntity(id)) throw new Error(`Cannot remove missing IFC entity #${id}.`);
        return { kind: 'remove', expressId: id, entity: created };
      }
      default:
        throw new Error('Unsupported entity operation.');
    }
  }

  /**
   * Checks a list of operations in slices that leave the page free between them, then runs them
   * as one transaction. It fails when the overlay or the source changes meanwhile, when the
   * signal aborts, or when the work or the copied values pass their budget.
   */
  async prepareEntityOperations(
    ops: readonly EntityOperation[],
    signal?: AbortSignal,
  ): Promise<AtomicResult<EntityOperationResult[]>> {
    if (ops.length === 0) throw new Error('Entity preparation requires a nonempty operation list.');
    const revision = this.view.getMutationRevision();
    const source = this.store?.entityIndex.byId.size ?? 0;
    let steps = 0;
    let bytes = 0;
    let sliceSteps = 0;
    let sliceStart = performance.now();
    const prepared: EntityOperation[] = [];
    const check = async (): Promise<void> => {
      if (signal?.aborted) throw new Error('Entity preparation was cancelled.');
      if (++steps > PREPARE_STEP_BUDGET || bytes > PREPARE_BYTE_BUDGET)
        throw new Error('Entity preparation exceeds its work or allocation budget.');
      sliceSteps++;
      const late = sliceSteps >= MIN_STEPS_PER_SLICE && performance.now() - sliceStart >= SLICE_MS;
      if (late || sliceSteps >= MAX_STEPS_PER_SLICE) {
        await yieldToPage();
        sliceSteps = 0;
        sliceStart = performance.now();
        if (signal?.aborted) throw new Error('Entity preparation was cancelled.');
      }
    };
    // A plain copy, so nothing the caller changes later reaches the overlay.
    const copy = async (v: unknown): Promise<unknown> => {
      await check();
      if (v === null || typeof v !== 'object') {
        if (typeof v === 'function' || typeof v === 'symbol' || typeof v === 'bigint')
          throw new Error('Unsupported value in cooperative entity preparation.');
        bytes += typeof v === 'string' ? v.length * 2 : 8;
        return v;
      }
      if (Array.isArray(v)) {
        const out: unknown[] = [];
        for (const x of v) out.push(await copy(x));
        bytes += 16 * out.length;
        return out;
      }
      if (v instanceof Map) {
        const out = new Map<unknown, unknown>();
        for (const [k, x] of v) out.set(await copy(k), await copy(x));
        return out;
      }
      if (v instanceof Set) {
        const out = new Set<unknown>();
        for (const x of v) out.add(await copy(x));
        return out;
      }
      const proto = Object.getPrototypeOf(v) as unknown;
      if (proto !== Object.prototype && proto !== null)
        throw new Error(
          'Cooperative entity preparation supports plain values, arrays, maps and sets only.',
        );
      const out: Record<string, unknown> = {};
      for (const [k, x] of Object.entries(v)) out[k] = await copy(x);
      bytes += 32 * Object.keys(out).length;
      return out;
    };
    for (const op of ops) prepared.push((await copy(op)) as EntityOperation);
    if (this.view.getMutationRevision() !== revision)
      throw new Error('The IFC overlay changed during entity preparation.');
    if ((this.store?.entityIndex.byId.size ?? 0) !== source)
      throw new Error('The IFC source index changed during entity preparation.');
    return this.runAtomic(() => prepared.map((op) => this.executeEntityOperation(op)));
  }

  runAtomic<T>(fn: (editor: StoreEditor) => T): AtomicResult<T> {
    return this.view.runAtomic(() => fn(this));
  }
}
