// The measuring tool on the canvas: pointer moves preview the snapped point (once per animation
// frame), clicks add points or pick faces, edges and grid lines by the measuring type, and the
// keys finish, leave, delete and undo. The canvas routes its events here while measuring; the
// ray casts, the grid lines, the selection and the meshes of an entity come in through `deps`.

import { signal } from '@preact/signals';
import type { Vec3 } from '../math/vec3';
import { combinedBox, footOnLine, orientedBox, planFootToAxis, type Bounds } from './geometry';
import { annotationHistory, type AnnotationHistory } from './history';
import { boltCentres, faceOutline, type MeshPiece } from './mesh_features';
import { pickOwner, type PickShape, type Point2 } from './overlay_pick';
import {
  classifyTarget,
  constrainToAxis,
  nextEdgeLock,
  RELEASED_LOCK,
  type EdgeLock,
  type MeasurePoint,
  type SnapTarget,
} from './snap_choice';
import { boltEntities, boltFaceClick, type MeasureStore } from './store';
import { facesParallel } from './geometry';

export interface EdgeRef {
  v0: Vec3;
  v1: Vec3;
}

/** The lock the tool holds between casts. */
export interface EdgeLockInput {
  edge: EdgeRef | null;
  meshExpressId: number | null;
  lockStrength: number;
}

export interface SnapOptions {
  snapToVertices: boolean;
  snapToEdges: boolean;
  snapToFaces: boolean;
  screenSnapRadius: number;
}

export interface CastVisibility {
  hiddenIds: ReadonlySet<number>;
  isolatedIds: ReadonlySet<number> | null;
}

export interface FaceHit {
  point: Vec3;
  normal: Vec3;
  expressId: number;
}

export interface MagneticResult {
  intersection: FaceHit | null;
  snapTarget: {
    type: 'vertex' | 'edge' | 'face' | 'face_center' | 'point_cloud';
    position: Vec3;
    expressId?: number;
    metadata?: { vertices?: [Vec3, Vec3] };
  } | null;
  edgeLock: {
    edge: EdgeRef | null;
    meshExpressId?: number | null;
    shouldLock: boolean;
    shouldRelease: boolean;
  };
}

export interface MeasureToolDeps {
  store: MeasureStore;
  history?: AnnotationHistory;
  /** The scene's magnetic cast at a CSS pixel of the canvas. */
  castMagnetic(
    x: number,
    y: number,
    lock: EdgeLockInput,
    options: CastVisibility & { snapOptions: SnapOptions },
  ): MagneticResult;
  /** The scene's plain cast: point, unit normal and entity of the face under the pixel. */
  castFace(x: number, y: number, options: CastVisibility): FaceHit | null;
  visibility(): CastVisibility;
  /** Runs `run` before the next repaint (one evaluation per animation frame). */
  requestFrame(run: () => void): void;
  /** The overlay needs drawing again. */
  redraw(): void;
  project(p: Vec3): Point2 | null;
  /** The grid lines shown, as pairs of world points. */
  gridLines?(): readonly [Vec3, Vec3][];
  /** The world triangles of an entity. */
  entityPieces?(id: number): readonly MeshPiece[];
  /** The world transform of an entity (column-major 4 × 4), for its oriented box. */
  entityTransform?(id: number): readonly number[] | null;
  entityBounds?(id: number): Bounds | null;
  /** The multi-selection, else the group, else the selected element. */
  selectionTargets?(): number[];
  /** A click that does not measure selects as usual. */
  select?(hit: FaceHit, additive: boolean): void;
  /** Escape leaves the other tools too: walking, markup, navigation mode "select". */
  leaveOtherTools?(): void;
  /** The overlay's pick shapes of the last drawing (selecting mode). */
  pickShapes?(): readonly PickShape[];
}

export const MEASURE_SNAP_OPTIONS: SnapOptions = {
  snapToVertices: true,
  snapToEdges: true,
  snapToFaces: false,
  screenSnapRadius: 30,
};

const GRID_PICK_PX = 14;
const GRID_SAMPLES = 24;

