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

/** Applies plans one after another, undoing what the previous one set. */
export class CompareOverlay {
  private colored: number[] = [];
  private hidden: number[] = [];

  constructor(private readonly view: () => OverlayView | null) {}

  apply(plan: OverlayPlan | null): void {
    const view = this.view();
    if (!view) return;
    for (const id of this.colored) view.setColor(id, null);
    view.show(this.hidden);
    this.colored = [];
    this.hidden = [];
    if (plan) {
      for (const [id, c] of plan.colors) {
        view.setColor(id, c);
        this.colored.push(id);
      }
      this.hidden = [...plan.hidden];
      view.hide(this.hidden);
    }
    view.requestRender();
  }
}
