// E57 in the page: the 48-byte header, pages of 1024 bytes whose last four (a checksum) are
// dropped unread, the XML section (fast-xml-parser, since workers have no DOMParser), and each
// Data3D scan's compressed vector: packets of bit-packed streams, one per prototype field.
// Points are placed by the scan's pose, colours and intensities scaled by their limits, and
// decoded only as chunks are asked for.

import { XMLParser } from 'fast-xml-parser';

import { ChunkBuilder } from './chunk_builder';
import type { DecoderParams } from './las';
import type { PointCloudSource, ReopenOptions, ScanHeader } from './types';

const PAGE = 1024;
const PAGE_DATA = 1020;
const MAX_XML = 64 * 1024 * 1024;

type Role =
  | 'x'
  | 'y'
  | 'z'
  | 'range'
  | 'azimuth'
  | 'elevation'
  | 'cartesianInvalid'
  | 'sphericalInvalid'
  | 'intensity'
  | 'red'
  | 'green'
  | 'blue'
  | 'intensityInvalid'
  | 'colourInvalid'
  | 'other';

const ROLES: Record<string, Role> = {
  cartesianX: 'x',
  cartesianY: 'y',
  cartesianZ: 'z',
  sphericalRange: 'range',
  sphericalAzimuth: 'azimuth',
  sphericalElevation: 'elevation',
  cartesianInvalidState: 'cartesianInvalid',
  sphericalInvalidState: 'sphericalInvalid',
  intensity: 'intensity',
  colorRed: 'red',
  colorGreen: 'green',
  colorBlue: 'blue',
  isIntensityInvalid: 'intensityInvalid',
  isColorInvalid: 'colourInvalid',
};

interface Field {
  name: string;
  role: Role;
  kind: 'F' | 'I' | 'S';
  bits: number;
  min: number;
  scale: number;
  offset: number;
  minValue: number;
  maxValue: number;
}

interface Scan {
  records: number;
  section: number; // physical offset of its section header
  fields: Field[];
  spherical: boolean;
  rotation: [number, number, number, number];
  translation: [number, number, number];
  colourMin: [number, number, number];
  colourMax: [number, number, number];
  intensityMin: number;
  intensityMax: number;
}

type XmlNode = Record<string, unknown> & { ':@'?: Record<string, string> };

// Tags reach us with a prefix: the parser refuses names such as "prototype" as they are.
const TAG = 'e57.';
const tagOf = (n: XmlNode) => {
  const k = Object.keys(n).find((key) => key !== ':@' && key !== '#text');
  let t = k;
  while (t?.startsWith(TAG)) t = t.slice(TAG.length);
  return t;
};
const childrenOf = (n: XmlNode): XmlNode[] => {
  const k = Object.keys(n).find((key) => key !== ':@' && key !== '#text');
  return k ? ((n[k] as XmlNode[]) ?? []) : [];
};
const child = (n: XmlNode | undefined, name: string) =>
  n ? childrenOf(n).find((c) => tagOf(c) === name) : undefined;
const attr = (n: XmlNode | undefined, name: string) => n?.[':@']?.[`@_${name}`];
const numberOf = (n: XmlNode | undefined, fallback: number) => {
  if (!n) return fallback;
  const text = childrenOf(n).find((c) => '#text' in c)?.['#text'];
  const v = Number(text);
  return text === undefined || Number.isNaN(v) ? fallback : v;
};

/** The file's bytes less the page checksums: logical offsets index it directly. */
function logicalBytes(file: Uint8Array, length: number): Uint8Array {
  const pages = Math.floor(length / PAGE);
  const out = new Uint8Array(pages * PAGE_DATA);
  for (let p = 0; p < pages; p++)
    out.set(file.subarray(p * PAGE, p * PAGE + PAGE_DATA), p * PAGE_DATA);
  return out;
}

function logicalOf(physical: number): number {
  if (physical % PAGE >= PAGE_DATA)
    throw new Error(`E57: offset ${physical} points into a checksum`);
  return Math.floor(physical / PAGE) * PAGE_DATA + (physical % PAGE);
}

