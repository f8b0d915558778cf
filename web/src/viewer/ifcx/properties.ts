// Property and quantity sets of an IFCX entity, read from its composed attributes: "::"-keys are
// grouped by their v5a set or by their namespace, numeric sizes become quantities.

import {
  PropertyValueType,
  QuantityType,
  type PropertySet,
  type QuantitySet,
} from '../../data/model_store';
import type { ValueSet } from '../../data/sync/store';
import type { ComposedNode } from './compose';
import { plainValue } from './entities';

const SKIPPED = new Set([
  'bsi::ifc::class',
  'usd::usdgeom::mesh',
  'usd::xformop',
  'usd::usdgeom::visibility',
  'bsi::ifc::presentation::diffuseColor',
  'bsi::ifc::presentation::opacity',
]);
const V5A = 'bsi::ifc::v5a::';
const PROP = 'bsi::ifc::prop::';
const MATERIAL = 'bsi::ifc::material';
const CLASSIFICATIONS = 'tessik::classifications';
const NAMESPACE_LABELS: readonly [string, string][] = [
  ['bsi::ifc::prop', 'IFC Properties'],
  ['bsi::ifc::presentation', 'Presentation'],
  ['bsi::ifc::material', 'Material'],
  ['bsi::ifc::spaceBoundary', 'Space Boundary'],
  ['bsi::ifc', 'IFC'],
  ['usd::usdgeom', 'Geometry'],
  ['usd', 'USD'],
];
const QUANTITY_NAMES = new Set([
  'Volume',
  'Area',
  'Length',
  'Width',
  'Height',
  'Depth',
  'Thickness',
  'Weight',
  'Mass',
  'Count',
  'Perimeter',
  'CrossSectionArea',
]);
const QUANTITY_ENDINGS = /(Volume|Area|Length|Weight|Mass|Count|Perimeter)$/;

function capitalise(part: string): string {
  return part.charAt(0).toUpperCase() + part.slice(1);
}

/** The set a namespace's properties are shown in. */
export function namespaceLabel(namespace: string): string {
  for (const [prefix, label] of NAMESPACE_LABELS) {
    if (namespace === prefix) return label;
    if (namespace.startsWith(prefix + '::'))
      return `${label} - ${namespace.slice(prefix.length + 2)}`;
  }
  return namespace.split('::').map(capitalise).join(' ');
}

function isTyped(value: unknown): boolean {
  return plainValue(value) !== value;
}

