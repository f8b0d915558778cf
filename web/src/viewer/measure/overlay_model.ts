// What the measuring overlay draws, worked out from the store and the camera: world segments by
// style (drawn by the renderer's line overlay), and the screen-space parts — labels, arcs, dots
// and the snap marker — placed in CSS pixels for the DOM layer above the canvas. Each piece
// carries its owner id, so a click can pick the measurement it belongs to.

import {
  add,
  cross,
  distance,
  dot,
  length,
  lerp,
  midpoint,
  normalize,
  scale,
  sub,
  type Vec3,
} from '../math/vec3';
import {
  angleAt,
  angleBetweenEdges,
  boltChain,
  boltDimensionOffset,
  clusterValues,
  faceArea,
  faceDimensionOffset,
  planeBasis,
  radiusDrawing,
  xyzLegs,
  type DimBox,
} from './geometry';
import { boltAxes } from './mesh_features';
import { planeMarkerHalfSide, type PickShape, type Point2 } from './overlay_pick';
import type { PointKind } from './snap_choice';
import type { BoltPattern, BoltPlane, Chain, Face, LabelOffset, MeasureState } from './store';
import { formatAngle, formatArea, formatBoxLabel, formatLength, type UnitSystem } from './units';

export type LineStyle =
  | 'line'
  | 'preview'
  | 'selected'
  | 'guide'
  | 'axis-x'
  | 'axis-y'
  | 'axis-z'
  | 'box'
  | 'locked'
  | 'axis-guide-x'
  | 'axis-guide-y'
  | 'axis-guide-z';

export interface OverlayLabel {
  /** "{owner}:{n}"; null for box labels, which cannot be dragged. */
  id: string | null;
  owner: string | null;
  lines: string[];
  /** Where the label's centre sits (the anchor plus the stored offset). */
  at: Point2;
  /** Where the measured thing is: a moved label gets a leader line back to it. */
  anchor: Point2;
  kind: 'measure' | 'angle' | 'area' | 'box';
  preview: boolean;
  /** The style of the segment a length label belongs to (an xyz leg's axis, say). */
  style?: LineStyle | undefined;
}

export type OverlayMark =
  | { kind: 'arc'; owner: string | null; center: Point2; radius: number; from: number; to: number }
  | { kind: 'dot'; owner: string | null; at: Point2 }
  | { kind: 'snap'; at: Point2; snap: PointKind; axis: 'x' | 'y' | 'z' | null };

export interface OverlayModel {
  lines: Map<LineStyle, Vec3[]>;
  /** The finished guides whole, two points a segment (a dashed line once, the radius circle in
   * 64 pieces): what a saved view keeps in place of their dashes. */
  guides?: Vec3[];
  labels: OverlayLabel[];
  marks: OverlayMark[];
  /** The snap kind's caption next to the cursor (translation key), if any. */
  snapCaption: { key: string; at: Point2 } | null;
  pick: PickShape[];
}

export interface OverlayView {
  /** CSS pixel of a world point, or null when it cannot be shown. */
  project(p: Vec3): Point2 | null;
  eye: Vec3;
  orthographic: boolean;
  /** Orthographic half height. */
  halfHeight: number;
  system: UnitSystem;
  /** World vertices of an entity (the bolt plane's extent). */
  entityVertices?(id: number): readonly Vec3[];
}

export interface SnapShown {
  point: Vec3;
  kind: PointKind;
  axis: 'x' | 'y' | 'z' | null;
  /** The held edge, drawn while the lock holds on an edge or midpoint. */
  lockedEdge: [Vec3, Vec3] | null;
  /** The last placed point, for the Shift axis guide. */
  axisFrom: Vec3 | null;
}

const ARC_RADIUS_PX = 30;
const ARC_LABEL_PX = 46;
const MIN_LEG = 1e-4;
const AXIS_GUIDE_M = 100;

const SNAP_CAPTION: Partial<Record<PointKind, string>> = {
  vertex: 'canvas.measure.snapCorner',
  mid: 'canvas.measure.snapMidpoint',
  edge: 'canvas.measure.snapEdge',
  point: 'canvas.measure.snapScanPoint',
};

