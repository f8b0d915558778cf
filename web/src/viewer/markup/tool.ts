// The markup tool's pointer handling: a press starts a shape on a plane facing the viewer through
// the surface under the cursor, moves shape it, and the release keeps it when it is more than a
// click. With "select" a press picks the topmost shape and drags it along its own plane.

import { add, distance, dot, length, normalize, scale, sub, type Vec3 } from '../math/vec3';
import type { Ray } from '../types';
import { CLOUD_ARC_PX, hitShape, projectShapes, type Point2, type ProjectedShape } from './shapes';
import type { DrawTool, MarkupItem, MarkupStore } from './store';

/** What the tool needs of the camera (the viewer's camera has all of it). */
export interface MarkupCamera {
  projectToScreen(p: Vec3, width: number, height: number): { x: number; y: number } | null;
  unprojectToRay(x: number, y: number, width: number, height: number): Ray;
  getViewDirection(): Vec3;
  getTarget(): Vec3;
}

export interface MarkupToolDeps {
  store: MarkupStore;
  camera: MarkupCamera;
  size(): { width: number; height: number };
  /** The model surface under a pixel, when the page can tell at once. */
  surfacePoint?(x: number, y: number): Vec3 | null;
  /** Asks for a frame (the overlay redraws). */
  changed?(): void;
}

export interface Plane {
  point: Vec3;
  normal: Vec3;
}

/** Where a ray meets a plane: null when parallel to it or when the plane is behind the origin. */
export function rayPlane(ray: Ray, plane: Plane): Vec3 | null {
  const d = dot(ray.direction, plane.normal);
  if (Math.abs(d) < 1e-9) return null;
  const t = dot(sub(plane.point, ray.origin), plane.normal) / d;
  if (!(t >= 0)) return null;
  return add(ray.origin, scale(ray.direction, t));
}

/** Pen points are added once the pointer has moved this far from the last one. */
const PEN_STEP_PX = 2;
/** Shapes other than freehand need this much travel from the press to be kept. */
const KEEP_PX = 4;

const isDrawTool = (t: unknown): t is DrawTool =>
  t === 'pen' ||
  t === 'line' ||
  t === 'arrow' ||
  t === 'rect' ||
  t === 'ellipse' ||
  t === 'cloud' ||
  t === 'text';

type Gesture =
  | { kind: 'draw'; plane: Plane; press: Point2; last: Point2; travel: number }
  | { kind: 'move'; id: string; plane: Plane; last: Vec3; opened: boolean };

export class MarkupTool {
  private gesture: Gesture | null = null;

  constructor(private readonly deps: MarkupToolDeps) {}

  private ray(x: number, y: number): Ray {
    const { width, height } = this.deps.size();
    return this.deps.camera.unprojectToRay(x, y, width, height);
  }

  /** The shapes as they are on screen now. */
  projected(): ProjectedShape[] {
    const { width, height } = this.deps.size();
    const cam = this.deps.camera;
    return projectShapes(this.deps.store.doc.items, (p) => {
      const s = cam.projectToScreen(p, width, height);
      return s ? [s.x, s.y] : null;
    });
  }

  /** A plane facing the viewer through `point`, or null when the view has no direction. */
  private facingPlane(point: Vec3): Plane | null {
    const dir = this.deps.camera.getViewDirection();
    if (!(length(dir) > 0)) return null;
    return { point, normal: normalize(dir) };
  }

  isDrawing(): boolean {
    const d = this.deps.store.doc;
    return d.enabled && isDrawTool(d.tool);
  }

  press(x: number, y: number): boolean {
    const store = this.deps.store;
    const d = store.doc;
    if (!d.enabled) return false;
    if (d.textEdit) {
      store.finishText();
      this.deps.changed?.();
      return true;
    }
    const tool = d.tool;
    if (tool === null) return false;
    if (tool === 'select' || tool === 'text') {
      const hit = hitShape(this.projected(), [x, y]);
      if (tool === 'text' && hit?.item.kind === 'text') {
        store.startText(hit.item.pts[0]!, hit.item.normal, hit.item.id);
        this.deps.changed?.();
        return true;
      }
      if (tool === 'select') {
        if (!hit) {
          store.select(null);
          this.deps.changed?.();
          return false;
        }
        store.select(hit.item.id);
        const plane = this.facingPlane(hit.item.pts[0]!);
        const start = plane ? rayPlane(this.ray(x, y), plane) : null;
        if (plane && start)
          this.gesture = { kind: 'move', id: hit.item.id, plane, last: start, opened: false };
        this.deps.changed?.();
        return true;
      }
    }
    const through = this.deps.surfacePoint?.(x, y) ?? this.deps.camera.getTarget();
    const plane = this.facingPlane(through);
    if (!plane) return false;
    const p = rayPlane(this.ray(x, y), plane);
    if (!p) return false;
    if (tool === 'text') {
      store.startText(p, plane.normal);
      this.deps.changed?.();
      return true;
    }
    const pts: Vec3[] =
      tool === 'pen' ? [p] : tool === 'line' || tool === 'arrow' ? [p, p] : [p, p, p, p];
    const extra: { arc?: number } = {};
    if (tool === 'cloud') extra.arc = this.worldLengthOfPixels(x, y, plane, p, CLOUD_ARC_PX);
    store.setDraft(store.newItem(tool, pts, plane.normal, extra));
    this.gesture = { kind: 'draw', plane, press: [x, y], last: [x, y], travel: 0 };
    this.deps.changed?.();
    return true;
  }

