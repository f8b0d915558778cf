// Element fingerprints: what the diff compares of one element. The key pairs elements across
// revisions (the GlobalId, or a model-local stand-in when there is none), the data hash covers the
// element's attributes, property and quantity sets and type, and the geometry hash comes from
// the viewer's geometry provider. Values that only say where an element sits (elevations,
// offsets, placements) are left out of the data, so moving an element is a geometry change only.

import { TextHasher } from './hash';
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
  /** The volume its meshes enclose, when the geometry provider measured one. */
  volume?: number;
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

// Models repeat the same few hundred set and value names across all their elements.
const locationNames = new Map<string, boolean>();

/** True when a set or value of this name is left out of the data hash. */
export function isLocationName(name: string): boolean {
  let known = locationNames.get(name);
  if (known === undefined) {
    known = LOCATION_NAME.test(name);
    if (locationNames.size < 65_536) locationNames.set(name, known);
  }
  return known;
}

const byName = <T extends { name: string }>(a: T, b: T) =>
  a.name < b.name ? -1 : a.name > b.name ? 1 : 0;

const sortedByName = <T extends { name: string }>(list: readonly T[]): readonly T[] =>
  list.length < 2 ? list : [...list].sort(byName);

// The record is fed to the hash as it is walked, in a fixed order (sets and values by name,
// location values left out), without building a canonical copy or its JSON text first. Each
// field is tagged and each text ends with a separator, so no two records feed the same stream.
function feedValue(h: TextHasher, v: unknown, round: boolean): void {
  if (typeof v === 'string') h.tag(0x73).text(v);
  else if (typeof v === 'number')
    h.tag(0x6e).text(
      Number.isFinite(v) ? String(round ? Math.round(v * 1e4) / 1e4 : v) : String(v),
    );
  else if (typeof v === 'boolean') h.tag(v ? 0x74 : 0x66);
  else if (v === undefined || v === null) h.tag(0x7a);
  else if (Array.isArray(v)) {
    h.tag(0x5b);
    for (const x of v) feedValue(h, x, round);
    h.tag(0x5d);
  } else if (typeof v === 'object') {
    // Typed values ({type, value}) and other records: keys in a fixed order.
    const o = v as Record<string, unknown>;
    h.tag(0x7b);
    for (const k of Object.keys(o).sort()) {
      h.text(k);
      feedValue(h, o[k], round);
    }
    h.tag(0x7d);
  } else h.tag(0x3f).text(String(v));
}

function feedSets(
  h: TextHasher,
  sets: readonly { name: string; values: readonly NamedValue[] }[],
  round: boolean,
): void {
  for (const set of sortedByName(sets)) {
    if (isLocationName(set.name)) continue;
    const kept = set.values.filter((p) => !isLocationName(p.name));
    // A set left empty by the filter counts as absent.
    if (kept.length === 0) continue;
    h.tag(0x28).text(set.name);
    for (const p of sortedByName(kept)) {
      h.text(p.name);
      feedValue(h, p.value, round);
    }
    h.tag(0x29);
  }
}

/** The data fingerprint of an element's record. */
export function dataHash(record: DataRecord): string {
  const h = new TextHasher();
  h.text(record.ifcType)
    .text(record.name)
    .text(record.description)
    .text(record.objectType)
    .text(record.predefinedType);
  h.tag(0x50);
  feedSets(
    h,
    record.propertySets.map((s) => ({ name: s.name, values: s.properties })),
    false,
  );
  h.tag(0x51);
  feedSets(
    h,
    record.quantitySets.map((s) => ({ name: s.name, values: s.quantities })),
    true,
  );
  h.tag(0x54);
  const types =
    record.typeAssignments.length < 2
      ? record.typeAssignments
      : [...record.typeAssignments].sort((a, b) =>
          a.globalId < b.globalId ? -1 : a.globalId > b.globalId ? 1 : 0,
        );
  for (const t of types) h.text(t.globalId).text(t.name).text(t.type);
  return h.digest();
}
