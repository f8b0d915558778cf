// One model's edits, kept beside its unchanged source: property, quantity and attribute changes,
// type changes, created and deleted entities. Readers ask here for the effective values; every
// edit also appends a mutation record, and that history, written out as the mutation log, is what
// undo snapshots, the desktop's edit document and the exporters carry. Ids here are the model's
// own express ids.

import {
  PropertyValueType,
  QuantityType,
  type PropertySet,
  type PropertyValue,
  type QuantitySet,
  type QuantityValue,
} from '../model_store';

export type MutationType =
  | 'CREATE_PROPERTY'
  | 'UPDATE_PROPERTY'
  | 'DELETE_PROPERTY'
  | 'CREATE_PROPERTY_SET'
  | 'DELETE_PROPERTY_SET'
  | 'CREATE_QUANTITY'
  | 'UPDATE_QUANTITY'
  | 'DELETE_QUANTITY'
  | 'DELETE_QUANTITY_SET'
  | 'UPDATE_ATTRIBUTE'
  | 'UPDATE_POSITIONAL_ATTRIBUTE'
  | 'UPDATE_ENTITY_TYPE'
  | 'CREATE_ENTITY'
  | 'DELETE_ENTITY'
  | 'SESSION_EDIT';

export interface MutationRecord {
  id: string;
  type: MutationType;
  timestamp: number;
  modelId: string;
  entityId: number;
  psetName?: string;
  propName?: string;
  oldValue?: unknown;
  newValue?: unknown;
  valueType?: number;
  attributeName?: string;
  entityType?: string;
  predefinedType?: string | null;
  oldQuantityType?: number | null;
  oldUnit?: string | null;
  quantityType?: number;
  unit?: string | null;
  unitRemoved?: boolean;
}

export interface NewEntity {
  expressId: number;
  type: string;
  /** Slot values in STEP order. */
  attributes: unknown[];
  creationId: string;
}

interface PropertyMutation {
  operation: 'SET' | 'DELETE';
  value: unknown;
  valueType: number;
  unit?: string | undefined;
  dataType?: string | undefined;
}

interface QuantityMutation {
  operation: 'SET' | 'DELETE';
  value: number | null;
  quantityType: number;
  unit?: string | null | undefined;
  unitRemoved: boolean;
}

interface AttributeMutation {
  attribute: string;
  value: unknown;
  oldValue: unknown;
}

interface TypeMutation {
  newType: string;
  oldType: string | null;
  predefinedType: string | null;
}

export interface NewPropertySet {
  name: string;
  globalId: string;
  properties: {
    name: string;
    type: number;
    value: unknown;
    unit?: string | undefined;
    dataType?: string | undefined;
  }[];
}

interface NewQuantitySet {
  name: string;
  globalId: string;
  quantities: { name: string; type: number; value: number; unit?: string | null | undefined }[];
}

/** What a created entity left behind when it was deleted, to bring back on restore. */
interface Stash {
  props: [string, PropertyMutation][];
  quants: [string, QuantityMutation][];
  attrs: [string, AttributeMutation][];
  positional: [number, string][];
  type: TypeMutation | null;
  newPsets: [string, NewPropertySet][];
  newQsets: [string, NewQuantitySet][];
  records: MutationRecord[];
}

/** What the overlay reads of the model itself; the owner supplies it. */
export interface MutationBase {
  properties(id: number): readonly PropertySet[];
  quantities(id: number): readonly QuantitySet[];
  /** An attribute's file value, when the owner can read it. */
  attribute?(id: number, name: string): unknown;
  /** The file's class of an entity, when the owner can read it. */
  typeName?(id: number): string | null;
}

export interface EffectiveChange {
  entityId: number;
  kind:
    | 'attribute'
    | 'type'
    | 'pset-added'
    | 'pset-deleted'
    | 'qset-added'
    | 'qset-deleted'
    | 'property'
    | 'quantity'
    | 'entity-added'
    | 'entity-deleted';
  name: string;
  setName: string;
  previousValue: string;
  newValue: string;
  deleted: boolean;
}

export interface AtomicResult<T> {
  result: T;
  records: MutationRecord[];
}

const NONFINITE_KEY = '__nonFiniteNumber';
const VALUE_FIELDS = new Set(['newValue', 'oldValue', 'value']);

export const SYNC_TRANSACTION_TEXT =
  'Overlay transactions must be synchronous; prepare asynchronous work before editing';
export const SILENT_COMPOUND_TEXT = 'A compound edit must record its mutations';

const EMPTY_BASE: MutationBase = { properties: () => [], quantities: () => [] };

function mutationId(): string {
  const rand = Math.random().toString(36).slice(2).padEnd(7, '0').slice(0, 7);
  return `mut_${Date.now()}_${rand}`;
}

function isThenable(v: unknown): v is PromiseLike<unknown> {
  return (
    (typeof v === 'object' || typeof v === 'function') &&
    v !== null &&
    typeof (v as { then?: unknown }).then === 'function'
  );
}

/** Text of a value for change lists: strings as they are, numbers and booleans by their text. */
export function changeText(v: unknown): string {
  if (v === null || v === undefined) return '';
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return JSON.stringify(v);
}

/** The mutation log's text of a history: non-finite numbers in value fields kept by name. */
export function writeMutationLog(
  modelId: string,
  mutations: readonly MutationRecord[],
  exportedAt = Date.now(),
): string {
  return JSON.stringify(
    { modelId, mutations, exportedAt },
    (key, value: unknown) => (VALUE_FIELDS.has(key) ? nonFiniteOut(value) : value),
    2,
  );
}

// A non-finite number becomes its named form, also inside the lists a value field holds.
function nonFiniteOut(value: unknown): unknown {
  if (typeof value === 'number' && !Number.isFinite(value))
    return { [NONFINITE_KEY]: String(value) };
  return Array.isArray(value) ? value.map(nonFiniteOut) : value;
}