export interface ShownSnap extends MeasurePoint {
  axis: 'x' | 'y' | 'z' | null;
  axisFrom: Vec3 | null;
  /** The element the point was picked on; null for none. */
  entity: number | null;
}

function toTarget(r: MagneticResult): SnapTarget | null {
  const t = r.snapTarget;
  if (!t) return null;
  if (t.type === 'face' || t.type === 'face_center') return { type: 'face', point: t.position };
  const target: SnapTarget = { type: t.type, point: t.position };
  if (t.type === 'edge' && t.metadata?.vertices) target.edge = t.metadata.vertices;
  return target;
}

function segmentDistance(p: Point2, a: Point2, b: Point2): number {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const dd = dx * dx + dy * dy;
  const t = dd > 0 ? Math.min(1, Math.max(0, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / dd)) : 0;
  return Math.hypot(p[0] - (a[0] + t * dx), p[1] - (a[1] + t * dy));
}

export class MeasureTool {
  /** The snap marker shown: the last evaluated point. */
  readonly snap = signal<ShownSnap | null>(null);
  private lock: EdgeLock = RELEASED_LOCK;
  private pending: { x: number; y: number; shift: boolean } | null = null;
  private frameQueued = false;
  private readonly history: AnnotationHistory;

  constructor(private readonly deps: MeasureToolDeps) {
    this.history = deps.history ?? annotationHistory;
  }

  private get store(): MeasureStore {
    return this.deps.store;
  }

  /** The lock held now (what the next cast receives). */
  get edgeLock(): Readonly<EdgeLock> {
    return this.lock;
  }

  /** One magnetic cast with the lock held, the lock updated, the point chosen. */
  private snapAt(x: number, y: number, shift: boolean): ShownSnap | null {
    const vis = this.deps.visibility();
    const held = this.lock;
    const r = this.deps.castMagnetic(
      x,
      y,
      {
        edge: held.edge ? { v0: held.edge[0], v1: held.edge[1] } : null,
        meshExpressId: held.entity,
        lockStrength: held.strength,
      },
      { ...vis, snapOptions: MEASURE_SNAP_OPTIONS },
    );
    const l = r.edgeLock;
    this.lock = nextEdgeLock(held, {
      released: l.shouldRelease || !l.shouldLock,
      edge: l.edge ? [l.edge.v0, l.edge.v1] : null,
      entity: l.meshExpressId ?? r.intersection?.expressId ?? null,
    });
    const chosen = classifyTarget(toTarget(r), r.intersection?.point ?? null);
    if (!chosen) return null;
    // A snapped edge may be the held one, on the element the lock holds.
    const entity =
      r.snapTarget?.expressId ??
      (chosen.edge ? this.lock.entity : null) ??
      r.intersection?.expressId ??
      null;
    const points = this.store.state.value.points;
    const last = points[points.length - 1];
    if (shift && last) {
      const c = constrainToAxis(chosen.point, last);
      return { point: c.point, kind: 'axis', axis: c.axis, axisFrom: last, entity };
    }
    return { ...chosen, axis: null, axisFrom: null, entity };
  }

  /** A pointer move: evaluated before the next repaint, the latest position only. */
  pointerMove(x: number, y: number, shift: boolean): void {
    if (!this.store.state.value.active || this.store.state.value.selecting) return;
    this.pending = { x, y, shift };
    if (this.frameQueued) return;
    this.frameQueued = true;
    this.deps.requestFrame(() => {
      this.frameQueued = false;
      const p = this.pending;
      this.pending = null;
      if (p) this.preview(p.x, p.y, p.shift);
    });
  }

  private preview(x: number, y: number, shift: boolean): void {
    const s = this.store.state.value;
    if (!s.active) return;
    const type = s.type;
    if (type === 'plane') {
      const hit = this.deps.castFace(x, y, this.deps.visibility());
      const ok = hit && (!s.firstNormal || facesParallel(s.firstNormal, hit.normal));
      this.snap.value = null;
      this.store.setPreview(ok && s.firstNormal ? hit.point : null);
      this.deps.redraw();
      return;
    }
    if (type === 'face' || type === 'bolt') {
      this.snap.value = null;
      this.deps.redraw();
      return;
    }
    const snapped = this.snapAt(x, y, shift);
    this.snap.value = snapped;
    const hovering = type === 'angle2' ? null : (snapped?.point ?? null);
    if (s.preview !== hovering) this.store.setPreview(hovering);
    this.deps.redraw();
  }

