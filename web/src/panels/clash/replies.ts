// Readers of the clash engine's binary replies. The desktop's sessions and the page's engine
// write the same bytes, so both roads pass through here. All little-endian.

import type { ClashStatus, DistanceKind, Vec3 } from './types';

export const MAGIC_PREPARE = 0x51434c50; // "QCLP"
export const MAGIC_BOUNDS = 0x51434c42; // "QCLB"
export const MAGIC_RUN = 0x51434c52; // "QCLR"
export const MAGIC_GEOMETRY = 0x51434c47; // "QCLG"
export const CLASH_PROTOCOL = 2;

type ReplyName = 'prepare' | 'bounds' | 'run' | 'geometry';

const MAGICS: Record<ReplyName, number> = {
  prepare: MAGIC_PREPARE,
  bounds: MAGIC_BOUNDS,
  run: MAGIC_RUN,
  geometry: MAGIC_GEOMETRY,
};

function fail(text: string): never {
  throw new Error(`native clash: ${text}`);
}

function asBytes(reply: ArrayBuffer | ArrayBufferView | number[]): Uint8Array {
  if (reply instanceof Uint8Array) return reply;
  if (ArrayBuffer.isView(reply))
    return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  if (Array.isArray(reply)) return Uint8Array.from(reply);
  return new Uint8Array(reply);
}

/** The checked header: the reply's view and its two free words. */
function header(
  reply: ArrayBuffer | ArrayBufferView | number[],
  name: ReplyName,
): { view: DataView; word2: number; word3: number } {
  const bytes = asBytes(reply);
  if (bytes.byteLength < 16) fail(`${name} response too short`);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (view.getUint32(0, true) !== MAGICS[name]) fail(`bad ${name} magic`);
  const version = view.getUint32(4, true);
  if (version !== CLASH_PROTOCOL) fail(`unsupported ${name} protocol ${version}`);
  return { view, word2: view.getUint32(8, true), word3: view.getUint32(12, true) };
}

function need(view: DataView, bytes: number, name: ReplyName): void {
  if (view.byteLength < bytes) fail(`${name} response too short`);
}

function vec(view: DataView, at: number): Vec3 {
  return [view.getFloat32(at, true), view.getFloat32(at + 4, true), view.getFloat32(at + 8, true)];
}

export interface ElementRow {
  modelIndex: number;
  expressId: number;
  min: Vec3;
  max: Vec3;
}

function rows(view: DataView, count: number, name: ReplyName): ElementRow[] {
  need(view, 16 + 32 * count, name);
  const out: ElementRow[] = new Array(count);
  for (let i = 0; i < count; i++) {
    const at = 16 + 32 * i;
    out[i] = {
      modelIndex: view.getUint32(at, true),
      expressId: view.getUint32(at + 4, true),
      min: vec(view, at + 8),
      max: vec(view, at + 20),
    };
  }
  return out;
}

export function readPrepareReply(reply: ArrayBuffer | ArrayBufferView | number[]): {
  sessionId: number;
  rows: ElementRow[];
} {
  const h = header(reply, 'prepare');
  return { sessionId: h.word2, rows: rows(h.view, h.word3, 'prepare') };
}

export function readBoundsReply(reply: ArrayBuffer | ArrayBufferView | number[]): ElementRow[] {
  const h = header(reply, 'bounds');
  return rows(h.view, h.word3, 'bounds');
}

export interface RunRow {
  a: number;
  b: number;
  status: ClashStatus;
  distance: number;
  point: Vec3;
  min: Vec3;
  max: Vec3;
  distanceKind: DistanceKind;
}

const STATUS: readonly ClashStatus[] = ['hard', 'clearance', 'touch'];

export function readRunReply(reply: ArrayBuffer | ArrayBufferView | number[]): RunRow[] {
  const h = header(reply, 'run');
  const count = h.word2;
  need(h.view, 16 + 56 * count, 'run');
  const v = h.view;
  const out: RunRow[] = new Array(count);
  for (let i = 0; i < count; i++) {
    const at = 16 + 56 * i;
    const status = v.getUint32(at + 8, true);
    out[i] = {
      a: v.getUint32(at, true),
      b: v.getUint32(at + 4, true),
      status: STATUS[status] ?? 'hard',
      distance: v.getFloat32(at + 12, true),
      point: vec(v, at + 16),
      min: vec(v, at + 28),
      max: vec(v, at + 40),
      distanceKind: v.getUint32(at + 52, true) === 0 ? 'mesh' : 'estimate',
    };
  }
  return out;
}

/** Express id → triangles of one model, as the geometry reply lists them. */
export function readTrianglesReply(
  reply: ArrayBuffer | ArrayBufferView | number[],
): Map<number, { positions: Float32Array; indices: Uint32Array }> {
  const h = header(reply, 'geometry');
  const count = h.word2;
  const v = h.view;
  need(v, 16 + 12 * count, 'geometry');
  let positions = 0;
  let indices = 0;
  const heads: { id: number; p: number; i: number }[] = [];
  for (let k = 0; k < count; k++) {
    const at = 16 + 12 * k;
    const e = {
      id: v.getUint32(at, true),
      p: v.getUint32(at + 4, true),
      i: v.getUint32(at + 8, true),
    };
    heads.push(e);
    positions += e.p;
    indices += e.i;
  }
  const posAt = 16 + 12 * count;
  const idxAt = posAt + 4 * positions;
  need(v, idxAt + 4 * indices, 'geometry');
  const out = new Map<number, { positions: Float32Array; indices: Uint32Array }>();
  let p = posAt;
  let i = idxAt;
  for (const e of heads) {
    const pos = new Float32Array(e.p);
    for (let k = 0; k < e.p; k++) pos[k] = v.getFloat32(p + 4 * k, true);
    const idx = new Uint32Array(e.i);
    for (let k = 0; k < e.i; k++) idx[k] = v.getUint32(i + 4 * k, true);
    p += 4 * e.p;
    i += 4 * e.i;
    out.set(e.id, { positions: pos, indices: idx });
  }
  return out;
}