function nonFiniteIn(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(nonFiniteIn);
  if (typeof value !== 'object' || value === null) return value;
  const keys = Object.keys(value);
  if (keys.length !== 1 || keys[0] !== NONFINITE_KEY) return value;
  const name = (value as Record<string, unknown>)[NONFINITE_KEY];
  if (name === 'NaN') return NaN;
  if (name === 'Infinity') return Infinity;
  if (name === '-Infinity') return -Infinity;
  return value;
}

/** Reads a mutation log's text; throws with the reader's message when it is no log. */
export function readMutationLog(text: string): {
  modelId: string;
  mutations: MutationRecord[];
  exportedAt: number | null;
} {
  const parsed: unknown = JSON.parse(text, (key, value: unknown) =>
    VALUE_FIELDS.has(key) ? nonFiniteIn(value) : value,
  );
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed))
    throw new Error('A mutation log must be a JSON object');
  const log = parsed as { modelId?: unknown; mutations?: unknown; exportedAt?: unknown };
  if (!Array.isArray(log.mutations)) throw new Error('A mutation log needs a "mutations" list');
  return {
    modelId: typeof log.modelId === 'string' ? log.modelId : '',
    mutations: log.mutations.filter(
      (m): m is MutationRecord => typeof m === 'object' && m !== null && !Array.isArray(m),
    ),
    exportedAt: typeof log.exportedAt === 'number' ? log.exportedAt : null,
  };
}

// Edits keyed entity + ":" + set + ":" + name, with the keys of each entity at hand, so one
// entity's reads never walk every edit of the model.
class KeyedEdits<V> {
  private readonly all: Map<string, V>;
  private readonly byEntity: Map<number, Set<string>>;

  constructor(from?: KeyedEdits<V>) {
    this.all = new Map(from?.all);
    this.byEntity = new Map(
      [...(from?.byEntity ?? [])].map(([k, v]) => [k, new Set(v)] as [number, Set<string>]),
    );
  }

  get size(): number {
    return this.all.size;
  }

  get(k: string): V | undefined {
    return this.all.get(k);
  }

  set(k: string, v: V): void {
    this.all.set(k, v);
    const entity = Number(k.slice(0, k.indexOf(':')));
    let keys = this.byEntity.get(entity);
    if (!keys) this.byEntity.set(entity, (keys = new Set()));
    keys.add(k);
  }

  delete(k: string): boolean {
    if (!this.all.delete(k)) return false;
    const entity = Number(k.slice(0, k.indexOf(':')));
    const keys = this.byEntity.get(entity);
    keys?.delete(k);
    if (keys?.size === 0) this.byEntity.delete(entity);
    return true;
  }

  entriesOf(entity: number): [string, V][] {
    return [...(this.byEntity.get(entity) ?? [])].map((k) => [k, this.all.get(k)!]);
  }

  [Symbol.iterator](): IterableIterator<[string, V]> {
    return this.all[Symbol.iterator]();
  }
}

interface State {
  props: KeyedEdits<PropertyMutation>;
  quants: KeyedEdits<QuantityMutation>;
  attrs: Map<string, AttributeMutation>;
  positional: Map<number, Map<number, string>>;
  types: Map<number, TypeMutation>;
  deletedPsets: Set<string>;
  deletedQsets: Set<string>;
  newPsets: Map<number, Map<string, NewPropertySet>>;
  newQsets: Map<number, Map<string, NewQuantitySet>>;
  newEntities: Map<number, NewEntity>;
  tombstones: Set<number>;
  forgotten: Set<number>;
  stashes: Map<number, Stash>;
  aliases: Map<number, number>;
  history: MutationRecord[];
  allocated: number;
  watermark: number;
}

function emptyState(): State {
  return {
    props: new KeyedEdits(),
    quants: new KeyedEdits(),
    attrs: new Map(),
    positional: new Map(),
    types: new Map(),
    deletedPsets: new Set(),
    deletedQsets: new Set(),
    newPsets: new Map(),
    newQsets: new Map(),
    newEntities: new Map(),
    tombstones: new Set(),
    forgotten: new Set(),
    stashes: new Map(),
    aliases: new Map(),
    history: [],
    allocated: 0,
    watermark: 0,
  };
}

// Entries are replaced, never changed in place, so a shallow copy of each container is a
// complete copy of the state; the per-entity containers are copied one level deeper.
function copyState(s: State): State {
  const nested = <K, V>(m: Map<number, Map<K, V>>): Map<number, Map<K, V>> =>
    new Map([...m].map(([k, v]) => [k, new Map(v)]));
  return {
    props: new KeyedEdits(s.props),
    quants: new KeyedEdits(s.quants),
    attrs: new Map(s.attrs),
    positional: nested(s.positional),
    types: new Map(s.types),
    deletedPsets: new Set(s.deletedPsets),
    deletedQsets: new Set(s.deletedQsets),
    newPsets: nested(s.newPsets),
    newQsets: nested(s.newQsets),
    newEntities: new Map(s.newEntities),
    tombstones: new Set(s.tombstones),
    forgotten: new Set(s.forgotten),
    stashes: new Map(s.stashes),
    aliases: new Map(s.aliases),
    history: [...s.history],
    allocated: s.allocated,
    watermark: s.watermark,
  };
}

const key = (entity: number, set: string, name: string): string => `${entity}:${set}:${name}`;
const setKey = (entity: number, set: string): string => `${entity}:${set}`;
const attrKey = (entity: number, name: string): string => `${entity}:attr:${name}`;

export class MutationView {
  private s: State = emptyState();
  private revision = 0;
  private historyIndex: {
    revision: number;
    state: State;
    byEntity: Map<number, MutationRecord[]>;
  } | null = null;
  private floor: () => number = () => 0;
  private onAllocatorChange: ((next: number) => void) | null = null;

  constructor(
    readonly modelId: string,
    private base: MutationBase = EMPTY_BASE,
  ) {}

  /** Replaces the readers of the model itself (the owner's store changed). */
  setBase(base: MutationBase): void {
    this.base = base;
    this.revision++;
  }

  // ----- reads -------------------------------------------------------------------------------

  private baseId(entity: number): number {
    return this.s.aliases.get(entity) ?? entity;
  }

