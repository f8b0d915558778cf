// The native side's chunk body: a 60-byte little-endian header (magic "SCN1", count, flags,
// f64 min and max), then f32 positions, f32 colours (flag 1), u16 intensities padded to 4 bytes
// (flag 2) and u8 classes padded likewise (flag 4). A body of any other length is refused rather
// than read past.

import type { ScanChunk } from './types';

export const SCN1_MAGIC = 0x314e4353;
export const SCN1_HEADER_BYTES = 60;
export const SCN1_COLOURS = 1;
export const SCN1_INTENSITIES = 2;
export const SCN1_CLASSES = 4;
export const MALFORMED_NATIVE_CHUNK = 'scan: malformed native chunk';

const pad4 = (n: number) => (n + 3) & ~3;

/** The bytes a body of `count` points with `flags` takes. */
export function scn1Length(count: number, flags: number): number {
  let n = SCN1_HEADER_BYTES + count * 12;
  if (flags & SCN1_COLOURS) n += count * 12;
  if (flags & SCN1_INTENSITIES) n += pad4(count * 2);
  if (flags & SCN1_CLASSES) n += pad4(count);
  return n;
}

/** The chunk of a body; null for the empty body that ends a stream. */
export function readScn1(body: ArrayBuffer | Uint8Array): ScanChunk | null {
  let bytes = body instanceof Uint8Array ? body : new Uint8Array(body);
  if (bytes.byteLength === 0) return null;
  if (bytes.byteLength < SCN1_HEADER_BYTES) throw new Error(MALFORMED_NATIVE_CHUNK);
  // Typed views need their element alignment: a body at an odd offset is copied once.
  if (bytes.byteOffset % 4 !== 0) bytes = bytes.slice();
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (view.getUint32(0, true) !== SCN1_MAGIC) throw new Error(MALFORMED_NATIVE_CHUNK);
  const count = view.getUint32(4, true);
  const flags = view.getUint32(8, true);
  if ((flags & ~7) !== 0 || bytes.byteLength !== scn1Length(count, flags))
    throw new Error(MALFORMED_NATIVE_CHUNK);
  const f64 = (i: number) => view.getFloat64(12 + 8 * i, true);
  let at = bytes.byteOffset + SCN1_HEADER_BYTES;
  const buffer = bytes.buffer;
  const positions = new Float32Array(buffer, at, count * 3);
  at += count * 12;
  const chunk: ScanChunk = {
    positions,
    normals: null,
    pointCount: count,
    bbox: { min: [f64(0), f64(1), f64(2)], max: [f64(3), f64(4), f64(5)] },
  };
  if (flags & SCN1_COLOURS) {
    chunk.colors = new Float32Array(buffer, at, count * 3);
    at += count * 12;
  }
  if (flags & SCN1_INTENSITIES) {
    chunk.intensities = new Uint16Array(buffer, at, count);
    at += pad4(count * 2);
  }
  if (flags & SCN1_CLASSES) chunk.classifications = new Uint8Array(buffer, at, count);
  return chunk;
}