function collect(node: XmlNode, prefix: string, out: Field[], depth: number): void {
  if (depth > 16) throw new Error('E57: prototype nests too deep');
  for (const c of childrenOf(node)) {
    const tag = tagOf(c);
    if (!tag || tag === '#text') continue;
    const type = attr(c, 'type') ?? '';
    const name = prefix + tag;
    if (type === 'Structure') {
      collect(c, `${name}.`, out, depth + 1);
      continue;
    }
    const role: Role = prefix === '' ? (ROLES[name] ?? 'other') : 'other';
    if (type === 'Float') {
      out.push({
        name,
        role,
        kind: 'F',
        bits: attr(c, 'precision') === 'single' ? 32 : 64,
        min: 0,
        scale: 1,
        offset: 0,
        minValue: 0,
        maxValue: 0,
      });
      continue;
    }
    if (type !== 'Integer' && type !== 'ScaledInteger')
      throw new Error(`E57: field ${name} has type "${type}", not a number`);
    const lo = attr(c, 'minimum');
    const hi = attr(c, 'maximum');
    if (
      (role === 'x' || role === 'y' || role === 'z') &&
      (type !== 'ScaledInteger' || lo === undefined || hi === undefined)
    )
      throw new Error(
        `E57: field ${name} must be Float, or ScaledInteger with its minimum and maximum`,
      );
    const min = lo === undefined ? -(2 ** 63) : Number(lo);
    const max = hi === undefined ? 2 ** 63 - 1 : Number(hi);
    if (!(max >= min)) throw new Error(`E57: field ${name} has its maximum below its minimum`);
    const bits = max === min ? 0 : Math.ceil(Math.log2(max - min + 1));
    const scale = type === 'ScaledInteger' ? Number(attr(c, 'scale') ?? 1) : 1;
    const offset = type === 'ScaledInteger' ? Number(attr(c, 'offset') ?? 0) : 0;
    if (type === 'ScaledInteger' && bits > 53)
      throw new Error(`E57: field ${name} needs ${bits} bits, more than a double holds exactly`);
    out.push({
      name,
      role,
      kind: type === 'Integer' ? 'I' : 'S',
      bits,
      min,
      scale,
      offset,
      minValue: min * scale + offset,
      maxValue: max * scale + offset,
    });
  }
}