  private baseProperties(entity: number): readonly PropertySet[] {
    if (this.s.newEntities.has(entity)) return [];
    try {
      return this.base.properties(this.baseId(entity));
    } catch {
      return [];
    }
  }

  private baseQuantities(entity: number): readonly QuantitySet[] {
    if (this.s.newEntities.has(entity)) return [];
    try {
      return this.base.quantities(this.baseId(entity));
    } catch {
      return [];
    }
  }

  private baseSetHas(entity: number, set: string): boolean {
    return (
      !this.s.deletedPsets.has(setKey(entity, set)) &&
      this.baseProperties(entity).some((p) => p.name === set)
    );
  }

  private baseProperty(entity: number, set: string, name: string): PropertyValue | null {
    if (this.s.deletedPsets.has(setKey(entity, set))) return null;
    for (const p of this.baseProperties(entity)) {
      if (p.name !== set) continue;
      const hit = p.properties.find((v) => v.name === name);
      if (hit) return hit;
    }
    return null;
  }

  private baseQuantity(entity: number, set: string, name: string): QuantityValue | null {
    if (this.s.deletedQsets.has(setKey(entity, set))) return null;
    for (const q of this.baseQuantities(entity)) {
      if (q.name !== set) continue;
      const hit = q.quantities.find((v) => v.name === name);
      if (hit) return hit;
    }
    return null;
  }

  /** The merged property sets: the file's with their edits, then the sets edits added. */
  getForEntity(entity: number): PropertySet[] {
    const out: PropertySet[] = [];
    const firstOfName = new Map<string, PropertySet>();
    for (const set of this.baseProperties(entity)) {
      if (this.s.deletedPsets.has(setKey(entity, set.name))) continue;
      const properties: PropertyValue[] = [];
      for (const p of set.properties) {
        const m = this.s.props.get(key(entity, set.name, p.name));
        if (m?.operation === 'DELETE') continue;
        properties.push(m ? { ...p, value: m.value, type: m.valueType } : p);
      }
      const merged: PropertySet = { ...set, properties };
      if (!firstOfName.has(set.name)) firstOfName.set(set.name, merged);
      out.push(merged);
    }
    // Properties edits added to a file set go to the first set of that name.
    const prefix = `${entity}:`;
    for (const [k, m] of this.s.props.entriesOf(entity)) {
      if (m.operation !== 'SET') continue;
      const rest = k.slice(prefix.length);
      const cut = rest.indexOf(':');
      const setName = rest.slice(0, cut);
      const name = rest.slice(cut + 1);
      const target = firstOfName.get(setName);
      if (!target || target.properties.some((p) => p.name === name)) continue;
      if (
        this.baseSetsNamed(entity, setName).some((s) => s.properties.some((p) => p.name === name))
      )
        continue;
      target.properties.push({ name, value: m.value, type: m.valueType });
    }
    for (const set of this.s.newPsets.get(entity)?.values() ?? [])
      out.push({
        name: set.name,
        properties: set.properties.map((p) => ({ name: p.name, value: p.value, type: p.type })),
      });
    return out;
  }

  private baseSetsNamed(entity: number, name: string): readonly PropertySet[] {
    return this.baseProperties(entity).filter((s) => s.name === name);
  }

  getPropertyValue(entity: number, set: string, name: string): unknown {
    const m = this.s.props.get(key(entity, set, name));
    if (m) return m.operation === 'SET' ? m.value : null;
    const fresh = this.s.newPsets
      .get(entity)
      ?.get(set)
      ?.properties.find((p) => p.name === name);
    if (fresh) return fresh.value;
    return this.baseProperty(entity, set, name)?.value ?? null;
  }

  /** The sets edits added to an entity, with their "new_" global ids. */
  getNewPropertySets(entity: number): NewPropertySet[] {
    return [...(this.s.newPsets.get(entity)?.values() ?? [])];
  }

  getPropertyMutation(entity: number, set: string, name: string): PropertyMutation | null {
    return this.s.props.get(key(entity, set, name)) ?? null;
  }

  /** The merged quantity sets, as the property sets are merged. */
  getQuantitiesForEntity(entity: number): QuantitySet[] {
    const out: QuantitySet[] = [];
    const firstOfName = new Map<string, QuantitySet>();
    for (const set of this.baseQuantities(entity)) {
      if (this.s.deletedQsets.has(setKey(entity, set.name))) continue;
      const quantities: QuantityValue[] = [];
      for (const q of set.quantities) {
        const m = this.s.quants.get(key(entity, set.name, q.name));
        if (m?.operation === 'DELETE') continue;
        quantities.push(m ? { ...q, value: m.value ?? q.value, type: m.quantityType } : q);
      }
      const merged: QuantitySet = { ...set, quantities };
      if (!firstOfName.has(set.name)) firstOfName.set(set.name, merged);
      out.push(merged);
    }
    const prefix = `${entity}:`;
    for (const [k, m] of this.s.quants.entriesOf(entity)) {
      if (m.operation !== 'SET' || m.value === null) continue;
      const rest = k.slice(prefix.length);
      const cut = rest.indexOf(':');
      const target = firstOfName.get(rest.slice(0, cut));
      const name = rest.slice(cut + 1);
      if (!target || target.quantities.some((q) => q.name === name)) continue;
      target.quantities.push({ name, value: m.value, type: m.quantityType });
    }
    for (const set of this.s.newQsets.get(entity)?.values() ?? [])
      out.push({
        name: set.name,
        quantities: set.quantities.map((q) => ({ name: q.name, value: q.value, type: q.type })),
      });
    return out;
  }

  getQuantityMutation(entity: number, set: string, name: string): QuantityMutation | null {
    return this.s.quants.get(key(entity, set, name)) ?? null;
  }

  getAttributeMutation(entity: number, name: string): AttributeMutation | null {
    return this.s.attrs.get(attrKey(entity, name)) ?? null;
  }

  getAttributeMutationsForEntity(entity: number): AttributeMutation[] {
    const prefix = `${entity}:attr:`;
    return [...this.s.attrs].filter(([k]) => k.startsWith(prefix)).map(([, v]) => v);
  }

