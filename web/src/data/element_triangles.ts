// The desktop's exact element triangles of a natively opened model, and the framing its binary
// replies share. The clash panel and the export window both read them; all little-endian.

import { invoke } from '../platform/ipc';
import type { ModelPlacement } from './model_placements';

export const MAGIC_GEOMETRY = 0x51434c47; // "QCLG"
export const NATIVE_REPLY_PROTOCOL = 2;

export type ReplyBody = ArrayBuffer | ArrayBufferView | number[];

export interface ElementTriangles {
  positions: Float32Array;
  indices: Uint32Array;
}

/** The model file, the shift taken off its Y-up positions, and the local ids wanted. */
export interface TriangleSource {
  path: string;
  originShift: readonly [number, number, number];
  include: number[];
  /** The model's federation placement, when it has been moved. */
  placement?: ModelPlacement;
}

function fail(text: string): never {
  throw new Error(`native clash: ${text}`);
}

export function replyBytes(reply: ReplyBody): Uint8Array {
  if (reply instanceof Uint8Array) return reply;
  if (ArrayBuffer.isView(reply))
    return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  if (Array.isArray(reply)) return Uint8Array.from(reply);
  return new Uint8Array(reply);
}

/** The checked 16-byte header of a reply named `name`: its view and its two free words. */
export function replyHeader(
  reply: ReplyBody,
  magic: number,
  name: string,
): { view: DataView; word2: number; word3: number } {
  const bytes = replyBytes(reply);
  if (bytes.byteLength < 16) fail(`${name} response too short`);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (view.getUint32(0, true) !== magic) fail(`bad ${name} magic`);
  const version = view.getUint32(4, true);
  if (version !== NATIVE_REPLY_PROTOCOL) fail(`unsupported ${name} protocol ${version}`);
  return { view, word2: view.getUint32(8, true), word3: view.getUint32(12, true) };
}

export function needBytes(view: DataView, bytes: number, name: string): void {
  if (view.byteLength < bytes) fail(`${name} response too short`);
}

/** Express id → triangles of one model, as the geometry reply lists them. */
export function readTrianglesReply(reply: ReplyBody): Map<number, ElementTriangles> {
  const h = replyHeader(reply, MAGIC_GEOMETRY, 'geometry');
  const count = h.word2;
  const v = h.view;
  needBytes(v, 16 + 12 * count, 'geometry');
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
  needBytes(v, idxAt + 4 * indices, 'geometry');
  const out = new Map<number, ElementTriangles>();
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

/** Exact triangles of some of a model's elements: express id → positions and indices. */
export async function fetchElementTriangles(
  source: TriangleSource,
): Promise<Map<number, ElementTriangles>> {
  const reply = await invoke('native_clash_element_triangles', { model: source } as never);
  return readTrianglesReply(reply as ArrayBuffer);
}
