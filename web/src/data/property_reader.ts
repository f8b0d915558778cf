// Property sets and quantity sets read on demand from the model's records: the sets the on-demand
// maps list for an element, then the sets of its type object (through IfcRelDefinesByType),
// where the element's own values win. Records that are not at hand are left out; a native model
// fetches them for the next read (see `readUntilStable`).

import type {
  ModelStore,
  PropertySet,
  PropertyValue,
  QuantitySet,
  QuantityValue,
  StepEntity,
} from './model_store';
import { PropertyValueType, QuantityType, RelationshipType } from './model_store';
import { measureUnitKind, type UnitKind } from './units';

const NAMED_VALUE_TYPES: Readonly<Record<string, number>> = {
  IFCBOOLEAN: PropertyValueType.Boolean,
  IFCLOGICAL: PropertyValueType.Logical,
  IFCLABEL: PropertyValueType.Label,
  IFCIDENTIFIER: PropertyValueType.Identifier,
  IFCTEXT: PropertyValueType.Text,
  IFCINTEGER: PropertyValueType.Integer,
  IFCCOUNTMEASURE: PropertyValueType.Integer,
  IFCTIMESTAMP: PropertyValueType.Integer,
  IFCREAL: PropertyValueType.Real,
  // A measure written as text.
  IFCDESCRIPTIVEMEASURE: PropertyValueType.String,
};

const QUANTITY_TYPES: Readonly<Record<string, number>> = {
  IFCQUANTITYLENGTH: QuantityType.Length,
  IFCQUANTITYAREA: QuantityType.Area,
  IFCQUANTITYVOLUME: QuantityType.Volume,
  IFCQUANTITYCOUNT: QuantityType.Count,
  IFCQUANTITYWEIGHT: QuantityType.Weight,
  IFCQUANTITYTIME: QuantityType.Time,
  IFCQUANTITYNUMBER: QuantityType.Number,
};

/** The property value type of a typed value's name (IFCLABEL → Label, measures → Real, ...). */
export function propertyValueType(typeName: string, value?: unknown): number {
  const upper = typeName.toUpperCase();
  const named = NAMED_VALUE_TYPES[upper];
  if (named !== undefined) return named;
  if (upper.endsWith('MEASURE') && upper !== 'IFCDESCRIPTIVEMEASURE') return PropertyValueType.Real;
  return typeof value === 'number' ? PropertyValueType.Real : PropertyValueType.String;
}

function logicalOf(v: unknown): unknown {
  if (v === '.T.') return true;
  if (v === '.F.') return false;
  if (v === '.U.') return 'UNKNOWN';
  return v;
}

/**
 * A property's value and type from its parsed (usually typed) value, with the unit kind of a
 * measured number: the measure's name is all that says whether 100 is millimetres or degrees.
 */
