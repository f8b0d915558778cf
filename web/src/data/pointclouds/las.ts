// LAS in the page: the public header, then point records read in windows of 16 MiB, every
// stride-th kept. LAZ goes through the LAZ library over the whole file and the same record
// reading. Counts are checked against the bytes present before anything is reserved.

import { ChunkBuilder } from './chunk_builder';
import type { BlobLike, PointCloudSource, ReopenOptions, ScanHeader, Vec3d } from './types';

export const LAS_MIN_RECORD = [20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67];
const WINDOW_BYTES = 16 * 1024 * 1024;
const COLOUR_SAMPLE_RECORDS = 4096;
const COLOUR_SAMPLES = 1024;

export interface LasHeader {
  versionMajor: number;
  versionMinor: number;
  headerSize: number;
  pointOffset: number;
  format: number;
  recordLength: number;
  count: number;
  scale: Vec3d;
  offset: Vec3d;
  min: Vec3d;
  max: Vec3d;
  compressed: boolean;
}

export function parseLasHeader(bytes: Uint8Array, laz = false): LasHeader {
  if (bytes.byteLength < 227) throw new Error('LAS: header truncated');
  if (String.fromCharCode(bytes[0]!, bytes[1]!, bytes[2]!, bytes[3]!) !== 'LASF')
    throw new Error('LAS: bad magic (expected "LASF")');
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const versionMajor = v.getUint8(24);
  const versionMinor = v.getUint8(25);
  const headerSize = v.getUint16(94, true);
  const formatByte = v.getUint8(104);
  const compressed = (formatByte & 0xc0) !== 0;
  const format = laz ? formatByte & 0x3f : formatByte;
  if (format > 10) throw new Error(`LAS: unsupported point data format ${format}`);
  const recordLength = v.getUint16(105, true);
  const baseline = LAS_MIN_RECORD[format]!;
  if (recordLength < baseline)
    throw new Error(
      `LAS: header point-record length (${recordLength}) smaller than format ${format} baseline (${baseline})`,
    );
  let count = v.getUint32(107, true);
  const modern = versionMajor > 1 || (versionMajor === 1 && versionMinor >= 4);
  if (modern && headerSize >= 255 && bytes.byteLength >= 255) {
    const wide = Number(v.getBigUint64(247, true));
    if (wide > 0 || count === 0) count = wide;
  }
  const f64 = (at: number) => v.getFloat64(at, true);
  const scale: Vec3d = [f64(131), f64(139), f64(147)];
  if (!scale.every((s) => Number.isFinite(s) && s !== 0))
    throw new Error('LAS: scale factors must be finite and non-zero');
  return {
    versionMajor,
    versionMinor,
    headerSize,
    pointOffset: v.getUint32(96, true),
    format,
    recordLength,
    count,
    scale,
    offset: [f64(155), f64(163), f64(171)],
    max: [f64(179), f64(195), f64(211)],
    min: [f64(187), f64(203), f64(219)],
    compressed,
  };
}

/** Where a format keeps its colour, or -1. */
export function colourAt(format: number): number {
  if (format === 2) return 20;
  if (format === 3 || format === 5) return 28;
  if (format === 7 || format === 8 || format === 10) return 30;
  return -1;
}

/** 1/255 when the sample's largest component is 1 ... 255 (8-bit colours in 16-bit fields), else 1/65535. */
export function colourDivisor(records: Uint8Array, recordLength: number, format: number): number {
  const at = colourAt(format);
  if (at < 0) return 65535;
  const n = Math.min(COLOUR_SAMPLE_RECORDS, Math.floor(records.byteLength / recordLength));
  const samples = Math.min(COLOUR_SAMPLES, n);
  const v = new DataView(records.buffer, records.byteOffset, records.byteLength);
  let max = 0;
  for (let k = 0; k < samples; k++) {
    const r = Math.floor((k * n) / samples) * recordLength + at;
    max = Math.max(max, v.getUint16(r, true), v.getUint16(r + 2, true), v.getUint16(r + 4, true));
  }
  return max >= 1 && max <= 255 ? 255 : 65535;
}