  /** The entities that have positional slot overrides. */
  getPositionalEntities(): number[] {
    return [...this.s.positional.keys()];
  }

  getPositionalMutationsForEntity(entity: number): ReadonlyMap<number, string> {
    return this.s.positional.get(entity) ?? new Map();
  }

  getEntityTypeMutation(entity: number): TypeMutation | null {
    return this.s.types.get(entity) ?? null;
  }

  getTypeMutations(): ReadonlyMap<number, TypeMutation> {
    return this.s.types;
  }

  getNewEntity(id: number): NewEntity | null {
    return this.s.newEntities.get(id) ?? null;
  }

  getNewEntities(): NewEntity[] {
    return [...this.s.newEntities.values()].sort((a, b) => a.expressId - b.expressId);
  }

  /** A created entity with its positional overrides and type change applied. */
  readNewEntity(id: number): NewEntity | null {
    const e = this.s.newEntities.get(id);
    if (!e) return null;
    const attributes = [...e.attributes];
    for (const [i, v] of this.s.positional.get(id) ?? []) attributes[i] = v;
    return { ...e, type: this.s.types.get(id)?.newType ?? e.type, attributes };
  }

  readNewEntities(): NewEntity[] {
    return this.getNewEntities().map((e) => this.readNewEntity(e.expressId)!);
  }

  getNewEntityCount(): number {
    return this.s.newEntities.size;
  }

  hasNewEntity(id: number): boolean {
    return this.s.newEntities.has(id);
  }

  isDeleted(id: number): boolean {
    return this.s.tombstones.has(id);
  }

  getTombstones(): ReadonlySet<number> {
    return this.s.tombstones;
  }

  resolveBaseEntityId(id: number): number {
    return this.baseId(id);
  }

  isPropertySetDeleted(entity: number, set: string): boolean {
    return this.s.deletedPsets.has(setKey(entity, set));
  }

  isQuantitySetDeleted(entity: number, set: string): boolean {
    return this.s.deletedQsets.has(setKey(entity, set));
  }

  // ----- edits -------------------------------------------------------------------------------

  private record(
    type: MutationType,
    entityId: number,
    fields: Partial<MutationRecord>,
    skipHistory = false,
  ): MutationRecord {
    const rec: MutationRecord = {
      id: mutationId(),
      type,
      timestamp: Date.now(),
      modelId: this.modelId,
      entityId,
      ...fields,
    };
    if (!skipHistory) this.s.history.push(rec);
    this.revision++;
    return rec;
  }

  setProperty(
    entity: number,
    set: string,
    name: string,
    value: unknown,
    valueType: number = PropertyValueType.String,
    unit?: string,
    skipHistory = false,
    dataType?: string,
  ): MutationRecord {
    const old = this.getPropertyValue(entity, set, name);
    const sets = this.newPsetsOf(entity);
    const fresh = sets.get(set);
    const existed =
      old !== null ||
      this.baseProperty(entity, set, name) !== null ||
      (fresh?.properties.some((p) => p.name === name) ?? false);
    const id = mutationId();
    const entry = { name, type: valueType, value, unit, dataType };
    if (fresh) {
      const properties = fresh.properties.filter((p) => p.name !== name);
      const at = fresh.properties.findIndex((p) => p.name === name);
      properties.splice(at < 0 ? properties.length : at, 0, entry);
      sets.set(set, { ...fresh, properties });
    } else if (!this.baseSetHas(entity, set)) {
      sets.set(set, { name: set, globalId: `new_${id}`, properties: [entry] });
    }
    this.s.props.set(key(entity, set, name), {
      operation: 'SET',
      value,
      valueType,
      unit,
      dataType,
    });
    const rec = this.record(
      existed ? 'UPDATE_PROPERTY' : 'CREATE_PROPERTY',
      entity,
      { psetName: set, propName: name, oldValue: old, newValue: value, valueType },
      skipHistory,
    );
    rec.id = id;
    return rec;
  }

  private newPsetsOf(entity: number): Map<string, NewPropertySet> {
    let sets = this.s.newPsets.get(entity);
    if (!sets) this.s.newPsets.set(entity, (sets = new Map()));
    return sets;
  }

  private newQsetsOf(entity: number): Map<string, NewQuantitySet> {
    let sets = this.s.newQsets.get(entity);
    if (!sets) this.s.newQsets.set(entity, (sets = new Map()));
    return sets;
  }

  /** Null when the property is nowhere to delete. */
  deleteProperty(entity: number, set: string, name: string): MutationRecord | null {
    const old = this.getPropertyValue(entity, set, name);
    const sets = this.s.newPsets.get(entity);
    const fresh = sets?.get(set);
    const inFresh = fresh?.properties.some((p) => p.name === name) ?? false;
    if (old === null && !inFresh) return null;
    const k = key(entity, set, name);
    const m = this.s.props.get(k);
    if (this.baseProperty(entity, set, name) !== null)
      this.s.props.set(k, {
        operation: 'DELETE',
        value: null,
        valueType: m?.valueType ?? PropertyValueType.String,
      });
    else this.s.props.delete(k);
    if (fresh && sets) {
      const properties = fresh.properties.filter((p) => p.name !== name);
      if (properties.length === 0) sets.delete(set);
      else sets.set(set, { ...fresh, properties });
    }
    return this.record('DELETE_PROPERTY', entity, {
      psetName: set,
      propName: name,
      oldValue: old,
      newValue: null,
    });
  }

  createPropertySet(
    entity: number,
    name: string,
    properties: readonly { name: string; value: unknown; type?: number; unit?: string }[],
    skipHistory = false,
  ): MutationRecord {
    const id = mutationId();
    this.newPsetsOf(entity).set(name, {
      name,
      globalId: `new_${id}`,
      properties: properties.map((p) => ({
        name: p.name,
        value: p.value,
        type: p.type ?? PropertyValueType.String,
        unit: p.unit,
      })),
    });
    const rec = this.record(
      'CREATE_PROPERTY_SET',
      entity,
      { psetName: name, newValue: properties.map((p) => ({ ...p })) },
      skipHistory,
    );
    rec.id = id;
    return rec;
  }