function parseScans(xml: string): Scan[] {
  const doc = new XMLParser({
    ignoreAttributes: false,
    attributeNamePrefix: '@_',
    preserveOrder: true,
    parseTagValue: false,
    transformTagName: (name: string) => (name.startsWith(TAG) ? name : TAG + name),
  }).parse(xml) as XmlNode[];
  const root = doc.find((n) => tagOf(n) === 'e57Root');
  if (!root) throw new Error('E57: XML section has no e57Root');
  const data3D = child(root, 'data3D');
  const scans: Scan[] = [];
  for (const s of data3D ? childrenOf(data3D) : []) {
    if (!tagOf(s) || tagOf(s) === '#text') continue;
    const which = `E57: scan ${scans.length}`;
    const points = child(s, 'points');
    if (!points || attr(points, 'type') !== 'CompressedVector')
      throw new Error(`${which} has no compressed points`);
    const records = Number(attr(points, 'recordCount') ?? 0);
    const section = Number(attr(points, 'fileOffset') ?? -1);
    if (!Number.isSafeInteger(records) || records < 0)
      throw new Error(`${which} has a bad record count`);
    if (!Number.isSafeInteger(section) || section < 0)
      throw new Error(`${which} has a bad file offset`);
    const fields: Field[] = [];
    const proto = child(points, 'prototype');
    if (proto) collect(proto, '', fields, 0);
    const has = (r: Role) => fields.some((f) => f.role === r);
    const spherical = !has('x') && has('range');
    if (!spherical && !(has('x') && has('y') && has('z')))
      throw new Error(`${which} has no coordinates`);
    const pose = child(s, 'pose');
    const r = child(pose, 'rotation');
    const t = child(pose, 'translation');
    const range = (role: Role): [number, number] => {
      const f = fields.find((g) => g.role === role && g.kind !== 'F');
      return f ? [f.minValue, f.maxValue] : [0, 0];
    };
    const limits = child(s, 'colorLimits');
    const colourMin: [number, number, number] = [0, 0, 0];
    const colourMax: [number, number, number] = [0, 0, 0];
    (['Red', 'Green', 'Blue'] as const).forEach((c, k) => {
      const [lo, hi] = range((['red', 'green', 'blue'] as const)[k]!);
      colourMin[k] = numberOf(child(limits, `color${c}Minimum`), lo);
      colourMax[k] = numberOf(child(limits, `color${c}Maximum`), hi);
    });
    const [ilo, ihi] = range('intensity');
    const ilimits = child(s, 'intensityLimits');
    scans.push({
      records,
      section,
      fields,
      spherical,
      rotation: [
        numberOf(child(r, 'w'), 1),
        numberOf(child(r, 'x'), 0),
        numberOf(child(r, 'y'), 0),
        numberOf(child(r, 'z'), 0),
      ],
      translation: [
        numberOf(child(t, 'x'), 0),
        numberOf(child(t, 'y'), 0),
        numberOf(child(t, 'z'), 0),
      ],
      colourMin,
      colourMax,
      intensityMin: numberOf(child(ilimits, 'intensityMinimum'), ilo),
      intensityMax: numberOf(child(ilimits, 'intensityMaximum'), ihi),
    });
  }
  return scans;
}

/** One stream's bits, least significant first, growing packet by packet. */
class BitStream {
  private bytes = new Uint8Array(0);
  private bit = 0;
  available(): number {
    return this.bytes.length * 8 - this.bit;
  }
  append(part: Uint8Array): void {
    const keep = this.bytes.subarray(this.bit >> 3);
    const next = new Uint8Array(keep.length + part.length);
    next.set(keep);
    next.set(part, keep.length);
    this.bit &= 7;
    this.bytes = next;
  }
  take(bits: number): number {
    let v = 0;
    let done = 0;
    let scale = 1;
    while (done < bits) {
      const shift = this.bit & 7;
      const n = Math.min(8 - shift, bits - done);
      const part = (this.bytes[this.bit >> 3]! >> shift) & ((1 << n) - 1);
      v += part * scale;
      scale *= 2 ** n;
      done += n;
      this.bit += n;
    }
    return v;
  }
  takeFloat(bits: number): number {
    const b = new Uint8Array(bits / 8);
    for (let k = 0; k < b.length; k++) b[k] = this.take(8);
    const v = new DataView(b.buffer);
    return bits === 32 ? v.getFloat32(0, true) : v.getFloat64(0, true);
  }
}

interface Point {
  x: number;
  y: number;
  z: number;
  colour: [number, number, number] | null;
  intensity: number | null;
}