function propertyValue(value: unknown): unknown {
  if (typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean')
    return value;
  if (Array.isArray(value) || (typeof value === 'object' && value !== null))
    return JSON.stringify(value);
  return '';
}

function add(
  sets: Map<string, Record<string, unknown>>,
  set: string,
  name: string,
  value: unknown,
) {
  let values = sets.get(set);
  if (!values) sets.set(set, (values = {}));
  values[name] = value;
}

function classificationSets(value: unknown, sets: Map<string, Record<string, unknown>>): void {
  if (!Array.isArray(value)) return;
  const entries = value.filter(
    (e): e is Record<string, unknown> =>
      typeof e === 'object' && e !== null && typeof e.code === 'string' && e.code !== '',
  );
  const perSystem = new Map<string, number>();
  for (const e of entries) {
    const system = typeof e.system === 'string' ? e.system : '';
    perSystem.set(system, (perSystem.get(system) ?? 0) + 1);
  }
  for (const e of entries) {
    const system = typeof e.system === 'string' ? e.system : '';
    const code = e.code as string;
    let name = system
      ? perSystem.get(system)! > 1
        ? `Classification - ${system} - ${code}`
        : `Classification - ${system}`
      : code
        ? `Classification - ${code}`
        : 'Classification';
    const base = name;
    for (let n = 2; sets.has(name); n++) name = `${base} (${n})`;
    const values: Record<string, unknown> = { Code: code };
    if (typeof e.uri === 'string') values.Uri = e.uri;
    if (typeof e.description === 'string') values.Description = e.description;
    sets.set(name, values);
  }
}

/** The kind of a quantity by its name; `lengthByDefault` for Qto_ sets and non-v5a keys. */
export function quantityKind(name: string, lengthByDefault: boolean): number {
  if (name.endsWith('Volume')) return QuantityType.Volume;
  if (name.endsWith('Area')) return QuantityType.Area;
  if (name.endsWith('Count')) return QuantityType.Count;
  if (/(Weight|Mass)$/.test(name)) return QuantityType.Weight;
  if (/(Length|Width|Height|Depth|Thickness|Perimeter|Radius|Diameter)$/.test(name))
    return QuantityType.Length;
  return lengthByDefault ? QuantityType.Length : QuantityType.Count;
}

function valueType(value: unknown): number {
  if (typeof value === 'boolean') return PropertyValueType.Boolean;
  if (typeof value === 'number')
    return Number.isInteger(value) ? PropertyValueType.Integer : PropertyValueType.Real;
  return PropertyValueType.Text;
}

/** The sets of one entity node in the model store's shapes, with value and quantity types. */
export function readIfcxTypedSets(
  node: ComposedNode,
  cls: string | null,
): { properties: PropertySet[]; quantities: QuantitySet[] } {
  const { properties, quantities, kinds } = readSets(node, cls);
  return {
    properties: properties.map((set) => ({
      name: set.name,
      properties: Object.entries(set.values).map(([name, value]) => ({
        name,
        value,
        type: valueType(value),
      })),
    })),
    quantities: quantities.map((set) => ({
      name: set.name,
      quantities: Object.entries(set.values).map(([name, value]) => ({
        name,
        value: value as number,
        type: kinds.get(`${set.name}\u0000${name}`) ?? QuantityType.Count,
      })),
    })),
  };
}

/** Property and quantity sets of one entity node of class `cls`. */
export function readIfcxSets(
  node: ComposedNode,
  cls: string | null,
): { properties: ValueSet[]; quantities: ValueSet[] } {
  const { properties, quantities } = readSets(node, cls);
  return { properties, quantities };
}

function readSets(
  node: ComposedNode,
  cls: string | null,
): { properties: ValueSet[]; quantities: ValueSet[]; kinds: Map<string, number> } {
  const kinds = new Map<string, number>();
  const properties = new Map<string, Record<string, unknown>>();
  const quantities = new Map<string, Record<string, unknown>>();
  const v5aNames = new Map<string, unknown>();
  for (const [key, value] of node.attributes)
    if (key.startsWith(V5A)) v5aNames.set(key.slice(key.lastIndexOf('::') + 2), plainValue(value));
  const baseQuantities = cls ? `Qto_${cls.replace(/^Ifc/, '')}BaseQuantities` : 'BaseQuantities';

  for (const [key, raw] of node.attributes) {
    if (SKIPPED.has(key)) continue;
    if (key === CLASSIFICATIONS) {
      classificationSets(raw, properties);
      continue;
    }
    if (key.startsWith('tessik::')) continue;
    const value = plainValue(raw);
    if (key === MATERIAL) {
      const m = (typeof raw === 'object' && raw !== null ? raw : {}) as Record<string, unknown>;
      add(properties, 'Material', 'Material', propertyValue(plainValue(m.code) ?? ''));
      add(properties, 'Material', 'Uri', propertyValue(plainValue(m.uri) ?? ''));
      continue;
    }
    const cut = key.lastIndexOf('::');
    if (cut < 0) continue;
    const name = key.slice(cut + 2);
    if (key.startsWith(PROP) && v5aNames.has(name) && v5aNames.get(name) === value) continue;
    let set: string;
    let v5a = false;
    if (key.startsWith(V5A)) {
      const rest = key.slice(V5A.length);
      const sep = rest.indexOf('::');
      set = sep < 0 ? 'IFC' : rest.slice(0, sep);
      v5a = true;
    } else set = namespaceLabel(key.slice(0, cut));
    if (typeof value === 'number') {
      const quantity = v5a
        ? set.startsWith('Qto_') || (!set.startsWith('Pset_') && !isTyped(raw))
        : QUANTITY_NAMES.has(name) || QUANTITY_ENDINGS.test(name);
      if (quantity) {
        const qset = v5a ? set : baseQuantities;
        add(quantities, qset, name, value);
        kinds.set(`${qset}\u0000${name}`, quantityKind(name, !v5a || set.startsWith('Qto_')));
        continue;
      }
    }
    add(properties, set, name, propertyValue(value));
  }
  const list = (m: Map<string, Record<string, unknown>>): ValueSet[] =>
    [...m].map(([name, values]) => ({ name, values }));
  return { properties: list(properties), quantities: list(quantities), kinds };
}