/**
 * Appends records first, first + stride, ... of `v` (n records) until `out` is full; the index of
 * the record after the last one taken. One loop with its values hoisted: this is the page's
 * hottest path for LAS.
 */
function readRecords(
  v: DataView,
  first: number,
  n: number,
  stride: number,
  h: LasHeader,
  divisor: number,
  out: ChunkBuilder,
): number {
  const len = h.recordLength;
  const [sx, sy, sz] = h.scale;
  const ox = h.offset[0] - out.origin[0];
  const oy = h.offset[1] - out.origin[1];
  const oz = h.offset[2] - out.origin[2];
  const pos = out.positions;
  const intens = out.intensities;
  const cls = out.classifications;
  const cols = out.colors;
  const classAt = h.format < 6 ? 15 : 16;
  const classMask = h.format < 6 ? 31 : 255;
  const colourOffset = colourAt(h.format);
  const inv = 1 / divisor;
  const b = out.bbox;
  let minX = b.min[0],
    minY = b.min[1],
    minZ = b.min[2];
  let maxX = b.max[0],
    maxY = b.max[1],
    maxZ = b.max[2];
  let i = out.count;
  const cap = out.capacity;
  let r = first;
  for (; r < n && i < cap; r += stride, i++) {
    const at = r * len;
    const x = v.getInt32(at, true) * sx + ox;
    const y = v.getInt32(at + 4, true) * sy + oy;
    const z = v.getInt32(at + 8, true) * sz + oz;
    pos[3 * i] = x;
    pos[3 * i + 1] = y;
    pos[3 * i + 2] = z;
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
    if (z < minZ) minZ = z;
    if (z > maxZ) maxZ = z;
    if (intens) intens[i] = v.getUint16(at + 12, true);
    if (cls) cls[i] = v.getUint8(at + classAt) & classMask;
    if (cols) {
      const c = at + colourOffset;
      cols[3 * i] = v.getUint16(c, true) * inv;
      cols[3 * i + 1] = v.getUint16(c + 2, true) * inv;
      cols[3 * i + 2] = v.getUint16(c + 4, true) * inv;
    }
  }
  out.count = i;
  b.min[0] = minX;
  b.min[1] = minY;
  b.min[2] = minZ;
  b.max[0] = maxX;
  b.max[1] = maxY;
  b.max[2] = maxZ;
  return r;
}

function headerOf(h: LasHeader, label: string, origin: Vec3d): ScanHeader {
  return {
    totalPoints: h.count,
    bbox: {
      min: [h.min[0] - origin[0], h.min[1] - origin[1], h.min[2] - origin[2]],
      max: [h.max[0] - origin[0], h.max[1] - origin[1], h.max[2] - origin[2]],
    },
    hasColor: colourAt(h.format) >= 0,
    hasClassification: true,
    hasIntensity: true,
    label,
  };
}

export interface DecoderParams {
  blob: BlobLike;
  label: string;
  stride: number;
  originOffset: Vec3d;
}

/** Raw records in file order: `read(n)` gives up to n of them, packed. */
interface RecordReader {
  read(n: number): Promise<Uint8Array>;
  close(): void;
}

function lasRecords(blob: BlobLike, h: LasHeader): RecordReader {
  let next = h.pointOffset;
  const end = h.pointOffset + h.count * h.recordLength;
  return {
    async read(n) {
      const len = Math.min(n * h.recordLength, end - next);
      if (len <= 0) return new Uint8Array(0);
      const bytes = new Uint8Array(await blob.slice(next, next + len).arrayBuffer());
      next += len;
      return bytes;
    },
    close() {},
  };
}

type LazModule = Awaited<ReturnType<typeof import('laz-perf').createLazPerf>>;
let lazModule: Promise<LazModule> | null = null;
function loadLaz(): Promise<LazModule> {
  // Built pages serve the module's wasm as an asset of their own; under Node the module finds
  // it beside itself.
  const underNode = typeof process !== 'undefined' && !!process.versions?.node;
  lazModule ??= import('laz-perf').then(async (m) => {
    if (underNode) return m.createLazPerf();
    const url = (await import('laz-perf/lib/web/laz-perf.wasm?url')).default;
    return m.createLazPerf({ locateFile: () => url });
  });
  return lazModule;
}

