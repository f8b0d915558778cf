// Scene ray casting for the canvas and its tools: a cursor pixel becomes a hit on the nearest
// visible surface, optionally snapped to corners and edges. It reads geometry only through the
// scene's pick pieces and the camera only through its ray and projection, so it runs on the page's
// main thread with no GPU read-back.

import type { Vec3 } from '../math/vec3';
import type { MeshPiece, Ray, RayHit, RenderCamera, SceneView, WorldRayCaster } from '../types';
import { PieceBVH, pieceBounds, rayMeetsBox } from './bvh';
import { ClipResolver } from './clip';
import { nearestPoint, type PointCloudProvider } from './point_clouds';
import { Raycaster } from './raycaster';
import {
  screenRadiusToWorld,
  SnapDetector,
  type SnapContext,
  type SnapOutcome,
} from './snap_detector';
import {
  NO_EDGE_LOCK,
  releasedLock,
  resolveSnapOptions,
  type EdgeLockInput,
  type Intersection,
  type MagneticResult,
  type RaycastOptions,
  type RaycastResult,
} from './types';

/** Above this many pieces the hierarchy answers the ray instead of the whole list. */
export const LINEAR_PIECE_LIMIT = 100;
/** World size of this many pixels decides whether a scan point lies in front of a surface. */
const POINT_PIXELS = 8;

type Visible = (expressId: number) => boolean;

function visibility(options: RaycastOptions | undefined): Visible {
  const hidden = options?.hiddenIds;
  const isolated = options?.isolatedIds;
  return (id) => !hidden?.has(id) && (!isolated || isolated.has(id));
}

interface InstancedEntry {
  piece: MeshPiece;
  box: Float32Array;
}

/** The scene's pick pieces, listed once each, with the hierarchy over them. Rebuilt when the
 * scene's pick geometry revision moves or when invalidated (host memory eviction). */
export class FlatPieceIndex {
  private revision: number | null = null;
  private plain: MeshPiece[] = [];
  private instanced: InstancedEntry[] = [];
  private bvh: PieceBVH | null = null;

  constructor(private readonly scene: SceneView) {}

  invalidate(): void {
    this.revision = null;
    this.plain = [];
    this.instanced = [];
    this.bvh = null;
  }

  get warm(): boolean {
    return this.revision === this.scene.pickGeometryRevision;
  }

  /** Every listed piece (plain, then instanced). */
  pieces(): readonly MeshPiece[] {
    this.refresh();
    return [...this.plain, ...this.instanced.map((e) => e.piece)];
  }

  refresh(): void {
    if (this.warm) return;
    const seen = new Set<MeshPiece>();
    const instKeys = new Set<string>();
    const instCount = new Map<number, number>();
    const plain: MeshPiece[] = [];
    const instanced: InstancedEntry[] = [];
    for (const piece of this.scene.pickPieces()) {
      if (seen.has(piece)) continue;
      seen.add(piece);
      if (piece.occurrenceKey === undefined) {
        plain.push(piece);
        continue;
      }
      // Occurrences of one entity are told apart by their number within it.
      const n = instCount.get(piece.expressId) ?? 0;
      instCount.set(piece.expressId, n + 1);
      const key = `${piece.expressId}:inst:${n}`;
      if (instKeys.has(key)) continue;
      instKeys.add(key);
      const box = new Float32Array(6);
      if (pieceBounds(piece, box, 0)) instanced.push({ piece, box });
    }
    this.plain = plain;
    this.instanced = instanced;
    this.bvh = plain.length > LINEAR_PIECE_LIMIT ? new PieceBVH(plain) : null;
    this.revision = this.scene.pickGeometryRevision;
  }

  /** The pieces a ray may hit: visible plain pieces (all of them, or those whose boxes the ray
   * meets once there are many), then visible instanced pieces whose boxes it meets. */
  candidates(ray: Ray, maxDistance: number, visible: Visible): MeshPiece[] {
    this.refresh();
    const out: MeshPiece[] = [];
    if (this.bvh) {
      for (const i of this.bvh.query(ray, maxDistance, [])) {
        const piece = this.plain[i]!;
        if (visible(piece.expressId)) out.push(piece);
      }
    } else {
      for (const piece of this.plain) if (visible(piece.expressId)) out.push(piece);
    }
    for (const e of this.instanced) {
      if (visible(e.piece.expressId) && rayMeetsBox(ray, e.box, 0, maxDistance)) out.push(e.piece);
    }
    return out;
  }
}

export interface RaycastEngineDeps {
  scene: SceneView;
  camera: RenderCamera;
  /** CSS size of the canvas. */
  canvasSize(): { width: number; height: number };
}

export class RaycastEngine {
  readonly raycaster = new Raycaster();
  readonly snapDetector = new SnapDetector();
  readonly flatIndex: FlatPieceIndex;
  private pointClouds: PointCloudProvider | null = null;

  constructor(private readonly deps: RaycastEngineDeps) {
    this.flatIndex = new FlatPieceIndex(deps.scene);
  }

  setPointCloudProvider(provider: PointCloudProvider | null): void {
    this.pointClouds = provider;
  }

  /** The piece list and hierarchy are stale (host memory eviction, batch changes). */
  invalidateBVHCache(): void {
    this.flatIndex.invalidate();
  }

