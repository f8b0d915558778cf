// The structure editor's bulk operations: each validates its inputs, then writes every target
// through the edit store inside one group, so one apply is one undo step. Reads see the edits
// already made (the edit store first, then the model's records).

import { isSpatialClass } from '../../data/spatial_classes';
import type { EditStore } from '../../data/edit_store';
import {
  PropertyValueType,
  QuantityType,
  type ModelStore,
  type PropertySet,
  type PropertyValue,
} from '../../data/model_store';
import { resolveGlobalId, type PageModel } from '../../data/sync/models';
import { modelStoreOf } from '../../data/sync/store';
import type { TableData } from './table_files';

export const OPERATION_GROUPS = [
  {
    group: 'properties',
    ops: ['addProp', 'changeType', 'renameProp', 'deleteProp', 'copyField', 'mapTable'],
  },
  { group: 'psets', ops: ['addPset', 'renamePset', 'deletePset'] },
  { group: 'quantities', ops: ['addQuantity', 'computeQto'] },
  { group: 'entity', ops: ['retype', 'explode', 'demesh'] },
] as const;

export type OperationId = (typeof OPERATION_GROUPS)[number]['ops'][number];

export const VALUE_TYPES = [
  'text',
  'number',
  'integer',
  'boolean',
  'IfcLabel',
  'IfcText',
  'IfcIdentifier',
] as const;
export type ValueTypeId = (typeof VALUE_TYPES)[number];

export const QUANTITY_KINDS = ['length', 'area', 'volume', 'count', 'weight', 'time'] as const;
export type QuantityKind = (typeof QUANTITY_KINDS)[number];

export const QUANTITY_TYPE_OF: Readonly<Record<QuantityKind, number>> = {
  length: QuantityType.Length,
  area: QuantityType.Area,
  volume: QuantityType.Volume,
  count: QuantityType.Count,
  weight: QuantityType.Weight,
  time: QuantityType.Time,
};

const PROPERTY_TYPE_OF: Readonly<Record<ValueTypeId, number>> = {
  text: PropertyValueType.String,
  number: PropertyValueType.Real,
  integer: PropertyValueType.Integer,
  boolean: PropertyValueType.Boolean,
  IfcLabel: PropertyValueType.Label,
  IfcText: PropertyValueType.Text,
  IfcIdentifier: PropertyValueType.Identifier,
};

export const COPY_TARGETS = [
  'property',
  'class',
  'Name',
  'Tag',
  'Description',
  'ObjectType',
] as const;
export type CopyTarget = (typeof COPY_TARGETS)[number];

export const MATCH_FIELDS = ['Name', 'GlobalId', 'Tag', 'property'] as const;
export type MatchField = (typeof MATCH_FIELDS)[number];

export interface Mapping {
  column: string;
  set: string;
  property: string;
}

/** Everything an operation reads from the form. */
export interface OperationInput {
  op: OperationId;
  pset: string;
  newPset: string;
  prop: string;
  newProp: string;
  value: string;
  valueType: ValueTypeId;
  quantityKind: QuantityKind;
  newClass: string;
  copySourceSet: string;
  copySourceProp: string;
  copyTarget: CopyTarget;
  copyTargetSet: string;
  copyTargetProp: string;
  table: TableData | null;
  matchColumn: string;
  matchField: MatchField;
  matchSet: string;
  matchProp: string;
  mappings: Mapping[];
}

export function initialInput(): OperationInput {
  return {
    op: 'addProp',
    pset: '',
    newPset: '',
    prop: '',
    newProp: '',
    value: '',
    valueType: 'text',
    quantityKind: 'length',
    newClass: '',
    copySourceSet: '',
    copySourceProp: '',
    copyTarget: 'property',
    copyTargetSet: '',
    copyTargetProp: '',
    table: null,
    matchColumn: '',
    matchField: 'Tag',
    matchSet: '',
    matchProp: '',
    mappings: [{ column: '', set: '', property: '' }],
  };
}

export type ErrorKey =
  | 'noTarget'
  | 'needSet'
  | 'needSetAndProp'
  | 'needNumber'
  | 'needRename'
  | 'sameName'
  | 'needType'
  | 'needSource'
  | 'needTarget'
  | 'noTable'
  | 'needMatchColumn'
  | 'needMatchField'
  | 'needMapping'
  | 'tableParse'
  | 'noAssembly'
  | 'noDemeshTarget'
  | 'noCanvas';

export interface OperationResult {
  op: OperationId;
  count: number;
  /** Explode: parts moved, empty assemblies removed, targets without parts. */
  parts?: number;
  removed?: number;
  skipped?: number;
}