class Builder {
  readonly lines = new Map<LineStyle, Vec3[]>();
  readonly guides: Vec3[] = [];
  readonly labels: OverlayLabel[] = [];
  readonly marks: OverlayMark[] = [];
  readonly pick: PickShape[] = [];
  private counters = new Map<string, number>();

  constructor(
    readonly view: OverlayView,
    readonly offsets: Record<string, LabelOffset>,
    readonly selected: string | null,
  ) {}

  private style(owner: string | null, preview: boolean, base: LineStyle): LineStyle {
    if (preview) return 'preview';
    if (owner !== null && owner === this.selected && base === 'line') return 'selected';
    return base;
  }

  segment(
    a: Vec3,
    b: Vec3,
    owner: string | null,
    preview: boolean,
    base: LineStyle = 'line',
  ): void {
    const style = this.style(owner, preview, base);
    let list = this.lines.get(style);
    if (!list) this.lines.set(style, (list = []));
    list.push(a, b);
    if (owner !== null && !preview) {
      const pa = this.view.project(a);
      const pb = this.view.project(b);
      if (pa && pb) {
        this.pick.push({ kind: base === 'box' ? 'boxEdge' : 'segment', owner, a: pa, b: pb });
      }
    }
  }

  /** A guide line drawn in `pieces` equal parts, every other one shown. */
  dashed(a: Vec3, b: Vec3, pieces: number, preview: boolean): void {
    if (!preview) this.guides.push(a, b);
    for (let i = 0; i < pieces; i += 2) {
      this.segment(lerp(a, b, i / pieces), lerp(a, b, (i + 1) / pieces), null, preview, 'guide');
    }
  }

  private nextId(owner: string | null): string | null {
    if (owner === null) return null;
    const n = this.counters.get(owner) ?? 0;
    this.counters.set(owner, n + 1);
    return `${owner}:${n}`;
  }

  /** A segment with its length label at the midpoint (plus the stored offset). */
  labelled(
    a: Vec3,
    b: Vec3,
    text: string,
    owner: string | null,
    preview: boolean,
    base: LineStyle = 'line',
  ): void {
    this.segment(a, b, owner, preview, base);
    this.label(midpoint(a, b), [text], owner, preview, 'measure', [0, 0], base);
  }

  label(
    world: Vec3,
    lines: string[],
    owner: string | null,
    preview: boolean,
    kind: OverlayLabel['kind'],
    screenShift: Point2 = [0, 0],
    style?: LineStyle,
  ): void {
    const id = kind === 'box' ? null : this.nextId(preview ? null : owner);
    const p = this.view.project(world);
    if (!p) return;
    const anchor: Point2 = [p[0] + screenShift[0], p[1] + screenShift[1]];
    const off = id ? this.offsets[id] : undefined;
    const at: Point2 = off ? [anchor[0] + off.dx, anchor[1] + off.dy] : anchor;
    this.labels.push({
      id,
      owner: preview ? null : owner,
      lines,
      at,
      anchor,
      kind,
      preview,
      ...(style ? { style } : {}),
    });
    if (owner !== null && !preview) {
      const kinds = { measure: 'label', angle: 'arcLabel', area: 'area', box: 'boxLabel' } as const;
      this.pick.push({ kind: kinds[kind], owner, at });
    }
  }

  /** The on-screen arc of an angle at `vertex` between the directions to `a` and `b`. */
  arc(
    vertex: Vec3,
    a: Vec3,
    b: Vec3,
    degrees: number,
    owner: string | null,
    preview: boolean,
  ): void {
    const c = this.view.project(vertex);
    const pa = this.view.project(a);
    const pb = this.view.project(b);
    if (!c || !pa || !pb) return;
    const a0 = Math.atan2(pa[1] - c[1], pa[0] - c[0]);
    let a1 = Math.atan2(pb[1] - c[1], pb[0] - c[0]);
    // The shorter way round.
    let sweep = a1 - a0;
    while (sweep > Math.PI) sweep -= 2 * Math.PI;
    while (sweep < -Math.PI) sweep += 2 * Math.PI;
    a1 = a0 + sweep;
    this.marks.push({
      kind: 'arc',
      owner: preview ? null : owner,
      center: c,
      radius: ARC_RADIUS_PX,
      from: a0,
      to: a1,
    });
    if (owner !== null && !preview) {
      this.pick.push({ kind: 'arc', owner, center: c, radius: ARC_RADIUS_PX });
    }
    const mid = a0 + sweep / 2;
    const shift: Point2 = [Math.cos(mid) * ARC_LABEL_PX, Math.sin(mid) * ARC_LABEL_PX];
    this.label(vertex, [formatAngle(degrees)], owner, preview, 'angle', shift);
  }

