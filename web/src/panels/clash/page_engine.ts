// The browser build's clash sessions: the engine compiled for the page holds them, fed with the
// scene's own triangles. Requests are packed buffers; the replies are the same QCLP and QCLR
// bytes the desktop writes, read by the same readers.

import { readPrepareReply } from './replies';
import { NativeClashSession, type ClashBackend, type RuleRequest } from './client';
import type { ClashElement } from './types';

const PREPARE_TAG = 0x50435154; // "TQCP"
const RULE_TAG = 0x52435154; // "TQCR"
const REQUEST_VERSION = 1;

/** The page engine's clash calls, already bound to one module instance. */
export interface PageClashEngine {
  prepare(request: Uint8Array): Uint8Array;
  runRule(request: Uint8Array): Uint8Array;
  release(sessionId: number): void;
}

/** One scene element as the page engine takes it: model index and express id with triangles. */
export interface SceneElement {
  modelIndex: number;
  expressId: number;
  element: ClashElement;
}

export function encodePrepareRequest(items: readonly SceneElement[]): Uint8Array {
  let p = 0;
  let i = 0;
  for (const s of items) {
    p += s.element.positions.length;
    i += s.element.indices.length;
  }
  const bytes = new Uint8Array(32 + 40 * items.length + 4 * (p + i));
  const v = new DataView(bytes.buffer);
  [PREPARE_TAG, REQUEST_VERSION, items.length, p, i, 0, 0, 0].forEach((w, k) =>
    v.setUint32(4 * k, w, true),
  );
  let at = 32;
  for (const s of items) {
    const e = s.element;
    v.setUint32(at, s.modelIndex, true);
    v.setUint32(at + 4, s.expressId, true);
    v.setUint32(at + 8, e.positions.length, true);
    v.setUint32(at + 12, e.indices.length, true);
    for (let k = 0; k < 3; k++) {
      v.setFloat32(at + 16 + 4 * k, e.bounds.min[k]!, true);
      v.setFloat32(at + 28 + 4 * k, e.bounds.max[k]!, true);
    }
    at += 40;
  }
  for (const s of items)
    for (const x of s.element.positions) {
      v.setFloat32(at, x, true);
      at += 4;
    }
  for (const s of items)
    for (const x of s.element.indices) {
      v.setUint32(at, x, true);
      at += 4;
    }
  return bytes;
}

export function encodeRuleRequest(r: RuleRequest): Uint8Array {
  const bytes = new Uint8Array(32 + 16 + 4 * (r.groupA.length + r.groupB.length));
  const v = new DataView(bytes.buffer);
  const words = [
    RULE_TAG,
    REQUEST_VERSION,
    r.sessionId,
    r.groupA.length,
    r.groupB.length,
    r.mode,
    r.reportTouch ? 1 : 0,
    0,
  ];
  words.forEach((w, k) => v.setUint32(4 * k, w, true));
  v.setFloat64(32, r.tolerance, true);
  v.setFloat64(40, r.clearance, true);
  let at = 48;
  for (const g of [...r.groupA, ...r.groupB]) {
    v.setUint32(at, g, true);
    at += 4;
  }
  return bytes;
}

/** The exports of an engine module built with the clash entry points. */
export interface ClashExports {
  memory: WebAssembly.Memory;
  tq_alloc(size: number): number;
  tq_free(ptr: number): void;
  tq_last_error(out: number): void;
  tq_clash_prepare(ptr: number, len: number, out: number): number;
  tq_clash_run_rule(ptr: number, len: number, out: number): number;
  tq_clash_release(sessionId: number): void;
}

export function hasClashExports(e: unknown): e is ClashExports {
  const x = e as Record<string, unknown> | null;
  return (
    !!x && typeof x.tq_clash_prepare === 'function' && typeof x.tq_clash_run_rule === 'function'
  );
}

/** Binds an engine instance's clash exports; each call copies the reply out and frees it. */
export function bindPageClashEngine(e: ClashExports): PageClashEngine {
  const call = (fn: (p: number, n: number, o: number) => number, bytes: Uint8Array): Uint8Array => {
    const out = e.tq_alloc(8);
    const ptr = e.tq_alloc(bytes.length);
    try {
      new Uint8Array(e.memory.buffer).set(bytes, ptr);
      const status = fn(ptr, bytes.length, out);
      if (status !== 0) {
        e.tq_last_error(out);
        const [p, n] = new Uint32Array(e.memory.buffer, out, 2);
        throw new Error(new TextDecoder().decode(new Uint8Array(e.memory.buffer, p!, n!)));
      }
      const [p, n] = new Uint32Array(e.memory.buffer, out, 2);
      const reply = new Uint8Array(e.memory.buffer, p!, n!).slice();
      e.tq_free(p!);
      return reply;
    } finally {
      e.tq_free(ptr);
      e.tq_free(out);
    }
  };
  return {
    prepare: (req) => call(e.tq_clash_prepare.bind(e), req),
    runRule: (req) => call(e.tq_clash_run_rule.bind(e), req),
    release: (id) => e.tq_clash_release(id),
  };
}

/** A session of the page engine over scene elements that carry their triangles. */
export function preparePageClash(
  engine: PageClashEngine,
  items: readonly SceneElement[],
): NativeClashSession | null {
  if (items.length === 0) return null;
  const { sessionId, rows } = readPrepareReply(engine.prepare(encodePrepareRequest(items)));
  const byKey = new Map<string, ClashElement>();
  for (const s of items) byKey.set(`${s.modelIndex}/${s.expressId}`, s.element);
  const elements = rows.map((row, i) => {
    const e = byKey.get(`${row.modelIndex}/${row.expressId}`);
    if (!e) {
      engine.release(sessionId);
      throw new Error(`native clash: row ${i} names unknown model index ${row.modelIndex}`);
    }
    return { ...e, bounds: { min: row.min, max: row.max } };
  });
  const backend: ClashBackend = {
    runRule: async (r) => engine.runRule(encodeRuleRequest(r)),
    release: async (id) => engine.release(id),
  };
  return new NativeClashSession(sessionId, elements, backend);
}
