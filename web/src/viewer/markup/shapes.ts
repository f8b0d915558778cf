// The geometry of markup shapes: each shape's world outline, the lines a saved view exports, the
// arrow head on screen and the hit test. Everything here is plain arithmetic over points, so the
// overlay, the snapshot baking and the saved views share one definition of what a shape looks like.

import { add, cross, dot, length, normalize, scale, sub, type Vec3 } from '../math/vec3';
import type { MarkupItem, MarkupSize } from './store';

export interface SizeStyle {
  label: string;
  stroke: number;
  text: number;
  head: number;
  measureStroke: number;
}

export const SIZE_STYLES: Record<MarkupSize, SizeStyle> = {
  s: { label: 'Thin', stroke: 2, text: 13, head: 11, measureStroke: 1.75 },
  m: { label: 'Medium', stroke: 3.5, text: 16, head: 15, measureStroke: 2.75 },
  l: { label: 'Thick', stroke: 6, text: 22, head: 22, measureStroke: 4 },
};

export const ELLIPSE_POINTS = 72;
export const CLOUD_STEPS = 8;
/** Pixels on screen that one cloud scallop spans when it is drawn. */
export const CLOUD_ARC_PX = 18;
/** Pick tolerance around a stroke, before half its width. */
export const HIT_PX = 7;

export type Point2 = readonly [number, number];

/** Whether the outline closes back on its first point. */
export function isClosed(kind: MarkupItem['kind']): boolean {
  return kind === 'rect' || kind === 'ellipse' || kind === 'cloud';
}

function centre(pts: readonly Vec3[]): Vec3 {
  let c: Vec3 = [0, 0, 0];
  for (const p of pts) c = add(c, p);
  return scale(c, 1 / Math.max(1, pts.length));
}

/** 72 points around the centre of the four corners, semi-axes along two sides. */
export function ellipseOutline(pts: readonly Vec3[], count: number = ELLIPSE_POINTS): Vec3[] {
  if (pts.length < 4) return [];
  const c = centre(pts.slice(0, 4));
  const a = scale(sub(pts[1]!, pts[0]!), 0.5);
  const b = scale(sub(pts[3]!, pts[0]!), 0.5);
  const out: Vec3[] = [];
  for (let i = 0; i < count; i++) {
    const t = (i / count) * Math.PI * 2;
    out.push(add(c, add(scale(a, Math.cos(t)), scale(b, Math.sin(t)))));
  }
  return out;
}

/**
 * The revision cloud: every side cut into pieces of about `arc`, each a half circle bulging away
 * from the centre within the plane. The first point appears once; the last equals it.
 */
export function cloudOutline(
  pts: readonly Vec3[],
  arc: number,
  normal: Vec3,
  steps: number = CLOUD_STEPS,
): Vec3[] {
  if (pts.length < 4 || !(arc > 0)) return [];
  const corners = pts.slice(0, 4);
  const c = centre(corners);
  const n = normalize(normal);
  const out: Vec3[] = [corners[0]!];
  for (let s = 0; s < 4; s++) {
    const a = corners[s]!;
    const b = corners[(s + 1) % 4]!;
    const side = sub(b, a);
    const len = length(side);
    const pieces = Math.max(1, Math.round(len / arc));
    const dir = len > 0 ? scale(side, 1 / len) : ([0, 0, 0] as Vec3);
    // Perpendicular to the side within the plane, turned away from the centre.
    let out2 = normalize(cross(n, dir));
    const mid = add(a, scale(side, 0.5));
    if (dot(out2, sub(mid, c)) < 0) out2 = scale(out2, -1);
    const piece = len / pieces;
    const r = piece / 2;
    for (let k = 0; k < pieces; k++) {
      const m = add(a, scale(dir, piece * (k + 0.5)));
      for (let j = 1; j <= steps; j++) {
        const t = Math.PI - (j / steps) * Math.PI;
        out.push(add(m, add(scale(dir, r * Math.cos(t)), scale(out2, r * Math.sin(t)))));
      }
    }
  }
  return out;
}

/** Number of scallops of a cloud's side: what the outline cuts it into. */
export function cloudPieces(sideLength: number, arc: number): number {
  return Math.max(1, Math.round(sideLength / arc));
}

// Shapes are never changed in place (a change makes a new item), so an outline is worked out once.
const outlines = new WeakMap<MarkupItem, Vec3[]>();