export type OperationOutcome =
  { ok: true; result: OperationResult } | { ok: false; error: ErrorKey };

/** A text converted to a value type: numbers parse (0 when not one), booleans are a small set. */
export function convertValue(text: string, type: ValueTypeId): { value: unknown; type: number } {
  const t = text.trim();
  const code = PROPERTY_TYPE_OF[type];
  if (type === 'number' || type === 'integer') {
    const n = Number(t);
    const v = t === '' || !Number.isFinite(n) ? 0 : n;
    return { value: type === 'integer' ? Math.trunc(v) : v, type: code };
  }
  if (type === 'boolean')
    return { value: ['true', '.t.', 't', '1'].includes(t.toLowerCase()), type: code };
  return { value: text, type: code };
}

/** The value type id that writes a stored property type. */
export function valueTypeOfCode(code: number | undefined): ValueTypeId {
  switch (code) {
    case PropertyValueType.Real:
      return 'number';
    case PropertyValueType.Integer:
      return 'integer';
    case PropertyValueType.Boolean:
    case PropertyValueType.Logical:
      return 'boolean';
    case PropertyValueType.Label:
      return 'IfcLabel';
    case PropertyValueType.Text:
      return 'IfcText';
    case PropertyValueType.Identifier:
      return 'IfcIdentifier';
    default:
      return 'text';
  }
}

const IFC_CLASS = /^ifc[a-z0-9]/i;
export const isIfcClassName = (text: string): boolean => IFC_CLASS.test(text.trim());

/** What operations read of an element: its sets and attributes with the edits applied. */
export class ElementReader {
  constructor(
    private readonly models: readonly PageModel[],
    private readonly edits: EditStore,
  ) {}

  private hit(gid: number): { model: PageModel; local: number; store: ModelStore | null } | null {
    const h = resolveGlobalId(gid, this.models);
    return h ? { model: h.model, local: h.localId, store: modelStoreOf(h.model.store) } : null;
  }

  propertySets(gid: number): PropertySet[] {
    const edited = this.edits.propertiesFor(gid);
    if (edited) return edited;
    const h = this.hit(gid);
    if (!h?.store) return [];
    try {
      return h.store.getProperties?.(h.local) ?? h.store.properties.getForEntity(h.local);
    } catch {
      return [];
    }
  }

  set(gid: number, name: string): PropertySet | null {
    return this.propertySets(gid).find((s) => s.name === name) ?? null;
  }

  property(gid: number, set: string, name: string): PropertyValue | null {
    return this.set(gid, set)?.properties.find((p) => p.name === name) ?? null;
  }

  className(gid: number): string {
    const h = this.hit(gid);
    if (!h) return '';
    return (
      this.edits.entityTypeOverride(gid) ??
      h.model.store.entity(h.local)?.type ??
      h.store?.entities.getTypeName(h.local) ??
      ''
    );
  }

  /** Name, GlobalId or Tag, the edited value first. */
  attribute(gid: number, name: 'Name' | 'GlobalId' | 'Tag'): string {
    const edited = this.edits.attributeOverride(gid, name);
    if (edited !== null) return edited;
    const h = this.hit(gid);
    if (!h) return '';
    if (name === 'Name')
      return h.model.store.entity(h.local)?.name ?? h.store?.entities.getName(h.local) ?? '';
    if (name === 'GlobalId')
      return (
        h.model.store.entity(h.local)?.globalId ?? h.store?.entities.getGlobalId(h.local) ?? ''
      );
    // Tag is the eighth attribute of elements and of type products alike.
    const v = h.store?.getEntity(h.local)?.attributes[7];
    return typeof v === 'string' ? v : '';
  }
}

const valueText = (v: unknown): string => {
  if (v === null || v === undefined) return '';
  if (typeof v === 'object' && v !== null && 'value' in v)
    return valueText((v as { value: unknown }).value);
  return String(v);
};

/** Table keys compare without any whitespace and without case. */
export const matchKey = (text: string): string => text.replace(/\s+/g, '').toLowerCase();