  dot(p: Vec3, owner: string | null): void {
    const s = this.view.project(p);
    if (s) this.marks.push({ kind: 'dot', owner, at: s });
  }

  len(m: number): string {
    return formatLength(m, this.view.system);
  }
}

function planeSquare(b: Builder, p: Vec3, normal: Vec3, owner: string | null, preview: boolean) {
  const half = b.view.orthographic
    ? planeMarkerHalfSide({ orthographic: true, halfHeight: b.view.halfHeight })
    : planeMarkerHalfSide({ orthographic: false, distance: distance(b.view.eye, p) });
  const [r, s] = planeBasis(normal);
  const c = [
    add(p, add(scale(r, half), scale(s, half))),
    add(p, add(scale(r, -half), scale(s, half))),
    add(p, add(scale(r, -half), scale(s, -half))),
    add(p, add(scale(r, half), scale(s, -half))),
  ];
  for (let i = 0; i < 4; i++) b.segment(c[i]!, c[(i + 1) % 4]!, owner, preview);
}

function drawChain(b: Builder, chain: Chain, owner: string | null, preview: boolean): void {
  const pts = chain.pts;
  switch (chain.type) {
    case 'distance':
      for (let i = 0; i + 1 < pts.length; i++) {
        b.labelled(pts[i]!, pts[i + 1]!, b.len(distance(pts[i]!, pts[i + 1]!)), owner, preview);
      }
      return;
    case 'xyz':
      for (let i = 0; i + 1 < pts.length; i++) {
        const p1 = pts[i]!;
        const p2 = pts[i + 1]!;
        b.labelled(p1, p2, b.len(distance(p1, p2)), owner, preview);
        for (const leg of xyzLegs(p1, p2)) {
          const style = `axis-${leg.axis}` as LineStyle;
          b.labelled(leg.from, leg.to, `${leg.label} ${b.len(leg.length)}`, owner, preview, style);
        }
      }
      return;
    case 'angle': {
      if (pts.length < 2) return;
      const v = pts[1]!;
      b.segment(v, pts[0]!, owner, preview);
      if (pts.length < 3) return;
      b.segment(v, pts[2]!, owner, preview);
      const deg = angleAt(pts[0]!, v, pts[2]!);
      if (deg !== null) b.arc(v, pts[0]!, pts[2]!, deg, owner, preview);
      return;
    }
    case 'angle2': {
      const lines = chain.lines;
      if (!lines) return;
      for (const l of lines) b.dashed(l[0], l[1], 24, preview);
      const a = angleBetweenEdges(lines[0], lines[1]);
      if (a && length(a.d1) > 0 && length(a.d2) > 0) {
        b.arc(a.vertex, add(a.vertex, a.d1), add(a.vertex, a.d2), a.degrees, owner, preview);
      }
      return;
    }
    case 'axis':
    case 'project': {
      if (pts.length < 2) return;
      b.labelled(pts[0]!, pts[1]!, b.len(distance(pts[0]!, pts[1]!)), owner, preview);
      if (chain.axisLine) b.dashed(chain.axisLine[0], chain.axisLine[1], 24, preview);
      return;
    }
    case 'radius': {
      const d = radiusDrawing(pts);
      if (d.kind === 'segments') {
        for (let i = 0; i + 1 < d.points.length; i++)
          b.segment(d.points[i]!, d.points[i + 1]!, owner, preview);
      } else if (d.kind === 'segment') {
        b.segment(d.from, d.to, owner, preview);
      } else {
        const { center, radius, normal } = d.circle;
        const u = normalize(sub(d.from, center));
        const w = cross(normal, u);
        const at = (k: number): Vec3 => {
          const a = (k / 64) * 2 * Math.PI;
          return add(center, add(scale(u, Math.cos(a) * radius), scale(w, Math.sin(a) * radius)));
        };
        for (let k = 0; k < 64; k += 2) b.segment(at(k), at(k + 1), null, preview, 'guide');
        if (!preview) for (let k = 0; k < 64; k++) b.guides.push(at(k), at(k + 1));
        b.labelled(center, d.from, `R ${b.len(radius)}`, owner, preview);
      }
      return;
    }
    case 'plane': {
      const n = chain.normal;
      if (!n) return;
      for (const p of pts) planeSquare(b, p, n, owner, preview);
      if (pts.length < 2) return;
      const un = normalize(n);
      const p2 = pts[1]!;
      const foot = sub(p2, scale(un, dot(sub(p2, pts[0]!), un)));
      b.labelled(foot, p2, b.len(distance(foot, p2)), owner, preview);
      return;
    }
    default:
      for (let i = 0; i + 1 < pts.length; i++) b.segment(pts[i]!, pts[i + 1]!, owner, preview);
  }
}