/** The world outline drawn for a shape (empty for notes). Closed outlines end on their start. */
export function outlineOf(item: MarkupItem): Vec3[] {
  let known = outlines.get(item);
  if (!known) {
    known = computeOutline(item);
    outlines.set(item, known);
  }
  return known;
}

function computeOutline(item: MarkupItem): Vec3[] {
  switch (item.kind) {
    case 'pen':
      return item.pts;
    case 'line':
    case 'arrow':
      return item.pts.slice(0, 2);
    case 'rect':
      return item.pts.length >= 4 ? [...item.pts.slice(0, 4), item.pts[0]!] : [];
    case 'ellipse': {
      const e = ellipseOutline(item.pts);
      return e.length > 0 ? [...e, e[0]!] : [];
    }
    case 'cloud':
      return cloudOutline(item.pts, item.arc ?? 0, item.normal);
    case 'text':
      return [];
  }
}

/** The saved view's lines of a shape: its outline's segments, and an arrow's two barbs. */
export function viewpointLines(item: MarkupItem): [Vec3, Vec3][] {
  const outline = outlineOf(item);
  const lines: [Vec3, Vec3][] = [];
  for (let i = 0; i + 1 < outline.length; i++) lines.push([outline[i]!, outline[i + 1]!]);
  if (item.kind === 'arrow' && item.pts.length >= 2) {
    const [a, b] = [item.pts[0]!, item.pts[1]!];
    const along = sub(b, a);
    const len = length(along);
    if (len > 0) {
      const dir = scale(along, 1 / len);
      const side = normalize(cross(dir, item.normal));
      const back = sub(b, scale(dir, 0.2 * len));
      lines.push([b, add(back, scale(side, 0.1 * len))]);
      lines.push([b, sub(back, scale(side, 0.1 * len))]);
    }
  }
  return lines;
}

export interface ArrowHead {
  /** The shaft's end on screen, 1 px past the head's base. */
  shaftEnd: Point2;
  tip: Point2;
  left: Point2;
  right: Point2;
}

/** The arrow head on screen; null for a segment shorter than a thousandth of a pixel. */
export function arrowHead(from: Point2, to: Point2, size: MarkupSize): ArrowHead | null {
  const dx = to[0] - from[0];
  const dy = to[1] - from[1];
  const len = Math.hypot(dx, dy);
  if (len < 0.001) return null;
  const ux = dx / len;
  const uy = dy / len;
  const head = Math.min(SIZE_STYLES[size].head, 0.6 * len);
  const half = 0.45 * head;
  const bx = to[0] - ux * head;
  const by = to[1] - uy * head;
  return {
    shaftEnd: [bx + ux, by + uy],
    tip: to,
    left: [bx - uy * half, by + ux * half],
    right: [bx + uy * half, by - ux * half],
  };
}

/** The screen box of a note at its anchor: width by the longest line, height by the lines. */
export function noteBox(text: string, size: MarkupSize): { width: number; height: number } {
  const font = SIZE_STYLES[size].text;
  const lines = text.split('\n');
  const longest = lines.reduce((m, l) => Math.max(m, l.length), 0);
  return { width: longest * font * 0.56 + 12, height: lines.length * font * 1.25 + 8 };
}

function segmentDistance(p: Point2, a: Point2, b: Point2): number {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const l2 = dx * dx + dy * dy;
  const t = l2 > 0 ? Math.max(0, Math.min(1, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / l2)) : 0;
  return Math.hypot(p[0] - (a[0] + t * dx), p[1] - (a[1] + t * dy));
}

/**
 * The camera's projection of one frame, world points to CSS pixels. `projectFlat` takes points
 * packed as x, y, z triples and writes x, y pairs: a frame of many shapes projects straight into
 * one typed array instead of a small array per point. `width` and `height` are the viewport, or
 * Infinity when it is not known (nothing is then treated as off screen).
 */
export interface ScreenProjection {
  readonly width: number;
  readonly height: number;
  /** Equal for two projections that place every point alike; absent when that is not known. */
  readonly key?: string;
  point(p: Vec3): Point2 | null;
  /** Projects `count` packed points into `out`; false as soon as one does not project. */
  projectFlat(world: ArrayLike<number>, count: number, out: Float64Array): boolean;
}