async function lazRecords(bytes: Uint8Array, h: LasHeader): Promise<RecordReader> {
  const laz = await loadLaz();
  const file = laz._malloc(bytes.byteLength);
  const point = laz._malloc(h.recordLength);
  const reader = new laz.LASZip();
  try {
    laz.HEAPU8.set(bytes, file);
    reader.open(file, bytes.byteLength);
  } catch (e) {
    reader.delete();
    laz._free(file);
    laz._free(point);
    throw new Error(
      `LAS: LAZ data could not be read (${e instanceof Error ? e.message : String(e)})`,
    );
  }
  let left = Math.min(h.count, reader.getCount());
  let open = true;
  const release = () => {
    if (!open) return;
    open = false;
    reader.delete();
    laz._free(file);
    laz._free(point);
  };
  return {
    async read(n) {
      const k = Math.min(n, left);
      const out = new Uint8Array(k * h.recordLength);
      for (let i = 0; i < k; i++) {
        reader.getPoint(point);
        out.set(laz.HEAPU8.subarray(point, point + h.recordLength), i * h.recordLength);
      }
      left -= k;
      if (left === 0) release();
      return out;
    },
    close: release,
  };
}

/** A LAS or LAZ file read in the page (or in a worker). */
export function lasSource(p: DecoderParams & { laz?: boolean }): PointCloudSource {
  let stride = Math.max(1, p.stride);
  let origin = p.originOffset;
  let header: LasHeader | null = null;
  let records: RecordReader | null = null;
  let divisor = 65535;
  let pending: Uint8Array | null = null; // records read but not yet handed on
  let skip = 0; // records to pass over before the next kept one

  const start = async (): Promise<ScanHeader> => {
    records?.close();
    const head = new Uint8Array(await p.blob.slice(0, 375).arrayBuffer());
    const h = parseLasHeader(head, p.laz);
    if (p.laz) {
      const whole = new Uint8Array(await p.blob.arrayBuffer());
      records = await lazRecords(whole, h);
    } else {
      if (h.pointOffset < h.headerSize || h.pointOffset > p.blob.size)
        throw new Error('LAS: point data offset lies outside the file');
      const present = Math.floor((p.blob.size - h.pointOffset) / h.recordLength);
      if (h.count > present)
        throw new Error(`LAS: file truncated (${present} of ${h.count} point records present)`);
      records = lasRecords(p.blob, h);
    }
    header = h;
    skip = 0;
    const sample = await records.read(COLOUR_SAMPLE_RECORDS);
    divisor = colourDivisor(sample, h.recordLength, h.format);
    pending = sample;
    return headerOf(h, p.label, origin);
  };

  return {
    open: start,
    reopen: async (o: ReopenOptions) => {
      stride = Math.max(1, o.stride);
      origin = o.originOffset;
      return start();
    },
    async next(maxPoints) {
      const h = header;
      if (!h || !records) return null;
      const out = new ChunkBuilder(
        Math.min(Math.max(1, maxPoints), Math.ceil(h.count / stride)),
        origin,
        {
          color: colourAt(h.format) >= 0,
          intensity: true,
          classification: true,
        },
      );
      const perWindow = Math.max(1, Math.floor(WINDOW_BYTES / h.recordLength));
      while (!out.full) {
        let bytes = pending;
        pending = null;
        if (!bytes || bytes.byteLength === 0) bytes = await records.read(perWindow);
        if (bytes.byteLength === 0) break;
        const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
        const n = bytes.byteLength / h.recordLength;
        const r = readRecords(v, skip, n, stride, h, divisor, out);
        if (r < n) {
          pending = bytes.subarray(r * h.recordLength);
          skip = 0;
        } else {
          skip = r - n;
        }
      }
      return out.finish();
    },
    async close() {
      records?.close();
      records = null;
      header = null;
    },
  };
}
