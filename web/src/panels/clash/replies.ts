// Readers of the clash engine's binary replies. The desktop's sessions and the page's engine
// write the same bytes, so both roads pass through here. All little-endian.

import type { ClashStatus, DistanceKind, Vec3 } from './types';
import {
  MAGIC_GEOMETRY,
  NATIVE_REPLY_PROTOCOL,
  needBytes,
  replyHeader,
} from '../../data/element_triangles';

export const MAGIC_PREPARE = 0x51434c50; // "QCLP"
export const MAGIC_BOUNDS = 0x51434c42; // "QCLB"
export const MAGIC_RUN = 0x51434c52; // "QCLR"
export { MAGIC_GEOMETRY };
export const CLASH_PROTOCOL = NATIVE_REPLY_PROTOCOL;

type ReplyName = 'prepare' | 'bounds' | 'run' | 'geometry';

const MAGICS: Record<ReplyName, number> = {
  prepare: MAGIC_PREPARE,
  bounds: MAGIC_BOUNDS,
  run: MAGIC_RUN,
  geometry: MAGIC_GEOMETRY,
};

function header(
  reply: ArrayBuffer | ArrayBufferView | number[],
  name: ReplyName,
): { view: DataView; word2: number; word3: number } {
  return replyHeader(reply, MAGICS[name], name);
}

function need(view: DataView, bytes: number, name: ReplyName): void {
  needBytes(view, bytes, name);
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

export { readTrianglesReply } from '../../data/element_triangles';
