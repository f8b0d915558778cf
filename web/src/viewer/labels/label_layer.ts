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
  /** True when a section plane or the clip box removes the point. */
  cut(p: Vec3): boolean;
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
    const overlay: OverlayView = {
      width,
      height,
      eye: this.view.eye(),
      project: (p) => this.view.project(p, width, height),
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