export function typedValue(raw: unknown): { value: unknown; type: number; unit?: UnitKind } {
  if (Array.isArray(raw) && raw.length === 2 && typeof raw[0] === 'string') {
    const type = propertyValueType(raw[0], raw[1]);
    const value =
      type === PropertyValueType.Boolean || type === PropertyValueType.Logical
        ? logicalOf(raw[1])
        : raw[1];
    const unit = typeof value === 'number' ? measureUnitKind(raw[0]) : null;
    return unit ? { value, type, unit } : { value, type };
  }
  if (typeof raw === 'number') return { value: raw, type: PropertyValueType.Real };
  return { value: raw ?? null, type: PropertyValueType.String };
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

function refs(v: unknown): number[] {
  if (!Array.isArray(v)) return typeof v === 'number' ? [v] : [];
  return v.filter((x): x is number => typeof x === 'number');
}

function shown(v: unknown): string {
  if (v === null || v === undefined) return '';
  return String(typedValue(v).value);
}

function property(record: StepEntity): PropertyValue | null {
  const a = record.attributes;
  const name = text(a[0]);
  switch (record.type) {
    case 'IFCPROPERTYSINGLEVALUE':
      return { name, ...typedValue(a[2]) };
    case 'IFCPROPERTYENUMERATEDVALUE': {
      const values = (Array.isArray(a[2]) ? a[2] : [a[2]]).map((v) => typedValue(v).value);
      const value = values.length === 1 ? values[0] : values.map(String).join(', ');
      return { name, value: value ?? null, type: PropertyValueType.Enum };
    }
    case 'IFCPROPERTYLISTVALUE': {
      const values = Array.isArray(a[2]) ? a[2].map((v) => typedValue(v).value) : [];
      return { name, value: values, type: PropertyValueType.List };
    }
    case 'IFCPROPERTYBOUNDEDVALUE': {
      const upper = shown(a[2]);
      const lower = shown(a[3]);
      const value = lower && upper ? `${lower} – ${upper}` : lower || upper;
      return { name, value, type: PropertyValueType.String };
    }
    case 'IFCPROPERTYTABLEVALUE': {
      const defining = Array.isArray(a[2]) ? a[2] : [];
      const defined = Array.isArray(a[3]) ? a[3] : [];
      const rows = defining.map((d, i) => `${shown(d)}: ${shown(defined[i])}`);
      return { name, value: rows, type: PropertyValueType.List };
    }
    case 'IFCPROPERTYREFERENCEVALUE': {
      const target = typeof a[3] === 'number' ? `#${a[3]}` : null;
      return { name, value: target, type: PropertyValueType.Reference };
    }
    default:
      return null;
  }
}

function quantity(record: StepEntity): QuantityValue | null {
  const type = QUANTITY_TYPES[record.type];
  if (type === undefined) return null;
  const raw = record.attributes[3];
  const value =
    typeof raw === 'number' ? raw : Array.isArray(raw) && typeof raw[1] === 'number' ? raw[1] : NaN;
  return { name: text(record.attributes[0]), value, type };
}

/** One IfcPropertySet record read into its set; null when the record is not one. */
export function propertySet(store: Pick<ModelStore, 'getEntity'>, id: number): PropertySet | null {
  const set = store.getEntity(id);
  if (!set || set.type !== 'IFCPROPERTYSET') return null;
  const properties: PropertyValue[] = [];
  for (const ref of refs(set.attributes[4])) {
    const record = store.getEntity(ref);
    const value = record && property(record);
    if (value) properties.push(value);
  }
  return { name: text(set.attributes[2]), expressId: id, properties };
}

function quantitySet(store: ModelStore, id: number): QuantitySet | null {
  const set = store.getEntity(id);
  if (!set || set.type !== 'IFCELEMENTQUANTITY') return null;
  const quantities: QuantityValue[] = [];
  for (const ref of refs(set.attributes[5])) {
    const record = store.getEntity(ref);
    const value = record && quantity(record);
    if (value) quantities.push(value);
  }
  return { name: text(set.attributes[2]), expressId: id, quantities };
}

// The definitions of the element's type objects: those the map lists for the type and those
// the type record names in HasPropertySets.
function typeDefinitions(
  store: ModelStore,
  id: number,
  map: ReadonlyMap<number, readonly number[]> | undefined,
): number[] {
  const out: number[] = [];
  for (const typeId of store.relationships.inverse.getTargets(id, RelationshipType.DefinesByType)) {
    for (const def of map?.get(typeId) ?? []) if (!out.includes(def)) out.push(def);
    const type = store.getEntity(typeId);
    if (type) for (const def of refs(type.attributes[5])) if (!out.includes(def)) out.push(def);
  }
  return out;
}

function merge<S extends { name: string }, V extends { name: string }>(
  own: S[],
  inherited: S[],
  values: (set: S) => V[],
): S[] {
  const out = [...own];
  for (const set of inherited) {
    const same = out.find((s) => s.name === set.name);
    if (!same) {
      out.push(set);
      continue;
    }
    const list = values(same);
    for (const value of values(set)) if (!list.some((v) => v.name === value.name)) list.push(value);
  }
  return out;
}

/** The element's property sets, its type object's after its own; own values win. */
export function readProperties(store: ModelStore, id: number): PropertySet[] {
  const map = store.onDemandPropertyMap;
  const own = (map?.get(id) ?? []).map((s) => propertySet(store, s)).filter((s) => s !== null);
  const typed = typeDefinitions(store, id, map)
    .filter((s) => !(map?.get(id) ?? []).includes(s))
    .map((s) => propertySet(store, s))
    .filter((s) => s !== null);
  return merge(own, typed, (s) => s.properties);
}

/** The element's quantity sets, its type object's after its own; own values win. */
export function readQuantities(store: ModelStore, id: number): QuantitySet[] {
  const map = store.onDemandQuantityMap;
  const own = (map?.get(id) ?? []).map((s) => quantitySet(store, s)).filter((s) => s !== null);
  const typed = typeDefinitions(store, id, map)
    .filter((s) => !(map?.get(id) ?? []).includes(s))
    .map((s) => quantitySet(store, s))
    .filter((s) => s !== null);
  return merge(own, typed, (s) => s.quantities);
}
