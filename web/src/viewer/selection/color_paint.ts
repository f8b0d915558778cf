// Colours painted over the elements' own on the canvas (the clash, IDS, colour-panel and saved-view
// layers, one at a time). The loader also
// gives elements colours through the same renderer call, so whatever a paint covers is kept and
// put back when the paint leaves: clearing a view's colours must not blank the model's styles.

import type { Rgba } from '../types';

export interface PaintTarget {
  setEntityColor(id: number, color: Rgba | null): void;
  /** The element's colour before the paint; without it, a leaving paint leaves no colour. */
  entityColor?(id: number): Rgba | null;
}

export interface PaintColor {
  /** 0xRRGGBB */
  rgb: number;
  /** 0-255 */
  alpha: number;
}

/** A painted element: [global id, 0xRRGGBB, alpha 0-255]. */
export type PaintedColor = [number, number, number];

const byte = (v: unknown, fallback: number): number =>
  typeof v === 'number' && Number.isFinite(v)
    ? Math.min(255, Math.max(0, Math.round(v)))
    : fallback;

/**
 * The hub's colour groups, [0xRRGGBB, global ids, alpha?], as one colour per element; malformed
 * groups and ids are skipped, and an element in several groups takes the last.
 */
export function paintGroups(groups: unknown): Map<number, PaintColor> {
  const out = new Map<number, PaintColor>();
  if (!Array.isArray(groups)) return out;
  for (const g of groups) {
    if (!Array.isArray(g) || typeof g[0] !== 'number' || !Number.isFinite(g[0])) continue;
    if (!Array.isArray(g[1])) continue;
    const color = { rgb: g[0] & 0xffffff, alpha: byte(g[2], 255) };
    for (const id of g[1] as unknown[])
      if (typeof id === 'number' && Number.isInteger(id)) out.set(id, color);
  }
  return out;
}

/** The colour layers' hub keys, the one that wins first. */
export const COLOR_LAYER_KEYS = ['colors.clash', 'colors.ids', 'colors.colorize', 'colors.bcf'];

/**
 * The layer the canvas shows: the first value (in the keys' order) that colours at least one
 * element, as the native viewport picks it; null when none does.
 */
export function winningLayer(values: readonly unknown[]): unknown {
  for (const v of values) if (paintGroups(v).size > 0) return v;
  return null;
}

const rgba = (c: PaintColor): Rgba => [
  ((c.rgb >> 16) & 255) / 255,
  ((c.rgb >> 8) & 255) / 255,
  (c.rgb & 255) / 255,
  c.alpha / 255,
];

export class ColorPaint {
  private painted = new Map<number, PaintColor>();
  /** What each painted element showed before, to put back when its paint leaves. */
  private covered = new Map<number, Rgba | null>();
  private target: PaintTarget | null = null;
  private wanted: unknown = null;

  /** `targetOf` gives the current renderer; a new one (after a device loss) starts clean. */
  constructor(private readonly targetOf: () => PaintTarget | null) {}

  /** Paints the groups (hub form) in place of the last ones; null takes every paint away. */
  paint(groups: unknown): void {
    this.wanted = groups;
    const target = this.targetOf();
    if (target !== this.target) {
      this.painted.clear();
      this.covered.clear();
      this.target = target;
    }
    if (!target) return;
    const next = paintGroups(groups);
    for (const id of this.painted.keys()) {
      if (next.has(id)) continue;
      target.setEntityColor(id, this.covered.get(id) ?? null);
      this.covered.delete(id);
    }
    for (const [id, c] of next) {
      if (!this.covered.has(id)) this.covered.set(id, target.entityColor?.(id) ?? null);
      target.setEntityColor(id, rgba(c));
    }
    this.painted = next;
  }

  /** Paints the last groups again, onto a target that may have changed. */
  refresh(): void {
    this.paint(this.wanted);
  }

  /** The scene was emptied: nothing is painted or covered any more. */
  forget(): void {
    this.painted.clear();
    this.covered.clear();
    this.wanted = null;
  }

  /** What is painted now, one entry per element. */
  colors(): PaintedColor[] {
    return [...this.painted].map(([id, c]) => [id, c.rgb, c.alpha]);
  }
}
