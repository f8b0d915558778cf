// PLY and PCD in the page. Both describe fixed-size rows by a field table: PLY's vertex element
// (ascii, binary little- or big-endian), PCD's FIELDS/SIZE/TYPE/COUNT (ascii, binary, and
// binary_compressed: LZF over one column per field). Counts are checked against the bytes
// present, and a compressed body's declared size against what its compressed bytes can make.

import { ChunkBuilder } from './chunk_builder';
import type { DecoderParams } from './las';
import type { PointCloudSource, ReopenOptions, ScanHeader } from './types';

const MAX_HEADER_BYTES = 64 * 1024;
const MAX_ASCII_ROW = 8 * 1024 * 1024;
/** LZF makes at most about 256 bytes of one byte pair; a declared size beyond is a lie. */
const MAX_LZF_RATIO = 256;
const MAX_DECODED_BYTES = 2 * 1024 ** 3;

export interface Field {
  name: string;
  kind: 'F' | 'I' | 'U';
  size: number;
  count: number;
  offset: number; // within a binary row
}

interface Table {
  fields: Field[];
  rowBytes: number;
  points: number;
  encoding: 'ascii' | 'binary' | 'binary_be' | 'binary_compressed';
  bodyStart: number;
}

const PLY_TYPES: Record<string, [Field['kind'], number]> = {
  char: ['I', 1],
  int8: ['I', 1],
  uchar: ['U', 1],
  uint8: ['U', 1],
  short: ['I', 2],
  int16: ['I', 2],
  ushort: ['U', 2],
  uint16: ['U', 2],
  int: ['I', 4],
  int32: ['I', 4],
  uint: ['U', 4],
  uint32: ['U', 4],
  float: ['F', 4],
  float32: ['F', 4],
  double: ['F', 8],
  float64: ['F', 8],
};

function headerText(
  bytes: Uint8Array,
  end: string,
  what: string,
): { text: string; length: number } {
  const limit = Math.min(bytes.byteLength, MAX_HEADER_BYTES);
  const text = new TextDecoder('latin1').decode(bytes.subarray(0, limit));
  const at = text.indexOf(end);
  if (at < 0) throw new Error(`${what}: header has no end within ${MAX_HEADER_BYTES} bytes`);
  let length = at + end.length;
  if (text[length] === '\r') length++;
  if (text[length] === '\n') length++;
  return { text: text.slice(0, at), length };
}

export function parsePlyHeader(bytes: Uint8Array): Table {
  if (new TextDecoder('latin1').decode(bytes.subarray(0, 3)) !== 'ply')
    throw new Error('PLY: not a PLY file');
  const { text, length } = headerText(bytes, 'end_header', 'PLY');
  let encoding: Table['encoding'] | null = null;
  let points = -1;
  let inVertex = false;
  let seenElement = false;
  const fields: Field[] = [];
  let offset = 0;
  for (const raw of text.split(/\r?\n/)) {
    const w = raw.trim().split(/\s+/);
    if (w[0] === 'format') {
      encoding =
        w[1] === 'ascii'
          ? 'ascii'
          : w[1] === 'binary_little_endian'
            ? 'binary'
            : w[1] === 'binary_big_endian'
              ? 'binary_be'
              : null;
      if (!encoding) throw new Error(`PLY: unknown format ${w[1] ?? ''}`);
    } else if (w[0] === 'element') {
      if (!seenElement && w[1] !== 'vertex')
        throw new Error('PLY: the vertex element must come first');
      inVertex = !seenElement;
      seenElement = true;
      if (inVertex) points = Number(w[2]);
    } else if (w[0] === 'property' && inVertex) {
      if (w[1] === 'list') throw new Error(`PLY: vertex property ${w[4] ?? ''} is a list`);
      const t = PLY_TYPES[w[1] ?? ''];
      if (!t) throw new Error(`PLY: vertex property ${w[2] ?? ''} has unknown type ${w[1] ?? ''}`);
      fields.push({ name: (w[2] ?? '').toLowerCase(), kind: t[0], size: t[1], count: 1, offset });
      offset += t[1];
    }
  }
  if (!encoding) throw new Error('PLY: header has no format');
  if (!Number.isSafeInteger(points) || points < 0)
    throw new Error('PLY: vertex count is not a number');
  for (const axis of ['x', 'y', 'z'])
    if (!fields.some((f) => f.name === axis))
      throw new Error(`PLY: vertex has no property ${axis}`);
  return { fields, rowBytes: offset, points, encoding, bodyStart: length };
}