/** Every valid point of the scan, in order, decoded as it is asked for. */
function* readScan(data: Uint8Array, scan: Scan, index: number): Generator<Point> {
  const which = `E57: scan ${index}`;
  const v = new DataView(data.buffer, data.byteOffset, data.byteLength);
  const at = logicalOf(scan.section);
  if (at + 32 > data.byteLength) throw new Error(`${which}: section header lies past the end`);
  if (data[at] !== 1) throw new Error(`${which}: section is not a compressed vector`);
  const end = at + Number(v.getBigUint64(at + 8, true));
  const start = logicalOf(Number(v.getBigUint64(at + 16, true)));
  if (end > data.byteLength || start < at + 32 || start > end)
    throw new Error(`${which}: section bounds lie outside the file`);
  const recordBits = scan.fields.reduce((n, f) => n + f.bits, 0);
  if (scan.records > ((end - start) * 8) / Math.max(recordBits, 1) + 1)
    throw new Error(`${which}: ${scan.records} records cannot fit in its section`);
  let [w, qx, qy, qz] = scan.rotation;
  const norm = Math.hypot(w, qx, qy, qz);
  if (norm > 0) [w, qx, qy, qz] = [w / norm, qx / norm, qy / norm, qz / norm];
  const R = [
    [1 - 2 * (qy * qy + qz * qz), 2 * (qx * qy - w * qz), 2 * (qx * qz + w * qy)],
    [2 * (qx * qy + w * qz), 1 - 2 * (qx * qx + qz * qz), 2 * (qy * qz - w * qx)],
    [2 * (qx * qz - w * qy), 2 * (qy * qz + w * qx), 1 - 2 * (qx * qx + qy * qy)],
  ] as const;
  const T = scan.translation;
  const streams = scan.fields.map(() => new BitStream());
  let done = 0;
  let pos = start;
  while (done < scan.records) {
    if (pos + 4 > end) throw new Error(`${which} ends after ${done} of ${scan.records} records`);
    const length = v.getUint16(pos + 2, true) + 1;
    if (pos + length > end) throw new Error(`${which}: packet overruns its section`);
    const here = pos;
    pos += Math.ceil(length / 4) * 4;
    const type = data[here]!;
    if (type !== 1) {
      if (type > 2) throw new Error(`${which}: unknown packet type ${type}`);
      continue;
    }
    const count = v.getUint16(here + 4, true);
    if (count !== scan.fields.length)
      throw new Error(
        `${which}: data packet holds ${count} streams, the prototype ${scan.fields.length}`,
      );
    let off = here + 6 + 2 * count;
    for (let k = 0; k < count; k++) {
      const len = v.getUint16(here + 6 + 2 * k, true);
      if (off + len > here + length) throw new Error(`${which}: stream overruns its packet`);
      streams[k]!.append(data.subarray(off, off + len));
      off += len;
    }
    let ready = scan.records - done;
    scan.fields.forEach((f, k) => {
      if (f.bits > 0) ready = Math.min(ready, Math.floor(streams[k]!.available() / f.bits));
    });
    for (let r = 0; r < ready; r++, done++) {
      let x = 0,
        y = 0,
        z = 0,
        range = 0,
        az = 0,
        el = 0,
        intensity = 0;
      const colour: [number, number, number] = [0, 0, 0];
      let valid = true;
      let hasColour = false;
      let hasIntensity = false;
      scan.fields.forEach((f, k) => {
        const s = streams[k]!;
        const val =
          f.kind === 'F'
            ? s.takeFloat(f.bits)
            : (f.min + (f.bits ? s.take(f.bits) : 0)) * f.scale + f.offset;
        switch (f.role) {
          case 'x':
            x = val;
            break;
          case 'y':
            y = val;
            break;
          case 'z':
            z = val;
            break;
          case 'range':
            range = val;
            break;
          case 'azimuth':
            az = val;
            break;
          case 'elevation':
            el = val;
            break;
          case 'cartesianInvalid':
            if (!scan.spherical && val !== 0) valid = false;
            break;
          case 'sphericalInvalid':
            if (scan.spherical && val !== 0) valid = false;
            break;
          case 'intensity':
            intensity = val;
            hasIntensity = true;
            break;
          case 'red':
            colour[0] = val;
            hasColour = true;
            break;
          case 'green':
            colour[1] = val;
            break;
          case 'blue':
            colour[2] = val;
            break;
          case 'intensityInvalid':
            if (val !== 0) hasIntensity = false;
            break;
          case 'colourInvalid':
            if (val !== 0) hasColour = false;
            break;
          default:
            break;
        }
      });
      if (!valid) continue;
      if (scan.spherical) {
        x = range * Math.cos(el) * Math.cos(az);
        y = range * Math.cos(el) * Math.sin(az);
        z = range * Math.sin(el);
      }
      const span = (k: number) => scan.colourMax[k]! - scan.colourMin[k]!;
      const ispan = scan.intensityMax - scan.intensityMin;
      const point: Point = {
        x: R[0][0] * x + R[0][1] * y + R[0][2] * z + T[0],
        y: R[1][0] * x + R[1][1] * y + R[1][2] * z + T[1],
        z: R[2][0] * x + R[2][1] * y + R[2][2] * z + T[2],
        colour: hasColour
          ? ([0, 1, 2].map((k) =>
              span(k) > 0 ? (colour[k]! - scan.colourMin[k]!) / span(k) : colour[k]!,
            ) as [number, number, number])
          : null,
        intensity: hasIntensity
          ? ispan > 0
            ? (intensity - scan.intensityMin) / ispan
            : intensity
          : null,
      };
      yield point;
    }
  }
}

