// The entity store the native data service sends for an opened STEP file: entities with their
// byte spans, the relationship edges, the type index, the per-entity lookup maps and the header.

import { ByteCursor } from './bytes';

export const STORE_MAGIC = 0x51565354;
export const STORE_VERSION = 9;

export interface NativeEntity {
  expressId: number;
  type: string;
  globalId?: string;
  name?: string;
  hasGeometry: boolean;
}

export interface NativeSpan {
  expressId: number;
  type: string;
  byteOffset: number;
  byteLength: number;
}

export interface NativeRelEdge {
  from: number;
  kind: number;
  relId: number;
  to: number[];
}

export interface OnDemandMaps {
  properties: Map<number, number[]>;
  quantities: Map<number, number[]>;
  classifications: Map<number, number[]>;
  materials: Map<number, number[]>;
  documents: Map<number, number[]>;
}

export interface DecodedNativeStore {
  entities: NativeEntity[];
  spans: NativeSpan[];
  relEdges: NativeRelEdge[];
  projectId: number;
  head: Uint8Array;
  attrs: Map<number, { description: string; objectType: string }>;
  byType: Map<string, number[]>;
  onDemand: OnDemandMaps;
  lengthUnitScale: number;
}

/** The relationship kinds the page understands; edges of any other kind are dropped. */
export const RELATIONSHIP_CODES: ReadonlySet<number> = new Set([
  1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 20, 30, 31, 32, 33, 34, 35, 36, 37, 40, 41, 42, 43, 44, 45, 46,
  47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71,
  80, 90, 91, 92,
]);

const MAP_KINDS: Record<number, keyof OnDemandMaps> = {
  1: 'properties',
  2: 'quantities',
  3: 'classifications',
  4: 'materials',
  5: 'documents',
};

function idList(cur: ByteCursor): number[] {
  const count = cur.u32();
  const out = new Array<number>(count);
  for (let i = 0; i < count; i++) out[i] = cur.u32();
  return out;
}

/** Decodes a `get_native_store` reply; throws on a foreign or outdated payload or a cut one. */
export function decodeNativeStore(bytes: ArrayBuffer | Uint8Array): DecodedNativeStore {
  const cur = new ByteCursor(bytes);
  const magic = cur.u32();
  if (magic !== STORE_MAGIC) throw new Error(`native store: bad magic 0x${magic.toString(16)}`);
  const version = cur.u32();
  if (version !== STORE_VERSION) throw new Error(`native store: unsupported version ${version}`);
  const count = cur.u32();
  const projectId = cur.u32();

  const entities: NativeEntity[] = [];
  const spans: NativeSpan[] = [];
  const attrs = new Map<number, { description: string; objectType: string }>();
  for (let i = 0; i < count; i++) {
    const expressId = cur.u32();
    const flags = cur.u8();
    const byteOffset = cur.u64();
    const byteLength = cur.u32();
    const type = cur.string();
    const globalId = cur.string();
    const name = cur.string();
    const description = cur.string();
    const objectType = cur.string();
    const entity: NativeEntity = { expressId, type, hasGeometry: (flags & 1) !== 0 };
    if (globalId) entity.globalId = globalId;
    if (name) entity.name = name;
    entities.push(entity);
    spans.push({ expressId, type, byteOffset, byteLength });
    if (description || objectType) attrs.set(expressId, { description, objectType });
  }

  const relEdges: NativeRelEdge[] = [];
  const edgeCount = cur.u32();
  for (let i = 0; i < edgeCount; i++) {
    const from = cur.u32();
    const kind = cur.u8();
    const relId = cur.u32();
    const to = idList(cur);
    if (RELATIONSHIP_CODES.has(kind)) relEdges.push({ from, kind, relId, to });
  }

  const byType = new Map<string, number[]>();
  const typeCount = cur.u32();
  for (let i = 0; i < typeCount; i++) {
    const keyword = cur.string().toUpperCase();
    byType.set(keyword, idList(cur));
  }

  const onDemand: OnDemandMaps = {
    properties: new Map(),
    quantities: new Map(),
    classifications: new Map(),
    materials: new Map(),
    documents: new Map(),
  };
  const mapCount = cur.u8();
  for (let m = 0; m < mapCount; m++) {
    const target = MAP_KINDS[cur.u8()];
    const entries = cur.u32();
    for (let i = 0; i < entries; i++) {
      const key = cur.u32();
      const list = idList(cur);
      if (target) onDemand[target].set(key, list);
    }
  }

  const head = cur.take(cur.u32()).slice();
  const lengthUnitScale = cur.f64();
  return { entities, spans, relEdges, projectId, head, attrs, byType, onDemand, lengthUnitScale };
}