  /** Leaving the canvas clears the hover point. */
  pointerLeave(): void {
    this.pending = null;
    this.snap.value = null;
    if (this.store.state.value.preview) this.store.setPreview(null);
    this.deps.redraw();
  }

  /** A click without drag. True when the tool took it (else the canvas selects as usual). */
  click(x: number, y: number, shift: boolean, additive = false): boolean {
    const s = this.store.state.value;
    if (s.selecting) {
      const shapes = this.deps.pickShapes?.() ?? [];
      this.store.selectOwner(pickOwner([x, y], shapes));
      this.deps.redraw();
      return true;
    }
    if (!s.active) return false;
    const vis = () => this.deps.visibility();
    switch (s.type) {
      case 'distance':
      case 'xyz':
      case 'angle':
      case 'radius': {
        const p = this.snapAt(x, y, shift);
        if (p) this.store.addPoint(p.point, p.entity);
        break;
      }
      case 'plane': {
        const hit = this.deps.castFace(x, y, vis());
        if (hit) this.store.addPlane(hit.point, hit.normal, hit.expressId);
        break;
      }
      case 'axis': {
        if (s.points.length === 0) {
          const p = this.snapAt(x, y, shift);
          if (p) this.store.addPoint(p.point, p.entity);
          break;
        }
        const line = this.nearestGridLine([x, y]);
        if (!line) break;
        const from = s.points[0]!;
        const f = planFootToAxis(from, line[0], line[1]);
        this.store.addLineMeasure('axis', from, f.foot, f.guide);
        break;
      }
      case 'project': {
        const p = this.snapAt(x, y, shift);
        if (!p) break;
        if (s.points.length === 0) {
          this.store.addPoint(p.point, p.entity);
          break;
        }
        if (!p.edge) break;
        const from = s.points[0]!;
        const f = footOnLine(from, p.edge[0], p.edge[1]);
        this.store.addLineMeasure(
          'project',
          from,
          f.foot,
          f.guide,
          p.entity === null ? [] : [p.entity],
        );
        break;
      }
      case 'angle2': {
        const p = this.snapAt(x, y, false);
        if (p?.edge) this.store.addAngleLines([p.edge[0], p.edge[1]], p.entity);
        break;
      }
      case 'face': {
        const hit = this.deps.castFace(x, y, vis());
        if (!hit) break;
        const corners = faceOutline(
          this.deps.entityPieces?.(hit.expressId) ?? [],
          hit.point,
          hit.normal,
        );
        if (corners) this.store.addFace({ corners, normal: hit.normal }, hit.expressId);
        break;
      }
      case 'bolt': {
        const hit = this.deps.castFace(x, y, vis());
        if (!hit) break;
        const centres = s.boltIds.flatMap((id) => boltCentres(this.deps.entityPieces?.(id) ?? []));
        const plane = { point: hit.point, normal: hit.normal, entity: hit.expressId };
        if (boltFaceClick(this.store, plane, centres) === 'select') {
          this.deps.select?.(hit, additive);
        }
        break;
      }
    }
    this.deps.redraw();
    return true;
  }

  /** The grid line nearest the cursor within 14 px, measured to its projected polyline. */
  private nearestGridLine(p: Point2): [Vec3, Vec3] | null {
    let best: [Vec3, Vec3] | null = null;
    let bestDistance = GRID_PICK_PX;
    for (const line of this.deps.gridLines?.() ?? []) {
      let prev: Point2 | null = null;
      for (let i = 0; i <= GRID_SAMPLES; i++) {
        const t = i / GRID_SAMPLES;
        const w: Vec3 = [
          line[0][0] + (line[1][0] - line[0][0]) * t,
          line[0][1] + (line[1][1] - line[0][1]) * t,
          line[0][2] + (line[1][2] - line[0][2]) * t,
        ];
        const s = this.deps.project(w);
        if (s && prev) {
          const d = segmentDistance(p, prev, s);
          if (d <= bestDistance) {
            bestDistance = d;
            best = line;
          }
        }
        prev = s;
      }
    }
    return best;
  }