const NO_PROJECTION: ScreenProjection = {
  width: 0,
  height: 0,
  point: () => null,
  projectFlat: () => false,
};

/**
 * The projection of one frame from the camera-relative view-projection (reversed depth, clip
 * depth 0..1): a point behind the eye or outside the depth range does not project.
 */
export function matrixProjection(
  vp: ArrayLike<number> | null,
  eye: Vec3,
  width: number,
  height: number,
): ScreenProjection {
  if (!vp || vp.length < 16 || !Number.isFinite(width) || !Number.isFinite(height))
    return NO_PROJECTION;
  const m0 = vp[0]!;
  const m1 = vp[1]!;
  const m2 = vp[2]!;
  const m3 = vp[3]!;
  const m4 = vp[4]!;
  const m5 = vp[5]!;
  const m6 = vp[6]!;
  const m7 = vp[7]!;
  const m8 = vp[8]!;
  const m9 = vp[9]!;
  const m10 = vp[10]!;
  const m11 = vp[11]!;
  const m12 = vp[12]!;
  const m13 = vp[13]!;
  const m14 = vp[14]!;
  const m15 = vp[15]!;
  const [ex, ey, ez] = eye;
  const hw = width / 2;
  const hh = height / 2;
  return {
    width,
    height,
    key: `${width} ${height} ${ex} ${ey} ${ez} ${Array.prototype.join.call(vp, ' ')}`,
    point(p) {
      const x = p[0] - ex;
      const y = p[1] - ey;
      const z = p[2] - ez;
      const w = m3 * x + m7 * y + m11 * z + m15;
      if (!(w > 0)) return null;
      const d = (m2 * x + m6 * y + m10 * z + m14) / w;
      if (!(d >= 0 && d <= 1)) return null;
      return [
        ((m0 * x + m4 * y + m8 * z + m12) / w + 1) * hw,
        (1 - (m1 * x + m5 * y + m9 * z + m13) / w) * hh,
      ];
    },
    projectFlat(world, count, out) {
      for (let i = 0, j = 0; i < count * 3; i += 3, j += 2) {
        const x = world[i]! - ex;
        const y = world[i + 1]! - ey;
        const z = world[i + 2]! - ez;
        const w = m3 * x + m7 * y + m11 * z + m15;
        if (!(w > 0)) return false;
        // Divided like `point` divides, so both give the very same pixels.
        const d = (m2 * x + m6 * y + m10 * z + m14) / w;
        if (!(d >= 0 && d <= 1)) return false;
        out[j] = ((m0 * x + m4 * y + m8 * z + m12) / w + 1) * hw;
        out[j + 1] = (1 - (m1 * x + m5 * y + m9 * z + m13) / w) * hh;
      }
      return true;
    },
  };
}

/** The same projection as a plain function of one point. */
export function matrixProjector(
  vp: ArrayLike<number> | null,
  eye: Vec3,
  width: number,
  height: number,
): (p: Vec3) => Point2 | null {
  return matrixProjection(vp, eye, width, height).point;
}

/** Any point projector as a frame projection, the viewport unknown. */
export function pointProjection(project: (p: Vec3) => Point2 | null): ScreenProjection {
  return {
    width: Infinity,
    height: Infinity,
    point: project,
    projectFlat(world, count, out) {
      for (let i = 0; i < count; i++) {
        const s = project([world[i * 3]!, world[i * 3 + 1]!, world[i * 3 + 2]!]);
        if (!s) return false;
        out[i * 2] = s[0];
        out[i * 2 + 1] = s[1];
      }
      return true;
    },
  };
}

/** Below this many pixels a scallop is drawn from 2 steps: 8 would land on the same pixels. */
const FINE_SCALLOP_PX = 8;
/** Below this many pixels between its points an ellipse is drawn from 24 of them. */
const FINE_ELLIPSE_STEP_PX = 3;
const COARSE_CLOUD_STEPS = 2;
const COARSE_ELLIPSE_POINTS = 24;

/** How many scallops the whole cloud has, worked out once per shape. */
const cloudScallops = new WeakMap<MarkupItem, number>();

function scallopsOf(item: MarkupItem): number {
  let known = cloudScallops.get(item);
  if (known === undefined) {
    known = 0;
    for (let s = 0; s < 4; s++)
      known += cloudPieces(distanceOf(item.pts[s]!, item.pts[(s + 1) % 4]!), item.arc ?? 1);
    cloudScallops.set(item, known);
  }
  return known;
}

