// The model's own drafting: IfcAnnotation polylines, lines and text literals read from the STEP
// records and placed in the viewer's frame, for the overlay that shows them over the model.
// Reading never throws: what cannot be followed is left out.

import type { StepEntity } from '../../data/model_store';
import type { Vec3 } from '../math/vec3';

export interface AnnotationRecords {
  getEntity(id: number): StepEntity | null;
  getEntitiesByType(type: string): number[];
}

export interface AnnotationText {
  content: string;
  /** Viewer-space anchor. */
  pos: Vec3;
  /** Reading direction in plan, viewer x and z, unit length. */
  dirX: number;
  dirZ: number;
  /** Height in viewer units (metres). */
  height: number;
  alignment: string;
}

export interface AnnotationOverlay {
  /** Pairs of viewer-space points. */
  lines: [Vec3, Vec3][];
  texts: AnnotationText[];
}

/** Height of a text literal that gives none. */
export const DEFAULT_TEXT_HEIGHT = 0.18;
const MAX_PLACEMENT_DEPTH = 64;

/** A rigid placement: three axes (columns) and an origin, in the file's Z-up frame. */
interface Frame {
  x: Vec3;
  y: Vec3;
  z: Vec3;
  o: Vec3;
}

const IDENTITY: Frame = { x: [1, 0, 0], y: [0, 1, 0], z: [0, 0, 1], o: [0, 0, 0] };

const num = (v: unknown): number | null =>
  typeof v === 'number' && Number.isFinite(v)
    ? v
    : Array.isArray(v) && typeof v[1] === 'number' && Number.isFinite(v[1])
      ? v[1]
      : null;

const ref = (v: unknown): number | null =>
  typeof v === 'number' && Number.isInteger(v) ? v : null;

function unit(v: Vec3): Vec3 | null {
  const l = Math.hypot(v[0], v[1], v[2]);
  return l > 1e-12 ? [v[0] / l, v[1] / l, v[2] / l] : null;
}

const cross = (a: Vec3, b: Vec3): Vec3 => [
  a[1] * b[2] - a[2] * b[1],
  a[2] * b[0] - a[0] * b[2],
  a[0] * b[1] - a[1] * b[0],
];
const dot = (a: Vec3, b: Vec3) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];

function apply(f: Frame, p: Vec3): Vec3 {
  return [
    f.o[0] + f.x[0] * p[0] + f.y[0] * p[1] + f.z[0] * p[2],
    f.o[1] + f.x[1] * p[0] + f.y[1] * p[1] + f.z[1] * p[2],
    f.o[2] + f.x[2] * p[0] + f.y[2] * p[1] + f.z[2] * p[2],
  ];
}

function applyDir(f: Frame, d: Vec3): Vec3 {
  return [
    f.x[0] * d[0] + f.y[0] * d[1] + f.z[0] * d[2],
    f.x[1] * d[0] + f.y[1] * d[1] + f.z[1] * d[2],
    f.x[2] * d[0] + f.y[2] * d[1] + f.z[2] * d[2],
  ];
}

/** `inner` expressed in the frame `outer`. */
function compose(outer: Frame, inner: Frame): Frame {
  return {
    x: applyDir(outer, inner.x),
    y: applyDir(outer, inner.y),
    z: applyDir(outer, inner.z),
    o: apply(outer, inner.o),
  };
}

class Reader {
  private readonly seen = new Map<number, StepEntity | null>();

  constructor(private readonly records: AnnotationRecords) {}

  entity(id: unknown): StepEntity | null {
    const r = ref(id);
    if (r === null) return null;
    if (!this.seen.has(r)) {
      let e: StepEntity | null = null;
      try {
        e = this.records.getEntity(r);
      } catch {
        e = null;
      }
      this.seen.set(r, e);
    }
    return this.seen.get(r) ?? null;
  }

  /** A cartesian point (2D points get z 0), or null. */
  point(id: unknown): Vec3 | null {
    const e = this.entity(id);
    if (!e || e.type !== 'IFCCARTESIANPOINT' || !Array.isArray(e.attributes[0])) return null;
    const c = (e.attributes[0] as unknown[]).map(num);
    if (c.length < 2 || c.some((v, i) => i < 3 && v === null)) return null;
    return [c[0]!, c[1]!, c.length > 2 ? c[2]! : 0];
  }

  direction(id: unknown): Vec3 | null {
    const e = this.entity(id);
    if (!e || e.type !== 'IFCDIRECTION' || !Array.isArray(e.attributes[0])) return null;
    const c = (e.attributes[0] as unknown[]).map(num);
    if (c.length < 2 || c.some((v, i) => i < 3 && v === null)) return null;
    return unit([c[0]!, c[1]!, c.length > 2 ? c[2]! : 0]);
  }

  /** An IfcAxis2Placement3D or 2D as a frame; null when it is neither. */
  axisPlacement(id: unknown): Frame | null {
    const e = this.entity(id);
    if (!e) return null;
    const a = e.attributes;
    if (e.type === 'IFCAXIS2PLACEMENT3D') {
      const o = this.point(a[0]) ?? [0, 0, 0];
      const z = this.direction(a[1]) ?? [0, 0, 1];
      const ref0 = this.direction(a[2]) ?? [1, 0, 0];
      // The reference direction made orthogonal to the axis.
      let x = unit([
        ref0[0] - dot(ref0, z) * z[0],
        ref0[1] - dot(ref0, z) * z[1],
        ref0[2] - dot(ref0, z) * z[2],
      ]);
      if (!x) x = unit(cross([0, 1, 0], z)) ?? [1, 0, 0];
      return { x, y: cross(z, x), z, o };
    }
    if (e.type === 'IFCAXIS2PLACEMENT2D') {
      const o = this.point(a[0]) ?? [0, 0, 0];
      const d = this.direction(a[1]) ?? [1, 0, 0];
      const x = unit([d[0], d[1], 0]) ?? [1, 0, 0];
      return { x, y: [-x[1], x[0], 0], z: [0, 0, 1], o };
    }
    return null;
  }