export function parsePcdHeader(bytes: Uint8Array): Table {
  const text = new TextDecoder('latin1').decode(
    bytes.subarray(0, Math.min(bytes.byteLength, MAX_HEADER_BYTES)),
  );
  const lines = text.split('\n');
  const keys = new Map<string, string[]>();
  let length = 0;
  let data: string | null = null;
  for (const raw of lines) {
    length += raw.length + 1;
    const line = raw.replace(/\r$/, '').trim();
    if (line === '' || line.startsWith('#')) continue;
    const [key, ...rest] = line.split(/\s+/);
    keys.set(key!.toUpperCase(), rest);
    if (key!.toUpperCase() === 'DATA') {
      data = (rest[0] ?? '').toLowerCase();
      break;
    }
  }
  if (data === null) throw new Error('PCD: header has no DATA line');
  const names = keys.get('FIELDS') ?? [];
  const sizes = keys.get('SIZE') ?? [];
  const types = keys.get('TYPE') ?? [];
  const counts = keys.get('COUNT') ?? names.map(() => '1');
  if (
    sizes.length !== names.length ||
    types.length !== names.length ||
    counts.length !== names.length
  )
    throw new Error('PCD: SIZE, TYPE and COUNT must list one entry per field');
  const fields: Field[] = [];
  let offset = 0;
  names.forEach((name, k) => {
    const size = Number(sizes[k]);
    const kind = (types[k] ?? '').toUpperCase();
    const count = Number(counts[k]);
    if (
      !['F', 'I', 'U'].includes(kind) ||
      ![1, 2, 4, 8].includes(size) ||
      (kind === 'F' && size < 4)
    )
      throw new Error(`PCD: field ${name} has type ${kind} of size ${size}`);
    if (!Number.isSafeInteger(count) || count < 1)
      throw new Error(`PCD: field ${name} has count ${counts[k]}`);
    fields.push({ name: name.toLowerCase(), kind: kind as Field['kind'], size, count, offset });
    offset += size * count;
  });
  for (const axis of ['x', 'y', 'z'])
    if (!fields.some((f) => f.name === axis)) throw new Error(`PCD: FIELDS has no ${axis}`);
  const points = Number(
    (keys.get('POINTS') ?? [])[0] ??
      Number(keys.get('WIDTH')?.[0]) * Number(keys.get('HEIGHT')?.[0] ?? 1),
  );
  if (!Number.isSafeInteger(points) || points < 0) throw new Error('PCD: POINTS is not a count');
  const encoding =
    data === 'ascii'
      ? 'ascii'
      : data === 'binary'
        ? 'binary'
        : data === 'binary_compressed'
          ? 'binary_compressed'
          : null;
  if (!encoding) throw new Error(`PCD: unknown DATA ${data}`);
  return { fields, rowBytes: offset, points, encoding, bodyStart: length };
}

/** LZF: literal runs and back references; the output must be exactly `size` bytes. */
export function lzfDecompress(input: Uint8Array, size: number): Uint8Array {
  const out = new Uint8Array(size);
  let i = 0;
  let o = 0;
  while (i < input.length) {
    const ctrl = input[i++]!;
    if (ctrl < 32) {
      const n = ctrl + 1;
      if (o + n > size || i + n > input.length) throw new Error('PCD: compressed data is damaged');
      out.set(input.subarray(i, i + n), o);
      i += n;
      o += n;
    } else {
      let n = ctrl >> 5;
      if (n === 7) {
        if (i >= input.length) throw new Error('PCD: compressed data is damaged');
        n += input[i++]!;
      }
      n += 2;
      if (i >= input.length) throw new Error('PCD: compressed data is damaged');
      const ref = o - ((ctrl & 31) << 8) - input[i++]! - 1;
      if (ref < 0 || o + n > size) throw new Error('PCD: compressed data is damaged');
      for (let k = 0; k < n; k++) out[o++] = out[ref + k]!;
    }
  }
  if (o !== size) throw new Error('PCD: compressed data is damaged');
  return out;
}

