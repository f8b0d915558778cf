// The placement editor's plain rules: six fields (translation in the model's length unit,
// rotation in degrees), when Apply is allowed, what a paste fills in, and how the fields stand to
// the placement the desktop stores (translation times the length unit's scale in metres).

import type { ModelPlacement } from '../../data/model_placements';

export type Placement = Omit<ModelPlacement, 'lengthUnitScale'>;

export const PLACEMENT_FIELDS = ['tx', 'ty', 'tz', 'rx', 'ry', 'rz'] as const;
export type PlacementField = (typeof PLACEMENT_FIELDS)[number];

export const ZERO_PLACEMENT: Placement = { tx: 0, ty: 0, tz: 0, rx: 0, ry: 0, rz: 0 };

/** The smallest change Apply takes. */
export const APPLY_EPSILON = 1e-7;

/** Field texts as typed. */
export type PlacementTexts = Record<PlacementField, string>;

export function placementTexts(p: Placement): PlacementTexts {
  return {
    tx: String(p.tx),
    ty: String(p.ty),
    tz: String(p.tz),
    rx: p.rx.toFixed(2),
    ry: p.ry.toFixed(2),
    rz: p.rz.toFixed(2),
  };
}

/** The typed placement, or null when a field is not a finite number. */
export function parsePlacement(texts: PlacementTexts): Placement | null {
  const out = { ...ZERO_PLACEMENT };
  for (const f of PLACEMENT_FIELDS) {
    const text = texts[f].trim().replace(',', '.');
    const n = text === '' ? NaN : Number(text);
    if (!Number.isFinite(n)) return null;
    out[f] = n;
  }
  return out;
}

/** Apply is allowed when all six values are finite and one differs by more than 1e-7. */
export function canApply(texts: PlacementTexts, applied: Placement): boolean {
  const typed = parsePlacement(texts);
  return typed !== null && placementsDiffer(typed, applied);
}

/** The change from `from` to `to`, field by field. */
export function placementDifference(to: Placement, from: Placement): Placement {
  const out = { ...ZERO_PLACEMENT };
  for (const f of PLACEMENT_FIELDS) out[f] = to[f] - from[f];
  return out;
}

/** The six numbers separated by tabs, as Copy writes them. */
export function placementCopyText(p: Placement): string {
  return PLACEMENT_FIELDS.map((f) => String(p[f])).join('\t');
}

const NUMBER = /[+-]?(?:\d+(?:[.,]\d*)?|[.,]\d+)(?:[eE][+-]?\d+)?/g;

/** The numbers in pasted text: optional sign, "." or "," as the decimal mark, optional exponent. */
export function numbersIn(text: string): number[] {
  return (text.match(NUMBER) ?? []).map((m) => Number(m.replace(',', '.')));
}

/**
 * What a paste fills: six numbers fill every field, three the translation only; anything else
 * is null and pastes as plain text.
 */
export function pastedPlacement(text: string, current: PlacementTexts): PlacementTexts | null {
  const numbers = numbersIn(text);
  if (numbers.length === 6) {
    const out = { ...current };
    PLACEMENT_FIELDS.forEach((f, i) => (out[f] = String(numbers[i])));
    return out;
  }
  if (numbers.length === 3)
    return { ...current, tx: String(numbers[0]), ty: String(numbers[1]), tz: String(numbers[2]) };
  return null;
}

// Scales that differ by less than this are one unit: the fields then show the stored numbers.
const SAME_SCALE = 1e-12;

/** A stored placement as the fields show it: its translation in the model's own length unit. */
export function shownPlacement(stored: ModelPlacement | null, unitScale: number): Placement {
  if (!stored) return ZERO_PLACEMENT;
  const k =
    Math.abs(stored.lengthUnitScale - unitScale) <= SAME_SCALE * unitScale
      ? 1
      : stored.lengthUnitScale / unitScale;
  return {
    tx: stored.tx * k,
    ty: stored.ty * k,
    tz: stored.tz * k,
    rx: stored.rx,
    ry: stored.ry,
    rz: stored.rz,
  };
}

/** The fields' placement as stored: the translation in the model's unit, with that unit's scale. */
export function storedPlacement(p: Placement, unitScale: number): ModelPlacement {
  return { ...p, lengthUnitScale: unitScale };
}

/** True when two placements differ by more than Apply's smallest change in some field. */
export function placementsDiffer(a: Placement, b: Placement): boolean {
  return PLACEMENT_FIELDS.some((f) => Math.abs(a[f] - b[f]) > APPLY_EPSILON);
}
