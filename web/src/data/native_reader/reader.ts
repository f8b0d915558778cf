// The page's view of a natively opened STEP model: the decoded entity store answers the element
// list, names and type queries at once; record text arrives on demand through the entity cache.

import { errorText } from '../../platform/ipc';
import type { EntityInfo, GridData, ModelData, ValueSet } from '../sync/store';
import { setStepReader, typeMatches } from '../sync/store';
import type { ModelStore } from '../model_store';
import { installSchemaAttributeNames } from '../schema_attributes';
import { FACILITY_CLASSES } from '../spatial_classes';
import { parseStepHeader, schemaOfStepHeader } from '../step_header';
import {
  NativeEntityCache,
  NativeEntityRefMap,
  closeNativeModel,
  ensureNativeEntities,
  fetchNativeClosures,
  type NativeCarrier,
} from './cache';
import { decodeNativeStore, type DecodedNativeStore, type OnDemandMaps } from './decode';
import { fetchPropertyRows } from './properties';
import { gridsFromRecords } from './grids';
import { NativeModelStore } from './store';

// Records whose closures the model's context needs without geometry: the georeferencing, the
// facilities and their parts, and the spaces.
const CONTEXT_TYPES = [
  'IFCMAPCONVERSION',
  'IFCMAPCONVERSIONSCALED',
  'IFCRIGIDOPERATION',
  'IFCPROJECTEDCRS',
  ...FACILITY_CLASSES,
  'IFCFACILITYPART',
  'IFCBRIDGEPART',
  'IFCROADPART',
  'IFCRAILWAYPART',
  'IFCSPACE',
];

const GEOMETRY_CONTEXT_TYPES = [
  'IFCGEOMETRICREPRESENTATIONCONTEXT',
  'IFCGEOMETRICREPRESENTATIONSUBCONTEXT',
  'IFCSITE',
  'IFCBUILDINGSTOREY',
  'IFCGRID',
  'IFCANNOTATION',
];

/** The schema the header names: the first FILE_SCHEMA identifier with a known prefix. */
export function schemaOfHeader(head: Uint8Array): string {
  return schemaOfStepHeader(head.byteLength > 0 ? parseStepHeader(head) : null);
}

export class NativeModelData implements ModelData, NativeCarrier {
  readonly schema: string;
  readonly lengthUnitScale: number;
  readonly byId = new NativeEntityRefMap();
  readonly __nativeEntityCache: NativeEntityCache;
  private readonly entities = new Map<number, EntityInfo>();
  // Upper-case keyword → ids: the entities' own types, with the reply's index laid over them.
  private readonly typeIndex = new Map<string, readonly number[]>();
  private store: NativeModelStore | null = null;
  private context: Promise<void> | null = null;
  private contextDone = false;

  constructor(
    readonly decoded: DecodedNativeStore,
    readonly path: string,
    readonly fileSize: number,
  ) {
    this.schema = schemaOfHeader(decoded.head);
    this.lengthUnitScale = decoded.lengthUnitScale > 0 ? decoded.lengthUnitScale : 1;
    for (const e of decoded.entities)
      this.entities.set(e.expressId, {
        expressId: e.expressId,
        type: e.type,
        name: e.name ?? '',
        globalId: e.globalId ?? '',
        hasGeometry: e.hasGeometry,
      });
    const ownTypes = new Map<string, number[]>();
    for (const e of decoded.entities) {
      const keyword = e.type.toUpperCase();
      const list = ownTypes.get(keyword);
      if (list) list.push(e.expressId);
      else ownTypes.set(keyword, [e.expressId]);
    }
    for (const [keyword, ids] of ownTypes) this.typeIndex.set(keyword, ids);
    for (const [keyword, ids] of decoded.byType) this.typeIndex.set(keyword, ids);
    for (const s of decoded.spans)
      this.byId.add({
        expressId: s.expressId,
        type: s.type.toUpperCase(),
        byteOffset: s.byteOffset,
        byteLength: s.byteLength,
        lineNumber: 0,
      });
    this.__nativeEntityCache = new NativeEntityCache(path, fileSize, this.byId);
    if (decoded.head.byteLength > 0) this.__nativeEntityCache.source.put(0, decoded.head);
  }

