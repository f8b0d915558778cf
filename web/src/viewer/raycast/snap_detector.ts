// Snapping of a hit to the model's features: corners, edges (with a lock that keeps the cursor on
// an edge until it clearly leaves), face centres and faces. Radii are screen pixels turned into
// world sizes at the hit's distance, so snapping feels the same near and far.

import type { MeshPiece, Ray, RenderCamera } from '../types';
import type { Vec3 } from '../math/vec3';
import type { ClipResolver } from './clip';
import { buildClippedView, capEntry } from './clipped_view';
import {
  buildPieceGeometry,
  pieceCacheKey,
  pieceContentKey,
  type Junction,
  type PieceGeometry,
  type SnapEdge,
} from './geometry_cache';
import {
  releasedLock,
  resolveSnapOptions,
  type EdgeLockInput,
  type EdgeLockResult,
  type Intersection,
  type LockedEdge,
  type SnapOptions,
  type SnapTarget,
} from './types';

const MAX_CLIPPED_VIEWS = 256;
const CORNER_BAND = 0.08;

/** World size of a radius of `pixels` CSS pixels at `distance` from the camera. */
export function screenRadiusToWorld(
  camera: RenderCamera,
  canvasHeight: number,
  pixels: number,
  distance: number,
): number {
  if (!(canvasHeight > 0)) return 0;
  if (camera.getProjectionMode() === 'orthographic') {
    return (pixels / canvasHeight) * 2 * camera.getOrthoSize();
  }
  return (pixels / canvasHeight) * 2 * distance * Math.tan(camera.getFOV() / 2);
}

/** What a snap needs of the cast beyond the hit. */
export interface SnapContext {
  ray: Ray;
  camera: RenderCamera;
  /** CSS pixels. */
  canvasHeight: number;
  clip: ClipResolver;
}

export interface SnapOutcome {
  snapTarget: SnapTarget | null;
  edgeLock: EdgeLockResult;
}

/** An edge end or junction that may act as a corner. */
interface Corner {
  point: Vec3;
  valence: number;
  atEnd: boolean;
}

interface EdgeShape {
  v0: Vec3;
  v1: Vec3;
  v0Valence: number;
  v1Valence: number;
  junctions: readonly Junction[];
}

interface CachedGeometry {
  geometry: PieceGeometry;
  /** The content key of an occurrence piece, null for other pieces (their key is their content). */
  content: string | null;
}

function contentOf(piece: MeshPiece): string | null {
  return piece.occurrenceKey === undefined ? null : pieceContentKey(piece);
}

const TYPE_PRIORITY: Record<SnapTarget['type'], number> = {
  vertex: 4,
  edge: 3,
  face_center: 2,
  face: 1,
  point_cloud: 0,
};