function drawFace(b: Builder, face: Face, owner: string): void {
  const cs = face.corners;
  if (cs.length < 3) return;
  const e = faceDimensionOffset(cs);
  const centre = scale(
    cs.reduce((s, c) => add(s, c), [0, 0, 0] as Vec3),
    1 / cs.length,
  );
  const n = normalize(face.normal);
  for (let i = 0; i < cs.length; i++) {
    const a = cs[i]!;
    const c = cs[(i + 1) % cs.length]!;
    const side = sub(c, a);
    if (length(side) <= MIN_LEG) continue;
    let out = normalize(cross(n, side));
    if (dot(out, sub(midpoint(a, c), centre)) < 0) out = scale(out, -1);
    const shift = scale(out, e);
    b.labelled(add(a, shift), add(c, shift), b.len(length(side)), owner, false);
    b.segment(a, add(a, shift), null, false);
    b.segment(c, add(c, shift), null, false);
  }
  const area = faceArea(cs);
  if (area > 1e-6) b.label(centre, [formatArea(area, b.view.system)], owner, false, 'area');
}

function drawBolts(
  b: Builder,
  centers: readonly Vec3[],
  plane: BoltPlane,
  owner: string | null,
  preview: boolean,
): void {
  planeSquare(b, plane.point, plane.normal, owner, preview);
  if (centers.length === 0) return;
  const n = normalize(plane.normal);
  const projected = centers.map((c) => sub(c, scale(n, dot(sub(c, plane.point), n))));
  for (const p of projected) b.dot(p, owner);
  const [r, s] = planeBasis(n);
  const axes = boltAxes(projected, plane.point, r, s);
  const uvOf = (p: Vec3): [number, number] => [
    dot(sub(p, axes.origin), axes.u),
    dot(sub(p, axes.origin), axes.v),
  ];
  const uv = projected.map(uvOf);
  const at = (u: number, v: number): Vec3 =>
    add(axes.origin, add(scale(axes.u, u), scale(axes.v, v)));
  const vertices =
    plane.entity !== null && b.view.entityVertices ? b.view.entityVertices(plane.entity) : [];
  const extentOf = (k: 0 | 1): [number, number] | null => {
    if (vertices.length === 0) return null;
    const vals = vertices.map((p) => uvOf(sub(p, scale(n, dot(sub(p, plane.point), n))))[k]);
    return [Math.min(...vals), Math.max(...vals)];
  };
  const o = boltDimensionOffset(uv);
  const us = uv.map(([u]) => u);
  const vs = uv.map(([, v]) => v);
  const vLow = Math.min(...vs);
  const uLeft = Math.min(...us);
  const alongU = boltChain(clusterValues(us), extentOf(0));
  for (let i = 0; i + 1 < alongU.length; i++) {
    const a = at(alongU[i]!, vLow - o);
    const c = at(alongU[i + 1]!, vLow - o);
    b.labelled(a, c, b.len(alongU[i + 1]! - alongU[i]!), owner, preview);
  }
  for (const u of alongU) b.segment(at(u, vLow - o), at(u, vLow), null, preview);
  const alongV = boltChain(clusterValues(vs), extentOf(1));
  for (let i = 0; i + 1 < alongV.length; i++) {
    const a = at(uLeft - o, alongV[i]!);
    const c = at(uLeft - o, alongV[i + 1]!);
    b.labelled(a, c, b.len(alongV[i + 1]! - alongV[i]!), owner, preview);
  }
  for (const v of alongV) b.segment(at(uLeft - o, v), at(uLeft, v), null, preview);
}