/** Reads field `f`'s first value of the row at byte `at`. */
function scalar(v: DataView, at: number, f: Field, little: boolean): number {
  const p = at + f.offset;
  if (f.kind === 'F') return f.size === 4 ? v.getFloat32(p, little) : v.getFloat64(p, little);
  if (f.size === 1) return f.kind === 'U' ? v.getUint8(p) : v.getInt8(p);
  if (f.size === 2) return f.kind === 'U' ? v.getUint16(p, little) : v.getInt16(p, little);
  if (f.size === 4) return f.kind === 'U' ? v.getUint32(p, little) : v.getInt32(p, little);
  return Number(f.kind === 'U' ? v.getBigUint64(p, little) : v.getBigInt64(p, little));
}

interface Roles {
  x: Field;
  y: Field;
  z: Field;
  r?: Field | undefined;
  g?: Field | undefined;
  b?: Field | undefined;
  rgb?: Field | undefined; // PCD's packed colour
  intensity?: Field | undefined;
  cls?: Field | undefined;
}

function roles(fields: Field[]): Roles {
  const by = (...names: string[]) => fields.find((f) => names.includes(f.name));
  const r = by('red', 'r');
  const g = by('green', 'g');
  const b = by('blue', 'b');
  return {
    x: by('x')!,
    y: by('y')!,
    z: by('z')!,
    ...(r && g && b ? { r, g, b } : {}),
    rgb: by('rgb', 'rgba'),
    intensity: by('intensity', 'scalar_intensity'),
    cls: by('classification', 'label', 'scalar_classification'),
  };
}

/** Binary rows of `table` (row-major), as DataView with their row stride. */
interface Rows {
  view: DataView;
  little: boolean;
  stride: number;
  /** Column-major PCD: where each field's column starts. */
  columns?: Map<Field, number> | undefined;
}

function colourScale(f: Field): number {
  if (f.kind === 'F') return 1;
  return f.size === 1 ? 1 / 255 : 1 / 65535;
}

function decodeRow(rows: Rows, n: number, ro: Roles, out: ChunkBuilder): void {
  const at = (f: Field) => {
    if (rows.columns)
      return { v: rows.view, p: rows.columns.get(f)! + n * f.size * f.count - f.offset };
    return { v: rows.view, p: n * rows.stride };
  };
  const val = (f: Field) => {
    const a = at(f);
    return scalar(a.v, a.p, f, rows.little);
  };
  const i = out.push(val(ro.x), val(ro.y), val(ro.z));
  if (out.colors) {
    if (ro.r && ro.g && ro.b) {
      out.colors[3 * i] = val(ro.r) * colourScale(ro.r);
      out.colors[3 * i + 1] = val(ro.g) * colourScale(ro.g);
      out.colors[3 * i + 2] = val(ro.b) * colourScale(ro.b);
    } else if (ro.rgb) {
      const a = at(ro.rgb);
      const packed = a.v.getUint32(a.p + ro.rgb.offset, rows.little);
      out.colors[3 * i] = ((packed >> 16) & 255) / 255;
      out.colors[3 * i + 1] = ((packed >> 8) & 255) / 255;
      out.colors[3 * i + 2] = (packed & 255) / 255;
    }
  }
  if (out.intensities && ro.intensity) {
    const v = val(ro.intensity);
    const scaled =
      ro.intensity.kind === 'F' && v <= 1 ? v * 65535 : ro.intensity.size === 1 ? v * 257 : v;
    out.intensities[i] = Math.max(0, Math.min(65535, Math.round(scaled)));
  }
  if (out.classifications && ro.cls) out.classifications[i] = val(ro.cls) & 255;
}

