// The element labels over the web viewer's canvas: a DOM layer of boxes, one per placed label,
// kept in step with the camera. Boxes are reused by element between views, so orbiting moves
// them instead of rebuilding them, and every value goes in as text, never as markup.

import {
  placeLabels,
  type LabelAnchor,
  type OverlayView,
  type PlacedLabel,
  type Vec3,
} from './overlay';

export interface LabelLook {
  textColor: string;
  backgroundColor: string;
  backgroundEnabled: boolean;
}

export interface LabelEntry extends LabelAnchor {
  lines: readonly string[];
}

export interface LabelView {
  /** The canvas's CSS size. */
  size(): { width: number; height: number };
  eye(): Vec3;
  project(p: Vec3, width: number, height: number): { x: number; y: number } | null;
  /** A projection fixed for one draw, cheaper per point than `project`; optional. */
  projector?(width: number, height: number): (p: Vec3) => { x: number; y: number } | null;
  /** True when a section plane or the clip box removes the point. */
  cut(p: Vec3): boolean;
}

/**
 * Canvas pixels of scene points for one view: `vp` is the view-projection relative to the eye
 * (WebGPU depth, 1 at the near plane), as the camera projects a point; null behind the camera or
 * outside the depth range. Made once per draw, it spares every label the camera's own checks.
 */
export function screenProjector(
  vp: ArrayLike<number> | null,
  eye: Vec3,
  width: number,
  height: number,
): (p: Vec3) => { x: number; y: number } | null {
  if (!vp || !Number.isFinite(width) || !Number.isFinite(height)) return () => null;
  const m = Array.from(vp);
  const [ex, ey, ez] = eye;
  return (p) => {
    const x = p[0] - ex;
    const y = p[1] - ey;
    const z = p[2] - ez;
    const w = m[3]! * x + m[7]! * y + m[11]! * z + m[15]!;
    if (!(w > 0)) return null;
    const d = (m[2]! * x + m[6]! * y + m[10]! * z + m[14]!) / w;
    if (!(d >= 0 && d <= 1)) return null;
    const cx = (m[0]! * x + m[4]! * y + m[8]! * z + m[12]!) / w;
    const cy = (m[1]! * x + m[5]! * y + m[9]! * z + m[13]!) / w;
    return { x: ((cx + 1) / 2) * width, y: ((1 - cy) / 2) * height };
  };
}

const NO_LOOK: LabelLook = {
  textColor: '#111827',
  backgroundColor: '#ffffff',
  backgroundEnabled: true,
};

export class LabelLayer {
  private entries: LabelEntry[] = [];
  private readonly centres = new Map<number, Vec3>();
  private readonly lines = new Map<number, readonly string[]>();
  private readonly boxes = new Map<number, HTMLDivElement>();
  private look: LabelLook = NO_LOOK;
  private placed: PlacedLabel[] = [];

  constructor(
    readonly root: HTMLElement,
    private readonly view: LabelView,
  ) {}

  /** New labels (or none): the old boxes go, the next draw places the new ones. */
  setLabels(entries: readonly LabelEntry[], look: LabelLook = this.look): void {
    this.entries = [...entries];
    this.lines.clear();
    this.centres.clear();
    for (const e of entries) {
      this.lines.set(e.id, e.lines);
      this.centres.set(e.id, e.centre);
    }
    for (const box of this.boxes.values()) box.remove();
    this.boxes.clear();
    this.look = look;
    this.draw();
  }

  /** The labels placed by the last draw, nearest first only when some were dropped. */
  shown(): readonly PlacedLabel[] {
    return this.placed;
  }

  /** Places the labels for the camera as it is now. */
  draw(): void {
    const { width, height } = this.view.size();
    const project =
      this.view.projector?.(width, height) ?? ((p: Vec3) => this.view.project(p, width, height));
    const overlay: OverlayView = {
      width,
      height,
      eye: this.view.eye(),
      project,
      cut: (p) => this.view.cut(p),
    };
    this.placed = this.entries.length === 0 ? [] : placeLabels(this.entries, overlay);
    const keep = new Set<number>();
    for (const p of this.placed) {
      keep.add(p.id);
      let box = this.boxes.get(p.id);
      if (!box) {
        box = this.makeBox(p.id);
        this.boxes.set(p.id, box);
        this.root.append(box);
      }
      box.style.transform = `translate(${Math.round(p.x)}px, ${Math.round(p.y)}px) translate(-50%, -50%)`;
    }
    for (const [id, box] of this.boxes)
      if (!keep.has(id)) {
        box.remove();
        this.boxes.delete(id);
      }
    this.stackNearestOnTop(overlay.eye);
  }

  // Where labels overlap, the nearer element's label is the one read.
  private stackNearestOnTop(eye: Vec3): void {
    const d = (id: number): number => {
      const c = this.centres.get(id)!;
      return (c[0] - eye[0]) ** 2 + (c[1] - eye[1]) ** 2 + (c[2] - eye[2]) ** 2;
    };
    const order = this.placed.map((p) => ({ id: p.id, d: d(p.id) })).sort((a, b) => a.d - b.d);
    order.forEach(({ id }, rank) => {
      const z = String(order.length - rank);
      const box = this.boxes.get(id)!;
      if (box.style.zIndex !== z) box.style.zIndex = z;
    });
  }

  private makeBox(id: number): HTMLDivElement {
    const box = document.createElement('div');
    box.className = this.look.backgroundEnabled ? 'element-label' : 'element-label no-bg';
    box.dataset.labelId = String(id);
    box.style.color = this.look.textColor;
    if (this.look.backgroundEnabled) box.style.backgroundColor = this.look.backgroundColor;
    for (const text of this.lines.get(id) ?? []) {
      const line = document.createElement('div');
      line.textContent = text;
      box.append(line);
    }
    return box;
  }

  clear(): void {
    this.setLabels([]);
  }
}