/**
 * Whether a cloud or an ellipse whose four corners span `perimeter` pixels on screen needs its
 * full outline; below that its scallops or steps would fall on the same pixels.
 */
export function needsFineOutline(item: MarkupItem, perimeter: number): boolean {
  if (item.kind === 'cloud') return perimeter / Math.max(1, scallopsOf(item)) >= FINE_SCALLOP_PX;
  if (item.kind === 'ellipse') return perimeter / ELLIPSE_POINTS >= FINE_ELLIPSE_STEP_PX;
  return true;
}

const coarseOutlines = new WeakMap<MarkupItem, Vec3[]>();

/** The outline of a cloud or an ellipse drawn small: fewer steps, the same shape. */
export function coarseOutlineOf(item: MarkupItem): Vec3[] {
  let known = coarseOutlines.get(item);
  if (!known) {
    if (item.kind === 'cloud')
      known = cloudOutline(item.pts, item.arc ?? 0, item.normal, COARSE_CLOUD_STEPS);
    else if (item.kind === 'ellipse') {
      const e = ellipseOutline(item.pts, COARSE_ELLIPSE_POINTS);
      known = e.length > 0 ? [...e, e[0]!] : [];
    } else known = outlineOf(item);
    coarseOutlines.set(item, known);
  }
  return known;
}

/** The cloud's or ellipse's outline as fine as it is on screen now. */
function detailOnScreen(item: MarkupItem, project: (p: Vec3) => Point2 | null): Vec3[] {
  if (item.pts.length < 4) return outlineOf(item);
  const corners = item.pts.slice(0, 4).map(project);
  if (corners.some((c) => c === null)) return outlineOf(item);
  let perimeter = 0;
  for (let s = 0; s < 4; s++) {
    const a = corners[s]!;
    const b = corners[(s + 1) % 4]!;
    perimeter += Math.hypot(b[0] - a[0], b[1] - a[1]);
  }
  return needsFineOutline(item, perimeter) ? outlineOf(item) : coarseOutlineOf(item);
}

function distanceOf(a: Vec3, b: Vec3): number {
  return Math.hypot(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
}

/** One shape as drawn this frame: its screen path (or a note's anchor). */
export interface ProjectedShape {
  item: MarkupItem;
  path: Point2[];
}

/** Projects every shape's outline; a shape with any point that does not project is left out. */
export function projectShapes(
  items: readonly MarkupItem[],
  project: (p: Vec3) => Point2 | null,
): ProjectedShape[] {
  const out: ProjectedShape[] = [];
  for (const item of items) {
    const world =
      item.kind === 'text'
        ? item.pts.slice(0, 1)
        : item.kind === 'cloud' || item.kind === 'ellipse'
          ? detailOnScreen(item, project)
          : outlineOf(item);
    const path: Point2[] = [];
    let ok = world.length > 0;
    for (const p of world) {
      const s = project(p);
      if (!s) {
        ok = false;
        break;
      }
      path.push(s);
    }
    if (ok) out.push({ item, path });
  }
  return out;
}

/** Screen distance from a point to a drawn shape (a note: to its box). */
export function shapeDistance(shape: ProjectedShape, p: Point2): number {
  const { item, path } = shape;
  if (item.kind === 'text') {
    const at = path[0];
    if (!at) return Infinity;
    const box = noteBox(item.text ?? '', item.size);
    const dx = Math.max(at[0] - p[0], 0, p[0] - (at[0] + box.width));
    const dy = Math.max(at[1] - p[1], 0, p[1] - (at[1] + box.height));
    return Math.hypot(dx, dy);
  }
  if (path.length === 1) return Math.hypot(p[0] - path[0]![0], p[1] - path[0]![1]);
  let best = Infinity;
  for (let i = 0; i + 1 < path.length; i++)
    best = Math.min(best, segmentDistance(p, path[i]!, path[i + 1]!));
  return best;
}

/** The topmost shape within reach of the point, or null. */
export function hitShape(shapes: readonly ProjectedShape[], p: Point2): ProjectedShape | null {
  for (let i = shapes.length - 1; i >= 0; i--) {
    const s = shapes[i]!;
    if (shapeDistance(s, p) <= HIT_PX + SIZE_STYLES[s.item.size].stroke / 2) return s;
  }
  return null;
}