function d3(a: Vec3, b: Vec3): number {
  return Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

/** Closest point of segment v0–v1 to p, with its parameter. */
function closestOnSegment(v0: Vec3, v1: Vec3, p: Vec3): { point: Vec3; t: number } {
  const d: Vec3 = [v1[0] - v0[0], v1[1] - v0[1], v1[2] - v0[2]];
  const dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  let t = dd > 0 ? ((p[0] - v0[0]) * d[0] + (p[1] - v0[1]) * d[1] + (p[2] - v0[2]) * d[2]) / dd : 0;
  t = Math.min(1, Math.max(0, t));
  return { point: [v0[0] + d[0] * t, v0[1] + d[1] * t, v0[2] + d[2] * t], t };
}

function lexCompare(a: Vec3, b: Vec3): number {
  return a[0] - b[0] || a[1] - b[1] || a[2] - b[2];
}

/** The corner near parameter t of an edge, seen from `reference` within `radius`, or null. */
function cornerTest(edge: EdgeShape, t: number, reference: Vec3, radius: number): Corner | null {
  const candidates: Corner[] = [];
  if (t < CORNER_BAND) candidates.push({ point: edge.v0, valence: edge.v0Valence, atEnd: true });
  if (t > 1 - CORNER_BAND)
    candidates.push({ point: edge.v1, valence: edge.v1Valence, atEnd: true });
  for (const j of edge.junctions) {
    if (Math.abs(t - j.t) < CORNER_BAND)
      candidates.push({ point: j.point, valence: j.valence, atEnd: false });
  }
  const nearest = (list: Corner[]) => {
    let best: Corner | null = null;
    let bestD = Infinity;
    for (const c of list) {
      const d = d3(c.point, reference);
      if (d < bestD) {
        best = c;
        bestD = d;
      }
    }
    return best ? { corner: best, distance: bestD } : null;
  };
  const pick = nearest(candidates.filter((c) => c.valence >= 2)) ?? nearest(candidates);
  if (!pick || !(pick.distance < radius) || pick.corner.valence < 2) return null;
  return pick.corner;
}

function cornerConfidence(valence: number): number {
  return Math.min(1, 0.99 + valence * 0.15);
}

export class SnapDetector {
  // An occurrence keeps its key when its model is moved, so entries of occurrences also remember
  // the content they were built from and are rebuilt when it differs.
  private entries = new Map<string, CachedGeometry>();
  private clippedViews = new Map<string, CachedGeometry>();
  /** The planes key in force when the current lock was made. */
  private lockClipKey = '';

  clearCache(): void {
    this.entries.clear();
    this.clippedViews.clear();
    this.lockClipKey = '';
  }

  /** The cache entry of a piece, built on first use. */
  geometry(piece: MeshPiece): PieceGeometry {
    const key = pieceCacheKey(piece);
    const content = contentOf(piece);
    const cached = this.entries.get(key);
    if (cached && cached.content === content) return cached.geometry;
    const geometry = buildPieceGeometry(piece);
    this.entries.set(key, { geometry, content });
    return geometry;
  }

  /** The piece's geometry as the cut view shows it, with the cap entry of the ray if any. */
  viewedGeometry(
    piece: MeshPiece,
    intersection: Intersection,
    ctx: SnapContext,
  ): { geometry: PieceGeometry; cap: Vec3 | null } {
    const entry = this.geometry(piece);
    const spaces = ctx.clip.forEntity(piece.expressId);
    if (spaces.length === 0) return { geometry: entry, cap: null };
    const key = `${ctx.clip.keyFor(piece.expressId)}|${pieceCacheKey(piece)}`;
    const content = contentOf(piece);
    let view = this.clippedViews.get(key);
    if (!view || view.content !== content) {
      if (!view && this.clippedViews.size >= MAX_CLIPPED_VIEWS) this.clippedViews.clear();
      view = { geometry: buildClippedView(piece, entry, spaces), content };
      this.clippedViews.set(key, view);
    }
    return {
      geometry: view.geometry,
      cap: capEntry(ctx.ray, view.geometry, spaces, intersection.distance),
    };
  }

  /** Vertices within 0.2 r of the point. */
  findVertices(point: Vec3, vertices: readonly Vec3[], r: number, expressId: number): SnapTarget[] {
    const reach = 0.2 * r;
    const out: SnapTarget[] = [];
    if (!(reach > 0)) return out;
    for (const v of vertices) {
      const d = d3(v, point);
      if (d <= reach)
        out.push({ type: 'vertex', position: v, expressId, confidence: 0.95 - d / reach });
    }
    return out;
  }

  /** The face at the hit, and the hit triangle's centre when within r and not cut away. */
  findFaces(
    intersection: Intersection,
    piece: MeshPiece,
    r: number,
    clip: ClipResolver | null,
  ): SnapTarget[] {
    const out: SnapTarget[] = [
      {
        type: 'face',
        position: intersection.point,
        expressId: intersection.expressId,
        confidence: 0.5,
        normal: intersection.normal,
        metadata: { faceIndex: intersection.triangleIndex },
      },
    ];
    const idx = piece.indices;
    const pos = piece.positions;
    const o = piece.origin ?? [0, 0, 0];
    const t = 3 * intersection.triangleIndex;
    if (t + 2 >= idx.length) return out;
    const c: [number, number, number] = [0, 0, 0];
    for (let k = 0; k < 3; k++) {
      const v = 3 * idx[t + k]!;
      for (let a = 0; a < 3; a++) c[a] = c[a]! + (pos[v + a]! + o[a]!) / 3;
    }
    const d = d3(c, intersection.point);
    if (!(d <= r) || !c.every(Number.isFinite)) return out;
    if (clip && !clip.keeps(intersection.expressId, c[0], c[1], c[2])) return out;
    out.push({
      type: 'face_center',
      position: c,
      expressId: intersection.expressId,
      confidence: 0.7 * (1 - d / r),
      normal: intersection.normal,
      metadata: { faceIndex: intersection.triangleIndex },
    });
    return out;
  }

  /** By type (vertex, edge, face centre, face, point cloud), then by confidence. */
  getBestSnapTarget(targets: readonly SnapTarget[]): SnapTarget | null {
    let best: SnapTarget | null = null;
    for (const t of targets) {
      if (
        !best ||
        TYPE_PRIORITY[t.type] > TYPE_PRIORITY[best.type] ||
        (TYPE_PRIORITY[t.type] === TYPE_PRIORITY[best.type] && t.confidence > best.confidence)
      ) {
        best = t;
      }
    }
    return best;
  }

  /** Snap of a plain cast: the best of the hit triangle's corners and its face. It builds no
   * snap geometry, so picking stays cheap on pieces the cursor has not visited. */
  detectSnap(
    intersection: Intersection,
    piece: MeshPiece,
    options: SnapOptions | undefined,
    ctx: SnapContext,
  ): SnapTarget | null {
    const o = resolveSnapOptions(options);
    const r = this.radiusAt(intersection.point, o.screenSnapRadius, ctx);
    const targets: SnapTarget[] = [];
    if (o.snapToFaces) targets.push(...this.findFaces(intersection, piece, r, ctx.clip));
    if (o.snapToVertices) {
      const corners = triangleCorners(piece, intersection.triangleIndex);
      targets.push(...this.findVertices(intersection.point, corners, r, intersection.expressId));
    }
    return this.getBestSnapTarget(targets);
  }

  private radiusAt(point: Vec3, pixels: number, ctx: SnapContext): number {
    return screenRadiusToWorld(
      ctx.camera,
      ctx.canvasHeight,
      pixels,
      d3(ctx.camera.getPosition(), point),
    );
  }

  private faceOrVertex(
    intersection: Intersection,
    piece: MeshPiece,
    geometry: PieceGeometry,
    r: number,
    o: { snapToFaces: boolean; snapToVertices: boolean },
    ctx: SnapContext,
  ): SnapTarget | null {
    const targets: SnapTarget[] = [];
    if (o.snapToFaces) targets.push(...this.findFaces(intersection, piece, r, ctx.clip));
    if (o.snapToVertices) {
      targets.push(
        ...this.findVertices(intersection.point, geometry.vertices, r, intersection.expressId),
      );
    }
    return this.getBestSnapTarget(targets);
  }

  detectMagneticSnap(
    intersection: Intersection | null,
    piece: MeshPiece | null,
    lock: EdgeLockInput,
    options: SnapOptions | undefined,
    ctx: SnapContext,
  ): SnapOutcome {
    if (!intersection || !piece) return { snapTarget: null, edgeLock: releasedLock() };
    const o = resolveSnapOptions(options);
    const { geometry, cap } = this.viewedGeometry(piece, intersection, ctx);
    const hit = intersection.point;
    const r = this.radiusAt(cap ?? hit, o.screenSnapRadius, ctx);
    const fallback = (): SnapTarget | null =>
      this.faceOrVertex(intersection, piece, geometry, r, o, ctx);
    if (!o.snapToEdges) return { snapTarget: fallback(), edgeLock: releasedLock() };

    const clipKey = ctx.clip.keyFor(intersection.expressId);
    let released = false;
    if (lock.edge && lock.meshExpressId === intersection.expressId) {
      if (clipKey !== this.lockClipKey) {
        released = true;
      } else {
        const locked = findEdge(geometry, lock.edge);
        const reference = locked?.edge.cut && cap ? cap : hit;
        const kept = this.maintainEdgeLock(lock, reference, r, geometry);
        if (kept) return kept;
        released = true;
      }
    }

    const E = 3 * r;
    const K = 2 * E;
    const n = intersection.normal;
    const cutList: { edge: SnapEdge; point: Vec3; t: number; distance: number }[] = [];
    const others: typeof cutList = [];
    for (const edge of geometry.edges) {
      if (cap && edge.cut) {
        const c = closestOnSegment(edge.v0, edge.v1, cap);
        const distance = d3(c.point, cap);
        if (distance <= E) cutList.push({ edge, ...c, distance });
        continue;
      }
      const c = closestOnSegment(edge.v0, edge.v1, hit);
      const distance = d3(c.point, hit);
      if (distance > E) continue;
      const ahead =
        (c.point[0] - hit[0]) * n[0] + (c.point[1] - hit[1]) * n[1] + (c.point[2] - hit[2]) * n[2];
      if (ahead <= E / 2) others.push({ edge, ...c, distance });
    }
    const candidates = cutList.length > 0 ? cutList : others;
    const reference = cutList.length > 0 && cap ? cap : hit;
    if (candidates.length === 0) {
      const edgeLock = releasedLock();
      edgeLock.shouldRelease = released;
      return { snapTarget: fallback(), edgeLock };
    }
    const interior = (t: number) => (t > 0 && t < 1 ? 0 : 1);
    candidates.sort(
      (a, b) =>
        a.distance - b.distance ||
        interior(a.t) - interior(b.t) ||
        b.edge.length - a.edge.length ||
        lexCompare(a.edge.v0, b.edge.v0) ||
        lexCompare(a.edge.v1, b.edge.v1),
    );
    const best = candidates[0]!;
    const edge = best.edge;
    const corner = cornerTest(edge, best.t, reference, K);
    const vertices: [Vec3, Vec3] = [edge.v0, edge.v1];
    const snapTarget: SnapTarget = corner
      ? {
          type: 'vertex',
          position: corner.point,
          expressId: intersection.expressId,
          confidence: cornerConfidence(corner.valence),
          metadata: { vertices, edgeIndex: edge.index },
        }
      : {
          type: 'edge',
          position: best.point,
          expressId: intersection.expressId,
          confidence: 0.999 * (1 - best.distance / E),
          metadata: { vertices, edgeIndex: edge.index },
        };
    this.lockClipKey = clipKey;
    return {
      snapTarget,
      edgeLock: {
        edge: { v0: edge.v0, v1: edge.v1 },
        meshExpressId: intersection.expressId,
        edgeT: best.t,
        shouldLock: true,
        shouldRelease: false,
        isCorner: !!corner?.atEnd,
        cornerValence: corner?.atEnd ? corner.valence : 0,
      },
    };
  }

  /** Keeps a held edge while the reference point stays within the escape radius, which grows
   * with the lock's strength; null when the lock is to be released. */
  maintainEdgeLock(
    lock: EdgeLockInput,
    reference: Vec3,
    r: number,
    geometry: PieceGeometry,
  ): SnapOutcome | null {
    const held = lock.edge;
    if (!held || lock.meshExpressId === null) return null;
    const { point, t } = closestOnSegment(held.v0, held.v1, reference);
    const distance = d3(point, reference);
    const escape = r * 2.5 * (1 + 0.5 * lock.lockStrength);
    if (!(distance <= escape)) return null;
    const found = findEdge(geometry, held);
    let shape: EdgeShape = { v0: held.v0, v1: held.v1, v0Valence: 0, v1Valence: 0, junctions: [] };
    if (found) {
      shape = found.reversed
        ? {
            v0: held.v0,
            v1: held.v1,
            v0Valence: found.edge.v1Valence,
            v1Valence: found.edge.v0Valence,
            junctions: found.edge.junctions.map((j) => ({ ...j, t: 1 - j.t })).reverse(),
          }
        : { ...found.edge, v0: held.v0, v1: held.v1 };
    }
    const corner = cornerTest(shape, t, reference, 6 * r);
    const vertices: [Vec3, Vec3] = [held.v0, held.v1];
    const metadata: SnapTarget['metadata'] = found
      ? { vertices, edgeIndex: found.edge.index }
      : { vertices };
    const snapTarget: SnapTarget = corner
      ? {
          type: 'vertex',
          position: corner.point,
          expressId: lock.meshExpressId,
          confidence: cornerConfidence(corner.valence),
          metadata,
        }
      : {
          type: 'edge',
          position: point,
          expressId: lock.meshExpressId,
          confidence: Math.min(1, Math.max(0, 0.999 * (1 - distance / (3 * r)))),
          metadata,
        };
    return {
      snapTarget,
      edgeLock: {
        edge: held,
        meshExpressId: lock.meshExpressId,
        edgeT: t,
        shouldLock: true,
        shouldRelease: false,
        isCorner: !!corner?.atEnd,
        cornerValence: corner?.atEnd ? corner.valence : 0,
      },
    };
  }
}

/** World corners of one triangle of a piece. */
function triangleCorners(piece: MeshPiece, triangle: number): Vec3[] {
  const idx = piece.indices;
  const pos = piece.positions;
  const o = piece.origin ?? [0, 0, 0];
  const out: Vec3[] = [];
  for (let k = 0; k < 3; k++) {
    const v = 3 * (idx[3 * triangle + k] ?? 0);
    if (v + 2 < pos.length) out.push([pos[v]! + o[0], pos[v + 1]! + o[1], pos[v + 2]! + o[2]]);
  }
  return out;
}

/** The geometry's edge with the held edge's ends, in either direction. */
function findEdge(
  geometry: PieceGeometry,
  held: LockedEdge,
): { edge: SnapEdge; reversed: boolean } | null {
  const tol = geometry.tolerance;
  const near = (a: Vec3, b: Vec3) => d3(a, b) <= tol;
  for (const edge of geometry.edges) {
    if (near(edge.v0, held.v0) && near(edge.v1, held.v1)) return { edge, reversed: false };
    if (near(edge.v0, held.v1) && near(edge.v1, held.v0)) return { edge, reversed: true };
  }
  return null;
}
