// The comparison in the 3D view: revision elements added green and modified orange, base
// elements deleted red; the base copies of paired elements are hidden so the revision shows
// through, and unchanged elements are ghosted or hidden.

import type { DiffResult } from '../../data/diff/diff';

export type Rgba = [number, number, number, number];

export const COLORS = {
  added: [0.22, 0.78, 0.44, 1] as Rgba,
  modified: [1, 0.6, 0.18, 1] as Rgba,
  deleted: [0.95, 0.3, 0.3, 1] as Rgba,
  unchanged: [0.45, 0.52, 0.58, 0.32] as Rgba,
};

export interface OverlayPlan {
  /** Page-wide id → colour. */
  colors: Map<number, Rgba>;
  hidden: Set<number>;
}

export function overlayPlan(result: DiffResult, showUnchanged: boolean): OverlayPlan {
  const colors = new Map<number, Rgba>();
  const hidden = new Set<number>();
  for (const e of result.entries) {
    const base = e.base?.ref.globalId;
    const head = e.head?.ref.globalId;
    switch (e.state) {
      case 'added':
        colors.set(head!, COLORS.added);
        break;
      case 'deleted':
        colors.set(base!, COLORS.deleted);
        break;
      case 'modified':
        colors.set(head!, COLORS.modified);
        hidden.add(base!);
        break;
      case 'unchanged':
        hidden.add(base!);
        if (showUnchanged) colors.set(head!, COLORS.unchanged);
        else hidden.add(head!);
        break;
    }
  }
  return { colors, hidden };
}

/** What the overlay drives of the view. */
export interface OverlayView {
  setColor(id: number, color: Rgba | null): void;
  hide(ids: readonly number[]): void;
  show(ids: readonly number[]): void;
  requestRender(): void;
}

// Elements changed between two yields to the page.
const CHUNK = 4096;

/**
 * Applies plans one after another. Only the difference to what is shown is applied (an Accept
 * changes a pair, not the whole view), in chunks with the page's turns between them; a newer
 * plan stops an older one where it is and goes on from what the view then shows.
 */
export class CompareOverlay {
  private readonly colored = new Map<number, Rgba>();
  private readonly hidden = new Set<number>();
  private generation = 0;

  constructor(private readonly view: () => OverlayView | null) {}

  async apply(
    plan: OverlayPlan | null,
    pause: () => Promise<void> = () => Promise.resolve(),
  ): Promise<void> {
    const generation = ++this.generation;
    const view = this.view();
    if (!view) return;
    const colors = plan?.colors ?? new Map<number, Rgba>();
    const hidden = plan?.hidden ?? new Set<number>();
    const show = [...this.hidden].filter((id) => !hidden.has(id));
    const recolor: [number, Rgba | null][] = [];
    for (const id of this.colored.keys()) if (!colors.has(id)) recolor.push([id, null]);
    for (const [id, c] of colors) if (this.colored.get(id) !== c) recolor.push([id, c]);
    const hide = [...hidden].filter((id) => !this.hidden.has(id));
    const turn = async (): Promise<boolean> => {
      view.requestRender();
      await pause();
      return generation === this.generation;
    };
    for (let i = 0; i < show.length; i += CHUNK) {
      const part = show.slice(i, i + CHUNK);
      view.show(part);
      for (const id of part) this.hidden.delete(id);
      if (!(await turn())) return;
    }
    for (let i = 0; i < recolor.length; i += CHUNK) {
      for (const [id, c] of recolor.slice(i, i + CHUNK)) {
        view.setColor(id, c);
        if (c) this.colored.set(id, c);
        else this.colored.delete(id);
      }
      if (!(await turn())) return;
    }
    for (let i = 0; i < hide.length; i += CHUNK) {
      const part = hide.slice(i, i + CHUNK);
      view.hide(part);
      for (const id of part) this.hidden.add(id);
      if (!(await turn())) return;
    }
    view.requestRender();
  }
}