/** The 12 edges of a box's 8 corners (corner i has bit 0 for x, bit 1 for y, bit 2 for z). */
const BOX_EDGES: [number, number][] = [
  [0, 1],
  [2, 3],
  [4, 5],
  [6, 7],
  [0, 2],
  [1, 3],
  [4, 6],
  [5, 7],
  [0, 4],
  [1, 5],
  [2, 6],
  [3, 7],
];

function drawBox(b: Builder, box: DimBox, owner: string): void {
  if (box.corners.length !== 8) return;
  for (const [i, j] of BOX_EDGES) b.segment(box.corners[i]!, box.corners[j]!, owner, false, 'box');
  const centre = scale(
    box.corners.reduce((s, c) => add(s, c), [0, 0, 0] as Vec3),
    1 / 8,
  );
  b.label(centre, formatBoxLabel(box, b.view.system), owner, false, 'box');
}

/** The overlay of the store's state, the hover point and the snap marker. */
export function buildOverlay(
  state: MeasureState,
  view: OverlayView,
  snap: SnapShown | null,
): OverlayModel {
  const b = new Builder(view, state.labelOffsets, state.selectedOwner);
  state.chains.forEach((chain, i) => drawChain(b, chain, `c${i}`, false));
  state.faces.forEach((face, i) => drawFace(b, face, `f${i}`));
  state.bolts.forEach((bolt: BoltPattern, i) =>
    drawBolts(b, bolt.centers, bolt.plane, `b${i}`, false),
  );
  state.dimBoxes.forEach((box, i) => drawBox(b, box, `x${i}`));

  if (state.active) {
    const pts = state.preview ? [...state.points, state.preview] : state.points;
    if (state.type === 'plane' && state.firstNormal) {
      drawChain(b, { type: 'plane', pts, normal: state.firstNormal }, null, true);
    } else if (state.type === 'angle2' && state.firstLine) {
      b.dashed(state.firstLine[0], state.firstLine[1], 24, true);
    } else if (state.type === 'bolt' && state.boltPlane) {
      drawBolts(b, [], state.boltPlane, null, true);
    } else if (pts.length > 0 && state.type !== 'bolt' && state.type !== 'face') {
      drawChain(b, { type: state.type, pts }, null, true);
    }
  }

  let snapCaption: OverlayModel['snapCaption'] = null;
  if (snap && state.active) {
    const s = view.project(snap.point);
    if (s && snap.kind !== 'free') {
      b.marks.push({ kind: 'snap', at: s, snap: snap.kind, axis: snap.axis });
      const key = SNAP_CAPTION[snap.kind];
      if (key) snapCaption = { key, at: [s[0] + 12, s[1] - 12] };
    }
    if (snap.kind === 'axis' && snap.axis && snap.axisFrom) {
      const k = { x: 0, y: 1, z: 2 }[snap.axis];
      const dir: [number, number, number] = [0, 0, 0];
      dir[k] = 1;
      b.segment(
        add(snap.axisFrom, scale(dir, -AXIS_GUIDE_M)),
        add(snap.axisFrom, scale(dir, AXIS_GUIDE_M)),
        null,
        false,
        `axis-guide-${snap.axis}` as LineStyle,
      );
    }
    if (snap.lockedEdge && (snap.kind === 'edge' || snap.kind === 'mid')) {
      b.segment(snap.lockedEdge[0], snap.lockedEdge[1], null, false, 'locked');
    }
  }
  return {
    lines: b.lines,
    guides: b.guides,
    labels: b.labels,
    marks: b.marks,
    snapCaption,
    pick: b.pick,
  };
}