  deletePropertySet(entity: number, name: string): MutationRecord | null {
    const sets = this.s.newPsets.get(entity);
    const fresh = sets?.delete(name) ?? false;
    const inBase = this.baseSetHas(entity, name);
    if (!fresh && !inBase) return null;
    if (inBase) {
      for (const set of this.baseSetsNamed(entity, name))
        for (const p of set.properties)
          this.s.props.set(key(entity, name, p.name), {
            operation: 'DELETE',
            value: null,
            valueType: p.type,
          });
      this.s.deletedPsets.add(setKey(entity, name));
    }
    return this.record('DELETE_PROPERTY_SET', entity, { psetName: name });
  }

  setQuantity(
    entity: number,
    set: string,
    name: string,
    value: number,
    quantityType: number = QuantityType.Count,
    unit?: string | null,
    skipHistory = false,
  ): MutationRecord {
    const k = key(entity, set, name);
    const prev = this.s.quants.get(k);
    const base = this.baseQuantity(entity, set, name);
    const sets = this.newQsetsOf(entity);
    const fresh = sets.get(set);
    const inFresh = fresh?.quantities.find((q) => q.name === name);
    const oldValue = prev ? prev.value : (inFresh?.value ?? base?.value ?? null);
    const existed = prev !== undefined || base !== null || inFresh !== undefined;
    const entry = { name, type: quantityType, value, unit };
    if (fresh) {
      const quantities = fresh.quantities.filter((q) => q.name !== name);
      quantities.push(entry);
      sets.set(set, { ...fresh, quantities });
    } else if (
      this.s.deletedQsets.has(setKey(entity, set)) ||
      !this.baseQuantities(entity).some((q) => q.name === set)
    ) {
      sets.set(set, { name: set, globalId: `new_${mutationId()}`, quantities: [entry] });
    }
    this.s.quants.set(k, {
      operation: 'SET',
      value,
      quantityType,
      unit,
      unitRemoved: unit === null,
    });
    return this.record(
      existed ? 'UPDATE_QUANTITY' : 'CREATE_QUANTITY',
      entity,
      {
        psetName: set,
        propName: name,
        oldValue,
        oldQuantityType: prev?.quantityType ?? inFresh?.type ?? base?.type ?? null,
        oldUnit: prev?.unit ?? null,
        newValue: value,
        quantityType,
        unit: unit ?? null,
        unitRemoved: unit === null,
      },
      skipHistory,
    );
  }

  deleteQuantity(entity: number, set: string, name: string): MutationRecord | null {
    const k = key(entity, set, name);
    const sets = this.s.newQsets.get(entity);
    const fresh = sets?.get(set);
    const inFresh = fresh?.quantities.some((q) => q.name === name) ?? false;
    const base = this.baseQuantity(entity, set, name);
    const prev = this.s.quants.get(k);
    if (!inFresh && base === null && prev?.operation !== 'SET') return null;
    if (base !== null)
      this.s.quants.set(k, {
        operation: 'DELETE',
        value: null,
        quantityType: base.type,
        unitRemoved: false,
      });
    else this.s.quants.delete(k);
    if (fresh && sets) {
      const quantities = fresh.quantities.filter((q) => q.name !== name);
      if (quantities.length === 0) sets.delete(set);
      else sets.set(set, { ...fresh, quantities });
    }
    return this.record('DELETE_QUANTITY', entity, { psetName: set, propName: name });
  }

  createQuantitySet(
    entity: number,
    name: string,
    quantities: readonly { name: string; value: number; type?: number; unit?: string | null }[],
  ): MutationRecord {
    this.newQsetsOf(entity).set(name, {
      name,
      globalId: `new_${mutationId()}`,
      quantities: quantities.map((q) => ({
        name: q.name,
        value: q.value,
        type: q.type ?? QuantityType.Count,
        unit: q.unit,
      })),
    });
    return this.record('CREATE_QUANTITY', entity, {
      psetName: name,
      newValue: quantities.map((q) => ({ ...q })),
    });
  }

  deleteQuantitySet(entity: number, name: string): MutationRecord | null {
    const fresh = this.s.newQsets.get(entity)?.delete(name) ?? false;
    const inBase =
      !this.s.deletedQsets.has(setKey(entity, name)) &&
      this.baseQuantities(entity).some((q) => q.name === name);
    if (!fresh && !inBase) return null;
    if (inBase) this.s.deletedQsets.add(setKey(entity, name));
    return this.record('DELETE_QUANTITY_SET', entity, { psetName: name });
  }

  setAttribute(entity: number, name: string, value: unknown, oldValue?: unknown): MutationRecord {
    const k = attrKey(entity, name);
    const prev = this.s.attrs.get(k);
    const old =
      oldValue !== undefined
        ? oldValue
        : prev
          ? prev.value
          : (this.base.attribute?.(this.baseId(entity), name) ?? null);
    this.s.attrs.set(k, { attribute: name, value, oldValue: prev ? prev.oldValue : old });
    return this.record('UPDATE_ATTRIBUTE', entity, {
      attributeName: name,
      newValue: value,
      oldValue: old,
    });
  }

  setPositionalAttribute(
    entity: number,
    index: number,
    value: string,
    skipHistory = false,
  ): MutationRecord {
    let slots = this.s.positional.get(entity);
    if (!slots) this.s.positional.set(entity, (slots = new Map()));
    const old = slots.get(index) ?? null;
    slots.set(index, value);
    return this.record(
      'UPDATE_POSITIONAL_ATTRIBUTE',
      entity,
      { attributeName: `@${index}`, oldValue: old, newValue: value },
      skipHistory,
    );
  }

  /** Puts a positional slot back as it was (present with its value, or absent). */
  restorePositionalSlot(
    entity: number,
    index: number,
    present: boolean,
    value: string | null,
  ): void {
    const slots = this.s.positional.get(entity);
    if (present && value !== null) {
      if (slots) slots.set(index, value);
      else this.s.positional.set(entity, new Map([[index, value]]));
    } else slots?.delete(index);
    this.revision++;
  }