function validate(input: OperationInput): ErrorKey | null {
  const set = input.pset.trim();
  const prop = input.prop.trim();
  switch (input.op) {
    case 'addProp':
    case 'deleteProp':
    case 'changeType':
      return set && prop ? null : 'needSetAndProp';
    case 'addQuantity':
      if (!set || !prop) return 'needSetAndProp';
      return input.value.trim() !== '' && Number.isFinite(Number(input.value.trim()))
        ? null
        : 'needNumber';
    case 'renameProp': {
      const next = input.newProp.trim();
      if (!set || !prop || !next) return 'needSetAndProp';
      return next === prop ? 'sameName' : null;
    }
    case 'copyField':
      if (!input.copySourceSet.trim() || !input.copySourceProp.trim()) return 'needSource';
      if (
        input.copyTarget === 'property' &&
        (!input.copyTargetSet.trim() || !input.copyTargetProp.trim())
      )
        return 'needTarget';
      return null;
    case 'mapTable': {
      const table = input.table;
      if (!table) return 'noTable';
      if (!table.headers.includes(input.matchColumn)) return 'needMatchColumn';
      if (input.matchField === 'property' && (!input.matchSet.trim() || !input.matchProp.trim()))
        return 'needMatchField';
      const complete = input.mappings.some(
        (m) => table.headers.includes(m.column) && m.set.trim() !== '' && m.property.trim() !== '',
      );
      return complete ? null : 'needMapping';
    }
    case 'addPset':
    case 'deletePset':
      return set ? null : 'needSet';
    case 'renamePset': {
      const next = input.newPset.trim();
      if (!set || !next) return 'needRename';
      return next === set ? 'sameName' : null;
    }
    case 'retype':
      return isIfcClassName(input.newClass) ? null : 'needType';
    default:
      return null;
  }
}

/**
 * Runs a property, set, quantity, class or assembly operation over `ids` as one grouped edit.
 * Records of natively opened models must be at hand (fetched by the caller).
 */
export function runOperation(
  input: OperationInput,
  ids: readonly number[],
  models: readonly PageModel[],
  edits: EditStore,
): OperationOutcome {
  if (ids.length === 0) return { ok: false, error: 'noTarget' };
  const invalid = validate(input);
  if (invalid) return { ok: false, error: invalid };
  const read = new ElementReader(models, edits);
  const set = input.pset.trim();
  const prop = input.prop.trim();
  // Simplification runs in the viewer's own session, which this page does not hold.
  if (input.op === 'demesh')
    return {
      ok: false,
      error: demeshTargets(ids, models, edits).length === 0 ? 'noDemeshTarget' : 'noCanvas',
    };
  if (input.op === 'explode') {
    if (!ids.some((id) => partsOf(models, id).length > 0))
      return { ok: false, error: 'noAssembly' };
    if (!edits.editMode.peek()) edits.beginEdit();
    const r = edits.explodeAssemblies(ids);
    edits.syncNative();
    return {
      ok: true,
      result: {
        op: 'explode',
        count: r.assemblies,
        parts: r.parts,
        removed: r.removed,
        skipped: r.skipped,
      },
    };
  }
  if (!edits.editMode.peek()) edits.beginEdit();
  const count = edits.group(() => {
    let n = 0;
    for (const id of ids) if (applyOne(input, id, read, edits, set, prop)) n++;
    return n;
  });
  edits.syncNative();
  return { ok: true, result: { op: input.op, count } };
}

// Table rows by key, the first row of each non-empty key.
function tableIndex(input: OperationInput): Map<string, Record<string, string>> {
  const table = input.table!;
  const at = table.headers.indexOf(input.matchColumn);
  const out = new Map<string, Record<string, string>>();
  for (const row of table.rows) {
    const key = matchKey(row[at] ?? '');
    if (key === '' || out.has(key)) continue;
    const rec: Record<string, string> = {};
    table.headers.forEach((h, i) => (rec[h] = row[i] ?? ''));
    out.set(key, rec);
  }
  return out;
}

const tableCache = new WeakMap<OperationInput, Map<string, Record<string, string>>>();