  /** The selection changed: in bolt mode, its fasteners and openings become the bolt ids. */
  selectionChanged(selection: readonly { id: number; typeName: string }[]): void {
    const s = this.store.state.value;
    if (!s.active || s.type !== 'bolt') return;
    const ids = boltEntities(selection);
    if (ids.length > 0) this.store.setBolts(ids);
    this.deps.redraw();
  }

  /**
   * The dimension-box button: one entity gives its oriented box, several their joint box. As
   * its tooltip says, a click while boxes are shown clears them instead.
   */
  dimensionBox(): boolean {
    if (this.store.state.value.dimBoxes.length > 0) {
      this.store.clearDimBoxes();
      this.deps.redraw();
      return true;
    }
    const ids = this.deps.selectionTargets?.() ?? [];
    const bounds = ids
      .map((id) => this.deps.entityBounds?.(id) ?? null)
      .filter((b): b is Bounds => b !== null);
    if (bounds.length === 0) return false;
    if (ids.length === 1) {
      const id = ids[0]!;
      const vertices: Vec3[] = [];
      for (const piece of this.deps.entityPieces?.(id) ?? []) {
        const pos = piece.positions;
        for (let i = 0; i + 2 < pos.length; i += 3)
          vertices.push([pos[i]!, pos[i + 1]!, pos[i + 2]!]);
      }
      this.store.addDimBox(
        orientedBox(this.deps.entityTransform?.(id) ?? null, vertices, bounds[0]!),
        ids,
      );
    } else {
      const box = combinedBox(bounds);
      if (box) this.store.addDimBox(box, ids);
    }
    this.deps.redraw();
    return true;
  }

  /** The context menu while measuring finishes the chain (the menu itself is suppressed). */
  contextMenu(): boolean {
    if (!this.store.state.value.active) return false;
    this.store.finishChain();
    this.deps.redraw();
    return true;
  }

  /** A key on the canvas while measuring or picking measurements; true when the tool used it. */
  keyDown(e: {
    key: string;
    code?: string;
    ctrlKey?: boolean;
    metaKey?: boolean;
    shiftKey?: boolean;
  }): boolean {
    const s = this.store.state.value;
    // Off, the keys belong to the page (Ctrl+Z then undoes element edits, Escape is the canvas's).
    if (!s.active && !s.selecting) return false;
    const ctrl = e.ctrlKey === true || e.metaKey === true;
    const letter = e.code?.startsWith('Key') ? e.code.slice(3).toLowerCase() : e.key.toLowerCase();
    if (ctrl && letter === 'z') {
      if (e.shiftKey) this.history.redo();
      else this.history.undo();
      this.deps.redraw();
      return true;
    }
    if (ctrl && letter === 'y') {
      this.history.redo();
      this.deps.redraw();
      return true;
    }
    if (e.key === 'Escape') {
      if (s.selecting && s.selectedOwner !== null) {
        this.store.selectOwner(null);
      } else {
        this.leave();
        this.deps.leaveOtherTools?.();
      }
      this.deps.redraw();
      return true;
    }
    if (e.key === 'Enter') {
      this.store.finishChain();
      this.deps.redraw();
      return true;
    }
    if (e.key === 'Delete' || e.key === 'Backspace') {
      this.store.deleteSelected();
      this.deps.redraw();
      return true;
    }
    return false;
  }

  /** The tool off: the chain finished, picking of measurements off, previews cleared. */
  leave(): void {
    this.store.setSelecting(false);
    this.store.stop();
    this.lock = RELEASED_LOCK;
    this.snap.value = null;
    this.pending = null;
    if (this.store.state.value.preview) this.store.setPreview(null);
  }
}
