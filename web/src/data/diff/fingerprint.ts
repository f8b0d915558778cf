// Element fingerprints: what the diff compares of one element. The key pairs elements across
// revisions (the GlobalId, or a model-local stand-in when there is none), the data hash covers the
// element's attributes, property and quantity sets and type, and the geometry hash comes from
// the viewer's geometry provider. Values that only say where an element sits (elevations,
// offsets, placements) are left out of the data, so moving an element is a geometry change only.

import { hashText } from './hash';
import type { Aabb } from './geometry_hash';

export interface FingerprintRef {
  modelId: string;
  /** The element's id within its model (the express id). */
  localId: number;
  /** The page-wide id (model offset + express id) the renderer and stores use. */
  globalId: number;
}

export interface Fingerprint {
  key: string;
  ifcType: string;
  dataHash: string;
  geometryHash?: string;
  aabb?: Aabb;
  ref: FingerprintRef;
  /** The element's name, for lists and reports. */
  name: string;
}

export interface NamedValue {
  name: string;
  value: unknown;
}

export interface DataRecord {
  ifcType: string;
  name: string;
  description: string;
  objectType: string;
  predefinedType: string;
  propertySets: { name: string; properties: NamedValue[] }[];
  quantitySets: { name: string; quantities: NamedValue[] }[];
  typeAssignments: { globalId: string; name: string; type: string }[];
}

/** The key of an element: its GlobalId, else one no other element of any model shares. */
export function fingerprintKey(globalId: string, modelId: string, localId: number): string {
  const id = globalId.trim();
  return id !== '' ? id : `missing:${modelId}:${localId}`;
}

// Names of values that say where an element is rather than what it is.
const LOCATION_NAME =
  /elevation|placement|coordinate|reference[\s_-]*level|(?:height|base|top|bottom|level|z)[\s_-]*offset/i;

/** True when a set or value of this name is left out of the data hash. */
export function isLocationName(name: string): boolean {
  return LOCATION_NAME.test(name);
}

const byName = <T extends { name: string }>(a: T, b: T) =>
  a.name < b.name ? -1 : a.name > b.name ? 1 : 0;

function canonicalValue(v: unknown): unknown {
  if (v === undefined || v === null) return null;
  if (typeof v === 'number') return Number.isFinite(v) ? v : String(v);
  if (typeof v === 'string' || typeof v === 'boolean') return v;
  if (Array.isArray(v)) return v.map(canonicalValue);
  if (typeof v === 'object') {
    // Typed values ({type, value}) and other records: keys in a fixed order.
    const o = v as Record<string, unknown>;
    const out: Record<string, unknown> = {};
    for (const k of Object.keys(o).sort()) out[k] = canonicalValue(o[k]);
    return out;
  }
  return String(v);
}

const round4 = (v: unknown): unknown =>
  typeof v === 'number' && Number.isFinite(v) ? Math.round(v * 1e4) / 1e4 : canonicalValue(v);

/** The record as the data hash sees it: location values dropped, sets and values in name order. */
export function canonicalRecord(record: DataRecord): DataRecord {
  const props = record.propertySets
    .filter((s) => !isLocationName(s.name))
    .map((s) => ({
      name: s.name,
      properties: s.properties
        .filter((p) => !isLocationName(p.name))
        .map((p) => ({ name: p.name, value: canonicalValue(p.value) }))
        .sort(byName),
    }))
    .filter((s) => s.properties.length > 0)
    .sort(byName);
  const quantities = record.quantitySets
    .filter((s) => !isLocationName(s.name))
    .map((s) => ({
      name: s.name,
      quantities: s.quantities
        .filter((q) => !isLocationName(q.name))
        .map((q) => ({ name: q.name, value: round4(q.value) }))
        .sort(byName),
    }))
    .filter((s) => s.quantities.length > 0)
    .sort(byName);
  const types = [...record.typeAssignments].sort((a, b) =>
    a.globalId < b.globalId ? -1 : a.globalId > b.globalId ? 1 : 0,
  );
  return {
    ifcType: record.ifcType,
    name: record.name,
    description: record.description,
    objectType: record.objectType,
    predefinedType: record.predefinedType,
    propertySets: props,
    quantitySets: quantities,
    typeAssignments: types,
  };
}

/** The data fingerprint of an element's record. */
export function dataHash(record: DataRecord): string {
  return hashText(JSON.stringify(canonicalRecord(record)));
}
