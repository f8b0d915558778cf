// A small writer of the native data service's little-endian payloads, for replies the golden
// files do not have: foreign magics, unknown kinds, cut strings, record batches and property rows.

export class PayloadWriter {
  private parts: number[] = [];

  u8(v: number): this {
    this.parts.push(v & 0xff);
    return this;
  }

  u32(v: number): this {
    for (let i = 0; i < 4; i++) this.parts.push((v >>> (8 * i)) & 0xff);
    return this;
  }

  u64(v: number): this {
    return this.u32(v % 2 ** 32).u32(Math.floor(v / 2 ** 32));
  }

  f64(v: number): this {
    const b = new Uint8Array(8);
    new DataView(b.buffer).setFloat64(0, v, true);
    this.parts.push(...b);
    return this;
  }

  raw(bytes: Uint8Array): this {
    for (const b of bytes) this.parts.push(b);
    return this;
  }

  str(text: string): this {
    const bytes = new TextEncoder().encode(text);
    return this.u32(bytes.length).raw(bytes);
  }

  bytes(): Uint8Array {
    return Uint8Array.from(this.parts);
  }
}

export interface StoreEntity {
  id: number;
  type: string;
  geometry?: boolean;
  offset?: number;
  length?: number;
  globalId?: string;
  name?: string;
  description?: string;
  objectType?: string;
}

export interface StoreShape {
  magic?: number;
  version?: number;
  projectId?: number;
  entities?: StoreEntity[];
  edges?: { from: number; kind: number; relId: number; to: number[] }[];
  types?: [string, number[]][];
  maps?: { kind: number; entries: [number, number[]][] }[];
  header?: string;
  scale?: number;
}

export function encodeStore(shape: StoreShape): Uint8Array {
  const w = new PayloadWriter();
  const entities = shape.entities ?? [];
  w.u32(shape.magic ?? 0x51565354)
    .u32(shape.version ?? 9)
    .u32(entities.length)
    .u32(shape.projectId ?? 0);
  for (const e of entities)
    w.u32(e.id)
      .u8(e.geometry ? 1 : 0)
      .u64(e.offset ?? 0)
      .u32(e.length ?? 0)
      .str(e.type)
      .str(e.globalId ?? '')
      .str(e.name ?? '')
      .str(e.description ?? '')
      .str(e.objectType ?? '');
  const edges = shape.edges ?? [];
  w.u32(edges.length);
  for (const e of edges) {
    w.u32(e.from).u8(e.kind).u32(e.relId).u32(e.to.length);
    for (const id of e.to) w.u32(id);
  }
  const types = shape.types ?? [];
  w.u32(types.length);
  for (const [keyword, ids] of types) {
    w.str(keyword).u32(ids.length);
    for (const id of ids) w.u32(id);
  }
  const maps = shape.maps ?? [];
  w.u8(maps.length);
  for (const m of maps) {
    w.u8(m.kind).u32(m.entries.length);
    for (const [key, ids] of m.entries) {
      w.u32(key).u32(ids.length);
      for (const id of ids) w.u32(id);
    }
  }
  return w
    .str(shape.header ?? '')
    .f64(shape.scale ?? 1)
    .bytes();
}

/** A record batch as `native_entity_text` and `native_entity_closure` answer. */
export function encodeRecords(
  records: { id: number; offset: number; type: string; text: string }[],
): Uint8Array {
  const w = new PayloadWriter().u32(records.length);
  for (const r of records) {
    const text = new TextEncoder().encode(r.text);
    w.u32(r.id).u64(r.offset).u32(text.length).str(r.type).raw(text);
  }
  return w.bytes();
}

/** Records for `ids`, each at offset 1000 × id, as a stand-in data service answers. */
export function recordsFor(ids: readonly number[]): Uint8Array {
  return encodeRecords(
    ids.map((id) => ({ id, offset: id * 1000, type: 'IFCWALL', text: `#${id}=IFCWALL();` })),
  );
}

// The page's type set has no Node types, so the file reader is taken untyped. Tests run from web/.
const fs = (await import(/* @vite-ignore */ `node:${'fs'}`)) as {
  readFileSync(path: string): Uint8Array;
};

/** A golden payload the desktop's own tests pin, by its path below desktop/tests/golden/. */
export function golden(rel: string): Uint8Array {
  return new Uint8Array(fs.readFileSync(`../desktop/tests/golden/${rel}`));
}

/** One property or quantity row of a property reply; unset fields take small defaults. */
export interface PropertyRow {
  id: number;
  set: number;
  quantity?: boolean;
  typeOwn?: boolean;
  kind?: number;
  number?: number;
  setName?: string;
  name?: string;
  value?: string;
}

/** A property reply: its rows with their set id, flags, kind, number and texts. */
export function encodePropertyRows(rows: readonly PropertyRow[]): Uint8Array {
  const w = new PayloadWriter().u32(rows.length);
  for (const r of rows)
    w.u32(r.id)
      .u32(r.set)
      .u8((r.quantity ? 1 : 0) | (r.typeOwn ? 2 : 0))
      .u8(r.kind ?? 3)
      .f64(r.number ?? 0)
      .str(r.setName ?? `S${r.set}`)
      .str(r.name ?? 'P')
      .str(r.value ?? 'v');
  return w.bytes();
}