  setEntityType(
    entity: number,
    newType: string,
    predefinedType: string | null = null,
    oldType?: string | null,
  ): MutationRecord {
    const prev = this.s.types.get(entity);
    const before =
      prev?.newType ??
      oldType ??
      this.s.newEntities.get(entity)?.type ??
      this.base.typeName?.(this.baseId(entity)) ??
      null;
    this.s.types.set(entity, {
      newType,
      oldType: prev ? prev.oldType : before,
      predefinedType,
    });
    return this.record('UPDATE_ENTITY_TYPE', entity, {
      entityType: newType,
      predefinedType,
      newValue: newType,
      oldValue: before,
    });
  }

  /** Drops a type change (the entity shows its file class again). */
  clearEntityType(entity: number): boolean {
    const prev = this.s.types.get(entity);
    if (!prev) return false;
    this.s.types.delete(entity);
    this.record('UPDATE_ENTITY_TYPE', entity, {
      entityType: prev.oldType ?? '',
      predefinedType: null,
      newValue: prev.oldType,
      oldValue: prev.newType,
    });
    return true;
  }

  createEntity(type: string, attributes: readonly unknown[] = []): NewEntity {
    const id = this.allocate();
    const creationId = mutationId();
    const entity: NewEntity = { expressId: id, type, attributes: [...attributes], creationId };
    this.s.newEntities.set(id, entity);
    const rec = this.record('CREATE_ENTITY', id, { attributeName: type });
    rec.id = creationId;
    return entity;
  }

  /** Null when the entity is deleted already. */
  deleteEntity(id: number): MutationRecord | null {
    if (this.s.tombstones.has(id)) return null;
    const created = this.s.newEntities.get(id);
    if (created) {
      this.s.stashes.set(id, this.stashOf(id));
      this.s.newEntities.delete(id);
      this.s.forgotten.add(id);
    }
    this.s.tombstones.add(id);
    return this.record('DELETE_ENTITY', id, {});
  }

  // Takes a created entity's overlay entries and records out of the state.
  private stashOf(id: number): Stash {
    const prefix = `${id}:`;
    const take = <V>(m: Map<string, V> | KeyedEdits<V>): [string, V][] => {
      const out =
        m instanceof KeyedEdits ? m.entriesOf(id) : [...m].filter(([k]) => k.startsWith(prefix));
      for (const [k] of out) m.delete(k);
      return out;
    };
    const stash: Stash = {
      props: take(this.s.props),
      quants: take(this.s.quants),
      attrs: take(this.s.attrs),
      positional: [...(this.s.positional.get(id) ?? [])],
      type: this.s.types.get(id) ?? null,
      newPsets: [...(this.s.newPsets.get(id) ?? [])],
      newQsets: [...(this.s.newQsets.get(id) ?? [])],
      records: this.s.history.filter((r) => r.entityId === id),
    };
    this.s.positional.delete(id);
    this.s.types.delete(id);
    this.s.newPsets.delete(id);
    this.s.newQsets.delete(id);
    this.s.history = this.s.history.filter((r) => r.entityId !== id);
    return stash;
  }

  /** Brings a created entity back, with the edits it had when it was deleted. */
  restoreNewEntity(entity: NewEntity): void {
    const id = entity.expressId;
    this.s.newEntities.set(id, { ...entity, attributes: [...entity.attributes] });
    this.s.tombstones.delete(id);
    this.s.forgotten.delete(id);
    if (this.s.allocated < id) this.s.allocated = id;
    this.s.history = this.s.history.filter(
      (r) => !(r.type === 'DELETE_ENTITY' && r.entityId === id),
    );
    const stash = this.s.stashes.get(id);
    if (stash) {
      this.s.stashes.delete(id);
      for (const [k, v] of stash.props) this.s.props.set(k, v);
      for (const [k, v] of stash.quants) this.s.quants.set(k, v);
      for (const [k, v] of stash.attrs) this.s.attrs.set(k, v);
      if (stash.positional.length > 0) this.s.positional.set(id, new Map(stash.positional));
      if (stash.type) this.s.types.set(id, stash.type);
      if (stash.newPsets.length > 0) this.s.newPsets.set(id, new Map(stash.newPsets));
      if (stash.newQsets.length > 0) this.s.newQsets.set(id, new Map(stash.newQsets));
      this.s.history.push(...stash.records);
    } else if (!this.s.history.some((r) => r.type === 'CREATE_ENTITY' && r.entityId === id)) {
      this.s.history.push({
        id: entity.creationId,
        type: 'CREATE_ENTITY',
        timestamp: Date.now(),
        modelId: this.modelId,
        entityId: id,
        attributeName: entity.type,
      });
    }
    this.revision++;
  }

  /** Lets `id` read its file data from `baseId`. */
  setEntityAlias(id: number, baseId: number): void {
    this.s.aliases.set(id, baseId);
    this.revision++;
  }

  // ----- id allocation -----------------------------------------------------------------------

  private lowest(): number {
    return Math.max(this.s.allocated, this.s.watermark, this.floor() - 1);
  }

  private allocate(): number {
    this.s.allocated = this.lowest() + 1;
    this.onAllocatorChange?.(this.s.allocated + 1);
    return this.s.allocated;
  }

  configureExpressIdAllocator(floor: () => number, onChange?: (next: number) => void): void {
    this.floor = floor;
    this.onAllocatorChange = onChange ?? null;
  }

  resetExpressIdAllocator(): void {
    this.s.allocated = 0;
  }

  setExpressIdWatermark(id: number): void {
    if (id > this.s.watermark) this.s.watermark = id;
  }

  peekNextExpressId(): number {
    return this.lowest() + 1;
  }

  // ----- history and state -------------------------------------------------------------------

  getMutations(from = 0): MutationRecord[] {
    return this.s.history.slice(from);
  }

  getMutationCount(): number {
    return this.s.history.length;
  }

