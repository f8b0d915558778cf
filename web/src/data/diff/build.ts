// Fingerprints of one model's elements with geometry, read through the page's data seam. The
// work yields to the page every so many elements, so a large model never holds the page's
// thread for long, and stops when its signal is aborted.

import { attributeNamesOf } from '../native_reader/properties';
import { RelationshipType } from '../model_store';
import { modelStoreOf, type EntityInfo, type ModelData, type ValueSet } from '../sync/store';
import type { Aabb } from './geometry_hash';
import {
  dataHash,
  fingerprintKey,
  type DataRecord,
  type Fingerprint,
  type NamedValue,
} from './fingerprint';

/** Elements between two yields to the page. */
export const YIELD_EVERY = 1500;

export const ABORTED = 'Compare run aborted';

// Longest stretch of work between two yields, in milliseconds.
const SLICE_MS = 12;

/** What the geometry provider knows of one element. */
export interface ElementGeometry {
  geometryHash?: string;
  aabb?: Aabb;
  /** What its meshes enclose, in cubic metres, when they enclose anything. */
  volume?: number;
}

/** One model as the fingerprints read it. */
export interface FingerprintModel {
  id: string;
  /** Page-wide id = offset + express id. */
  offset: number;
  store: ModelData;
}

export interface BuildOptions {
  signal?: AbortSignal;
  /** Geometry of the model's elements by express id. */
  geometry?: ReadonlyMap<number, ElementGeometry>;
  yieldEvery?: number;
  yieldToPage?: () => Promise<void>;
}

/**
 * Gives the page its thread back for one turn: the scheduler's yield where the browser has it,
 * else a message to the page itself (a timer would be clamped to 4 ms once nested).
 */
export function yieldToPage(): Promise<void> {
  const scheduler = (globalThis as { scheduler?: { yield?: () => Promise<void> } }).scheduler;
  if (typeof scheduler?.yield === 'function') return scheduler.yield();
  if (typeof MessageChannel === 'function')
    return new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        resolve();
      };
      channel.port2.postMessage(null);
    });
  return new Promise((resolve) => setTimeout(resolve, 0));
}

const text = (v: unknown): string =>
  v === null || v === undefined
    ? ''
    : typeof v === 'object' && 'value' in v
      ? text(v.value)
      : String(v);

const values = (set: ValueSet): NamedValue[] =>
  Object.entries(set.values).map(([name, value]) => ({ name, value }));

// PredefinedType sits at a different position in each class; the schema's names find it.
function predefinedType(data: ModelData, id: number, type: string, attrs: Record<string, unknown>) {
  if ('PredefinedType' in attrs) return text(attrs.PredefinedType);
  const names = attributeNamesOf(type, data.schema);
  const at = names?.indexOf('PredefinedType') ?? -1;
  if (at < 0) return '';
  const record = modelStoreOf(data)?.getEntity(id);
  const raw = record?.attributes[at];
  return typeof raw === 'string' ? raw.replace(/^\.|\.$/g, '') : text(raw);
}

function typeAssignments(data: ModelData, id: number): DataRecord['typeAssignments'] {
  const store = modelStoreOf(data);
  if (!store) return [];
  const out: DataRecord['typeAssignments'] = [];
  for (const typeId of store.relationships.inverse.getTargets(id, RelationshipType.DefinesByType)) {
    const info = data.entity(typeId);
    if (info) out.push({ globalId: info.globalId, name: info.name, type: info.type });
  }
  return out;
}

/** The data record of one element, as the data hash takes it. */
export async function elementRecord(
  data: ModelData,
  id: number,
  info: EntityInfo | null = data.entity(id),
): Promise<DataRecord | null> {
  if (!info) return null;
  const [attrs, psets, qsets] = await Promise.all([
    data.attributes(id),
    data.propertySets(id),
    data.quantitySets(id),
  ]);
  const type = info.type || 'IfcProduct';
  return {
    ifcType: type,
    name: text(attrs.Name ?? info.name),
    description: text(attrs.Description),
    objectType: text(attrs.ObjectType),
    predefinedType: predefinedType(data, id, type, attrs),
    propertySets: psets.map((s) => ({ name: s.name, properties: values(s) })),
    quantitySets: qsets.map((s) => ({ name: s.name, quantities: values(s) })),
    typeAssignments: typeAssignments(data, id),
  };
}

const finiteBox = (b: Aabb | undefined): b is Aabb =>
  !!b && [...b.min, ...b.max].every((v) => Number.isFinite(v));

/** The fingerprints of the model's elements with geometry, in the model's element order. */
export async function buildFingerprints(
  model: FingerprintModel,
  options: BuildOptions = {},
): Promise<Fingerprint[]> {
  const every = options.yieldEvery ?? YIELD_EVERY;
  const pause = options.yieldToPage ?? yieldToPage;
  const data = model.store;
  const out: Fingerprint[] = [];
  const ids = data.geometryIds();
  // Listing a large model's elements is a stretch of its own.
  if (ids.length > every) await pause();
  let sliceStart = performance.now();
  for (let i = 0; i < ids.length; i++) {
    // At least every so many elements, sooner on a slow machine, the page gets its thread back.
    if (i > 0 && (i % every === 0 || (i % 16 === 0 && performance.now() - sliceStart > SLICE_MS))) {
      await pause();
      sliceStart = performance.now();
    }
    if (options.signal?.aborted) throw new Error(ABORTED);
    const id = ids[i]!;
    const info = data.entity(id);
    const record = await elementRecord(data, id, info);
    if (!record || !info) continue;
    const geometry = options.geometry?.get(id);
    const fp: Fingerprint = {
      key: fingerprintKey(info.globalId, model.id, id),
      ifcType: record.ifcType,
      dataHash: dataHash(record),
      ref: { modelId: model.id, localId: id, globalId: model.offset + id },
      name: record.name,
    };
    if (geometry?.geometryHash !== undefined) fp.geometryHash = geometry.geometryHash;
    if (finiteBox(geometry?.aabb)) fp.aabb = geometry.aabb;
    const volume = geometry?.volume;
    if (volume !== undefined && Number.isFinite(volume) && volume > 0) fp.volume = volume;
    out.push(fp);
  }
  if (options.signal?.aborted) throw new Error(ABORTED);
  return out;
}