export function e57Source(p: DecoderParams): PointCloudSource {
  let stride = Math.max(1, p.stride);
  let origin = p.originOffset;
  let points: Iterator<Point> | null = null;
  let skip = 0;
  let colour = false;
  let intensity = false;

  const start = async (): Promise<ScanHeader> => {
    const file = new Uint8Array(await p.blob.arrayBuffer());
    if (file.byteLength < PAGE) throw new Error('E57: file is shorter than one page');
    if (new TextDecoder('latin1').decode(file.subarray(0, 8)) !== 'ASTM-E57')
      throw new Error('E57: not an E57 file (no ASTM-E57 signature)');
    const h = new DataView(file.buffer, file.byteOffset, 48);
    const major = h.getUint32(8, true);
    const physical = Number(h.getBigUint64(16, true));
    const xmlAt = Number(h.getBigUint64(24, true));
    const xmlLength = Number(h.getBigUint64(32, true));
    const pageSize = Number(h.getBigUint64(40, true));
    if (major !== 1) throw new Error(`E57: unsupported E57 version ${major}`);
    if (pageSize !== PAGE) throw new Error(`E57: page size ${pageSize} is not 1024`);
    if (physical > file.byteLength)
      throw new Error(`E57: header claims ${physical} bytes, the file has ${file.byteLength}`);
    if (xmlLength > MAX_XML) throw new Error('E57: XML section is larger than 64 MiB');
    const data = logicalBytes(file, physical);
    const xmlStart = logicalOf(xmlAt);
    if (xmlStart + xmlLength > data.byteLength)
      throw new Error('E57: XML section lies past the end of the file');
    const scans = parseScans(
      new TextDecoder().decode(data.subarray(xmlStart, xmlStart + xmlLength)),
    );
    if (scans.length === 0) throw new Error('E57: file contains no Data3D scans');
    colour = scans.some((s) =>
      ['red', 'green', 'blue'].every((r) => s.fields.some((f) => f.role === r)),
    );
    intensity = scans.some((s) => s.fields.some((f) => f.role === 'intensity'));
    points = (function* () {
      for (let k = 0; k < scans.length; k++) yield* readScan(data, scans[k]!, k);
    })();
    skip = 0;
    return {
      totalPoints: scans.reduce((n, s) => n + s.records, 0),
      bbox: { min: [0, 0, 0], max: [0, 0, 0] },
      hasColor: colour,
      hasClassification: false,
      hasIntensity: intensity,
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
      if (!points) return null;
      const out = new ChunkBuilder(Math.max(1, Math.min(maxPoints, 1 << 20)), origin, {
        color: colour,
        intensity,
      });
      while (!out.full) {
        const r = points.next();
        if (r.done) {
          points = null;
          break;
        }
        if (skip > 0) {
          skip--;
          continue;
        }
        skip = stride - 1;
        const pt = r.value;
        const i = out.push(pt.x, pt.y, pt.z);
        if (out.colors) out.colors.set(pt.colour ?? [0, 0, 0], 3 * i);
        if (out.intensities)
          out.intensities[i] = Math.max(
            0,
            Math.min(65535, Math.round((pt.intensity ?? 0) * 65535)),
          );
      }
      return out.finish();
    },
    async close() {
      points = null;
    },
  };
}