  getMutationsForEntity(entity: number): MutationRecord[] {
    if (this.historyIndex?.revision !== this.revision || this.historyIndex.state !== this.s) {
      const byEntity = new Map<number, MutationRecord[]>();
      for (const r of this.s.history) {
        const list = byEntity.get(r.entityId);
        if (list) list.push(r);
        else byEntity.set(r.entityId, [r]);
      }
      this.historyIndex = { revision: this.revision, state: this.s, byEntity };
    }
    return [...(this.historyIndex.byEntity.get(entity) ?? [])];
  }

  hasChanges(entity?: number): boolean {
    if (entity === undefined)
      return (
        this.s.props.size > 0 ||
        this.s.quants.size > 0 ||
        this.s.attrs.size > 0 ||
        this.s.positional.size > 0 ||
        this.s.types.size > 0 ||
        this.s.deletedPsets.size > 0 ||
        this.s.deletedQsets.size > 0 ||
        [...this.s.newPsets.values()].some((m) => m.size > 0) ||
        [...this.s.newQsets.values()].some((m) => m.size > 0) ||
        this.s.newEntities.size > 0 ||
        this.s.tombstones.size > 0
      );
    return this.getMutationsForEntity(entity).length > 0 || this.s.tombstones.has(entity);
  }

  hasPendingChanges(): boolean {
    return this.s.history.length > 0;
  }

  getMutationRevision(): number {
    return this.revision;
  }

  /** What the edits change, one entry per value; edits back to the file value left out. */
  getEffectiveChanges(entity?: number): EffectiveChange[] {
    const out: EffectiveChange[] = [];
    const wanted = (id: number): boolean => entity === undefined || id === entity;
    const push = (c: Omit<EffectiveChange, 'deleted'> & { deleted?: boolean }): void => {
      if (!wanted(c.entityId)) return;
      if (this.s.tombstones.has(c.entityId) && c.kind !== 'entity-deleted') return;
      if (c.kind !== 'entity-deleted' && c.previousValue === c.newValue) return;
      out.push({ deleted: false, ...c });
    };
    const split = (k: string): [number, string, string] => {
      const a = k.indexOf(':');
      const rest = k.slice(a + 1);
      const b = rest.indexOf(':');
      return [Number(k.slice(0, a)), rest.slice(0, b), rest.slice(b + 1)];
    };
    for (const [k, m] of this.s.attrs) {
      const id = Number(k.slice(0, k.indexOf(':')));
      const file = this.base.attribute?.(this.baseId(id), m.attribute);
      push({
        entityId: id,
        kind: 'attribute',
        name: m.attribute,
        setName: '',
        previousValue: changeText(file !== undefined ? file : m.oldValue),
        newValue: changeText(m.value),
      });
    }
    for (const [id, slots] of this.s.positional)
      for (const [i, v] of slots)
        push({
          entityId: id,
          kind: 'attribute',
          name: `@${i}`,
          setName: '',
          previousValue: '',
          newValue: v,
        });
    for (const [id, t] of this.s.types)
      push({
        entityId: id,
        kind: 'type',
        name: '',
        setName: '',
        previousValue: changeText(t.oldType),
        newValue: t.newType,
      });
    for (const k of this.s.deletedPsets) {
      const cut = k.indexOf(':');
      push({
        entityId: Number(k.slice(0, cut)),
        kind: 'pset-deleted',
        name: '',
        setName: k.slice(cut + 1),
        previousValue: '',
        newValue: 'deleted',
      });
    }
    for (const k of this.s.deletedQsets) {
      const cut = k.indexOf(':');
      push({
        entityId: Number(k.slice(0, cut)),
        kind: 'qset-deleted',
        name: '',
        setName: k.slice(cut + 1),
        previousValue: '',
        newValue: 'deleted',
      });
    }
    for (const [id, sets] of this.s.newPsets)
      for (const set of sets.values())
        push({
          entityId: id,
          kind: 'pset-added',
          name: '',
          setName: set.name,
          previousValue: '',
          newValue: set.name,
        });
    for (const [id, sets] of this.s.newQsets)
      for (const set of sets.values())
        push({
          entityId: id,
          kind: 'qset-added',
          name: '',
          setName: set.name,
          previousValue: '',
          newValue: set.name,
        });
    for (const [k, m] of this.s.props) {
      const [id, set, name] = split(k);
      if (this.s.deletedPsets.has(setKey(id, set))) continue;
      if (this.s.newPsets.get(id)?.has(set)) continue;
      const file = this.baseProperty(id, set, name);
      push({
        entityId: id,
        kind: 'property',
        name,
        setName: set,
        previousValue: changeText(file?.value ?? null),
        newValue: m.operation === 'SET' ? changeText(m.value) : '',
      });
    }
    for (const [k, m] of this.s.quants) {
      const [id, set, name] = split(k);
      if (this.s.deletedQsets.has(setKey(id, set))) continue;
      if (this.s.newQsets.get(id)?.has(set)) continue;
      const file = this.baseQuantity(id, set, name);
      push({
        entityId: id,
        kind: 'quantity',
        name,
        setName: set,
        previousValue: changeText(file?.value ?? null),
        newValue: m.operation === 'SET' ? changeText(m.value) : '',
      });
    }
    for (const e of this.s.newEntities.values())
      push({
        entityId: e.expressId,
        kind: 'entity-added',
        name: '',
        setName: '',
        previousValue: '',
        newValue: this.s.types.get(e.expressId)?.newType ?? e.type,
      });
    for (const id of this.s.tombstones) {
      if (this.s.forgotten.has(id)) continue;
      push({
        entityId: id,
        kind: 'entity-deleted',
        name: '',
        setName: '',
        previousValue: '',
        newValue: '',
        deleted: true,
      });
    }
    return out.sort(
      (a, b) =>
        a.entityId - b.entityId ||
        a.kind.localeCompare(b.kind) ||
        a.name.localeCompare(b.name) ||
        a.setName.localeCompare(b.setName),
    );
  }