  entity(id: number): EntityInfo | null {
    return this.entities.get(id) ?? null;
  }

  ids(): number[] {
    return [...this.entities.keys()];
  }

  geometryIds(): number[] {
    return this.decoded.entities.filter((e) => e.hasGeometry).map((e) => e.expressId);
  }

  idsOfTypes(types: ReadonlySet<string>): number[] {
    const out: number[] = [];
    for (const e of this.entities.values())
      if (typeMatches(e.type, this.schema, types)) out.push(e.expressId);
    return out;
  }

  /** Every keyword of the type index. */
  typeKeywords(): string[] {
    return [...this.typeIndex.keys()];
  }

  /** The ids the type index lists for an upper-case keyword. */
  idsOfKeyword(keyword: string): readonly number[] {
    return this.typeIndex.get(keyword.toUpperCase()) ?? [];
  }

  async attributes(id: number): Promise<Record<string, unknown>> {
    const e = this.entities.get(id);
    if (!e) return {};
    const extra = this.decoded.attrs.get(id);
    return {
      GlobalId: e.globalId,
      Name: e.name,
      Description: extra?.description ?? '',
      ObjectType: extra?.objectType ?? '',
      Tag: '',
    };
  }

  get onDemand(): OnDemandMaps {
    return this.decoded.onDemand;
  }

  // One query answers every element's rows; the element's own sets follow its type's.
  private async valueSets(id: number, quantities: boolean): Promise<ValueSet[]> {
    const rows = (await fetchPropertyRows(this, '')).get(id) ?? [];
    const sets = new Map<string, ValueSet>();
    for (const row of rows) {
      if ((row.quantity !== undefined) !== quantities) continue;
      let set = sets.get(row.setName);
      if (!set) sets.set(row.setName, (set = { name: row.setName, values: {} }));
      if (!(row.propertyName in set.values)) set.values[row.propertyName] = row.quantity ?? row.raw;
    }
    return [...sets.values()];
  }

  propertySets(id: number): Promise<ValueSet[]> {
    return this.valueSets(id, false);
  }

  quantitySets(id: number): Promise<ValueSet[]> {
    return this.valueSets(id, true);
  }

  /** The grids from their records, fetched with everything they refer to. */
  async grids(): Promise<GridData[]> {
    const ids = this.typeIndex.get('IFCGRID') ?? [];
    if (ids.length === 0) return [];
    await fetchNativeClosures(this, ids, true);
    const store = this.modelStore();
    return gridsFromRecords((id) => store.getEntity(id), ids);
  }

  /**
   * The model store the BIM panels read. Made on first use; until the context records are in,
   * its spatial hierarchy has no elevations or long names, and it is rebuilt once they are.
   */
  modelStore(): ModelStore {
    if (!this.store) {
      this.store = new NativeModelStore(this, this.contextDone);
      if (this.contextDone && this.store.needsRefresh) void this.refresh(this.store);
    }
    return this.store;
  }

  private async refresh(store: NativeModelStore): Promise<void> {
    try {
      await store.refreshHierarchy();
    } catch (err) {
      if (!this.__nativeEntityCache.closed)
        console.warn('[native-store] spatial hierarchy failed:', errorText(err));
    }
  }

  /**
   * Fetches the context records once and then completes the model store's hierarchy; resolves
   * when both are done (the same promise for every caller).
   */
  whenReady(): Promise<void> {
    this.context ??= this.prefetchContext().then(async () => {
      this.contextDone = true;
      if (this.store) await this.refresh(this.store);
    });
    return this.context;
  }

  /** Fetches the closures the model's context and spatial structure need, both at once. */
  prefetchContext(): Promise<void> {
    const plain = [this.decoded.projectId, ...CONTEXT_TYPES.flatMap((t) => this.idsOfKeyword(t))];
    const withGeometry = GEOMETRY_CONTEXT_TYPES.flatMap((t) => this.idsOfKeyword(t));
    return Promise.all([
      fetchNativeClosures(this, plain, false),
      fetchNativeClosures(this, withGeometry, true),
    ]).then(() => undefined);
  }