  isCacheWarm(): boolean {
    return this.flatIndex.warm;
  }

  clearCaches(): void {
    this.flatIndex.invalidate();
    this.snapDetector.clearCache();
  }

  dispose(): void {
    this.clearCaches();
    this.pointClouds = null;
  }

  /** Plain hit under a CSS pixel, with the best vertex or face snap; null when nothing is hit. */
  raycastScene(x: number, y: number, options: RaycastOptions = {}): RaycastResult | null {
    try {
      const view = this.viewRay(x, y);
      if (!view) return null;
      const cast = this.cast(view.ray, Infinity, options);
      if (!cast.intersection || !cast.piece) return null;
      const snap = this.snapDetector.detectSnap(
        cast.intersection,
        cast.piece,
        options.snapOptions,
        this.snapContext(view.ray, view.height, cast.clip),
      );
      return { intersection: cast.intersection, snap };
    } catch (error) {
      console.error('Raycast error:', error);
      return null;
    }
  }

  /** Hit, snap target and edge lock under a CSS pixel; the lock input is what the caller holds. */
  raycastSceneMagnetic(
    x: number,
    y: number,
    lockInput: EdgeLockInput | null = NO_EDGE_LOCK,
    options: RaycastOptions = {},
  ): MagneticResult {
    const empty = (): MagneticResult => ({
      intersection: null,
      snapTarget: null,
      edgeLock: releasedLock(),
    });
    try {
      const view = this.viewRay(x, y);
      if (!view) return empty();
      const cast = this.cast(view.ray, Infinity, options);
      const ctx = this.snapContext(view.ray, view.height, cast.clip);
      let outcome: SnapOutcome = { snapTarget: null, edgeLock: releasedLock() };
      if (cast.candidates > 0) {
        outcome = this.snapDetector.detectMagneticSnap(
          cast.intersection,
          cast.piece,
          lockInput ?? NO_EDGE_LOCK,
          options.snapOptions,
          ctx,
        );
      }
      if (resolveSnapOptions(options.snapOptions).snapToPointClouds) {
        outcome = this.applyPointClouds(
          view.ray,
          view.height,
          cast.intersection,
          outcome,
          options,
          cast.clip,
        );
      }
      return { intersection: cast.intersection, ...outcome };
    } catch (error) {
      console.error('Magnetic raycast error:', error);
      return empty();
    }
  }

  /** The nearest visible hit of a world ray within maxDistance (walking, tools). */
  castWorldRay(ray: Ray, maxDistance: number, options: RaycastOptions = {}): RayHit | null {
    try {
      const hit = this.cast(ray, maxDistance, options).intersection;
      if (!hit) return null;
      return {
        point: hit.point,
        normal: hit.normal,
        distance: hit.distance,
        expressId: hit.expressId,
        modelIndex: hit.modelIndex,
      };
    } catch (error) {
      console.error('Raycast error:', error);
      return null;
    }
  }

  /** A `WorldRayCaster` that reads the current visibility and clip state on every call. */
  worldRayCaster(options: () => RaycastOptions): WorldRayCaster {
    return (ray, maxDistance) => this.castWorldRay(ray, maxDistance, options());
  }

  private viewRay(x: number, y: number): { ray: Ray; height: number } | null {
    const { width, height } = this.deps.canvasSize();
    if (!(width > 0) || !(height > 0)) return null;
    return { ray: this.deps.camera.unprojectToRay(x, y, width, height), height };
  }

  private cast(
    ray: Ray,
    maxDistance: number,
    options: RaycastOptions,
  ): {
    intersection: Intersection | null;
    piece: MeshPiece | null;
    candidates: number;
    clip: ClipResolver;
  } {
    const clip = new ClipResolver(options.clip);
    const pieces = this.flatIndex.candidates(ray, maxDistance, visibility(options));
    const intersection = pieces.length
      ? this.raycaster.intersect(ray, pieces, { clip, maxDistance })
      : null;
    const piece = intersection ? pieces[intersection.meshIndex]! : null;
    return { intersection, piece, candidates: pieces.length, clip };
  }

  private snapContext(ray: Ray, height: number, clip: ClipResolver): SnapContext {
    return { ray, camera: this.deps.camera, canvasHeight: height, clip };
  }

  private applyPointClouds(
    ray: Ray,
    height: number,
    intersection: Intersection | null,
    outcome: SnapOutcome,
    options: RaycastOptions,
    clip: ClipResolver,
  ): SnapOutcome {
    const sets = this.pointClouds?.() ?? [];
    if (sets.length === 0) return outcome;
    const radiusAt = (d: number) => screenRadiusToWorld(this.deps.camera, height, POINT_PIXELS, d);
    const limit = intersection?.distance ?? Infinity;
    const hit = nearestPoint(
      ray,
      sets,
      limit,
      radiusAt,
      visibility(options),
      (p: Vec3, id: number) => clip.keeps(id, p[0], p[1], p[2]),
    );
    if (!hit) return outcome;
    const wins =
      !outcome.snapTarget ||
      !intersection ||
      hit.distance < intersection.distance - radiusAt(hit.distance);
    if (!wins) return outcome;
    return {
      snapTarget: {
        type: 'point_cloud',
        position: hit.point,
        expressId: hit.expressId,
        confidence: 1,
      },
      edgeLock: releasedLock(),
    };
  }
}