  collectModifiedEntityIds(): number[] {
    return [...new Set(this.getEffectiveChanges().map((c) => c.entityId))];
  }

  getModifiedEntityCount(): number {
    return this.collectModifiedEntityIds().length;
  }

  clear(): void {
    const { watermark } = this.s;
    this.s = emptyState();
    this.s.watermark = watermark;
    this.revision++;
  }

  exportMutations(): string {
    return writeMutationLog(this.modelId, this.s.history);
  }

  /** Replays a mutation log's text; returns how many records were applied. */
  importMutations(text: string): number {
    return this.applyMutations(readMutationLog(text).mutations);
  }

  /** Replays records through the edits above, so the history gets fresh records. */
  applyMutations(records: readonly MutationRecord[]): number {
    const createdIds = new Set(
      records.filter((r) => r.type === 'CREATE_ENTITY').map((r) => r.entityId),
    );
    let applied = 0;
    for (const r of records) {
      const id = r.entityId;
      if (typeof id !== 'number') continue;
      if (r.type === 'CREATE_ENTITY') {
        if (this.s.newEntities.has(id)) continue;
        console.warn(
          `applyMutations: CREATE_ENTITY for #${id} requires a NewEntity payload — restore via restoreNewEntity(). Skipping the record; dependent mutations recorded against #${id} are dropped too unless the entity was restored before this call.`,
        );
        continue;
      }
      if (createdIds.has(id) && !this.s.newEntities.has(id)) continue;
      if (this.applyOne(r)) applied++;
    }
    return applied;
  }

  private applyOne(r: MutationRecord): boolean {
    const id = r.entityId;
    const set = typeof r.psetName === 'string' ? r.psetName : null;
    const name = typeof r.propName === 'string' ? r.propName : null;
    switch (r.type) {
      case 'CREATE_PROPERTY':
      case 'UPDATE_PROPERTY':
        if (set === null || name === null || r.newValue === undefined) return false;
        this.setProperty(id, set, name, r.newValue, r.valueType ?? PropertyValueType.String);
        return true;
      case 'DELETE_PROPERTY':
        if (set === null || name === null) return false;
        return this.deleteProperty(id, set, name) !== null;
      case 'CREATE_PROPERTY_SET':
        if (set === null || !Array.isArray(r.newValue)) return false;
        this.createPropertySet(id, set, r.newValue as { name: string; value: unknown }[]);
        return true;
      case 'DELETE_PROPERTY_SET':
        if (set === null) return false;
        return this.deletePropertySet(id, set) !== null;
      case 'CREATE_QUANTITY':
      case 'UPDATE_QUANTITY':
        if (set === null) return false;
        if (name === null) {
          if (!Array.isArray(r.newValue)) return false;
          this.createQuantitySet(id, set, r.newValue as { name: string; value: number }[]);
          return true;
        }
        if (typeof r.newValue !== 'number') return false;
        this.setQuantity(
          id,
          set,
          name,
          r.newValue,
          r.quantityType ?? QuantityType.Count,
          r.unitRemoved ? null : (r.unit ?? undefined),
        );
        return true;
      case 'DELETE_QUANTITY': {
        if (set === null || name === null) return false;
        if (this.deleteQuantity(id, set, name) !== null) return true;
        // Not readable yet: the deletion still stands for when it is.
        this.s.quants.set(key(id, set, name), {
          operation: 'DELETE',
          value: null,
          quantityType: r.quantityType ?? QuantityType.Count,
          unitRemoved: false,
        });
        this.record('DELETE_QUANTITY', id, { psetName: set, propName: name });
        return true;
      }
      case 'DELETE_QUANTITY_SET':
        if (set === null) return false;
        if (this.deleteQuantitySet(id, set) !== null) return true;
        this.s.deletedQsets.add(setKey(id, set));
        this.record('DELETE_QUANTITY_SET', id, { psetName: set });
        return true;
      case 'UPDATE_POSITIONAL_ATTRIBUTE': {
        const m = /^@(\d+)$/.exec(r.attributeName ?? '');
        if (!m || typeof r.newValue !== 'string') return false;
        this.setPositionalAttribute(id, Number(m[1]), r.newValue);
        return true;
      }
      case 'UPDATE_ENTITY_TYPE': {
        const type =
          typeof r.entityType === 'string' && r.entityType !== ''
            ? r.entityType
            : typeof r.newValue === 'string'
              ? r.newValue
              : null;
        if (type === null) return false;
        this.setEntityType(id, type, r.predefinedType ?? null);
        return true;
      }
      case 'UPDATE_ATTRIBUTE':
        if (typeof r.attributeName !== 'string' || r.newValue === null || r.newValue === undefined)
          return false;
        this.setAttribute(id, r.attributeName, r.newValue, r.oldValue);
        return true;
      case 'DELETE_ENTITY':
        return this.deleteEntity(id) !== null;
      case 'SESSION_EDIT':
        return false;
      default:
        console.warn(
          `applyMutations: unhandled mutation type '${String(r.type)}' for #${id} — skipped`,
        );
        return false;
    }
  }

  // ----- transactions ------------------------------------------------------------------------

  /**
   * Runs `fn` as one edit: it sees the overlay changing as it goes, and a failure, a promise or a
   * change without records leaves the overlay exactly as it was before.
   */
  runAtomic<T>(fn: (view: MutationView) => T): AtomicResult<T> {
    const saved = copyState(this.s);
    const revision = this.revision;
    const count = this.s.history.length;
    const rollback = (): void => {
      this.s = saved;
      this.revision = revision;
    };
    let result: T;
    try {
      result = fn(this);
    } catch (err) {
      rollback();
      throw err;
    }
    if (isThenable(result)) {
      rollback();
      Promise.resolve(result).catch((err: unknown) =>
        console.warn('Discarded asynchronous overlay transaction failed', err),
      );
      throw new Error(SYNC_TRANSACTION_TEXT);
    }
    if (this.revision !== revision && this.s.history.length === count) {
      rollback();
      throw new Error(SILENT_COMPOUND_TEXT);
    }
    return { result, records: this.s.history.slice(count) };
  }
}