  close(): void {
    closeNativeModel(this);
  }
}

const DEFINES_BY_TYPE = 11;

export interface PrefetchOptions {
  self?: boolean;
  properties?: boolean;
  quantities?: boolean;
  materials?: boolean;
  classifications?: boolean;
  documents?: boolean;
  types?: boolean;
}

const MAP_OPTIONS = [
  'properties',
  'quantities',
  'materials',
  'classifications',
  'documents',
] as const;

/**
 * Fetches what a panel is about to read for `ids`: the records the relation maps list for them
 * and, for types, the type object with its relationship. Other stores fetch nothing.
 */
export async function prefetchNativeData(
  store: unknown,
  ids: Iterable<number>,
  options: PrefetchOptions,
): Promise<void> {
  if (store instanceof NativeModelStore && store.owner instanceof NativeModelData)
    store = store.owner;
  if (!(store instanceof NativeModelData)) return;
  const closure = new Set<number>();
  const relations = new Set<number>();
  const wanted = [...ids];
  const typeEdges = new Map<number, { from: number; relId: number }[]>();
  if (options.types)
    for (const edge of store.decoded.relEdges) {
      if (edge.kind !== DEFINES_BY_TYPE) continue;
      for (const to of edge.to) {
        const list = typeEdges.get(to);
        const entry = { from: edge.from, relId: edge.relId };
        if (list) list.push(entry);
        else typeEdges.set(to, [entry]);
      }
    }
  for (const id of wanted) {
    if (options.self) closure.add(id);
    for (const key of MAP_OPTIONS)
      if (options[key]) for (const listed of store.onDemand[key].get(id) ?? []) closure.add(listed);
    if (options.types) {
      const type = (store.byId.peek(id)?.type ?? '').toUpperCase();
      if (type.endsWith('TYPE') || type.endsWith('STYLE')) closure.add(id);
      for (const edge of typeEdges.get(id) ?? []) {
        closure.add(edge.from);
        relations.add(edge.relId);
      }
    }
  }
  await Promise.all([
    fetchNativeClosures(store, closure, false),
    ensureNativeEntities(store, relations),
  ]);
}

/** Makes the model data of a decoded store and fetches the records its context needs. */
export async function buildNativeStore(
  path: string,
  fileSize: number,
  decoded: DecodedNativeStore,
): Promise<NativeModelData> {
  const data = new NativeModelData(decoded, path, fileSize);
  await data.whenReady();
  return data;
}

// The reply carries no file size; the furthest record end stands in for it.
function spannedSize(decoded: DecodedNativeStore): number {
  let end = decoded.head.byteLength;
  for (const s of decoded.spans) end = Math.max(end, s.byteOffset + s.byteLength);
  return end;
}

/**
 * Reads a `get_native_store` reply into model data; throws on a bad reply. The file size is the
 * page's when it knows it, else the end of the furthest record.
 */
export function readNativeStore(
  bytes: ArrayBuffer | Uint8Array,
  path: string,
  fileSize?: number | null,
): NativeModelData {
  const decoded = decodeNativeStore(bytes);
  console.info(
    `[desktop] native store: ${decoded.entities.length} entities, ` +
      `${decoded.relEdges.length} relationships`,
  );
  const size = typeof fileSize === 'number' && fileSize > 0 ? fileSize : spannedSize(decoded);
  const data = new NativeModelData(decoded, path, size);
  data.whenReady().catch((err: unknown) => {
    // A model closed while its context loads needs nothing more.
    if (!data.__nativeEntityCache.closed)
      console.warn('[native-store] context prefetch failed:', errorText(err));
  });
  return data;
}

/**
 * Makes the page's STEP models read their native store through this reader, and loads the schema
 * tables' attribute names in the background for the attribute-string slots and long names.
 */
export function installNativeReader(): () => void {
  const removeReader = setStepReader(readNativeStore);
  let removeNames: (() => void) | null = null;
  let removed = false;
  void installSchemaAttributeNames().then((remove) => {
    if (removed) remove();
    else removeNames = remove;
  });
  return () => {
    removed = true;
    removeReader();
    removeNames?.();
  };
}