function applyOne(
  input: OperationInput,
  id: number,
  read: ElementReader,
  edits: EditStore,
  set: string,
  prop: string,
): boolean {
  switch (input.op) {
    case 'addProp': {
      const v = convertValue(input.value, input.valueType);
      return edits.setProperty(id, set, prop, v.value, v.type);
    }
    case 'addQuantity':
      return edits.setQuantity(
        id,
        set,
        prop,
        Number(input.value.trim()),
        QUANTITY_TYPE_OF[input.quantityKind],
      );
    case 'deleteProp':
      return read.property(id, set, prop) !== null && edits.deleteProperty(id, set, prop);
    case 'renameProp': {
      const old = read.property(id, set, prop);
      if (!old) return false;
      const type = old.type ?? PropertyValueType.String;
      if (!edits.setProperty(id, set, input.newProp.trim(), old.value, type)) return false;
      edits.deleteProperty(id, set, prop);
      return true;
    }
    case 'changeType': {
      const old = read.property(id, set, prop);
      if (!old) return false;
      const v = convertValue(valueText(old.value), input.valueType);
      return edits.setProperty(id, set, prop, v.value, v.type);
    }
    case 'copyField': {
      const src = read.property(id, input.copySourceSet.trim(), input.copySourceProp.trim());
      const text = src ? valueText(src.value) : '';
      if (!src || text.trim() === '') return false;
      switch (input.copyTarget) {
        case 'property':
          return edits.setProperty(
            id,
            input.copyTargetSet.trim(),
            input.copyTargetProp.trim(),
            src.value,
            src.type ?? PropertyValueType.String,
          );
        case 'class':
          return isIfcClassName(text) && edits.setEntityType(id, text.trim());
        default:
          return edits.setAttribute(id, input.copyTarget, text);
      }
    }
    case 'mapTable': {
      let index = tableCache.get(input);
      if (!index) {
        index = tableIndex(input);
        tableCache.set(input, index);
      }
      const key =
        input.matchField === 'property'
          ? valueText(read.property(id, input.matchSet.trim(), input.matchProp.trim())?.value)
          : read.attribute(id, input.matchField);
      const row = index.get(matchKey(key));
      if (!row || matchKey(key) === '') return false;
      let wrote = false;
      for (const m of input.mappings) {
        const cell = row[m.column];
        if (cell === undefined || cell.trim() === '' || !m.set.trim() || !m.property.trim())
          continue;
        // Only properties the element already has: the table never creates one.
        const existing = read.property(id, m.set.trim(), m.property.trim());
        if (!existing) continue;
        const v = convertValue(cell, valueTypeOfCode(existing.type));
        if (edits.setProperty(id, m.set.trim(), m.property.trim(), v.value, v.type)) wrote = true;
      }
      return wrote;
    }
    case 'addPset': {
      const first = prop ? [{ name: prop, ...convertValue(input.value, input.valueType) }] : [];
      return edits.createPropertySet(id, set, first);
    }
    case 'deletePset':
      return read.set(id, set) !== null && edits.deletePropertySet(id, set);
    case 'renamePset': {
      const old = read.set(id, set);
      if (!old) return false;
      const next = input.newPset.trim();
      const moved = old.properties.map((p) => ({ name: p.name, value: p.value, type: p.type }));
      if (read.set(id, next)) {
        // The set already there keeps its own properties and receives the moved ones.
        for (const p of moved)
          edits.setProperty(id, next, p.name, p.value, p.type ?? PropertyValueType.String);
      } else if (!edits.createPropertySet(id, next, moved)) return false;
      edits.deletePropertySet(id, set);
      return true;
    }
    case 'retype':
      return edits.setEntityType(id, input.newClass.trim());
    default:
      return false;
  }
}

/** Local ids of the parts an element aggregates in its model's records. */
export function partsOf(models: readonly PageModel[], gid: number): number[] {
  const h = resolveGlobalId(gid, models);
  const store = h ? modelStoreOf(h.model.store) : null;
  if (!h || !store) return [];
  try {
    return store.relationships.forward.getTargets(h.localId, 2);
  } catch {
    return [];
  }
}

/** The targets simplification can take: own geometry, no parts, neither types nor spatial. */
export function demeshTargets(
  ids: readonly number[],
  models: readonly PageModel[],
  edits: EditStore,
): number[] {
  const read = new ElementReader(models, edits);
  return ids.filter((id) => {
    if (!resolveGlobalId(id, models)) return false;
    if (partsOf(models, id).length > 0) return false;
    const c = read.className(id).toUpperCase();
    return !c.endsWith('TYPE') && !isSpatialClass(c);
  });
}

/** Set name → property name → value type, from the first 500 targets, sorted by name. */
export function suggestions(
  ids: readonly number[],
  models: readonly PageModel[],
  edits: EditStore,
): Map<string, Map<string, ValueTypeId>> {
  const read = new ElementReader(models, edits);
  const found = new Map<string, Map<string, ValueTypeId>>();
  for (const id of ids.slice(0, 500))
    for (const s of read.propertySets(id)) {
      const props = found.get(s.name) ?? new Map<string, ValueTypeId>();
      for (const p of s.properties)
        if (!props.has(p.name)) props.set(p.name, valueTypeOfCode(p.type));
      found.set(s.name, props);
    }
  const byName = (a: [string, unknown], b: [string, unknown]) => a[0].localeCompare(b[0]);
  return new Map(
    [...found].sort(byName).map(([k, v]) => [k, new Map([...v].sort(byName))] as const),
  );
}