  /** The world length that `px` pixels span on the plane at a point (at least a tiny positive). */
  private worldLengthOfPixels(x: number, y: number, plane: Plane, at: Vec3, px: number): number {
    const q = rayPlane(this.ray(x + px, y), plane);
    const len = q ? distance(q, at) : 0;
    return len > 0 ? len : 1e-6;
  }

  move(x: number, y: number): void {
    const g = this.gesture;
    if (!g) return;
    const store = this.deps.store;
    const p = rayPlane(this.ray(x, y), g.plane);
    if (g.kind === 'move') {
      if (!p) return;
      const delta = sub(p, g.last);
      if (length(delta) === 0) return;
      const item = store.doc.items.find((i) => i.id === g.id);
      if (!item) return;
      if (!g.opened) {
        store.beginEdit();
        g.opened = true;
      }
      store.update(g.id, { pts: item.pts.map((q) => add(q, delta)) }, false);
      g.last = p;
      this.deps.changed?.();
      return;
    }
    const draft = store.doc.draft;
    if (!draft) return;
    g.travel = Math.max(g.travel, Math.hypot(x - g.press[0], y - g.press[1]));
    let pts: Vec3[] | null = null;
    if (draft.kind === 'pen') {
      if (p && Math.hypot(x - g.last[0], y - g.last[1]) >= PEN_STEP_PX) {
        pts = [...draft.pts, p];
        g.last = [x, y];
      }
    } else if (draft.kind === 'line' || draft.kind === 'arrow') {
      if (p) pts = [draft.pts[0]!, p];
    } else {
      const [x0, y0] = g.press;
      const corners: Point2[] = [
        [x0, y0],
        [x, y0],
        [x, y],
        [x0, y],
      ];
      const onPlane = corners.map(([cx, cy]) => rayPlane(this.ray(cx, cy), g.plane));
      if (onPlane.every((c): c is Vec3 => c !== null)) pts = onPlane;
    }
    if (pts) {
      store.setDraft({ ...draft, pts });
      this.deps.changed?.();
    }
  }

  release(x: number, y: number): void {
    const g = this.gesture;
    this.gesture = null;
    if (!g || g.kind === 'move') return;
    const store = this.deps.store;
    const draft = store.doc.draft;
    g.travel = Math.max(g.travel, Math.hypot(x - g.press[0], y - g.press[1]));
    store.setDraft(null);
    if (draft && keeps(draft, g.travel)) store.add(draft);
    this.deps.changed?.();
  }

  /** A second finger or a lost pointer: the shape being drawn goes. */
  cancel(): void {
    if (this.gesture?.kind === 'draw') this.deps.store.setDraft(null);
    this.gesture = null;
    this.deps.changed?.();
  }

  /** True when the double click belonged to markup (a note opened, or a tool took it). */
  doubleClick(x: number, y: number): boolean {
    const d = this.deps.store.doc;
    if (!d.enabled) return false;
    const hit = hitShape(this.projected(), [x, y]);
    if (hit?.item.kind === 'text') {
      this.deps.store.startText(hit.item.pts[0]!, hit.item.normal, hit.item.id);
      this.deps.changed?.();
      return true;
    }
    if (isDrawTool(d.tool)) return true;
    return d.tool === 'select' && hit !== null;
  }

  /** Escape, Delete and Backspace while markup is on; true when the key was used. */
  key(key: string): boolean {
    const store = this.deps.store;
    if (!store.doc.enabled) return false;
    let used = false;
    if (key === 'Escape') {
      this.gesture = null;
      used = store.escape();
    } else if (key === 'Delete' || key === 'Backspace') used = store.deleteSelected();
    if (used) this.deps.changed?.();
    return used;
  }
}

function keeps(draft: MarkupItem, travel: number): boolean {
  if (draft.kind === 'pen') return draft.pts.length >= 2;
  return travel >= KEEP_PX;
}