  /** The object placement through its chain of relative placements. */
  objectPlacement(id: unknown): Frame {
    const chain: Frame[] = [];
    let current: unknown = id;
    const visited = new Set<number>();
    for (let depth = 0; depth < MAX_PLACEMENT_DEPTH; depth++) {
      const r = ref(current);
      if (r === null || visited.has(r)) break;
      visited.add(r);
      const e = this.entity(r);
      if (!e || e.type !== 'IFCLOCALPLACEMENT') break;
      chain.push(this.axisPlacement(e.attributes[1]) ?? IDENTITY);
      current = e.attributes[0];
    }
    let f = IDENTITY;
    for (let i = chain.length - 1; i >= 0; i--) f = compose(f, chain[i]!);
    return f;
  }
}

/** A STEP text as shown: surrounding quotes taken off. */
function literalText(v: unknown): string | null {
  if (typeof v !== 'string') return null;
  return v.length >= 2 && v.startsWith("'") && v.endsWith("'") ? v.slice(1, -1) : v;
}

function enumText(v: unknown): string | null {
  if (typeof v !== 'string') return null;
  const s = v.replace(/^\.|\.$/g, '');
  return s.length > 0 ? s : null;
}

export interface ViewerFrame {
  /** Metres per model length unit. */
  scale: number;
  /** The model's frame origin in viewer space (origin shift plus the engine's offset). */
  origin: Vec3;
}

/** A file point (Z up, model units) in viewer space (Y up, metres, less the origin). */
export function toViewer(p: Vec3, frame: ViewerFrame): Vec3 {
  const s = frame.scale;
  const [ox, oy, oz] = frame.origin;
  return [p[0] * s - ox, p[2] * s - oy, -p[1] * s - oz];
}

/** Every IfcAnnotation's curves and texts, in viewer space. */
export function readAnnotations(records: AnnotationRecords, frame: ViewerFrame): AnnotationOverlay {
  const out: AnnotationOverlay = { lines: [], texts: [] };
  const reader = new Reader(records);
  let ids: number[] = [];
  try {
    ids = records.getEntitiesByType('IFCANNOTATION');
  } catch {
    return out;
  }
  for (const id of ids) {
    const e = reader.entity(id);
    if (!e) continue;
    // IfcProduct: ObjectPlacement is the sixth attribute, Representation the seventh.
    const place = reader.objectPlacement(e.attributes[5]);
    const shape = reader.entity(e.attributes[6]);
    const reps = shape && Array.isArray(shape.attributes[2]) ? shape.attributes[2] : [];
    for (const repId of reps) {
      const rep = reader.entity(repId);
      const items = rep && Array.isArray(rep.attributes[3]) ? rep.attributes[3] : [];
      for (const item of items) readItem(reader, item, place, frame, out, 0);
    }
  }
  return out;
}

function readItem(
  reader: Reader,
  id: unknown,
  place: Frame,
  frame: ViewerFrame,
  out: AnnotationOverlay,
  depth: number,
): void {
  if (depth > 8) return;
  const e = reader.entity(id);
  if (!e) return;
  const a = e.attributes;
  const world = (p: Vec3) => toViewer(apply(place, p), frame);
  switch (e.type) {
    case 'IFCGEOMETRICCURVESET':
    case 'IFCGEOMETRICSET':
      if (Array.isArray(a[0]))
        for (const el of a[0]) readItem(reader, el, place, frame, out, depth + 1);
      return;
    case 'IFCPOLYLINE': {
      const pts = Array.isArray(a[0]) ? a[0].map((p) => reader.point(p)) : [];
      for (let i = 0; i + 1 < pts.length; i++) {
        const p = pts[i];
        const q = pts[i + 1];
        if (p && q) out.lines.push([world(p), world(q)]);
      }
      return;
    }
    case 'IFCLINE': {
      const p = reader.point(a[0]);
      const vec = reader.entity(a[1]);
      if (!p || !vec || vec.type !== 'IFCVECTOR') return;
      const d = reader.direction(vec.attributes[0]);
      const m = num(vec.attributes[1]);
      if (!d || m === null) return;
      out.lines.push([world(p), world([p[0] + d[0] * m, p[1] + d[1] * m, p[2] + d[2] * m])]);
      return;
    }
    case 'IFCTEXTLITERAL':
    case 'IFCTEXTLITERALWITHEXTENT': {
      const content = literalText(a[0]);
      if (content === null) return;
      const own = compose(place, reader.axisPlacement(a[1]) ?? IDENTITY);
      let height = DEFAULT_TEXT_HEIGHT;
      let alignment = 'bottom-left';
      if (e.type === 'IFCTEXTLITERALWITHEXTENT') {
        const extent = reader.entity(a[3]);
        const sizeY = extent ? num(extent.attributes[1]) : null;
        if (sizeY !== null && sizeY > 1e-4) height = sizeY * frame.scale;
        alignment = literalText(a[4]) ?? enumText(a[4]) ?? alignment;
      }
      // The reading direction in plan: the placement's x axis, file x → viewer x, y → −z.
      const plan = unit([own.x[0], -own.x[1], 0]) ?? [1, 0, 0];
      out.texts.push({
        content,
        pos: toViewer(own.o, frame),
        dirX: plan[0],
        dirZ: plan[1],
        height,
        alignment,
      });
      return;
    }
    default:
      return;
  }
}