export function plyPcdSource(p: DecoderParams & { format: 'ply' | 'pcd' }): PointCloudSource {
  let stride = Math.max(1, p.stride);
  let origin = p.originOffset;
  let table: Table | null = null;
  let ro: Roles | null = null;
  let rows: Rows | null = null;
  let asciiRows: string[] | null = null;
  let cursor = 0;
  const what = p.format.toUpperCase();

  const start = async (): Promise<ScanHeader> => {
    const bytes = new Uint8Array(await p.blob.arrayBuffer());
    const t = p.format === 'ply' ? parsePlyHeader(bytes) : parsePcdHeader(bytes);
    const body = bytes.subarray(t.bodyStart);
    rows = null;
    asciiRows = null;
    if (t.encoding === 'ascii') {
      const text = new TextDecoder().decode(body);
      asciiRows = [];
      let k = 0;
      for (const line of text.split('\n')) {
        if (asciiRows.length >= t.points) break;
        k++;
        if (line.length > MAX_ASCII_ROW)
          throw new Error(`${what}: row ${k} is longer than ${MAX_ASCII_ROW} bytes`);
        if (line.trim() !== '') asciiRows.push(line);
      }
      if (asciiRows.length < t.points)
        throw new Error(`${what}: ${t.points} points declared, ${asciiRows.length} rows present`);
    } else if (t.encoding === 'binary_compressed') {
      if (body.byteLength < 8) throw new Error('PCD: compressed body is cut short');
      const v = new DataView(body.buffer, body.byteOffset, body.byteLength);
      const packed = v.getUint32(0, true);
      const size = v.getUint32(4, true);
      if (size !== t.rowBytes * t.points)
        throw new Error(
          `PCD: compressed body declares ${size} bytes, the fields need ${t.rowBytes * t.points}`,
        );
      if (packed > body.byteLength - 8) throw new Error('PCD: compressed body is cut short');
      if (size > packed * MAX_LZF_RATIO + 8 || size > MAX_DECODED_BYTES)
        throw new Error(`PCD: compressed body of ${packed} bytes cannot make ${size}`);
      const plain = lzfDecompress(body.subarray(8, 8 + packed), size);
      const columns = new Map<Field, number>();
      let at = 0;
      for (const f of t.fields) {
        columns.set(f, at);
        at += f.size * f.count * t.points;
      }
      rows = { view: new DataView(plain.buffer), little: true, stride: t.rowBytes, columns };
    } else {
      const need = t.rowBytes * t.points;
      if (need > body.byteLength)
        throw new Error(
          `${what}: ${t.points} points need ${need} bytes, ${body.byteLength} present`,
        );
      rows = {
        view: new DataView(body.buffer, body.byteOffset, need),
        little: t.encoding !== 'binary_be',
        stride: t.rowBytes,
      };
    }
    table = t;
    ro = roles(t.fields);
    cursor = 0;
    return {
      totalPoints: t.points,
      bbox: { min: [0, 0, 0], max: [0, 0, 0] },
      hasColor: !!((ro.r && ro.g && ro.b) || ro.rgb),
      hasClassification: !!ro.cls,
      hasIntensity: !!ro.intensity,
      label: p.label,
    };
  };

  return {
    open: start,
    reopen: async (o: ReopenOptions) => {
      stride = Math.max(1, o.stride);
      origin = o.originOffset;
      return start();
    },
    async next(maxPoints) {
      const t = table;
      const r = ro;
      if (!t || !r || cursor >= t.points) return null;
      const out = new ChunkBuilder(
        Math.min(Math.max(1, maxPoints), Math.ceil((t.points - cursor) / stride)),
        origin,
        {
          color: !!((r.r && r.g && r.b) || r.rgb),
          intensity: !!r.intensity,
          classification: !!r.cls,
        },
      );
      for (; cursor < t.points && !out.full; cursor += stride) {
        if (rows) {
          decodeRow(rows, cursor, r, out);
          continue;
        }
        // An ascii row: its values in field order, each field's count of them.
        const words = asciiRows![cursor]!.trim().split(/\s+/);
        const row = new DataView(new ArrayBuffer(t.rowBytes));
        let w = 0;
        for (const f of t.fields) {
          for (let c = 0; c < f.count; c++, w++) {
            const value = Number(words[w]);
            if (words[w] === undefined || Number.isNaN(value))
              throw new Error(`${what}: row ${cursor + 1}: property ${f.name} is not a number`);
            const at = f.offset + c * f.size;
            if (f.name === 'rgb' || f.name === 'rgba') {
              if (f.kind === 'F') row.setFloat32(at, value, true);
              else row.setUint32(at, value, true);
            } else if (f.kind === 'F') {
              if (f.size === 4) row.setFloat32(at, value, true);
              else row.setFloat64(at, value, true);
            } else if (f.size === 1) row.setUint8(at, value & 255);
            else if (f.size === 2) row.setUint16(at, value & 65535, true);
            else if (f.size === 4) row.setUint32(at, value >>> 0, true);
            else row.setBigUint64(at, BigInt(Math.trunc(value)), true);
          }
        }
        decodeRow({ view: row, little: true, stride: t.rowBytes }, 0, r, out);
      }
      return out.finish();
    },
    async close() {
      table = null;
      rows = null;
      asciiRows = null;
    },
  };
}
